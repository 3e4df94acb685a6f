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

// The largest data file read (install scripts, TOOLS.INI): far beyond any real one.
inline constexpr size_t kMaxDataFile = size_t{64} << 20;

// The whole file, through the bounded reader: anything but a regular file (a folder, a FIFO,
// a device) is refused without waiting, and so is a file larger than `maxBytes`.
struct ReadOutcome {
  FsStatus status;
  std::vector<uint8_t> bytes;
};
ReadOutcome ReadFile(std::string_view path, size_t maxBytes = kMaxDataFile);

// Temporary files are named "<target>.tmp-" plus a few letters and digits.
inline constexpr const char* kTemporaryMark = ".tmp-";

// Replaces `path` with `bytes` through a finished temporary file in its folder and a rename,
// keeping the old file's permission bits; on failure the old file is untouched and the
// temporary file removed. A symbolic link stays a link: the file it points to is replaced.
FsStatus ReplaceFile(std::string_view path, std::span<const uint8_t> bytes);
// Writes a new file, the same safe way: the name appears only with the whole contents, so a
// process killed on the way leaves no partial file under it. An existing one is left alone
// (and that is no failure).
FsStatus WriteNewFile(std::string_view path, std::span<const uint8_t> bytes);
// Removes what killed writes to `path` left beside it: our temporary files, and those of
// earlier versions ("<name>.XXXXXX") when they hold the start of one of `contents` (what is
// being written, or what the file holds), so a file of someone's own under such a name stays.
void RemoveTemporaries(std::string_view path, std::span<const std::span<const uint8_t>> contents);

}  // namespace platform::winfs
