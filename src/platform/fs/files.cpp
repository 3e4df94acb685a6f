/*
 * Implements bounded reads and replace-by-rename writes on POSIX calls. ReadFileBounded checks the
 * path with stat before opening and again with fstat after, then reads through ReadBounded, which
 * stops once the limit would be passed. WriteFileSafely resolves symbolic links to their target
 * and writes character devices in place. Otherwise it fills a hidden temporary file in the
 * target's folder, fsyncs it and renames it over the target. Both functions treat "-" as the
 * standard stream and report failure as a message from Why that names the path.
 */
#include "platform/fs/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace platform {
namespace {

// An err of 0 leaves the system reason off, as in "out.bin: cannot follow the symbolic link".
std::string Why(const std::string& path, const char* what, int err) {
  return path + ": " + what + (err != 0 ? std::string(": ") + std::strerror(err) : std::string());
}

// Reads up to max + 1 bytes, so that "too large" is told apart from "exactly max".
bool ReadBounded(int fd, size_t maxBytes, std::vector<uint8_t>& out, bool& tooLarge) {
  tooLarge = false;
  out.clear();
  uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    // With maxBytes 100 and 96 bytes held, a 10-byte chunk sets tooLarge and none of it is kept;
    // each caller then clears what was read.
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      tooLarge = true;
      return true;
    }
    out.insert(out.end(), chunk, chunk + n);
  }
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only part of the buffer, so the loop resumes from where it stopped.
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ReadResult ReadFileBounded(const std::string& path, size_t maxBytes) {
  ReadResult r;
  bool tooLarge = false;
  if (path == "-") {
    if (!ReadBounded(STDIN_FILENO, maxBytes, r.bytes, tooLarge)) {
      r.error = ReadError::kUnreadable;
      r.message = Why("standard input", "read error", errno);
    } else if (tooLarge) {
      r.error = ReadError::kTooLarge;
      r.message = "standard input: more than " + std::to_string(maxBytes) + " bytes";
      r.bytes.clear();
    }
    return r;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    r.error = err == ENOENT || err == ENOTDIR ? ReadError::kNotFound : ReadError::kUnreadable;
    r.message = err == ENOENT ? path + ": no such file" : Why(path, "cannot be read", err);
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.error = ReadError::kNotRegular;
    r.message = path + (S_ISDIR(st.st_mode) ? ": is a folder, not a file" : ": is not a regular file (a device, FIFO or socket); only files and - (standard input) are read");
    return r;
  }
  // A file already too large is refused before any read, and the bounded read still guards against
  // a file that grows afterwards.
  if (static_cast<uintmax_t>(st.st_size) > maxBytes) {
    r.error = ReadError::kTooLarge;
    r.message = path + ": " + std::to_string(st.st_size) + " bytes is more than the largest accepted " +
                std::to_string(maxBytes);
    return r;
  }
  // O_NONBLOCK: should the path become a FIFO between the check and the open, the open does
  // not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    r.error = ReadError::kUnreadable;
    r.message = Why(path, "cannot be opened for reading", errno);
    return r;
  }
  struct stat opened {};
  // The type is checked again on the opened descriptor, since the path may have changed after the
  // stat.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    r.error = ReadError::kNotRegular;
    r.message = path + ": is not a regular file";
    return r;
  }
  bool ok = ReadBounded(fd, maxBytes, r.bytes, tooLarge);
  int err = errno;
  ::close(fd);
  if (!ok) {
    r.error = ReadError::kUnreadable;
    r.message = Why(path, "read error", err);
    r.bytes.clear();
  } else if (tooLarge) {
    r.error = ReadError::kTooLarge;
    r.message = path + ": more than the largest accepted " + std::to_string(maxBytes) + " bytes";
    r.bytes.clear();
  }
  return r;
}

std::string WriteFileSafely(const std::string& path, std::span<const uint8_t> bytes) {
  if (path == "-") {
    if (!WriteAll(STDOUT_FILENO, bytes)) return Why("standard output", "write error", errno);
    return {};
  }
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // The link stays a link: its target is what gets the new content.
    char resolved[PATH_MAX];
    // realpath resolves the whole chain of links, so the final file is replaced and every link
    // still points at it.
    if (::realpath(path.c_str(), resolved) != nullptr) {
      target = resolved;
    } else {
      // A dangling link: write where it points, relative to the link's folder.
      std::error_code ec;
      std::filesystem::path to = std::filesystem::read_symlink(path, ec);
      if (ec) return Why(path, "cannot follow the symbolic link", 0);
      // A relative link target is taken from the link's own folder, as the system does; for
      // example, out/link pointing to data.bin writes out/data.bin.
      target = to.is_absolute() ? to.string() : (std::filesystem::path(path).parent_path() / to).string();
    }
  }
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISCHR(st.st_mode)) {
      int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) return Why(path, "cannot be opened for writing", errno);
      bool ok = WriteAll(fd, bytes);
      int err = errno;
      if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
      }
      return ok ? std::string() : Why(path, "write error", err);
    }
    if (!S_ISREG(st.st_mode)) {
      return path + (S_ISDIR(st.st_mode) ? ": is a folder" : ": is neither a file nor a character device; not written");
    }
  }
  std::filesystem::path folder = std::filesystem::path(target).parent_path();
  if (folder.empty()) folder = ".";
  std::string temp = (folder / ("." + std::filesystem::path(target).filename().string() + ".XXXXXX")).string();
  // mkstemp replaces the XXXXXX, so the hidden temporary file shares the target's folder and file
  // system, which the rename needs in order to be atomic.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return Why(path, "cannot create a temporary file beside it", errno);
  // mkstemp makes it 0600; a new file gets the usual permissions, a replaced one keeps its own.
  mode_t mode = 0666;
  if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    // umask can only be read by setting it, so it is set to 0 and put straight back; 0666 with
    // umask 022 gives 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  // The fsync comes before the rename so that the new name never points at data not yet on disk.
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  // Until the rename succeeds the target is untouched, so a failure only removes the temporary
  // file.
  if (!ok) {
    ::unlink(temp.c_str());
    return Why(path, "cannot be written", err);
  }
  // The rename is durable only once the folder is on disk too.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace platform
