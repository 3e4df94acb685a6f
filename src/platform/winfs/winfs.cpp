#include "platform/winfs/winfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fs/search.h"

namespace fs = std::filesystem;

namespace platform::winfs {

namespace {

FsStatus Fail(int error, const fs::path& path) {
  return {error, path.string() + ": " + std::strerror(error)};
}

FsStatus FailErrno(const fs::path& path) { return Fail(errno, path); }

bool Stat(const fs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

// The entry of `dir` named `part` in any case; the exact name wins over other cases.
std::string MatchInFolder(const fs::path& dir, const std::string& part) {
  struct stat st;
  if (Stat(dir / part, st)) return part;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return part;
  std::vector<std::string> hits;
  while (dirent* e = ::readdir(d)) {
    if (EqualsIgnoreCase(e->d_name, part)) hits.emplace_back(e->d_name);
  }
  ::closedir(d);
  if (hits.empty()) return part;
  std::sort(hits.begin(), hits.end());  // several spellings: the same one every time
  return hits.front();
}

}  // namespace

fs::path Resolve(std::string_view path) {
  fs::path out;
  size_t pos = 0;
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) out = "/";
  bool missing = false;
  while (pos < path.size()) {
    size_t end = path.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = path.size();
    std::string part(path.substr(pos, end - pos));
    pos = end + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") {
      out /= part;
      continue;
    }
    if (missing) {
      out /= part;
      continue;
    }
    std::string found = MatchInFolder(out, part);
    struct stat st;
    if (!Stat(out / found, st)) missing = true;
    out /= found;
  }
  return out;
}

bool Exists(std::string_view path) {
  struct stat st;
  return Stat(Resolve(path), st);
}

bool IsDirectory(std::string_view path) {
  struct stat st;
  return Stat(Resolve(path), st) && S_ISDIR(st.st_mode);
}

bool IsReadOnly(std::string_view path) {
  struct stat st;
  return Stat(Resolve(path), st) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

FsStatus ClearReadOnly(std::string_view path) {
  fs::path p = Resolve(path);
  struct stat st;
  if (!Stat(p, st)) return FailErrno(p);
  if (::chmod(p.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) return FailErrno(p);
  return {};
}

FsStatus SetReadOnly(std::string_view path) {
  fs::path p = Resolve(path);
  struct stat st;
  if (!Stat(p, st)) return FailErrno(p);
  if (::chmod(p.c_str(), st.st_mode & 07555) != 0) return FailErrno(p);
  return {};
}

FsStatus MakeFolder(std::string_view path) {
  fs::path p = Resolve(path);
  if (::mkdir(p.c_str(), 0777) != 0) return FailErrno(p);
  return {};
}

FsStatus CopyFile(std::string_view from, std::string_view to) {
  fs::path src = Resolve(from);
  fs::path dst = Resolve(to);
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return FailErrno(src);
  struct stat st;
  if (::fstat(in, &st) != 0) {
    FsStatus s = FailErrno(src);
    ::close(in);
    return s;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    return Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, src);
  }
  // Copying a file onto itself would truncate it before reading it.
  struct stat dstSt;
  if (Stat(dst, dstSt) && dstSt.st_dev == st.st_dev && dstSt.st_ino == st.st_ino) {
    ::close(in);
    return {};
  }
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    FsStatus s = FailErrno(dst);
    ::close(in);
    return s;
  }
  char buf[1 << 16];
  FsStatus result;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = FailErrno(src);
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        result = FailErrno(dst);
        break;
      }
      done += w;
    }
    if (!result.Ok()) break;
  }
  ::close(in);
  if (result.Ok() && ::fchmod(out, st.st_mode & 07777) != 0) result = FailErrno(dst);
  if (::close(out) != 0 && result.Ok()) result = FailErrno(dst);
  return result;
}

FsStatus DeleteFile(std::string_view path) {
  fs::path p = Resolve(path);
  if (::unlink(p.c_str()) != 0) return FailErrno(p);
  return {};
}

FsStatus RemoveEmptyFolder(std::string_view path) {
  fs::path p = Resolve(path);
  if (::rmdir(p.c_str()) != 0) return FailErrno(p);
  return {};
}

Listing ListFolder(std::string_view path) {
  Listing out;
  fs::path p = Resolve(path);
  DIR* d = ::opendir(p.c_str());
  if (!d) {
    out.status = FailErrno(p);
    return out;
  }
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      out.names.emplace_back(e->d_name);
    }
    errno = 0;
  }
  if (errno != 0) out.status = FailErrno(p);
  ::closedir(d);
  std::sort(out.names.begin(), out.names.end());
  return out;
}

ReadOutcome ReadFile(std::string_view path) {
  ReadOutcome out;
  fs::path p = Resolve(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.status = FailErrno(p);
    return out;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
    ::close(fd);
    out.status = Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, p);
    return out;
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.status = FailErrno(p);
      break;
    }
    if (n == 0) break;
    out.bytes.insert(out.bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

namespace {
FsStatus WriteAll(int fd, std::span<const uint8_t> bytes, const fs::path& p) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return FailErrno(p);
    done += static_cast<size_t>(w);
  }
  return {};
}
}  // namespace

FsStatus ReplaceFile(std::string_view path, std::span<const uint8_t> bytes) {
  fs::path p = Resolve(path);
  struct stat st;
  mode_t mode = Stat(p, st) ? (st.st_mode & 07777) : 0644;
  std::string tmpl = p.string() + ".XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return FailErrno(p.parent_path());
  FsStatus s = WriteAll(fd, bytes, tmpl);
  if (s.Ok() && ::fchmod(fd, mode) != 0) s = FailErrno(tmpl);
  if (s.Ok() && ::fsync(fd) != 0) s = FailErrno(tmpl);
  if (::close(fd) != 0 && s.Ok()) s = FailErrno(tmpl);
  if (s.Ok() && ::rename(tmpl.c_str(), p.c_str()) != 0) s = FailErrno(p);
  if (!s.Ok()) ::unlink(tmpl.c_str());
  return s;
}

FsStatus WriteNewFile(std::string_view path, std::span<const uint8_t> bytes) {
  fs::path p = Resolve(path);
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? FsStatus{} : FailErrno(p);
  FsStatus s = WriteAll(fd, bytes, p);
  if (::close(fd) != 0 && s.Ok()) s = FailErrno(p);
  if (!s.Ok()) ::unlink(p.c_str());
  return s;
}

}  // namespace platform::winfs
