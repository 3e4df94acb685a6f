/*
 * dlopen-based module loading: LoadedModule owns one handle from OpenLibrary and closes it when
 * destroyed, and the free functions expose the same loader as raw handles. RTLD_NOW resolves every
 * symbol at load time, and RTLD_LOCAL keeps the library's symbols out of symbol resolution for
 * libraries loaded later.
 */
#include "platform/module/module.h"

#include <dlfcn.h>

#include <filesystem>

namespace platform {

LoadedModule::~LoadedModule() {
  // Unloading runs the module's own shutdown path (the driver's launch at unload).
  if (handle_ != nullptr) dlclose(handle_);
}

void* OpenLibrary(const std::string& path, std::string* error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error != nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "cannot be loaded";
  }
  return handle;
}

// With RTLD_NOLOAD nothing new is loaded; an already loaded library's handle comes back with its
// reference count raised, so it must be closed.
void* FindLoadedLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD); }

void* LibrarySymbol(void* handle, const char* name) { return dlsym(handle, name); }

void CloseLibrary(void* handle) {
  if (handle != nullptr) dlclose(handle);
}

std::unique_ptr<LoadedModule> LoadedModule::Open(const std::string& path, std::string* error) {
  void* handle = OpenLibrary(path, error);
  if (handle == nullptr) return nullptr;
  return std::unique_ptr<LoadedModule>(new LoadedModule(handle, path));
}

void* LoadedModule::Symbol(const char* name) const { return dlsym(handle_, name); }

std::string ProgramDir() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace platform
