#pragma once
// One running copy of a program per user: a lock file held with flock for the process's life
// (on Windows, a named mutex). The kernel drops the lock when the process ends, however it
// ends, so a lock left by a crashed process never blocks the next start.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class InstanceLock {
 public:
  // Takes the lock on `path` (created when missing). Nothing when another process, or another
  // InstanceLock of this process, holds it or the file cannot be opened; `why` then says which.
  static std::optional<InstanceLock> Acquire(const std::string& path, std::string* why = nullptr);
  // $XDG_RUNTIME_DIR/NAME.lock, else /tmp/NAME-UID.lock; on Windows the session's mutex NAME.
  static std::string DefaultPath(const std::string& name);

  InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(intptr_t fd) : fd_(fd) {}
  intptr_t fd_ = -1;  // a file descriptor, or the mutex's handle on Windows
};

}  // namespace platform
