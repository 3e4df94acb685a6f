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

// Stores the data records of `text` into `memory` (addresses relative to its start).
// Checks every record's checksum and length; honours extended linear/segment address
// records; stops at the end-of-file record. Data beyond `memory` is an error.
HexLoadResult LoadIntelHex(std::string_view text, std::span<uint8_t> memory);

}  // namespace sim::mcs51
