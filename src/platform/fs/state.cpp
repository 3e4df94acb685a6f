/*
 * Linux side of shared state: an flock lock whose file holds the holder's process number, a
 * symbolic link replaced by rename, and the user's state folder from the environment. A caller
 * takes the lock first; the holder then writes its number, which a refused caller reads back for
 * its message.
 */
#include "platform/fs/state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {
std::string ReadHolder(int fd) {
  char text[32] = {};
  // pread at offset 0 leaves the file position alone; reading one byte less than the buffer keeps
  // room for its terminating zero.
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return "another process";
  std::string pid(text, static_cast<size_t>(n));
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  return pid.empty() ? "another process" : "process " + pid;
}
}  // namespace

// flock: the lock goes with the open file, so it goes with the process however it ends.
std::unique_ptr<HolderLock> HolderLock::TryTake(const std::string& path, bool* busy, std::string* why) {
  *busy = false;
  // O_CREAT makes the file on first use; O_CLOEXEC keeps started programs from inheriting the
  // descriptor and, with it, the lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *busy = true;
    *why = ReadHolder(fd);
    ::close(fd);
    return nullptr;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Emptying first keeps a shorter number from leaving digits of a longer old one, e.g. "99" over
  // "123456".
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  return std::unique_ptr<HolderLock>(new HolderLock(fd));
}

HolderLock::~HolderLock() {
  ::flock(static_cast<int>(handle_), LOCK_UN);
  ::close(static_cast<int>(handle_));
}

// A symbolic link, replaced by renaming a new link over it.
std::string SwitchPointer(const std::string& pointer, const std::string& scratch, const std::string& target) {
  ::unlink(scratch.c_str());
  // The new link gets the scratch name and is renamed over `pointer` in one step; scratch is
  // removed first so a leftover does not make symlink fail.
  if (::symlink(target.c_str(), scratch.c_str()) != 0 || ::rename(scratch.c_str(), pointer.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(scratch.c_str());
    return why;
  }
  return {};
}

std::optional<std::string> ReadPointer(const std::string& pointer) {
  char target[256];
  // readlink writes no terminator, so `n` sets the string's length.
  const ssize_t n = ::readlink(pointer.c_str(), target, sizeof target - 1);
  if (n <= 0) return std::nullopt;
  return std::string(target, static_cast<size_t>(n));
}

long ProcessNumber() { return static_cast<long>(::getpid()); }

std::string UserStateFolder(const std::string& name) {
  // XDG_STATE_HOME counts only as an absolute path; the last fallback adds the user ID so users
  // get separate folders.
  if (const char* x = std::getenv("XDG_STATE_HOME"); x != nullptr && *x == '/') return std::string(x) + "/" + name;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    return std::string(h) + "/.local/state/" + name;
  }
  return "/tmp/" + name + "-" + std::to_string(::getuid());
}

}  // namespace platform
