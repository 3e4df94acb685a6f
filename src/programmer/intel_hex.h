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
  uint64_t lowestAddress = UINT64_MAX;  // first address a data record wrote, if any
  // Where the conversion stopped before the end of the text (1-based line number, 0 when it
  // did not) and why; badLine when that line was broken rather than of a type that ends it.
  size_t stopLine = 0;
  bool badLine = false;
  std::string stopReason;
};

// Lines start with ":"; others are skipped. Data (0x00) and extended segment/linear address
// (0x02/0x04) records are used; start-address records (0x03/0x05) carry no data and are
// skipped; end of file and other types end the conversion. Empty data records change nothing. The image
// starts as 64 KiB of 0xFF; growing it for an extended address fills with 0x00. Images
// beyond 16 MiB are not built: such an address record stops the conversion.
HexConversion ConvertIntelHex(std::string_view text);

// Intel HEX text of an image placed at `address` (16 data bytes a line, extended linear
// address records above 64 KiB, upper-case, ending with the end-of-file record).
std::string FormatIntelHex(std::span<const uint8_t> image, uint32_t address = 0);

// The same, without the runs of 0xFF (erased flash): only stretches holding data become
// records, so a read-back of a mostly empty chip stays short and loads back to the same image.
std::string FormatIntelHexCompact(std::span<const uint8_t> image, uint32_t address = 0);

// Whether text is Intel HEX by its content: every non-blank line is a ":" record. `complete`
// tells whether all of them also parse (digit pairs, length, checksum) and an end record
// closes them; text that looks like HEX but is not complete is a damaged file.
struct HexSniff {
  bool looksLikeHex = false;
  bool complete = false;
};
HexSniff SniffIntelHex(std::string_view text);

}  // namespace programmer
