#pragma once
// The resource section of our ELF files ("harbrin_res"). It holds one or more blobs, each
// 8-byte aligned, with zero padding allowed between them (the linker may pad when several
// objects contribute). A blob, all numbers little-endian:
//
//   0   8 bytes  magic "HRBRES\x01\x00"
//   8   u32      blob size, header and padding included
//   12  u32      entry count
//   16  entries, 32 bytes each:
//         16 bytes type name, zero-padded ASCII, at most 15 characters
//         u32 numeric identifier, u32 data offset from the blob start, u32 data size, u32 0
//   then the data of the entries.
//
// Resources are found by type name (compared without regard to ASCII case) and numeric
// identifier, the way the product's file formats name them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resources/result.h"

namespace platform::res {

inline constexpr const char* kSectionName = "harbrin_res";

// Type names of the product's resources.
inline constexpr std::string_view kTypeDynamic = "DYNAMIC";
inline constexpr std::string_view kTypeFirmware = "FW";
inline constexpr std::string_view kTypeText = "TEXT";
inline constexpr std::string_view kTypeLibrary = "DLL";
// The file-version record every module may carry; identifier 1.
inline constexpr std::string_view kTypeVersion = "VERSION";
inline constexpr uint32_t kVersionId = 1;

// Type names compare without regard to ASCII case.
bool SameType(std::string_view a, std::string_view b);

struct Entry {
  std::string type;
  uint32_t id = 0;
  std::span<const uint8_t> data;
};

// Every entry of every blob in the section, in stored order. Any header, directory entry or
// data range that does not fit is an error for the whole section.
Result<std::vector<Entry>> ParseSection(std::span<const uint8_t> section);

struct PackItem {
  std::string type;
  uint32_t id = 0;
  std::vector<uint8_t> data;
};
// One blob; refuses type names that do not fit and duplicate (type, identifier) pairs.
Result<std::vector<uint8_t>> PackBlob(const std::vector<PackItem>& items);

// A module's file version, as the programmer checks it (it refuses a library below 2.70).
struct FileVersion {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t patch = 0;
  uint16_t build = 0;
  // major in the high 16 bits, minor in the low: the form the programmer compares.
  uint32_t MostSignificant() const { return (uint32_t(major) << 16) | minor; }
  auto operator<=>(const FileVersion&) const = default;
};
std::vector<uint8_t> EncodeVersion(const FileVersion& version);
Result<FileVersion> DecodeVersion(std::span<const uint8_t> data);
// "2.72" or "2.72.1.5"; each part decimal and below 65536.
Result<FileVersion> ParseVersionText(std::string_view text);

}  // namespace platform::res
