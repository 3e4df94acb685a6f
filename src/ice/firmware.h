#pragma once
// The adapter firmware check: the adapter's version against the image the library carries.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace ice {

inline constexpr uint32_t kFirmwareResourceId = 5096;
inline constexpr char kTrailerSignature[] = "Talbrex-";
inline constexpr size_t kTrailerSize = 10;
// The programmer's file, whose part records the device check reads.
inline constexpr char kProgrammerFileName[] = "chipforge";

struct FirmwareVersion {
  uint8_t major = 0;
  uint8_t minor = 0;
};

// The image's version from its trailer; nullopt for an unsigned image.
std::optional<FirmwareVersion> TrailerVersion(std::span<const uint8_t> image);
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
