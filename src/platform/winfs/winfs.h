#pragma once
// Files named by Windows paths from data (install scripts, TOOLS.INI): the path keeps its
// backslashes in the data; here they become "/" and every existing part of the path is
// found whatever its case, because an IDE tree copied from Windows or living in a Wine
// prefix keeps its own case ("\UV4\Uv4.exe" finds "uv4/UV4.EXE").
//
// Failures carry the operating system's text for the error, which the installer shows as it
// stands. A file is read-only when nobody may write it (no write permission bits), the
// nearest thing to the read-only attribute.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::winfs {

struct [[nodiscard]] FsStatus {
  int error = 0;     // errno; 0 = success
  std::string text;  // the system's text, naming the path
  bool Ok() const { return error == 0; }
};

// The local path for a Windows-style path: "\" and "/" both separate, repeated separators
// count once, and each part that exists under another case is taken as it exists. Parts that
// do not exist are kept as written.
std::filesystem::path Resolve(std::string_view path);

bool Exists(std::string_view path);
bool IsDirectory(std::string_view path);
bool IsReadOnly(std::string_view path);
// Gives the owner write permission back.
FsStatus ClearReadOnly(std::string_view path);
// Sets the whole file read-only (tests, and read-only sources).
FsStatus SetReadOnly(std::string_view path);

// Creates one folder (its parent must exist).
FsStatus MakeFolder(std::string_view path);
// Copies a file over `to` (replacing it), with the source's permission bits.
FsStatus CopyFile(std::string_view from, std::string_view to);
FsStatus DeleteFile(std::string_view path);
// Removes an empty folder; a folder with anything in it is left alone and fails.
FsStatus RemoveEmptyFolder(std::string_view path);

// Names in a folder (not "." or ".."), sorted so that runs are repeatable.
struct Listing {
  FsStatus status;
  std::vector<std::string> names;
};
Listing ListFolder(std::string_view path);

// The whole file.
struct ReadOutcome {
  FsStatus status;
  std::vector<uint8_t> bytes;
};
ReadOutcome ReadFile(std::string_view path);

// Replaces `path` with `bytes` through a temporary file in its folder and a rename, keeping
// the old file's permission bits; on failure the old file is untouched and the temporary file
// removed.
FsStatus ReplaceFile(std::string_view path, std::span<const uint8_t> bytes);
// Writes a new file; an existing one is left alone (and that is no failure).
FsStatus WriteNewFile(std::string_view path, std::span<const uint8_t> bytes);

}  // namespace platform::winfs
