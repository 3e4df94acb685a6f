#pragma once
// The two binary forms carried as "DYNAMIC" resources, and the lookups over them.
//
// Text record (part records, language tables): pairs of a 16-bit little-endian key and a
// zero-terminated UTF-16LE string; the pair with key 0xFFFF ends the list. The first pair with
// the wanted key wins.
//
// Blob container (default ISP codes): entries of a 16-bit key, a 32-bit length n, a 16-bit
// field the programmer ignores, then n bytes; a key of 0xFFFF ends the list.
//
// Every lookup is bounded by the resource's size: a pair or entry that runs off the end is an
// error, never a read past it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/resources/result.h"

namespace platform::res {

inline constexpr uint16_t kEndKey = 0xFFFF;

struct TextPair {
  uint16_t key = 0;
  std::u16string text;
};

struct BlobEntry {
  uint16_t key = 0;
  uint16_t extra = 0;  // the field the programmer ignores
  std::span<const uint8_t> data;
};

// Text of the first pair with `key`; kNotFound when the list ends without it.
Result<std::u16string> LookupText16(std::span<const uint8_t> record, uint16_t key);
// The same, as UTF-8.
Result<std::string> LookupText(std::span<const uint8_t> record, uint16_t key);
// Number in the text of `key` (see ParseNumber); a missing key reads as 0.
Result<uint32_t> LookupNumber(std::span<const uint8_t> record, uint16_t key);
// Bytes of the first container entry with `key`; kNotFound when the list ends without it.
Result<std::span<const uint8_t>> LookupBlob(std::span<const uint8_t> container, uint16_t key);

// Every pair up to the end key, in stored order; a malformed record is an error as a whole.
Result<std::vector<TextPair>> ParseTextRecord(std::span<const uint8_t> record);
// Every entry up to the end key, in stored order.
Result<std::vector<BlobEntry>> ParseBlobContainer(std::span<const uint8_t> container);

// Encoders used by the build tool and by tests. Key 0xFFFF cannot be stored in a pair.
std::vector<uint8_t> EncodeTextRecord(const std::vector<TextPair>& pairs);
struct BlobSource {
  uint16_t key = 0;
  uint16_t extra = 0;
  std::vector<uint8_t> data;
};
std::vector<uint8_t> EncodeBlobContainer(const std::vector<BlobSource>& entries);

// How a number's first characters choose its base. Both read "0x"/"0X" as hexadecimal; the
// programmer reads its own records with a leading "0" as octal, the driver library reads the
// same records with everything else decimal ("010" is 10).
enum class NumberBase : uint8_t {
  kLeadingZeroOctal,
  kHexOrDecimal,
};

// Reads an unsigned number the way the records store them: leading blanks skipped, the base
// chosen by `base`; reading stops at the first character that is not a digit of the base, so
// "0x10000|0x6A00" reads 0x10000. No digits read as 0; values beyond 32 bits saturate at
// 0xFFFFFFFF.
struct ParsedNumber {
  uint32_t value = 0;
  size_t length = 0;  // characters consumed, 0 when there was no number
};
ParsedNumber ParseNumber(std::u16string_view text, NumberBase base = NumberBase::kLeadingZeroOctal);
ParsedNumber ParseNumber(std::string_view text, NumberBase base = NumberBase::kLeadingZeroOctal);

}  // namespace platform::res
