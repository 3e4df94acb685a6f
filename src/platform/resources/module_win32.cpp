// Resources of Windows modules: real PE resources, found by type name and number. The own
// module is the one that contains this code (the DLL or the program), another module's file is
// mapped as data without running any of its code.
#include <windows.h>

#include <cstring>

#include "platform/resources/module.h"

namespace platform::res {

namespace {

struct Collected {
  HMODULE module = nullptr;
  std::vector<Entry> entries;
  std::vector<uint8_t> version;  // the version resource's fixed part, as our record
};

// VS_FIXEDFILEINFO starts with this signature somewhere after the version header's key.
constexpr DWORD kFixedInfoSignature = 0xFEEF04BD;

void TakeVersion(Collected& c, std::span<const uint8_t> data) {
  for (size_t at = 0; at + sizeof(VS_FIXEDFILEINFO) <= data.size(); at += 4) {
    DWORD signature = 0;
    std::memcpy(&signature, data.data() + at, sizeof signature);
    if (signature != kFixedInfoSignature) continue;
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, data.data() + at, sizeof info);
    FileVersion v{HIWORD(info.dwFileVersionMS), LOWORD(info.dwFileVersionMS),
                  HIWORD(info.dwFileVersionLS), LOWORD(info.dwFileVersionLS)};
    c.version = EncodeVersion(v);
    return;
  }
}

BOOL CALLBACK OnName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
  auto& c = *reinterpret_cast<Collected*>(param);
  if (!IS_INTRESOURCE(name)) return TRUE;  // ours are all numbered
  HRSRC found = FindResourceW(module, name, type);
  HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return TRUE;
  std::span<const uint8_t> data(static_cast<const uint8_t*>(bytes), SizeofResource(module, found));
  if (IS_INTRESOURCE(type)) {
    if (type == MAKEINTRESOURCEW(16) && c.version.empty()) TakeVersion(c, data);  // RT_VERSION
    return TRUE;
  }
  std::string typeName;
  for (const wchar_t* p = type; *p != 0; ++p) typeName.push_back(static_cast<char>(*p & 0x7F));
  c.entries.push_back({typeName, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name)), data});
  return TRUE;
}

BOOL CALLBACK OnType(HMODULE module, LPWSTR type, LONG_PTR param) {
  EnumResourceNamesW(module, type, OnName, param);
  return TRUE;
}

Collected Collect(HMODULE module) {
  Collected c;
  c.module = module;
  EnumResourceTypesW(module, OnType, reinterpret_cast<LONG_PTR>(&c));
  return c;
}

HMODULE ModuleOf(const void* address) {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCWSTR>(address), &module);
  return module;
}

}  // namespace

Result<Module> Module::Own() {
  Collected c = Collect(ModuleOf(reinterpret_cast<const void*>(&Module::Own)));
  Module module;
  module.entries_ = std::move(c.entries);  // the own module stays loaded: spans point into it
  if (!c.version.empty()) {
    module.storage_ = std::make_shared<const std::vector<uint8_t>>(std::move(c.version));
    module.entries_.push_back({std::string(kTypeVersion), kVersionId, *module.storage_});
  }
  return module;
}

Result<Module> Module::Open(const std::filesystem::path& file) {
  HMODULE mapped = LoadLibraryExW(file.wstring().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (mapped == nullptr) {
    std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
    const bool missing = !std::filesystem::exists(file);
    return {missing ? Error::kFileOpen : Error::kNotElf, file.string() + ": " + ec.message()};
  }
  Collected c = Collect(mapped);
  // Copied out, so that the file is unmapped at once and the Module outlives it.
  std::vector<uint8_t> storage;
  for (const auto& e : c.entries) storage.insert(storage.end(), e.data.begin(), e.data.end());
  const size_t versionAt = storage.size();
  storage.insert(storage.end(), c.version.begin(), c.version.end());
  Module module;
  module.storage_ = std::make_shared<const std::vector<uint8_t>>(std::move(storage));
  size_t at = 0;
  for (const auto& e : c.entries) {
    module.entries_.push_back({e.type, e.id, std::span(module.storage_->data() + at, e.data.size())});
    at += e.data.size();
  }
  if (!c.version.empty()) {
    module.entries_.push_back({std::string(kTypeVersion), kVersionId,
                               std::span(module.storage_->data() + versionAt, c.version.size())});
  }
  FreeLibrary(mapped);
  return module;
}

std::filesystem::path ModulePathOf(const void* address) {
  HMODULE module = ModuleOf(address);
  if (module == nullptr) return {};
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path OwnModulePath() {
  return ModulePathOf(reinterpret_cast<const void*>(&OwnModulePath));
}

}  // namespace platform::res
