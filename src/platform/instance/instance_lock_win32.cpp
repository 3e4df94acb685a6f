// Windows: the lock is a named mutex in the session's namespace, created initially owned.
#include <windows.h>

#include "platform/instance/instance_lock.h"

namespace platform {

namespace {
// Mutex names may not hold backslashes beyond the namespace prefix.
std::wstring MutexName(const std::string& path) {
  std::wstring name = L"Local\\";
  for (unsigned char c : path) name.push_back(c == '\\' ? L'_' : static_cast<wchar_t>(c));
  return name;
}
}  // namespace

std::optional<InstanceLock> InstanceLock::Acquire(const std::string& path, std::string* why) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, MutexName(path).c_str());
  if (mutex == nullptr) {
    if (why != nullptr) *why = "cannot create the mutex " + path;
    return std::nullopt;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    if (why != nullptr) *why = path + " is held by another running copy";
    return std::nullopt;
  }
  return InstanceLock(reinterpret_cast<intptr_t>(mutex));
}

std::string InstanceLock::DefaultPath(const std::string& name) { return name; }

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(fd_));
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) CloseHandle(reinterpret_cast<HANDLE>(fd_));
}

}  // namespace platform
