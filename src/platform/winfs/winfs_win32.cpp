// Windows: paths from data are native already. The file system finds any case by itself, the
// read-only attribute is the real one, and the system's error codes are told as errno values
// so that callers see the same codes on both systems.
#include <windows.h>
// Our functions of these names, not the system's macros.
#undef CopyFile
#undef DeleteFile
#undef ReplaceFile

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/winfs/winfs.h"
#include "platform/fs/files.h"
#include "platform/fs/search.h"
#include "platform/fs/path_text.h"

namespace fs = std::filesystem;

namespace platform::winfs {

namespace {

// Maps Win32 error codes to errno values; several codes share one (a sharing or lock violation is
// EBUSY), and any code not listed becomes EIO.
int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
  }
}

// The status carries the errno value and a message of the form "path: system text" for the
// original Win32 code.
FsStatus FailCode(DWORD code, const fs::path& path) {
  return {ErrnoOf(code), platform::PathText(path) + ": " + std::error_code(static_cast<int>(code), std::system_category()).message()};
}
FsStatus FailLast(const fs::path& path) { return FailCode(GetLastError(), path); }

DWORD Attributes(const fs::path& p) { return GetFileAttributesW(p.wstring().c_str()); }

}  // namespace

// Forward slashes become backslashes before lexical normalising, so "a/b/../c" resolves to "a\c".
fs::path Resolve(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  return platform::PathFromUtf8(text).lexically_normal();
}

// A path whose attributes cannot be read for any reason counts as not existing.
bool Exists(std::string_view path) { return Attributes(Resolve(path)) != INVALID_FILE_ATTRIBUTES; }

bool IsDirectory(std::string_view path) {
  const DWORD a = Attributes(Resolve(path));
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsReadOnly(std::string_view path) {
  const DWORD a = Attributes(Resolve(path));
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0;
}

// The current attributes are read first so that only the read-only bit changes; a path that cannot
// be queried fails with that error.
FsStatus ClearReadOnly(std::string_view path) {
  const fs::path p = Resolve(path);
  const DWORD a = Attributes(p);
  if (a == INVALID_FILE_ATTRIBUTES) return FailLast(p);
  if (!SetFileAttributesW(p.wstring().c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY))) return FailLast(p);
  return {};
}

FsStatus SetReadOnly(std::string_view path) {
  const fs::path p = Resolve(path);
  const DWORD a = Attributes(p);
  if (a == INVALID_FILE_ATTRIBUTES) return FailLast(p);
  if (!SetFileAttributesW(p.wstring().c_str(), a | FILE_ATTRIBUTE_READONLY)) return FailLast(p);
  return {};
}

FsStatus MakeFolder(std::string_view path) {
  const fs::path p = Resolve(path);
  if (!CreateDirectoryW(p.wstring().c_str(), nullptr)) return FailLast(p);
  return {};
}

FsStatus CopyFile(std::string_view from, std::string_view to) {
  const fs::path src = Resolve(from);
  const fs::path dst = Resolve(to);
  const DWORD a = Attributes(src);
  if (a == INVALID_FILE_ATTRIBUTES) return FailLast(src);
  // A folder is refused with EISDIR before any copy is tried.
  if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return {EISDIR, platform::PathText(src) + ": is a folder"};
  std::error_code ec;
  // Copying a file onto itself reports success without copying; if the check itself fails, the
  // copy is attempted.
  if (fs::exists(dst, ec) && fs::equivalent(src, dst, ec)) return {};  // onto itself: nothing to do
  // FALSE lets the copy overwrite an existing destination; a failure is reported against the
  // destination.
  if (!CopyFileW(src.wstring().c_str(), dst.wstring().c_str(), FALSE)) return FailLast(dst);
  return {};
}

FsStatus DeleteFile(std::string_view path) {
  const fs::path p = Resolve(path);
  if (!DeleteFileW(p.wstring().c_str())) return FailLast(p);
  return {};
}

FsStatus RemoveEmptyFolder(std::string_view path) {
  const fs::path p = Resolve(path);
  if (!RemoveDirectoryW(p.wstring().c_str())) return FailLast(p);
  return {};
}

