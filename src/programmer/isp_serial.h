#pragma once
// ISP boot code at the top of the flash, and the serial-number block that off-line jobs write
// into each chip.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "programmer/result.h"

namespace programmer {

struct Workspace;

enum class IspSource : uint8_t { kDefault = 0, kUserFile = 1, kNone = 255 };

struct IspFields {
  IspSource source = IspSource::kNone;
  std::string name;                // "Default" or the user file's base name
  std::filesystem::path userPath;  // forgotten after a file error
};

inline constexpr std::string_view kDefaultIspName = "Default";

// Inserts the part's default ISP code (key 9 in the ISP-code container) or a user file (binary,
// or Intel HEX by name or content as LoadCodeFile decides; a damaged HEX file is refused with
// "Open custom ISP-code fail !"), selects the first ISP-memory choice that holds it, merges it
// into the buffer and clears the key-12 option bits. Failures change nothing (except that the
// user path is forgotten after the two file errors) and carry the caption "Fail !".
Status InsertIspCode(Workspace& ws, IspSource source, const std::filesystem::path& userFile = {});

inline constexpr uint16_t kMaxCountLimit = 65530;
inline constexpr size_t kSerialStringBytes = 12;
inline constexpr uint32_t kSerialBlockBytes = 16;  // string, then the serial word

struct SerialSettings {
  uint8_t flags = 0;        // bit 0 enabled, bit 1 auto increment
  uint16_t address = 0;     // of the 16-byte block; at most flash size - 16
  uint32_t startNumber = 0;
  uint16_t maxCount = 0;    // 0 ... 65530
  std::array<uint8_t, kSerialStringBytes> string{' ', ' ', ' ', ' ', ' ', ' ',
                                                 ' ', ' ', ' ', ' ', ' ', ' '};  // padded with blanks
  uint32_t word = 0;        // as placed in the image; 0 when written by this program

  bool Enabled() const { return (flags & 1) != 0; }
  bool AutoIncrement() const { return (flags & 2) != 0; }
  void SetEnabled(bool on) { flags = static_cast<uint8_t>(on ? flags | 1 : flags & ~1); }
  void SetAutoIncrement(bool on) { flags = static_cast<uint8_t>(on ? flags | 2 : flags & ~2); }
  uint16_t WordAddress() const { return static_cast<uint16_t>(address + 12); }
  std::string StringText() const;  // the 12 bytes as text, blanks kept
};

// The state the serial dialog opens with: address flash size - 16, string of blanks, rest 0.
SerialSettings DefaultSerialSettings(uint32_t flashSize);

// The dialog's limits: values beyond them snap back to the limit; these return false when
// they did. The string is cut to 12 bytes and padded with blanks.
bool SetMaxCount(SerialSettings& s, uint32_t value);
bool SetSerialAddress(SerialSettings& s, uint32_t value, uint32_t flashSize);
bool SetSerialString(SerialSettings& s, std::string_view text);

// Checked setters for scripts: a value beyond a limit is an error that names the limit.
Status SetMaxCountChecked(SerialSettings& s, uint32_t value);
Status SetSerialAddressChecked(SerialSettings& s, uint32_t value, uint32_t flashSize);
Status SetSerialStringChecked(SerialSettings& s, std::string_view text);

// The 16 bytes of the serial block: the string, then the serial word (little-endian).
std::array<uint8_t, kSerialBlockBytes> SerialBlock(const SerialSettings& s);

// The image an off-line job sends and where it starts, by area state, with the serial block
// placed when serial numbers are enabled.
struct DownloadImage {
  std::vector<uint8_t> image;
  uint32_t startAddress = 0;
};
DownloadImage BuildDownloadImage(const Workspace& ws);

}  // namespace programmer
