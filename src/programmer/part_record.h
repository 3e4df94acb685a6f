#pragma once
// Part records: what the programmer knows about a part, as key -> text pairs. Numbers in the
// texts are read with automatic base; a field reference is "byte|mask" into the option bytes.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace programmer {

using PartRecord = std::map<uint16_t, std::string>;  // texts in UTF-8

inline constexpr int kPartRecordBase = 4096;  // resource id of part index 0
inline constexpr int kMaxPartIndex = 4094;

namespace key {
inline constexpr uint16_t kName = 0;
inline constexpr uint16_t kFlashSize = 1;
inline constexpr uint16_t kOptionCount = 2;
inline constexpr uint16_t kIspPresent = 3;
inline constexpr uint16_t kIspField = 4;
inline constexpr uint16_t kIspChoices = 5;
inline constexpr uint16_t kIapPresent = 6;
inline constexpr uint16_t kIapField = 7;
inline constexpr uint16_t kIapBase = 8;
inline constexpr uint16_t kIspCodeKey = 9;
inline constexpr uint16_t kIspClearBits = 12;
inline constexpr uint16_t kLinkRule = 13;
inline constexpr uint16_t kDefaultOptions = 15;
inline constexpr uint16_t kWatchdogPresent = 16;
inline constexpr uint16_t kWatchdogDisable = 17;
inline constexpr uint16_t kHwwidl = 18;
inline constexpr uint16_t kHwps = 19;
inline constexpr uint16_t kHwpsChoices = 20;
inline constexpr uint16_t kIapLoadAddress = 22;
inline constexpr uint16_t kPartId = 23;
inline constexpr uint16_t kLinkField = 161;
inline constexpr uint16_t kDeviceType = 162;
inline constexpr uint16_t kLockedId = 163;
inline constexpr uint16_t kOptionBitFirst = 256;  // 256 ... 267: the twelve option bits
inline constexpr uint16_t kOptionVariant = 3840;
}  // namespace key

// Where the part records come from: the program's resources, or small records in tests.
class PartRecordProvider {
 public:
  virtual ~PartRecordProvider() = default;
  // The record of a part index (0 ... 4094), or none when that part does not exist.
  virtual std::optional<PartRecord> Record(int partIndex) const = 0;
};

class InMemoryPartRecords : public PartRecordProvider {
 public:
  void Add(int partIndex, PartRecord record) { records_[partIndex] = std::move(record); }
  std::optional<PartRecord> Record(int partIndex) const override;

 private:
  std::map<int, PartRecord> records_;
};

// Where the ISP-code container's bytes come from (the container resource, or test bytes).
class IspCodeContainerSource {
 public:
  virtual ~IspCodeContainerSource() = default;
  virtual std::optional<std::vector<uint8_t>> ContainerBytes() const = 0;
};

class InMemoryIspContainer : public IspCodeContainerSource {
 public:
  explicit InMemoryIspContainer(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::optional<std::vector<uint8_t>> ContainerBytes() const override { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The code of one entry of the container (entries: 16-bit key, 32-bit length n, 16 unused
// bits, n bytes; ended by key 0xFFFF). None when the key is missing or the container ends early.
std::optional<std::vector<uint8_t>> FindIspCode(std::span<const uint8_t> container, uint16_t key);
// Builds container bytes from (key, code) pairs; the inverse of FindIspCode.
std::vector<uint8_t> BuildIspContainer(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& entries);

// A number with automatic base ("0x" hex, leading "0" octal, else decimal); 0 when none.
uint32_t ParseRecordNumber(std::string_view text);

// All numbers of a text split at the given separators (e.g. key 15's option bytes).
std::vector<uint32_t> ParseNumberList(std::string_view text, std::string_view separators);

struct FieldRef {
  uint16_t byte = 0;  // first option byte of the little-endian 32-bit word
  uint32_t mask = 0;
  int Shift() const;  // position of the lowest set bit of the mask
};
// "byte|mask"; none when the text has no usable reference.
std::optional<FieldRef> ParseFieldRef(std::string_view text);
// Comma-separated field references (key 12).
std::vector<FieldRef> ParseFieldRefList(std::string_view text);

// Text of a key, empty when missing; number of a key, 0 when missing.
std::string RecordText(const PartRecord& record, uint16_t k);
uint32_t RecordNumber(const PartRecord& record, uint16_t k);

// Key 1: the flash size and the load limit ("0x10000|0x6A00"); the limit is the flash size
// when the record gives no second number.
struct FlashAndLimit {
  uint32_t flashSize = 0;
  uint32_t loadLimit = 0;
};
FlashAndLimit ParseFlashAndLimit(std::string_view key1);

// The part-list name: key 0 up to its first blank.
std::string DisplayName(const PartRecord& record);

// "label,value|label,value|..." (keys 5 and 20).
struct Choice {
  std::string label;
  uint32_t value = 0;
};
std::vector<Choice> ParseChoices(std::string_view text);

}  // namespace programmer
