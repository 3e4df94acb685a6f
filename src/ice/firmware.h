#pragma once
// The adapter firmware check: the adapter's version against the image the library carries.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "ice/loader.h"

namespace ice {

inline constexpr uint32_t kFirmwareResourceId = 5096;
// The programmer's file, whose part records the device check reads.
#ifdef _WIN32
inline constexpr char kProgrammerFileName[] = "Chipforge.exe";
#else
inline constexpr char kProgrammerFileName[] = "chipforge";
#endif

using loader::FirmwareVersion;
using loader::TrailerVersion;
// The image carried in the library's own resources (empty when missing). Tests may replace it.
std::vector<uint8_t> FirmwareImage();
void SetFirmwareImageForTesting(std::optional<std::vector<uint8_t>> image);

int CheckFwVer();

// The connect-time decision on the adapter's firmware. One answer never decides a mismatch:
// a lost or garbled answer would otherwise send the adapter through a firmware update. The
// version is asked again until an answer matches the carried image (kMatch) or two answers
// agree on another version (kMismatch); otherwise the adapter did not say (kUnanswered).
enum class FirmwareCheck { kMatch, kMismatch, kUnanswered };
FirmwareCheck ConfirmFirmware();
inline constexpr int kFirmwareVersionTries = 4;

// Finds the programmer's file from the library's folder upwards; the result is kept for the
// process, found or not, since the search can walk a large tree.
std::optional<std::filesystem::path> FindProgrammer();
void SetProgrammerSearchStartForTesting(std::optional<std::filesystem::path> start);
// Settles the search's outcome without walking the file system.
void SetProgrammerForTesting(std::optional<std::filesystem::path> programmer);

}  // namespace ice
