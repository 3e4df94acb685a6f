#pragma once
// The one Intel HEX reader of the project, for the programmer, the simulator's loader and the
// debugger: text in, records out, in the file's order, with the line where reading stopped and
// why. A bad line ends the reading and keeps what came before it; what a caller makes of that
// (warn, refuse) is its own choice.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace intelhex {

// What a reading found besides the data.
struct Scan {
  uint32_t recordsUsed = 0;    // records converted (data and extended address)
  bool endRecord = false;      // stopped at an end-of-file record
  uint64_t lowestAddress = UINT64_MAX;  // first address a data record wrote, if any
  uint64_t highest = 0;        // highest address written + 1
  uint64_t dataBytes = 0;      // bytes of the data records used
  // Where the reading stopped before the end of the text (1-based line number, 0 when it did
  // not) and why; badLine when that line was broken rather than of a type that ends it.
  size_t stopLine = 0;
  bool badLine = false;
  std::string stopReason;
  // The first line that holds something other than a record (1-based, 0 when none); such
  // lines are skipped.
  size_t strayLine = 0;
};

// Receives the records as they are read.
class Sink {
 public:
  virtual ~Sink() = default;
  // A data record of at least one byte, at its full address (base + offset).
  virtual void Data(uint64_t address, std::span<const uint8_t> bytes) = 0;
  // An extended segment or linear address record moved the base.
  virtual void Base(uint64_t base) { (void)base; }
};

// Lines end at LF, CR or CR LF; lines that do not start with ":" are skipped (and the first
// non-blank one is noted). Data (0x00) and extended segment/linear address (0x02/0x04)
// records are used; start-address records (0x03/0x05) carry no data and are skipped; end of
// file and other types end the reading. Empty data records and address records of another
// form change nothing. A base beyond 16 MiB stops the reading: no part has that much.
Scan ReadIntelHex(std::string_view text, Sink& sink);

struct HexConversion : Scan {
  std::vector<uint8_t> image;  // from address 0 to the highest end written
};

// The records as a code image: it starts as 64 KiB of 0xFF; growing it for an extended
// address fills with 0x00; it ends at the highest byte written.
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

}  // namespace intelhex
