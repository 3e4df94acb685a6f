// The one Intel HEX reader against a slow reference written for this test from the rules in
// intelhex/intel_hex.h: line by line, character by character, no shortcut. Both must agree on
// every field for any input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "intelhex/intel_hex.h"

namespace {

// The fields match those of HexConversion compared below. The image starts as 64 KiB of 0xFF,
// grows zero-filled, and is cut to highest at the end. lowestAddress stays UINT64_MAX when there
// are no data bytes.
struct Reference {
  std::vector<uint8_t> image = std::vector<uint8_t>(0x10000, 0xFF);
  uint32_t recordsUsed = 0;
  bool endRecord = false;
  uint64_t lowestAddress = UINT64_MAX;
  uint64_t highest = 0;
  size_t stopLine = 0;
  bool badLine = false;
  std::string stopReason;
  size_t strayLine = 0;
};

// Letters match in either case, since the lowercase form is tried only from index 10 on. For
// example, 'b' matches 'B' + 32 and gives 11.
int Digit(char c) {
  const std::string digits = "0123456789ABCDEF";
  for (size_t i = 0; i < digits.size(); ++i) {
    if (c == digits[i] || (i >= 10 && c == digits[i] + ('a' - 'A'))) return static_cast<int>(i);
  }
  return -1;
}

// CR, LF and CRLF each end a line, so "a\r\n\nb" gives "a", "" and "b". A last piece with no
// terminator is kept only if it is not empty.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(line);
      line.clear();
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += text[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

Reference Read(std::string_view text) {
  Reference r;
  uint64_t base = 0;
  const std::vector<std::string> lines = Lines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string line = lines[n];
    const size_t lineNo = n + 1;
    // Lines without a colon are skipped. Only the first one holding something other than space,
    // tab or 0x1A is recorded, counting from 1, so 0 means there is none.
    if (line.empty() || line[0] != ':') {
      bool blank = true;
      for (char c : line) blank = blank && (c == ' ' || c == '\t' || c == '\x1A');
      if (!blank && r.strayLine == 0) r.strayLine = lineNo;
      continue;
    }
    line.erase(0, 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    std::vector<uint8_t> bytes;
    bool digits = line.size() % 2 == 0;
    for (size_t i = 0; digits && i < line.size(); i += 2) {
      const int hi = Digit(line[i]), lo = Digit(line[i + 1]);
      if (hi < 0 || lo < 0) digits = false;
      else bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    auto stop = [&](bool bad, const std::string& why) {
      r.stopLine = lineNo;
      r.badLine = bad;
      r.stopReason = why;
    };
    if (!digits) {
      stop(true, "not a record of hexadecimal digit pairs");
      break;
    }
    // A record holds count, two address bytes, type, data and checksum, which is count + 5 bytes.
    // ":00000001FF" gives 5 bytes with count 0, and 0x01 + 0xFF = 0x100 sums to 0 mod 256.
    if (bytes.size() < 5 || bytes.size() != size_t{bytes[0]} + 5) {
      stop(true, "record length does not match its byte count");
      break;
    }
    unsigned sum = 0;
    for (uint8_t b : bytes) sum += b;
    if (sum % 256 != 0) {
      stop(true, "checksum mismatch");
      break;
    }
    const unsigned count = bytes[0], address = bytes[1] * 256u + bytes[2], type = bytes[3];
    if (type == 0) {
      // An empty data record is neither counted nor allowed to touch the bounds.
      if (count == 0) continue;
      const uint64_t dest = base + address;
      for (unsigned i = 0; i < count; ++i) {
        // Gaps grown past the image read 0x00, while gaps in the first 64 KiB keep 0xFF.
        if (dest + i >= r.image.size()) r.image.resize(dest + i + 1, 0x00);
        r.image[dest + i] = bytes[4 + i];
      }
      r.highest = std::max<uint64_t>(r.highest, dest + count);
      r.lowestAddress = std::min<uint64_t>(r.lowestAddress, dest);
      ++r.recordsUsed;
    } else if (type == 2 || type == 4) {
      // Malformed extended records are skipped without counting.
      if (count != 2 || address != 0) continue;
      const uint64_t value = bytes[4] * 256u + bytes[5];
      // Type 2 multiplies by 16 and type 4 by 65536. A type 4 value of 0x00FF gives 0xFF0000,
      // which fits exactly; 0x0100 stops the read.
      const uint64_t newBase = type == 2 ? value * 16 : value * 65536;
      if (newBase + 0x10000 > 0x1000000) {
        stop(true, "extended address beyond 16 MiB");
        break;
      }
      if (newBase + 0x10000 > r.image.size()) r.image.resize(newBase + 0x10000, 0x00);
      base = newBase;
      ++r.recordsUsed;
    } else if (type == 3 || type == 5) {
      continue;
    } else if (type == 1) {
      r.endRecord = true;
      break;
    } else {
      // An unknown type stops the read without marking the line bad. Its type goes into the reason
      // as two uppercase hexadecimal digits.
      char t[3];
      std::snprintf(t, sizeof t, "%02X", type);
      stop(false, std::string("record type ") + t + " ends the conversion");
      break;
    }
  }
  // Fill past the last data byte is cut off, so with no data the image is empty.
  r.image.resize(r.highest);
  return r;
}

void Differ(const char* what) {
  std::fprintf(stderr, "the reader and the reference differ in %s\n", what);
  std::abort();
}

}  // namespace

// Differ names the first field that disagrees and aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const intelhex::HexConversion c = intelhex::ConvertIntelHex(text);
  const Reference r = Read(text);
  if (c.image != r.image) Differ("the image");
  if (c.recordsUsed != r.recordsUsed) Differ("records used");
  if (c.endRecord != r.endRecord) Differ("the end record");
  if (c.lowestAddress != r.lowestAddress) Differ("the lowest address");
  if (c.highest != r.highest) Differ("the highest address");
  if (c.stopLine != r.stopLine || c.badLine != r.badLine || c.stopReason != r.stopReason)
    Differ("where and why the reading stopped");
  if (c.strayLine != r.strayLine) Differ("the first stray line");
  return 0;
}
