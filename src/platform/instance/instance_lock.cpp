/*
 * POSIX side. Acquire opens or creates the lock file, takes a non-blocking exclusive flock on it
 * and keeps the descriptor in the returned object; closing it in the destructor or move-assignment
 * releases the lock.
 */
#include "platform/instance/instance_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

std::optional<InstanceLock> InstanceLock::Acquire(const std::string& path, std::string* why) {
  // O_CLOEXEC keeps child processes from inheriting the descriptor, which would keep the flock
  // held after this process ends.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (why != nullptr) *why = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // The lock belongs to this open file, so a second Acquire in the same process is refused too.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (why != nullptr) *why = path + " is held by another running copy";
    ::close(fd);
    return std::nullopt;
  }
  return InstanceLock(fd);
}

std::string InstanceLock::DefaultPath(const std::string& name) {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
    return std::string(run) + "/" + name + ".lock";
  }
  // Example: name "tool" for uid 1000 gives /tmp/tool-1000.lock. A relative or empty
  // XDG_RUNTIME_DIR is ignored.
  return "/tmp/" + name + "-" + std::to_string(::getuid()) + ".lock";
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
}

}  // namespace platform
