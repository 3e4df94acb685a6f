#include "platform/winfs/winfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/fs/files.h"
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
  // Non-blocking: a FIFO in the kit is refused below instead of waiting for a writer.
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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

ReadOutcome ReadFile(std::string_view path, size_t maxBytes) {
  ReadOutcome out;
  const fs::path p = Resolve(path);
  // The careful reader: regular files only (a FIFO or /dev/zero is refused, never opened) and
  // at most maxBytes of them.
  ReadResult r = ReadFileBounded(p.string(), maxBytes);
  switch (r.error) {
    case ReadError::kNone: out.bytes = std::move(r.bytes); break;
    case ReadError::kNotFound: out.status = Fail(ENOENT, p); break;
    case ReadError::kNotRegular: out.status = {fs::is_directory(p) ? EISDIR : EINVAL, r.message}; break;
    case ReadError::kTooLarge: out.status = {EFBIG, r.message}; break;
    case ReadError::kUnreadable: out.status = {EIO, r.message}; break;
  }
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

// Where a write to `p` lands: a symbolic link is followed (its target gets the new content and
// the link stays), also when the target does not exist yet.
fs::path WriteTarget(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
  char resolved[PATH_MAX];
  if (::realpath(p.c_str(), resolved) != nullptr) return resolved;
  std::error_code ec;  // a dangling link: the file it names is made
  fs::path to = fs::read_symlink(p, ec);
  if (ec) return p;
  return to.is_absolute() ? to : p.parent_path() / to;
}

// A finished temporary file with the contents, beside `target`; its name on success.
FsStatus WriteTemporary(const fs::path& target, std::span<const uint8_t> bytes, mode_t mode,
                        std::string& temp) {
  temp = target.string() + kTemporaryMark + "XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return FailErrno(target.parent_path());
  FsStatus s = WriteAll(fd, bytes, temp);
  if (s.Ok() && ::fchmod(fd, mode) != 0) s = FailErrno(temp);
  if (s.Ok() && ::fsync(fd) != 0) s = FailErrno(temp);
  if (::close(fd) != 0 && s.Ok()) s = FailErrno(temp);
  if (!s.Ok()) ::unlink(temp.c_str());
  return s;
}

void SyncFolder(const fs::path& file) {
  fs::path folder = file.parent_path();
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

FsStatus ReplaceFile(std::string_view path, std::span<const uint8_t> bytes) {
  const fs::path p = WriteTarget(Resolve(path));
  struct stat st;
  mode_t mode = Stat(p, st) ? (st.st_mode & 07777) : 0644;
  std::string temp;
  if (FsStatus s = WriteTemporary(p, bytes, mode, temp); !s.Ok()) return s;
  if (::rename(temp.c_str(), p.c_str()) != 0) {
    FsStatus s = FailErrno(p);
    ::unlink(temp.c_str());
    return s;
  }
  SyncFolder(p);
  return {};
}

FsStatus WriteNewFile(std::string_view path, std::span<const uint8_t> bytes) {
  const fs::path p = WriteTarget(Resolve(path));
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) return {};
  std::string temp;
  if (FsStatus s = WriteTemporary(p, bytes, 0644, temp); !s.Ok()) return s;
  // Only a finished file takes the name, and never over one that appeared meanwhile: a link
  // fails on an existing name where a rename would replace it.
  FsStatus s;
  if (::link(temp.c_str(), p.c_str()) != 0 && errno != EEXIST) s = FailErrno(p);
  ::unlink(temp.c_str());
  if (s.Ok()) SyncFolder(p);
  return s;
}

void RemoveTemporaries(std::string_view path, std::span<const std::span<const uint8_t>> contents) {
  const fs::path p = WriteTarget(Resolve(path));
  const std::string name = p.filename().string();
  fs::path folder = p.parent_path();
  Listing list = ListFolder(folder.empty() ? std::string(".") : folder.string());
  for (const std::string& entry : list.names) {
    if (entry.size() <= name.size() + 1 || entry.compare(0, name.size(), name) != 0) continue;
    std::string_view rest(entry);
    rest.remove_prefix(name.size());
    bool ours = false;
    if (rest.starts_with(kTemporaryMark)) {
      rest.remove_prefix(std::string_view(kTemporaryMark).size());
      ours = !rest.empty() && rest.size() <= 16 && std::all_of(rest.begin(), rest.end(), IsAlnum);
    } else if (rest.size() == 7 && rest[0] == '.' &&
               std::all_of(rest.begin() + 1, rest.end(), IsAlnum)) {
      // Earlier versions named their temporary files "<name>.XXXXXX". Such a name may also be a
      // file of someone's own, so it goes only when it holds the start of what we write or
      // wrote: then it is a write that was cut short.
      ReadOutcome old = ReadFile((folder / entry).string(), kMaxDataFile);
      for (std::span<const uint8_t> c : contents) {
        if (old.status.Ok() && old.bytes.size() <= c.size() &&
            std::equal(old.bytes.begin(), old.bytes.end(), c.begin())) {
          ours = true;
        }
      }
    }
    struct stat st;
    if (ours && ::lstat((folder / entry).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      ::unlink((folder / entry).c_str());
    }
  }
}

}  // namespace platform::winfs
