#pragma once
// Loading a library at run time and finding its exports by name (LoadLibrary/GetProcAddress).
#include <memory>
#include <string>

namespace platform {

class LoadedModule {
 public:
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // The module at `path`, or null with the loader's reason in `error`.
  static std::unique_ptr<LoadedModule> Open(const std::string& path, std::string* error);
  // The export's address, or null.
  void* Symbol(const char* name) const;
  const std::string& Path() const { return path_; }

 private:
  LoadedModule(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::string path_;
};

// The folder of the running program.
std::string ProgramDir();

// The same loader as plain handles, for owners that keep the handle in a record of their own.
// OpenLibrary: null with the loader's reason in `error`. FindLoadedLibrary: the handle of a
// library this process has loaded already (its own reference, to be closed), else null.
void* OpenLibrary(const std::string& path, std::string* error);
void* FindLoadedLibrary(const std::string& path);
void* LibrarySymbol(void* handle, const char* name);
void CloseLibrary(void* handle);

}  // namespace platform
