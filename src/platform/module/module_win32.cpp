// Windows: LoadLibrary/GetProcAddress, paths in UTF-8 outside, UTF-16 for the system.
#include <windows.h>
// windows.h first.
#include <shellapi.h>

#include <filesystem>
#include <system_error>

#include "platform/module/launch.h"
#include "platform/fs/path_text.h"
#include "platform/module/module.h"

namespace platform {

LoadedModule::~LoadedModule() {
  // Unloading runs the module's own shutdown path (the driver's launch at unload).
  CloseLibrary(handle_);
}

void* OpenLibrary(const std::string& path, std::string* error) {
  // The module's own folder first, so its neighbours are found the way they are beside a
  // program; no error box from the system when it fails.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE handle = LoadLibraryExW(PathFromUtf8(path).wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  const DWORD code = GetLastError();
  SetErrorMode(oldMode);
  if (handle == nullptr && error != nullptr) {
    *error = std::error_code(static_cast<int>(code), std::system_category()).message();
  }
  return handle;
}

void* FindLoadedLibrary(const std::string& path) {
  HMODULE handle = nullptr;
  GetModuleHandleExW(0, PathFromUtf8(path).wstring().c_str(), &handle);
  return handle;
}

void* LibrarySymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

void CloseLibrary(void* handle) {
  if (handle != nullptr) FreeLibrary(static_cast<HMODULE>(handle));
}

std::unique_ptr<LoadedModule> LoadedModule::Open(const std::string& path, std::string* error) {
  void* handle = OpenLibrary(path, error);
  if (handle == nullptr) return nullptr;
  return std::unique_ptr<LoadedModule>(new LoadedModule(handle, path));
}

void* LoadedModule::Symbol(const char* name) const { return LibrarySymbol(handle_, name); }

std::string ProgramPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return PathText(std::filesystem::path(buffer));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string ProgramDir() {
  const std::string self = ProgramPath();
  return self.empty() ? std::string(".") : PathText(PathFromUtf8(self).parent_path());
}

namespace {
// One argument for a command line that the started program's C runtime splits back.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}
}  // namespace

// The shell's "open" verb, as a user's double click starts a program.
bool LaunchProgram(const std::string& path, const std::vector<std::string>& args) {
  std::wstring parameters;
  for (const auto& a : args) {
    if (!parameters.empty()) parameters += L' ';
    parameters += Quote(PathFromUtf8(a).wstring());
  }
  const std::wstring file = PathFromUtf8(path).wstring();
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL));
  return result > 32;
}

void SetEnvironmentValue(const std::string& name, const std::string& value) {
  _putenv_s(name.c_str(), value.c_str());
}

}  // namespace platform
