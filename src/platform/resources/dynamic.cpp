/*
 * Reads and writes two little-endian binary layouts. A text record is a run of pairs, each a
 * 16-bit key and a zero-terminated UTF-16LE string, ended by kEndKey. A blob container is a run of
 * entries, each a 16-bit key, a 32-bit length, a 16-bit extra word and that many bytes, also ended
 * by kEndKey. NextPair and NextEntry are the single steps shared by every lookup and full parse:
 * each advances a caller-held offset and returns an error rather than reading past the buffer.
 * ParseNumber reads the leading number of a text, using C-library-like prefixes.
 */
#include "platform/resources/dynamic.h"

#include "platform/resources/utf.h"

namespace platform::res {

namespace {

// Little-endian reads; callers check first that the bytes at `at` lie inside the span.
uint16_t Get16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t Get32(std::span<const uint8_t> b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
         (uint32_t(b[at + 3]) << 24);
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

std::string At(size_t offset) { return "at offset " + std::to_string(offset); }

// One step of the text-record walk. On success `pos` moves past the pair.
struct PairStep {
  bool end = false;
  uint16_t key = 0;
  size_t textAt = 0;     // byte offset of the first code unit
  size_t textUnits = 0;  // code units before the terminating zero
};

Result<PairStep> NextPair(std::span<const uint8_t> record, size_t& pos) {
  // pos never exceeds the size, so this subtraction does not wrap; fewer than two bytes left means
  // the record ends without kEndKey.
  if (record.size() - pos < 2) return {Error::kBadRecord, "no end key " + At(pos)};
  PairStep step;
  step.key = Get16(record, pos);
  if (step.key == kEndKey) {
    step.end = true;
    return step;
  }
  size_t at = pos + 2;
  step.textAt = at;
  while (true) {
    // Scans 16-bit units until a zero unit: bytes 05 00 41 00 00 00 give key 5, textAt 2 and one
    // unit, and leave pos at 6.
    if (record.size() - at < 2) {
      return {Error::kBadRecord, "text of key " + std::to_string(step.key) + " has no end"};
    }
    if (Get16(record, at) == 0) break;
    at += 2;
    ++step.textUnits;
  }
  pos = at + 2;
  return step;
}

// Rebuilds the text from the offsets NextPair recorded, without reading past the terminator it
// already found.
std::u16string TextOf(std::span<const uint8_t> record, const PairStep& step) {
  std::u16string text;
  text.reserve(step.textUnits);
  for (size_t i = 0; i < step.textUnits; ++i) {
    text += static_cast<char16_t>(Get16(record, step.textAt + 2 * i));
  }
  return text;
}

struct EntryStep {
  bool end = false;
  BlobEntry entry;
};

constexpr size_t kEntryHeader = 8;

Result<EntryStep> NextEntry(std::span<const uint8_t> container, size_t& pos) {
  if (container.size() - pos < 2) return {Error::kBadRecord, "no end key " + At(pos)};
  EntryStep step;
  step.entry.key = Get16(container, pos);
  if (step.entry.key == kEndKey) {
    step.end = true;
    return step;
  }
  // The 8-byte header is the key (2 bytes), the length (4) and the extra word (2); the whole
  // header is checked before any field is read.
  if (container.size() - pos < kEntryHeader) {
    return {Error::kBadRecord, "entry header cut off " + At(pos)};
  }
  size_t length = Get32(container, pos + 2);
  step.entry.extra = Get16(container, pos + 6);
  // Compared by subtraction so a huge length cannot overflow pos; an entry of length 3 at offset 0
  // takes bytes 8 to 10 and moves pos to 11.
  if (container.size() - pos - kEntryHeader < length) {
    return {Error::kBadRecord, "entry " + std::to_string(step.entry.key) + " of " +
                                   std::to_string(length) + " bytes runs off the end " + At(pos)};
  }
  // The data is a view into the container and stays valid only as long as the container's bytes
  // do.
  step.entry.data = container.subspan(pos + kEntryHeader, length);
  pos += kEntryHeader + length;
  return step;
}

template <typename Char>
ParsedNumber ParseDigits(std::basic_string_view<Char> text, NumberBase rule) {
  ParsedNumber out;
  size_t i = 0;
  while (i < text.size() && (text[i] == Char(' ') || text[i] == Char('\t'))) ++i;
  uint32_t base = 10;
  size_t start = i;
  // A leading zero alone means octal only under kLeadingZeroOctal; "0x" or "0X" switches to hex
  // under either rule and skips the prefix.
  if (i < text.size() && text[i] == Char('0')) {
    if (rule == NumberBase::kLeadingZeroOctal) base = 8;
    if (i + 1 < text.size() && (text[i + 1] == Char('x') || text[i + 1] == Char('X'))) {
      base = 16;
      i += 2;
    }
  }
  auto digitOf = [](Char c) -> int {
    if (c >= Char('0') && c <= Char('9')) return int(c - Char('0'));
    if (c >= Char('a') && c <= Char('f')) return int(c - Char('a')) + 10;
    if (c >= Char('A') && c <= Char('F')) return int(c - Char('A')) + 10;
    // Any non-digit maps to 99, above every base, so it ends the number.
    return 99;
  };
  uint64_t value = 0;
  size_t digits = 0;
  while (i < text.size()) {
    int d = digitOf(text[i]);
    if (d >= int(base)) break;
    value = value * base + uint64_t(d);
    // The value is clamped at 2^32 so further digits cannot overflow the 64-bit value;
    // "4294967296" then reads as 0xFFFFFFFF.
    if (value > 0xFFFFFFFFu) value = 0x1'0000'0000ull;  // stays saturated, never wraps
    ++digits;
    ++i;
  }
  if (base == 16 && digits == 0) {
    // "0x" without hex digits: only the "0" is a number, as the C library reads it.
    out.value = 0;
    out.length = start + 1;
    return out;
  }
  // No digits gives the default ParsedNumber. " 12z" gives value 12 with length 3, counting the
  // skipped blank.
  if (digits == 0) return out;
  out.value = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(value);
  out.length = i;
  return out;
}

}  // namespace

// Returns the first pair with the key; any later pair with the same key is never seen.
Result<std::u16string> LookupText16(std::span<const uint8_t> record, uint16_t key) {
  size_t pos = 0;
  while (true) {
    auto step = NextPair(record, pos);
    if (!step) return {step.Err(), step.Detail()};
    if (step->end) return {Error::kNotFound, "key " + std::to_string(key)};
    if (step->key == key) return TextOf(record, *step);
  }
}

Result<std::string> LookupText(std::span<const uint8_t> record, uint16_t key) {
  auto text = LookupText16(record, key);
  if (!text) return {text.Err(), text.Detail()};
  return Utf16ToUtf8(*text);
}

Result<uint32_t> LookupNumber(std::span<const uint8_t> record, uint16_t key) {
  auto text = LookupText16(record, key);
  if (!text) {
    // A missing key reads as 0, but a malformed record is still an error. The text goes through
    // ParseNumber with its default rule, and anything after the number is ignored.
    if (text.Err() == Error::kNotFound) return uint32_t{0};
    return {text.Err(), text.Detail()};
  }
  return ParseNumber(*text).value;
}

Result<std::span<const uint8_t>> LookupBlob(std::span<const uint8_t> container, uint16_t key) {
  size_t pos = 0;
  while (true) {
    auto step = NextEntry(container, pos);
    if (!step) return {step.Err(), step.Detail()};
    if (step->end) return {Error::kNotFound, "entry " + std::to_string(key)};
    if (step->entry.key == key) return step->entry.data;
  }
}

Result<std::vector<TextPair>> ParseTextRecord(std::span<const uint8_t> record) {
  std::vector<TextPair> pairs;
  size_t pos = 0;
  while (true) {
    auto step = NextPair(record, pos);
    if (!step) return {step.Err(), step.Detail()};
    if (step->end) return pairs;
    pairs.push_back({step->key, TextOf(record, *step)});
  }
}

Result<std::vector<BlobEntry>> ParseBlobContainer(std::span<const uint8_t> container) {
  std::vector<BlobEntry> entries;
  size_t pos = 0;
  while (true) {
    auto step = NextEntry(container, pos);
    if (!step) return {step.Err(), step.Detail()};
    if (step->end) return entries;
    entries.push_back(step->entry);
  }
}

std::vector<uint8_t> EncodeTextRecord(const std::vector<TextPair>& pairs) {
  std::vector<uint8_t> out;
  for (const auto& pair : pairs) {
    Put16(out, pair.key);
    AppendUtf16Le(out, pair.text);
    Put16(out, 0);
  }
  // The end key is followed by one more zero unit, which the parsers never read because they stop
  // at the end key.
  Put16(out, kEndKey);
  Put16(out, 0);
  return out;
}

std::vector<uint8_t> EncodeBlobContainer(const std::vector<BlobSource>& entries) {
  std::vector<uint8_t> out;
  for (const auto& entry : entries) {
    Put16(out, entry.key);
    auto n = static_cast<uint32_t>(entry.data.size());
    // The 32-bit length is written as two 16-bit halves, low half first, which gives the same
    // bytes as one little-endian 32-bit number.
    Put16(out, static_cast<uint16_t>(n));
    Put16(out, static_cast<uint16_t>(n >> 16));
    Put16(out, entry.extra);
    out.insert(out.end(), entry.data.begin(), entry.data.end());
  }
  Put16(out, kEndKey);
  return out;
}

// Both overloads share one template, so narrow text and UTF-16 text parse the same way.
ParsedNumber ParseNumber(std::u16string_view text, NumberBase base) { return ParseDigits(text, base); }
ParsedNumber ParseNumber(std::string_view text, NumberBase base) { return ParseDigits(text, base); }

}  // namespace platform::res
