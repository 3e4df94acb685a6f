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

// Finds the programmer's file from the library's folder upwards; the result is kept for the
// process, found or not, since the search can walk a large tree.
std::optional<std::filesystem::path> FindProgrammer();
void SetProgrammerSearchStartForTesting(std::optional<std::filesystem::path> start);
// Settles the search's outcome without walking the file system.
void SetProgrammerForTesting(std::optional<std::filesystem::path> programmer);

}  // namespace ice
