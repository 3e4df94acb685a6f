#pragma once
// Text records read as key -> text maps: the part records and language tables of the
// programmer, read by the programmer from its own module and by the library from the
// programmer's file.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/resources/dynamic.h"
#include "platform/resources/module.h"
#include "platform/resources/result.h"

namespace platform::res {

// Part records are "DYNAMIC" 4096 + part index, part index 0 ... 4094.
inline constexpr uint32_t kFirstPartRecord = 4096;
inline constexpr uint32_t kLastPartRecord = 8190;
inline constexpr uint32_t kEnglishTable = 256;
inline constexpr uint32_t kChineseTable = 257;
inline constexpr uint32_t kIspContainer = 2;

class Record {
 public:
  // A malformed record is an error as a whole. Of repeated keys the first wins, as in a lookup.
  static Result<Record> Parse(std::span<const uint8_t> bytes);

  bool Has(uint16_t key) const { return texts_.contains(key); }
  // UTF-8 text of `key`.
  std::optional<std::string> Text(uint16_t key) const;
  // The text of `key` read as a number (ParseNumber with `base`); a missing key reads as 0.
  uint32_t Number(uint16_t key, NumberBase base = NumberBase::kLeadingZeroOctal) const;
  const std::map<uint16_t, std::string>& Texts() const { return texts_; }

 private:
  std::map<uint16_t, std::string> texts_;
  std::map<uint16_t, std::u16string> raw_;
};

struct NumberedRecord {
  uint32_t id = 0;
  Record record;
};

// Every "DYNAMIC" resource with an identifier in [firstId, lastId], ascending; identifiers
// without a resource are skipped. A malformed one is an error naming it.
Result<std::vector<NumberedRecord>> ReadRecords(const Module& module, uint32_t firstId,
                                                uint32_t lastId);
inline Result<std::vector<NumberedRecord>> ReadPartRecords(const Module& module) {
  return ReadRecords(module, kFirstPartRecord, kLastPartRecord);
}

}  // namespace platform::res
