// Windows: the lock is a byte-range lock far past the holder's number, so others can still
// read who holds it; the pointer is a small file replaced by a rename.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/fs/state.h"
#include "platform/fs/path_text.h"
#include "platform/text/wide.h"

namespace platform {

namespace {
// The lock covers one byte at this offset, far past the holder's number at the start, so others
// can still read that number while the lock is held.
constexpr DWORD kLockOffset = 0x40000000;

std::string Why(const std::string& path) {
  return path + ": " + std::error_code(static_cast<int>(GetLastError()), std::system_category()).message();
}

using win32::Wide;
}  // namespace

std::unique_ptr<HolderLock> HolderLock::TryTake(const std::string& path, bool* busy, std::string* why) {
  *busy = false;
  // OPEN_ALWAYS creates the file on first use; shared read and write let a second process open it
  // to try the lock and read the number.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = "cannot open " + Why(path);
    return nullptr;
  }
  OVERLAPPED at{};
  at.Offset = kLockOffset;
  // With LOCKFILE_FAIL_IMMEDIATELY a held lock fails at once instead of waiting.
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    *busy = true;
    char text[32] = {};
    DWORD n = 0;
    // The handle was just opened, so this reads from the start; carriage returns are stripped as
    // well as newlines.
    ReadFile(h, text, sizeof text - 1, &n, nullptr);
    std::string pid(text, n);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r' || pid.back() == ' ')) pid.pop_back();
    *why = pid.empty() ? "another process" : "process " + pid;
    CloseHandle(h);
    return nullptr;
  }
  const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
  DWORD n = 0;
  // Moving to the start and setting the end there empties the file before the new number is
  // written.
  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  SetEndOfFile(h);
  WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &n, nullptr);
  return std::unique_ptr<HolderLock>(new HolderLock(reinterpret_cast<intptr_t>(h)));
}

HolderLock::~HolderLock() {
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at{};
  at.Offset = kLockOffset;
  // Unlocking must name the same offset and one-byte length as the lock.
  UnlockFileEx(h, 0, 1, 0, &at);
  CloseHandle(h);
}

std::string SwitchPointer(const std::string& pointer, const std::string& scratch, const std::string& target) {
  {
    // The stream closes at the end of this block, before the rename needs the file.
    std::ofstream out(platform::PathFromUtf8(scratch), std::ios::binary | std::ios::trunc);
    out << target;
    if (!out.flush()) return "cannot write " + scratch;
  }
  // The rename replaces `pointer` in one step; on failure the scratch file is deleted and the old
  // pointer stays.
  if (!MoveFileExW(Wide(scratch).c_str(), Wide(pointer).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string why = Why(pointer);
    DeleteFileW(Wide(scratch).c_str());
    return why;
  }
  return {};
}

std::optional<std::string> ReadPointer(const std::string& pointer) {
  std::ifstream in(platform::PathFromUtf8(pointer), std::ios::binary);
  if (!in) return std::nullopt;
  char text[256] = {};
  in.read(text, sizeof text - 1);
  // An empty file reads as no pointer.
  if (in.gcount() <= 0) return std::nullopt;
  return std::string(text, static_cast<size_t>(in.gcount()));
}

long ProcessNumber() { return static_cast<long>(GetCurrentProcessId()); }

std::string UserStateFolder(const std::string& name) {
  if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr && *local != '\0') {
    return std::string(local) + "\\" + name;
  }
  return platform::PathText(std::filesystem::temp_directory_path()) + name;
}

}  // namespace platform
