/*
 * Reads part records and the ISP-code container: key lookups, numbers with the record's base rule,
 * "byte|mask" field references, choice lists and number lists. FindIspCode and BuildIspContainer
 * share one layout, an 8-byte head (little-endian 16-bit key and 32-bit length, then two unused
 * bytes) followed by the code, with a closing 0xFFFF key. Missing keys yield empty text or 0, and
 * unusable field texts yield none.
 */
#include "programmer/part_record.h"

#include <algorithm>
#include <bit>
#include <cctype>

#include "platform/resources/dynamic.h"

namespace programmer {

// Returns a copy of the stored record.
std::optional<PartRecord> InMemoryPartRecords::Record(int partIndex) const {
  auto it = records_.find(partIndex);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<uint8_t>> FindIspCode(std::span<const uint8_t> container, uint16_t key) {
  size_t pos = 0;
  // Every step checks the bytes it reads; a container that ends early has no such entry.
  while (pos + 2 <= container.size()) {
    // The list ends at key 0xFFFF even if bytes follow it.
    uint16_t k = static_cast<uint16_t>(container[pos] | container[pos + 1] << 8);
    if (k == 0xFFFF) return std::nullopt;
    // The whole 8-byte head must fit before the length is read.
    if (container.size() - pos < 8) return std::nullopt;
    uint32_t n = static_cast<uint32_t>(container[pos + 2]) | container[pos + 3] << 8 |
                 container[pos + 4] << 16 | static_cast<uint32_t>(container[pos + 5]) << 24;
    size_t dataStart = pos + 8;
    // Comparing with the bytes that remain, instead of adding the length to the position, keeps a
    // huge length from wrapping.
    if (n > container.size() - dataStart) return std::nullopt;
    if (k == key) {
      return std::vector<uint8_t>(container.begin() + static_cast<std::ptrdiff_t>(dataStart),
                                  container.begin() + static_cast<std::ptrdiff_t>(dataStart + n));
    }
    pos = dataStart + n;
  }
  return std::nullopt;
}

std::vector<uint8_t> BuildIspContainer(
    const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& entries) {
  std::vector<uint8_t> out;
  for (const auto& [k, code] : entries) {
    uint32_t n = static_cast<uint32_t>(code.size());
    // The two unused head bytes are written as 0; FindIspCode skips them.
    const uint8_t head[8] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8),
                             static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                             static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24), 0, 0};
    out.insert(out.end(), head, head + 8);
    out.insert(out.end(), code.begin(), code.end());
  }
  out.push_back(0xFF);
  out.push_back(0xFF);
  return out;
}

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Keeps empty pieces, like the split in part_model.cpp.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

}  // namespace

uint32_t ParseRecordNumber(std::string_view text) {
  // The programmer's own rule: "0x" hexadecimal, a leading "0" octal, otherwise decimal.
  return platform::res::ParseNumber(text, platform::res::NumberBase::kLeadingZeroOctal).value;
}

std::vector<uint32_t> ParseNumberList(std::string_view text, std::string_view separators) {
  std::vector<uint32_t> out;
  size_t start = 0;
  // Example with separators ", ": "1, 2" gives items "1", "" and "2"; the empty one is dropped,
  // giving [1, 2].
  while (start <= text.size()) {
    size_t at = text.find_first_of(separators, start);
    std::string_view item = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    item = Trim(item);
    if (!item.empty()) out.push_back(ParseRecordNumber(item));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

// Mask 0x0C gives 2; a zero mask gives 0.
int FieldRef::Shift() const { return mask == 0 ? 0 : std::countr_zero(mask); }

std::optional<FieldRef> ParseFieldRef(std::string_view text) {
  auto parts = Split(text, '|');
  if (parts.size() < 2) return std::nullopt;
  auto byteText = Trim(parts[0]);
  auto maskText = Trim(parts[1]);
  // Fewer than two pieces or an empty byte or mask gives none; pieces after the mask, such as a
  // box name, are ignored.
  if (byteText.empty() || maskText.empty()) return std::nullopt;
  uint32_t byte = ParseRecordNumber(byteText);
  uint32_t mask = ParseRecordNumber(maskText);
  // The word read from a field spans four bytes of the 260 option slots.
  if (byte > 255 || mask == 0) return std::nullopt;
  return FieldRef{static_cast<uint16_t>(byte), mask};
}

std::vector<FieldRef> ParseFieldRefList(std::string_view text) {
  std::vector<FieldRef> out;
  // Items without a usable reference are dropped.
  for (auto item : Split(text, ',')) {
    if (auto f = ParseFieldRef(item)) out.push_back(*f);
  }
  return out;
}

std::string RecordText(const PartRecord& record, uint16_t k) {
  auto it = record.find(k);
  return it == record.end() ? std::string{} : it->second;
}

uint32_t RecordNumber(const PartRecord& record, uint16_t k) {
  auto it = record.find(k);
  return it == record.end() ? 0 : ParseRecordNumber(it->second);
}

FlashAndLimit ParseFlashAndLimit(std::string_view key1) {
  auto numbers = ParseNumberList(key1, "|, \t");
  FlashAndLimit r;
  if (!numbers.empty()) r.flashSize = numbers[0];
  // "0x10000|0x6A00" gives flash 0x10000 and limit 0x6A00; "0x8000" alone gives 0x8000 for both.
  r.loadLimit = numbers.size() >= 2 ? numbers[1] : r.flashSize;
  return r;
}

std::string DisplayName(const PartRecord& record) {
  std::string name = RecordText(record, key::kName);
  auto blank = name.find(' ');
  if (blank != std::string::npos) name.resize(blank);
  return name;
}

std::vector<Choice> ParseChoices(std::string_view text) {
  std::vector<Choice> out;
  // Blank text gives no choices instead of one empty entry.
  if (Trim(text).empty()) return out;
  for (auto entry : Split(text, '|')) {
    auto comma = entry.find(',');
    Choice c;
    c.label = std::string(Trim(entry.substr(0, comma)));
    // An entry without a comma keeps its label with value 0: "None|1K,1024" gives (None, 0) and
    // (1K, 1024).
    c.value = comma == std::string_view::npos ? 0 : ParseRecordNumber(Trim(entry.substr(comma + 1)));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace programmer
