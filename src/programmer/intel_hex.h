#pragma once
// Intel HEX text to a code image, the way the programmer has always read it: a bad line ends
// the conversion and keeps what came before it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace programmer {

struct HexConversion {
  std::vector<uint8_t> image;  // from address 0 to the highest end written
  uint32_t recordsUsed = 0;    // records converted (data and extended address)
  bool endRecord = false;      // stopped at an end-of-file record
  // Where the conversion stopped before the end of the text (1-based line number, 0 when it
  // did not) and why; badLine when that line was broken rather than of a type that ends it.
  size_t stopLine = 0;
  bool badLine = false;
  std::string stopReason;
};

// Lines start with ":"; others are skipped. Data (0x00) and extended segment/linear address
// (0x02/0x04) records are used; end of file and other types end the conversion. The image
// starts as 64 KiB of 0xFF; growing it for an extended address fills with 0x00. Images
// beyond 16 MiB are not built: such an address record stops the conversion.
HexConversion ConvertIntelHex(std::string_view text);

// Intel HEX text of an image placed at `address` (16 data bytes a line, extended linear
// address records above 64 KiB, upper-case, ending with the end-of-file record).
std::string FormatIntelHex(std::span<const uint8_t> image, uint32_t address = 0);

}  // namespace programmer
