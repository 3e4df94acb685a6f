#pragma once
// Reading input files and writing output files the way a careful tool does: reads are bounded
// and never block on something that is not a file; writes never destroy what a path points to
// when they fail, and never replace a device node or a symbolic link with a plain file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform {

enum class ReadError { kNone, kNotFound, kNotRegular, kTooLarge, kUnreadable };

struct ReadResult {
  ReadError error = ReadError::kNone;
  std::string message;  // names the path and says why; empty on success
  std::vector<uint8_t> bytes;
};

// Reads the whole file, at most `maxBytes`. "-" reads standard input (bounded the same way).
// Anything but a regular file (a folder, a FIFO, a device) is refused without being opened,
// so /dev/zero or a FIFO can neither exhaust memory nor block.
ReadResult ReadFileBounded(const std::string& path, size_t maxBytes);

// Writes `bytes` to `path`; "-" writes standard output. A regular file (or a missing one) is
// replaced atomically: a temporary file with a unique name in the target's folder, fsync, then
// rename; the temporary file is removed on every failure. A symbolic link is followed and its
// target replaced the same way, so the link stays. A character device (/dev/null, a serial
// line) is written through. Anything else (a folder, a FIFO, a block device) is refused.
// Returns an empty string on success, otherwise what failed, naming the path.
std::string WriteFileSafely(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace platform
