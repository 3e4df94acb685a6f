// Intel HEX reading for code images (what sdcc and the programmer produce).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sim::mcs51 {

struct HexLoadResult {
  bool ok = false;
  std::string error;     // first problem found, with its line number
  uint32_t bytes = 0;    // data bytes stored
  uint32_t highest = 0;  // highest address written + 1
};

// Stores the data records of `text` into `memory` (addresses relative to its start), read
// by the project's one HEX reader (intelhex/intel_hex.h) and taken whole: a line that is not a
// record, a broken record, a record type that ends the reading, data beyond `memory` and a
// missing end-of-file record are errors, with the line where the reader found them.
HexLoadResult LoadIntelHex(std::string_view text, std::span<uint8_t> memory);

}  // namespace sim::mcs51
