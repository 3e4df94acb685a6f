#include "sim/mcs51/ihex.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace sim::mcs51 {

namespace {

std::optional<unsigned> HexByte(std::string_view s, size_t at) {
  if (at + 2 > s.size()) return std::nullopt;
  unsigned v = 0;
  for (size_t i = at; i < at + 2; ++i) {
    char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= unsigned(c - '0');
    else if (c >= 'A' && c <= 'F')
      v |= unsigned(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      v |= unsigned(c - 'a' + 10);
    else
      return std::nullopt;
  }
  return v;
}

}  // namespace

HexLoadResult LoadIntelHex(std::string_view text, std::span<uint8_t> memory) {
  HexLoadResult result;
  uint32_t base = 0;
  unsigned lineNo = 0;
  auto fail = [&](const std::string& what) {
    result.ok = false;
    result.error = "line " + std::to_string(lineNo) + ": " + what;
    return result;
  };
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++lineNo;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (line[0] != ':') return fail("record does not start with ':'");
    std::vector<uint8_t> rec;
    for (size_t i = 1; i < line.size(); i += 2) {
      std::optional<unsigned> b = HexByte(line, i);
      if (!b) return fail("bad hex digits");
      rec.push_back(uint8_t(*b));
    }
    if (rec.size() < 5 || rec.size() != size_t(rec[0]) + 5) return fail("bad record length");
    uint8_t sum = 0;
    for (uint8_t b : rec) sum = uint8_t(sum + b);
    if (sum != 0) return fail("checksum mismatch");
    const unsigned count = rec[0];
    const uint32_t offset = uint32_t(rec[1]) << 8 | rec[2];
    switch (rec[3]) {
      case 0x00:
        for (unsigned i = 0; i < count; ++i) {
          uint32_t address = base + offset + i;
          if (address >= memory.size()) return fail("data beyond the end of memory");
          memory[address] = rec[4 + i];
          result.highest = std::max(result.highest, address + 1);
        }
        result.bytes += count;
        break;
      case 0x01:
        result.ok = true;
        return result;
      case 0x02:
        if (count != 2) return fail("bad segment address record");
        base = (uint32_t(rec[4]) << 8 | rec[5]) << 4;
        break;
      case 0x04:
        if (count != 2) return fail("bad linear address record");
        base = (uint32_t(rec[4]) << 8 | rec[5]) << 16;
        break;
      case 0x03:
      case 0x05:
        break;  // start addresses mean nothing to an 8051
      default:
        return fail("unknown record type");
    }
  }
  return fail("no end-of-file record");
}

}  // namespace sim::mcs51
