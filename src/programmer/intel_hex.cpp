/*
 * Reads Intel HEX text into a flat byte image and writes an image back out as HEX records.
 * ConvertIntelHex walks the text line by line, checks each record's digits, length and checksum,
 * and places data at the current extended base; it stops at the end record or at the first damaged
 * or unknown record, and the returned HexConversion says where and why. Format writes a type-04
 * record whenever the upper 16 address bits change, then data records of up to 16 bytes,
 * optionally leaving out 0xFF bytes. SniffIntelHex checks that the text is printable and made only
 * of records, then runs a full conversion to tell whether it is complete.
 */
#include "programmer/intel_hex.h"

#include <algorithm>
#include <cstdio>

namespace programmer {
namespace {

constexpr size_t kInitialImage = 0x10000;
// No part has more than 16 MiB of address space; a larger extended address is a broken file,
// and building its image would only exhaust memory.
constexpr uint64_t kImageCap = 0x1000000;

// Gives the value of one hex digit in either case, or -1 for any other character, which the caller
// treats as a broken record.
int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Hex2(unsigned v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02X", v & 0xFFu);
  return b;
}

// The checksum is the two's complement of the low byte of the sum of count, both address bytes,
// type and data; an end record sums to 1, so it is written as ":00000001FF".
void Record(std::string& out, uint8_t type, uint16_t address, std::span<const uint8_t> data) {
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  out += ':';
  out += Hex2(static_cast<unsigned>(data.size()));
  out += Hex2(address >> 8);
  out += Hex2(address);
  out += Hex2(type);
  for (uint8_t b : data) {
    out += Hex2(b);
    sum += b;
  }
  out += Hex2((0x100 - (sum & 0xFF)) & 0xFF);
  out += "\r\n";
}

}  // namespace

HexConversion ConvertIntelHex(std::string_view text) {
  HexConversion r;
  std::vector<uint8_t> image(kInitialImage, 0xFF);
  uint64_t base = 0;
  uint64_t highest = 0;

  // stopLine stays 0 when the text runs out or an end record is met; bad separates a damaged
  // record from a type the reader does not handle.
  auto stop = [&](size_t line, bool bad, std::string why) {
    r.stopLine = line;
    r.badLine = bad;
    r.stopReason = std::move(why);
  };

  size_t pos = 0;
  size_t lineNo = 0;
  std::vector<uint8_t> bytes;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // A line ends at LF, CR or CR LF; CR LF counts as one line break.
    ++lineNo;
    // After CR LF both characters are skipped, so the LF is not counted as an empty line; lines
    // skipped below still count, so stopLine matches the file's own numbering.
    pos = end;
    if (pos < text.size()) {
      const bool cr = text[pos] == '\r';
      ++pos;
      if (cr && pos < text.size() && text[pos] == '\n') ++pos;
    }

    // Lines that do not start with ':' are skipped without stopping the conversion.
    if (line.empty() || line.front() != ':') continue;
    line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);

