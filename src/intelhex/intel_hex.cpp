#include "intelhex/intel_hex.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace intelhex {
namespace {

constexpr size_t kInitialImage = 0x10000;
// No part has more than 16 MiB of address space; a larger extended address is a broken file,
// and building its image would only exhaust memory.
constexpr uint64_t kImageCap = 0x1000000;

// A digit's value, or kNotDigit.
constexpr uint8_t kNotDigit = 0x10;
constexpr std::array<uint8_t, 256> kDigit = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kNotDigit);
  for (unsigned c = '0'; c <= '9'; ++c) t[c] = uint8_t(c - '0');
  for (unsigned c = 'A'; c <= 'F'; ++c) t[c] = uint8_t(c - 'A' + 10);
  for (unsigned c = 'a'; c <= 'f'; ++c) t[c] = uint8_t(c - 'a' + 10);
  return t;
}();

// Decodes n digit pairs into out; false when any character is not a hex digit.
inline bool DecodePairs(const char* text, size_t n, uint8_t* out) {
  unsigned seen = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t hi = kDigit[static_cast<uint8_t>(text[2 * i])];
    const uint8_t lo = kDigit[static_cast<uint8_t>(text[2 * i + 1])];
    seen |= hi | lo;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return (seen & kNotDigit) == 0;
}

std::string Hex2(unsigned v) {
  char b[3];
  std::snprintf(b, sizeof b, "%02X", v & 0xFFu);
  return b;
}

bool Blank(std::string_view line) {
  return line.find_first_not_of(" \t\x1A") == std::string_view::npos;
}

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

Scan ReadIntelHex(std::string_view text, Sink& sink) {
  Scan r;
  uint64_t base = 0;
  const char* const p = text.data();
  const size_t size = text.size();
  size_t pos = 0;
  size_t lineNo = 0;
  uint8_t bytes[255 + 5];

  auto stop = [&](bool bad, std::string why) {
    r.stopLine = lineNo;
    r.badLine = bad;
    r.stopReason = std::move(why);
  };
  // One whole, checked record; false when it ends the reading.
  auto use = [&]() {
    const uint8_t count = bytes[0];
    const uint16_t address = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
    const uint8_t type = bytes[3];
    const uint8_t* data = bytes + 4;
    if (type == 0x00) {
      // An empty data record places nothing, so it must not stretch the image either.
      if (count == 0) return true;
      const uint64_t dest = base + address;
      sink.Data(dest, std::span<const uint8_t>(data, count));
      r.highest = std::max<uint64_t>(r.highest, dest + count);
      r.lowestAddress = std::min<uint64_t>(r.lowestAddress, dest);
      r.dataBytes += count;
      ++r.recordsUsed;
      return true;
    }
    if (type == 0x02 || type == 0x04) {
      if (count != 2 || address != 0) return true;  // not an address record of the usual form
      const uint64_t value = static_cast<uint64_t>(data[0] << 8 | data[1]);
      const uint64_t newBase = type == 0x02 ? value << 4 : value << 16;
      if (newBase + kInitialImage > kImageCap) {
        stop(true, "extended address beyond 16 MiB");
        return false;
      }
      base = newBase;
      sink.Base(base);
      ++r.recordsUsed;
      return true;
    }
    // Start addresses (CS:IP, EIP) carry no data; linkers write them before the end record.
    if (type == 0x03 || type == 0x05) return true;
    if (type == 0x01) {
      r.endRecord = true;
      return false;
    }
    stop(false, "record type " + Hex2(type) + " ends the conversion");
    return false;
  };

  while (pos < size) {
    ++lineNo;
    // The usual line: a record whose byte count gives its length, all digits, its checksum
    // right, and a line break (or the end) right after it. Anything else takes the long way,
    // which reads such a line the same.
    if (p[pos] == ':' && size - pos >= 11 && DecodePairs(p + pos + 1, 1, bytes)) {
      const size_t pairs = size_t{bytes[0]} + 5;
      const size_t end = pos + 1 + 2 * pairs;
      if (end <= size && (end == size || p[end] == '\n' || p[end] == '\r') &&
          DecodePairs(p + pos + 1, pairs, bytes)) {
        uint8_t sum = 0;
        for (size_t i = 0; i < pairs; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
        if (sum == 0) {
          pos = end;
          if (pos < size) {
            const bool cr = p[pos] == '\r';
            ++pos;
            if (cr && pos < size && p[pos] == '\n') ++pos;
          }
          if (!use()) return r;
          continue;
        }
      }
    }

    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = size;
    std::string_view line = text.substr(pos, end - pos);
    // A line ends at LF, CR or CR LF; CR LF counts as one line break.
    pos = end;
    if (pos < size) {
      const bool cr = p[pos] == '\r';
      ++pos;
      if (cr && pos < size && p[pos] == '\n') ++pos;
    }

    if (line.empty() || line.front() != ':') {
      if (r.strayLine == 0 && !Blank(line)) r.strayLine = lineNo;
      continue;
    }
    line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);

    if (line.size() % 2 != 0 || line.size() / 2 > sizeof bytes || !DecodePairs(line.data(), line.size() / 2, bytes)) {
      // Too many pairs for any record is a length fault, as a count that does not match.
      const bool digits = line.size() % 2 == 0 &&
                          std::all_of(line.begin(), line.end(),
                                      [](char c) { return kDigit[static_cast<uint8_t>(c)] != kNotDigit; });
      stop(true, digits ? "record length does not match its byte count"
                        : "not a record of hexadecimal digit pairs");
      return r;
    }
    const size_t n = line.size() / 2;
    if (n < 5 || n != static_cast<size_t>(bytes[0]) + 5) {
      stop(true, "record length does not match its byte count");
      return r;
    }
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    if (sum != 0) {
      stop(true, "checksum mismatch");
      return r;
    }
    if (!use()) return r;
  }
  return r;
}

namespace {

class ImageSink : public Sink {
 public:
  std::vector<uint8_t> image = std::vector<uint8_t>(kInitialImage, 0xFF);
  void Data(uint64_t address, std::span<const uint8_t> bytes) override {
    if (address + bytes.size() > image.size()) image.resize(address + bytes.size(), 0x00);
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(address));
  }
  void Base(uint64_t base) override {
    if (base + kInitialImage > image.size()) image.resize(base + kInitialImage, 0x00);
  }
};

}  // namespace

HexConversion ConvertIntelHex(std::string_view text) {
  ImageSink sink;
  HexConversion r;
  static_cast<Scan&>(r) = ReadIntelHex(text, sink);
  sink.image.resize(r.highest);
  r.image = std::move(sink.image);
  return r;
}

namespace {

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

bool TextByte(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == 0x1A || (c >= 0x20 && c < 0x7F); }

class NoSink : public Sink {
 public:
  void Data(uint64_t, std::span<const uint8_t>) override {}
};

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
  // Every line that holds anything must be a record; the reader would skip the others.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!Blank(line) && line.front() != ':') return sniff;
    pos = end + 1;
  }
  NoSink none;
  const Scan scan = ReadIntelHex(text, none);
  sniff.complete = scan.stopLine == 0 && scan.endRecord;
  return sniff;
}

}  // namespace intelhex