Listing ListFolder(std::string_view path) {
  Listing out;
  const fs::path p = Resolve(path);
  WIN32_FIND_DATAW data;
  // Lists with the pattern "<folder>\*"; a folder that cannot be opened gives an empty list with
  // the failure status.
  HANDLE find = FindFirstFileW((p / L"*").wstring().c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    out.status = FailLast(p);
    return out;
  }
  do {
    const std::wstring name = data.cFileName;
    // "." and ".." are left out; names are converted to UTF-8 text.
    if (name != L"." && name != L"..") out.names.push_back(platform::PathText(fs::path(name)));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  // Sorted by the bytes of the UTF-8 names, not by the system's order.
  std::sort(out.names.begin(), out.names.end());
  return out;
}

ReadOutcome ReadFile(std::string_view path, size_t maxBytes) {
  ReadOutcome out;
  const fs::path p = Resolve(path);
  ReadResult r = ReadFileBounded(platform::PathText(p), maxBytes);
  switch (r.error) {
    case ReadError::kNone: out.bytes = std::move(r.bytes); break;
    // Only a missing file goes through a Win32 code, so its message is the system's text; the
    // other failures keep the reader's message.
    case ReadError::kNotFound: out.status = FailCode(ERROR_FILE_NOT_FOUND, p); break;
    case ReadError::kNotRegular: out.status = {EISDIR, r.message}; break;
    case ReadError::kTooLarge: out.status = {EFBIG, r.message}; break;
    case ReadError::kUnreadable: out.status = {EIO, r.message}; break;
  }
  return out;
}

namespace {
FsStatus WriteAll(HANDLE h, std::span<const uint8_t> bytes, const fs::path& p) {
  for (size_t done = 0; done < bytes.size();) {
    DWORD n = 0;
    // Each write asks for at most 1 MiB so the count fits a DWORD: 3.5 MiB goes out as 1, 1, 1 and
    // 0.5 MiB.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    if (!WriteFile(h, bytes.data() + done, want, &n, nullptr)) return FailLast(p);
    // The position advances by what the system reports written, which can be less than asked.
    done += n;
  }
  return {};
}

// A finished temporary file beside `p`.
FsStatus WriteTemporary(const fs::path& p, std::span<const uint8_t> bytes, fs::path& temp) {
  temp = p;
  // The temporary name is the target's name plus kTemporaryMark plus the process id in decimal,
  // which is the shape RemoveTemporaries recognises.
  temp += platform::PathFromUtf8(std::string(kTemporaryMark) + std::to_string(GetCurrentProcessId()));
  // Share mode 0 keeps others out while it is written; CREATE_ALWAYS overwrites a leftover of the
  // same process.
  HANDLE h = CreateFileW(temp.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A temporary that cannot be created is reported against the target's folder.
  if (h == INVALID_HANDLE_VALUE) return FailLast(p.parent_path());
  FsStatus s = WriteAll(h, bytes, temp);
  // The data is flushed before the handle closes, so the move that follows renames a file whose
  // contents are already written out.
  if (s.Ok() && !FlushFileBuffers(h)) s = FailLast(temp);
  CloseHandle(h);
  // A failed temporary is deleted, so the caller only ever gets back a complete one.
  if (!s.Ok()) DeleteFileW(temp.wstring().c_str());
  return s;
}

bool IsAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

FsStatus ReplaceFile(std::string_view path, std::span<const uint8_t> bytes) {
  const fs::path p = Resolve(path);
  fs::path temp;
  if (FsStatus s = WriteTemporary(p, bytes, temp); !s.Ok()) return s;
  // The target is touched only by this move; MOVEFILE_REPLACE_EXISTING lets it take an existing
  // name, and write-through asks that the move be on disk when it returns.
  if (!MoveFileExW(temp.wstring().c_str(), p.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    FsStatus s = FailLast(p);
    DeleteFileW(temp.wstring().c_str());
    return s;
  }
  return {};
}

FsStatus WriteNewFile(std::string_view path, std::span<const uint8_t> bytes) {
  const fs::path p = Resolve(path);
  // A name that exists already is left untouched and reported as success with nothing written.
  if (GetFileAttributesW(p.wstring().c_str()) != INVALID_FILE_ATTRIBUTES) return {};
  fs::path temp;
  if (FsStatus s = WriteTemporary(p, bytes, temp); !s.Ok()) return s;
  // Without MOVEFILE_REPLACE_EXISTING the move never takes the name of a file that appeared
  // meanwhile.
  FsStatus s;
  if (!MoveFileExW(temp.wstring().c_str(), p.wstring().c_str(), MOVEFILE_WRITE_THROUGH)) {
    // A file that took the name meanwhile also counts as success; either way the temporary is
    // removed.
    if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) s = FailLast(p);
    DeleteFileW(temp.wstring().c_str());
  }
  return s;
}

void RemoveTemporaries(std::string_view path, std::span<const std::span<const uint8_t>> contents) {
  const fs::path p = Resolve(path);
  const std::string name = platform::PathText(p.filename());
  const fs::path folder = p.parent_path();
  Listing list = ListFolder(platform::PathText(folder));
  for (const std::string& entry : list.names) {
    // The file system ignores case, and so does the match.
    if (entry.size() <= name.size() + 1 || !EqualsIgnoreCase(std::string_view(entry).substr(0, name.size()), name)) continue;
    std::string_view rest(entry);
    rest.remove_prefix(name.size());
    bool ours = false;
    if (EqualsIgnoreCase(rest.substr(0, std::string_view(kTemporaryMark).size()), kTemporaryMark)) {
      rest.remove_prefix(std::string_view(kTemporaryMark).size());
      // A temporary of this program has the mark followed by 1 to 16 letters or digits.
      ours = !rest.empty() && rest.size() <= 16 && std::all_of(rest.begin(), rest.end(), IsAlnum);
    } else if (rest.size() == 7 && rest[0] == '.' && std::all_of(rest.begin() + 1, rest.end(), IsAlnum)) {
      ReadOutcome old = ReadFile(platform::PathText(folder / platform::PathFromUtf8(entry)), kMaxDataFile);
      for (std::span<const uint8_t> c : contents) {
        if (old.status.Ok() && old.bytes.size() <= c.size() &&
            std::equal(old.bytes.begin(), old.bytes.end(), c.begin())) {
          ours = true;
        }
      }
    }
    // A failed deletion is ignored, and a folder that cannot be listed removes nothing.
    if (ours) DeleteFileW((folder / platform::PathFromUtf8(entry)).wstring().c_str());
  }
}

}  // namespace platform::winfs