    bytes.clear();
    bool digitsOk = line.size() % 2 == 0;
    for (size_t i = 0; digitsOk && i + 1 < line.size(); i += 2) {
      int hi = Nibble(line[i]);
      int lo = Nibble(line[i + 1]);
      if (hi < 0 || lo < 0) digitsOk = false;
      else bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    if (!digitsOk) {
      stop(lineNo, true, "not a record of hexadecimal digit pairs");
      break;
    }
    // A record is count, two address bytes, type, data and checksum, so it must be exactly count +
    // 5 bytes; a count of 0x10 needs 21 bytes, or 42 digits.
    if (bytes.size() < 5 || bytes.size() != static_cast<size_t>(bytes[0]) + 5) {
      stop(lineNo, true, "record length does not match its byte count");
      break;
    }
    // Adding every byte, checksum included, gives 0 modulo 256 for an intact record.
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    if (sum != 0) {
      stop(lineNo, true, "checksum mismatch");
      break;
    }

    const uint8_t count = bytes[0];
    const uint16_t address = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
    const uint8_t type = bytes[3];
    const uint8_t* data = bytes.data() + 4;

    if (type == 0x00) {
      // An empty data record places nothing, so it must not stretch the image either.
      if (count == 0) continue;
      // After ":020000040001F9" the base is 0x10000, so a record at address 0x0010 lands at
      // 0x10010.
      uint64_t dest = base + address;
      // Bytes added by growing the image are 0x00, unlike the 0xFF of the first 64 KiB.
      if (dest + count > image.size()) image.resize(dest + count, 0x00);
      std::copy(data, data + count, image.begin() + static_cast<std::ptrdiff_t>(dest));
      highest = std::max<uint64_t>(highest, dest + count);
      r.lowestAddress = std::min<uint64_t>(r.lowestAddress, dest);
      ++r.recordsUsed;
    } else if (type == 0x02 || type == 0x04) {
      // Only the usual form, with two data bytes and an address field of 0, moves the base; any
      // other form is skipped without stopping.
      if (count != 2 || address != 0) continue;  // not an address record of the usual form
      uint64_t value = static_cast<uint64_t>(data[0] << 8 | data[1]);
      // Type 02 gives a segment (value × 16) and type 04 the upper 16 bits (value × 65536); a
      // value of 0x1000 makes 0x10000 or 0x10000000.
      uint64_t newBase = type == 0x02 ? value << 4 : value << 16;
      // The base plus a whole 64 KiB segment must stay within 16 MiB, so the largest accepted
      // type-04 value is 0x00FF, since 0xFF0000 + 0x10000 = 0x1000000.
      if (newBase + kInitialImage > kImageCap) {
        stop(lineNo, true, "extended address beyond 16 MiB");
        break;
      }
      if (newBase + kInitialImage > image.size()) image.resize(newBase + kInitialImage, 0x00);
      base = newBase;
      ++r.recordsUsed;
    } else if (type == 0x03 || type == 0x05) {
      // Start addresses (CS:IP, EIP) carry no data; linkers write them before the end record.
      continue;
    } else if (type == 0x01) {
      r.endRecord = true;
      break;
    } else {
      stop(lineNo, false, "record type " + Hex2(type) + " ends the conversion");
      break;
    }
  }
  // Cuts the image to one past the highest placed byte, so it runs from address 0 to the last data
  // byte, and a file without data gives an empty image.
  image.resize(highest);
  r.image = std::move(image);
  return r;
}

namespace {

// address is where image[0] lies; upper starts at 0, so no type-04 record is written while
// addresses stay below 64 KiB.
std::string Format(std::span<const uint8_t> image, uint32_t address, bool skipErased) {
  std::string out;
  uint32_t upper = 0;
  size_t i = 0;
  while (i < image.size()) {
    if (skipErased && image[i] == 0xFF) {
      ++i;
      continue;
    }
    uint64_t at = static_cast<uint64_t>(address) + i;
    uint32_t hi = static_cast<uint32_t>(at >> 16);
    if (hi != upper) {
      const uint8_t ext[2] = {static_cast<uint8_t>(hi >> 8), static_cast<uint8_t>(hi)};
      Record(out, 0x04, 0, ext);
      upper = hi;
    }
    // A record never crosses a 64 KiB boundary, so its 16-bit address stays right.
    size_t room = 0x10000 - (at & 0xFFFF);
    // At 0x1FFF8 with 100 bytes left, room is 8, so an 8-byte record is written and the next one,
    // at 0x20000, is preceded by a type-04 record for 0x0002.
    size_t n = std::min<size_t>({16, image.size() - i, room});
    if (skipErased) {
      while (n > 1 && image[i + n - 1] == 0xFF) --n;
    }
    Record(out, 0x00, static_cast<uint16_t>(at), image.subspan(i, n));
    i += n;
  }
  Record(out, 0x01, 0, {});
  return out;
}

// Tab, LF, CR, 0x1A and printable ASCII are the only bytes a HEX text may hold.
bool TextByte(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == 0x1A || (c >= 0x20 && c < 0x7F); }

}  // namespace

std::string FormatIntelHex(std::span<const uint8_t> image, uint32_t address) {
  return Format(image, address, false);
}

std::string FormatIntelHexCompact(std::span<const uint8_t> image, uint32_t address) {
  return Format(image, address, true);
}

HexSniff SniffIntelHex(std::string_view text) {
  HexSniff sniff;
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != ':') return sniff;
  for (char c : text) {
    if (!TextByte(static_cast<uint8_t>(c))) return sniff;
  }
  sniff.looksLikeHex = true;
  // Every line that holds anything must be a record; ConvertIntelHex would skip the others.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Lines holding only blanks, tabs or 0x1A pass; because pos steps one past the break, a CR LF
    // leaves an empty line between, which passes too.
    if (line.find_first_not_of(" \t\x1A") != std::string_view::npos && line.front() != ':') return sniff;
    pos = end + 1;
  }
  HexConversion c = ConvertIntelHex(text);
  // Complete means the conversion met an end record without stopping first.
  sniff.complete = c.stopLine == 0 && c.endRecord;
  return sniff;
}

}  // namespace programmer
