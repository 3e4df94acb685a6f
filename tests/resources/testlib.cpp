// A shared library with its own resource section, as libharbrin.so has one.
#include <cstddef>
#include <cstdint>

#include "platform/resources/module.h"

extern "C" __attribute__((visibility("default"))) size_t TestLibResourceSize(const char* type,
                                                                              uint32_t id) {
  auto module = platform::res::Module::Own();
  if (!module) return 0;
  auto data = module->Find(type, id);
  return data ? data->size() : 0;
}

extern "C" __attribute__((visibility("default"))) const char* TestLibOwnPath() {
  static std::string path = platform::res::OwnModulePath().string();
  return path.c_str();
}
