/*
 * Reads and writes the blob layout described in section.h. ParseSection walks the section in
 * 8-byte steps, skips all-zero padding, checks each blob header and passes the blob to ParseBlob.
 * ParseBlob appends one Entry per directory slot, and each Entry's data span points into the
 * caller's buffer, so those bytes must outlive the entries. PackBlob builds one blob the same way
 * in reverse. The version helpers convert FileVersion to and from its 8-byte record and from
 * dotted text.
 */
#include "platform/resources/section.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

namespace platform::res {

namespace {

constexpr uint8_t kMagic[8] = {'H', 'R', 'B', 'R', 'E', 'S', 1, 0};
constexpr size_t kHeaderSize = 16;
constexpr size_t kEntrySize = 32;
constexpr size_t kTypeSize = 16;
constexpr size_t kAlign = 8;
constexpr size_t kVersionSize = 8;

// Does no bounds check; every caller has already made sure that the four bytes lie inside b.
uint32_t Get32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
         (uint32_t(b[at + 3]) << 24);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

size_t AlignUp(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

std::string At(size_t offset) { return "at section offset " + std::to_string(offset); }

// base is the blob's offset in the section and is used only in messages. On failure out may
// already hold some of this blob's entries, but ParseSection drops them along with its error.
Status ParseBlob(std::span<const uint8_t> blob, size_t base, std::vector<Entry>& out) {
  size_t count = Get32(blob, 12);
  // Dividing the space instead of multiplying count cannot overflow: a 16-byte blob has room for 0
  // entries, a 48-byte blob for 1.
  if ((blob.size() - kHeaderSize) / kEntrySize < count) {
    return {Error::kBadSection, "directory of " + std::to_string(count) + " entries runs off " +
                                    At(base)};
  }
  for (size_t i = 0; i < count; ++i) {
    size_t at = kHeaderSize + i * kEntrySize;
    auto name = blob.subspan(at, kTypeSize);
    auto nameEnd = std::find(name.begin(), name.end(), uint8_t{0});
    // The name needs a zero inside its 16 bytes and at least one character before it, so it is 1
    // to 15 characters long.
    if (nameEnd == name.end() || nameEnd == name.begin()) {
      return {Error::kBadSection, "bad type name " + At(base + at)};
    }
    Entry entry;
    entry.type.assign(name.begin(), nameEnd);
    entry.id = Get32(blob, at + 16);
    size_t offset = Get32(blob, at + 20);
    size_t size = Get32(blob, at + 24);
    // Two comparisons, so offset + size cannot wrap; size 0 at an offset equal to the blob size is
    // accepted as empty data.
    if (offset > blob.size() || size > blob.size() - offset) {
      return {Error::kBadSection, entry.type + " " + std::to_string(entry.id) +
                                      " lies outside its blob " + At(base + at)};
    }
    entry.data = blob.subspan(offset, size);
    out.push_back(std::move(entry));
  }
  return Done{};
}

}  // namespace

bool SameType(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

Result<std::vector<Entry>> ParseSection(std::span<const uint8_t> section) {
  std::vector<Entry> entries;
  size_t pos = 0;
  bool sawBlob = false;
  while (pos < section.size()) {
    size_t left = section.size() - pos;
    auto head = section.subspan(pos, std::min(left, kAlign));
    // Blobs start on 8-byte boundaries counted from the section start, so padding is skipped 8
    // bytes at a time; a shorter all-zero tail ends the walk.
    if (std::all_of(head.begin(), head.end(), [](uint8_t b) { return b == 0; })) {
      pos += head.size();  // padding between blobs
      continue;
    }
    // The length test runs first, so the magic is never compared past the end; fewer than 16
    // non-zero bytes left is an error.
    if (left < kHeaderSize || !std::equal(std::begin(kMagic), std::end(kMagic), head.begin())) {
      return {Error::kBadSection, "no blob header " + At(pos)};
    }
    size_t size = Get32(section, pos + 8);
    if (size < kHeaderSize || size > left) {
      return {Error::kBadSection, "blob of " + std::to_string(size) + " bytes does not fit " +
                                      At(pos)};
    }
    auto status = ParseBlob(section.subspan(pos, size), pos, entries);
    if (!status) return {status.Err(), status.Detail()};
    sawBlob = true;
    // A 44-byte blob moves pos on by 48, to the next boundary.
    pos += AlignUp(size);
  }
  // An empty or all-zero section counts as having no resources rather than as malformed.
  if (!sawBlob) return {Error::kNoSection, "the resource section holds no resources"};
  return entries;
}

// Each item's data is appended after the zero-filled directory and padded to 8 bytes, so its
// offset is the vector size at that moment. With two items the directory ends at 16 + 64 = 80, so
// 5 bytes of data start at 80 and the next item starts at 88.
Result<std::vector<uint8_t>> PackBlob(const std::vector<PackItem>& items) {
  std::set<std::pair<std::string, uint32_t>> seen;
  size_t dataStart = AlignUp(kHeaderSize + items.size() * kEntrySize);
  std::vector<uint8_t> out(dataStart, 0);
  std::copy(std::begin(kMagic), std::end(kMagic), out.begin());
  Put32(out, 12, static_cast<uint32_t>(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (item.type.empty() || item.type.size() >= kTypeSize) {
      return {Error::kBadSource, "type name \"" + item.type + "\" is empty or too long"};
    }
    std::string upper = item.type;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    // Duplicates are found on the upper-cased name, so "fw" 1 and "FW" 1 collide, as SameType
    // ignores case.
    if (!seen.insert({upper, item.id}).second) {
      return {Error::kBadSource, item.type + " " + std::to_string(item.id) + " given twice"};
    }
    size_t at = kHeaderSize + i * kEntrySize;
    // The directory is zero-filled and names are at most 15 characters, so the zero that ParseBlob
    // requires is always present.
    std::memcpy(out.data() + at, item.type.data(), item.type.size());
    Put32(out, at + 16, item.id);
    Put32(out, at + 20, static_cast<uint32_t>(out.size()));
    Put32(out, at + 24, static_cast<uint32_t>(item.data.size()));
    out.insert(out.end(), item.data.begin(), item.data.end());
    out.resize(AlignUp(out.size()), 0);
  }
  if (out.size() > 0xFFFFFFFFu) return {Error::kBadSource, "resources exceed 4 GiB"};
  Put32(out, 8, static_cast<uint32_t>(out.size()));
  return out;
}

// Two bytes per part, low byte first: 2.72 encodes as 02 00 48 00 00 00 00 00.
std::vector<uint8_t> EncodeVersion(const FileVersion& v) {
  std::vector<uint8_t> out;
  for (uint16_t part : {v.major, v.minor, v.patch, v.build}) {
    out.push_back(static_cast<uint8_t>(part));
    out.push_back(static_cast<uint8_t>(part >> 8));
  }
  return out;
}

Result<FileVersion> DecodeVersion(std::span<const uint8_t> data) {
  if (data.size() != kVersionSize) {
    return {Error::kBadRecord, "version record of " + std::to_string(data.size()) + " bytes"};
  }
  auto part = [&](size_t i) { return static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)); };
  return FileVersion{part(0), part(1), part(2), part(3)};
}

// Parts that are not given stay 0, so "2.72" gives 2, 72, 0, 0.
Result<FileVersion> ParseVersionText(std::string_view text) {
  uint16_t parts[4] = {};
  size_t count = 0;
  size_t i = 0;
  while (true) {
    if (count == 4) return {Error::kBadSource, "more than four parts in \"" + std::string(text) + "\""};
    uint32_t value = 0;
    size_t digits = 0;
    // At most six digits, so value cannot overflow before the 65535 test; a seventh digit then
    // fails as a bad separator.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 6) {
      value = value * 10 + uint32_t(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || value > 0xFFFF) {
      return {Error::kBadSource, "bad version \"" + std::string(text) + "\""};
    }
    parts[count++] = static_cast<uint16_t>(value);
    if (i == text.size()) break;
    if (text[i] != '.') return {Error::kBadSource, "bad version \"" + std::string(text) + "\""};
    // A trailing dot, as in "2.", fails on the next pass, which finds no digits.
    ++i;
  }
  if (count < 2) return {Error::kBadSource, "version \"" + std::string(text) + "\" needs major.minor"};
  return FileVersion{parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace platform::res
