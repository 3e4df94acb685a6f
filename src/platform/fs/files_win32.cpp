// Windows side of the careful reads and writes: the same bounds and refusals, and a write
// that replaces its target only by a rename of a finished temporary file.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>

#include "platform/fs/files.h"
#include "platform/fs/path_text.h"

namespace platform {
namespace {

// Turns the calling thread's last Win32 error into "path: what: reason", so it must run before
// anything that could reset that error, such as CloseHandle.
std::string LastError(const std::string& path, const char* what) {
  std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
  return path + ": " + what + ": " + ec.message();
}

// Reads to the end in 64 KiB chunks, appending to `out`; a read failure other than a broken pipe
// (a pipe whose writer has closed) returns false. Past `maxBytes` it stops at once with `tooLarge`
// set and the bytes read so far still in `out`, which callers clear. Example: maxBytes 100000
// takes the first 65536-byte chunk, then 131072 > 100000 stops it.
bool ReadHandle(HANDLE h, size_t maxBytes, std::vector<uint8_t>& out, bool& tooLarge) {
  tooLarge = false;
  out.clear();
  uint8_t chunk[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, chunk, sizeof chunk, &n, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE;
    if (n == 0) return true;
    // Checked before appending, so `out` never holds more than maxBytes; exactly maxBytes is
    // accepted.
    if (out.size() + n > maxBytes) {
      tooLarge = true;
      return true;
    }
    out.insert(out.end(), chunk, chunk + n);
  }
}

bool WriteHandle(HANDLE h, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    // Each piece is at most 1 MiB, so its length fits the DWORD that WriteFile takes; `done`
    // advances by the count WriteFile reports.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    if (!WriteFile(h, bytes.data() + done, want, &n, nullptr)) return false;
    done += n;
  }
  return true;
}

}  // namespace

ReadResult ReadFileBounded(const std::string& path, size_t maxBytes) {
  ReadResult r;
  bool tooLarge = false;
  if (path == "-") {
    // Binary mode stops the C runtime from translating line ends.
    _setmode(_fileno(stdin), _O_BINARY);
    if (!ReadHandle(GetStdHandle(STD_INPUT_HANDLE), maxBytes, r.bytes, tooLarge)) {
      r.error = ReadError::kUnreadable;
      r.message = LastError("standard input", "read error");
    } else if (tooLarge) {
      r.error = ReadError::kTooLarge;
      r.message = "standard input: more than " + std::to_string(maxBytes) + " bytes";
      r.bytes.clear();
    }
    return r;
  }
  const std::filesystem::path p = platform::PathFromUtf8(path);
  std::error_code ec;
  // A path that cannot be examined leaves a status that `exists` reports as false, so it is
  // reported as not found.
  const auto status = std::filesystem::status(p, ec);
  if (!std::filesystem::exists(status)) {
    r.error = ReadError::kNotFound;
    r.message = path + ": no such file";
    return r;
  }
  if (!std::filesystem::is_regular_file(status)) {
    r.error = ReadError::kNotRegular;
    r.message = path + (std::filesystem::is_directory(status)
                            ? ": is a folder, not a file"
                            : ": is not a regular file; only files and - (standard input) are read");
    return r;
  }
  HANDLE h = CreateFileW(p.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    r.error = ReadError::kUnreadable;
    r.message = LastError(path, "cannot be opened for reading");
    return r;
  }
  // Anything but a disk file (a console, a pipe, a device name such as NUL) is refused unread.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    r.error = ReadError::kNotRegular;
    r.message = path + ": is not a regular file";
    return r;
  }
  LARGE_INTEGER size{};
  // Refuses early from the size on disk; if the size query fails, or the file grows after it, the
  // bounded read below still enforces the limit.
  if (GetFileSizeEx(h, &size) && static_cast<uint64_t>(size.QuadPart) > maxBytes) {
    CloseHandle(h);
    r.error = ReadError::kTooLarge;
    r.message = path + ": " + std::to_string(size.QuadPart) + " bytes is more than the largest accepted " +
                std::to_string(maxBytes);
    return r;
  }
  const bool ok = ReadHandle(h, maxBytes, r.bytes, tooLarge);
  // The error text is taken before CloseHandle, which could overwrite the last error.
  std::string why = ok ? std::string() : LastError(path, "read error");
  CloseHandle(h);
  if (!ok) {
    r.error = ReadError::kUnreadable;
    r.message = why;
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
    // Flushes buffered stdio output first so it comes out before these bytes, which go straight to
    // the handle.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    if (!WriteHandle(GetStdHandle(STD_OUTPUT_HANDLE), bytes)) return LastError("standard output", "write error");
    return {};
  }
  const std::filesystem::path target = platform::PathFromUtf8(path);
  std::error_code ec;
  const auto status = std::filesystem::status(target, ec);
  // A missing target is allowed; an existing one must be a regular file, so a folder or device is
  // never replaced.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return path + (std::filesystem::is_directory(status) ? ": is a folder" : ": is not a file; not written");
  }
  std::filesystem::path folder = target.parent_path();
  // A bare file name has an empty parent; "." keeps the temporary file in the same folder as the
  // target, which the final rename relies on.
  if (folder.empty()) folder = ".";
  std::filesystem::path temp;
  HANDLE h = INVALID_HANDLE_VALUE;
  // Names are target, process number and tick count plus the attempt, e.g.
  // "out.bin.4120.90210.tmp". CREATE_NEW fails on an existing name, and only that failure tries
  // the next number, at most 100 times; any other failure ends the loop.
  for (unsigned attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = folder / (target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"." +
                     std::to_wstring(GetTickCount() + attempt) + L".tmp");
    h = CreateFileW(temp.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) return LastError(path, "cannot create a temporary file beside it");
  // FlushFileBuffers stores the data on disk before the rename, so the target is never replaced by
  // a file whose bytes are not yet stored.
  bool ok = WriteHandle(h, bytes) && FlushFileBuffers(h);
  std::string why = ok ? std::string() : LastError(path, "cannot be written");
  CloseHandle(h);
  if (ok && !MoveFileExW(temp.wstring().c_str(), target.wstring().c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    why = LastError(path, "cannot be written");
  }
  // On any failure the temporary file is removed and the target is left as it was; `why` is empty
  // only on success.
  if (!ok) DeleteFileW(temp.wstring().c_str());
  return why;
}

}  // namespace platform
