/*
 * Reads a code file into a 64 KiB image together with a mask of the bytes the file placed.
 * ReadCodeImage takes HEX when that format is asked for, or under kAuto when the first non-blank
 * character is ':'. HEX goes through the shared ReadIntelHex into PlacingSink, and the file is
 * refused on any stop, stray line, missing end record, lack of data or data past 64 KiB. Any other
 * file is checked by DescribeText under kAuto and refused when it reads as text. Otherwise its
 * bytes are copied in at base.
 */
#include "intelhex/code_image.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "intelhex/intel_hex.h"

namespace intelhex {
namespace {

// Length of the UTF-8 sequence at `at`, or 0 when it is not one.
size_t Utf8Length(std::span<const uint8_t> s, size_t at) {
  // For example, E2 82 AC gives 3. Bytes 0x80 to 0xC1 are never accepted as the first byte of a
  // sequence.
  const uint8_t c = s[at];
  const size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  // A sequence cut short by the end of the bytes counts as not UTF-8.
  if (n == 0 || at + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((s[at + i] & 0xC0) != 0x80) return 0;
  return n;
}

bool IsText(std::span<const uint8_t> bytes) {
  // Empty input counts as binary. Any other control byte, such as 0x00, also makes the bytes
  // binary.
  if (bytes.empty()) return false;
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t c = bytes[i];
    if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0x1A) {
      ++i;
      continue;
    }
    const size_t n = c >= 0x80 ? Utf8Length(bytes, i) : 0;
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Markers of the text files that sit beside a code file in a project folder, first match wins.
struct Look {
  const char* name;
  std::array<const char*, 6> markers;
};
// Checked in this order, and the first list with any marker in the text names it; nullptr pads the
// shorter lists.
constexpr Look kLooks[] = {
    {"C source", {"#include", "#define", "#pragma", "void main", "int main", "__sfr"}},
    {"Motorola S-records", {"\nS1", "\nS2", "\nS3", nullptr, nullptr, nullptr}},
    {"assembly source", {".area", ".module", ".globl", "ljmp", "LJMP", "ORG "}},
    {"a linker map or listing", {"Area ", "ASxxxx", "Hexadecimal", nullptr, nullptr, nullptr}},
};

// The records into 64 KiB of code, noting which bytes they placed; an address beyond it is
// left to the caller's range check (the scan's highest address tells).
class PlacingSink : public Sink {
 public:
  // The image starts as 0xFF everywhere; bytes at 0x10000 and above are dropped here but still
  // raise the scan's highest address.
  std::vector<uint8_t> image = std::vector<uint8_t>(0x10000, 0xFF);
  std::vector<bool> placed = std::vector<bool>(0x10000, false);
  void Data(uint64_t address, std::span<const uint8_t> bytes) override {
    for (size_t i = 0; i < bytes.size() && address + i < image.size(); ++i) {
      image[address + i] = bytes[i];
      placed[address + i] = true;
    }
  }
};

}  // namespace

std::string DescribeText(std::span<const uint8_t> bytes) {
  if (!IsText(bytes)) return {};
  // Only the first 64 KiB is searched. The '\n' put in front lets the "\nS1" markers match on the
  // first line too. For example, "S00F..." becomes "\nS00F", where text[1] is 'S' and text[2] is
  // '0'.
  std::string text(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(bytes.size(), 64 * 1024)));
  text.insert(text.begin(), '\n');
  if (text.size() > 2 && text[1] == 'S' && text[2] == '0') return "Motorola S-records";
  for (const Look& look : kLooks) {
    for (const char* marker : look.markers)
      if (marker != nullptr && text.find(marker) != std::string::npos) return look.name;
  }
  return "plain text";
}

CodeImage ReadCodeImage(std::span<const uint8_t> file, CodeFormat format, uint32_t base) {
  CodeImage out;
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  const size_t first = text.find_first_not_of(" \t\r\n");
  const bool hex = format == CodeFormat::kHex ||
                   (format == CodeFormat::kAuto && first != std::string_view::npos && text[first] == ':');
  if (hex) {
    PlacingSink sink;
    const Scan c = ReadIntelHex(text, sink);
    // A stop counts even when its line was not broken, such as an unknown record type, because a
    // HEX file must convert whole.
    if (c.badLine || c.stopLine != 0) {
      out.error = "line " + std::to_string(c.stopLine) + ": " + c.stopReason + "; not a valid Intel HEX file";
      return out;
    }
    if (c.strayLine != 0) {
      out.error = "line " + std::to_string(c.strayLine) + ": not an Intel HEX record";
      return out;
    }
    if (!c.endRecord) {
      out.error = "no end-of-file record (:00000001FF): the file is truncated";
      return out;
    }
    // recordsUsed also counts address records, so a file holding only an extended address record
    // has recordsUsed 1 but highest 0.
    if (c.recordsUsed == 0 || c.highest == 0) {
      out.error = "no data records";
      return out;
    }
    // highest is one past the last byte, so 16 bytes at 0xFFF0 give exactly 0x10000 and are
    // accepted.
    if (c.highest > 0x10000) {
      out.error = "reaches beyond 64 KiB of code";
      return out;
    }
    out.hex = true;
    // Counting the mask makes an address written twice count once.
    out.bytes = static_cast<uint32_t>(std::count(sink.placed.begin(), sink.placed.end(), true));
    out.lowest = static_cast<uint32_t>(c.lowestAddress);
    out.end = static_cast<uint32_t>(c.highest);
    out.image = std::move(sink.image);
    out.placed = std::move(sink.placed);
    out.ok = true;
    return out;
  }
  // kBinary skips the text check; kHex has already returned above.
  if (format == CodeFormat::kAuto) {
    const std::string looks = DescribeText(file);
    if (!looks.empty()) {
      out.error = "this is text (it looks like " + looks + "), not Intel HEX; a text file is not loaded as a "
                  "binary image unless the binary format is asked for";
      return out;
    }
  }
  if (file.empty()) {
    out.error = "the file is empty";
    return out;
  }
  // The sum is done in 64 bits so it cannot wrap. For example, base 0xFF00 with 0x200 bytes gives
  // 0x10100 and is refused.
  if (uint64_t{base} + file.size() > 0x10000) {
    out.error = "reaches beyond 64 KiB of code";
    return out;
  }
  out.image.assign(0x10000, 0xFF);
  std::copy(file.begin(), file.end(), out.image.begin() + base);
  out.placed.assign(0x10000, false);
  std::fill(out.placed.begin() + base, out.placed.begin() + base + static_cast<std::ptrdiff_t>(file.size()), true);
  out.bytes = static_cast<uint32_t>(file.size());
  out.lowest = base;
  out.end = static_cast<uint32_t>(base + file.size());
  out.ok = true;
  return out;
}

}  // namespace intelhex
