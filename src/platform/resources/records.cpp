/*
 * Reads DYNAMIC resources as key-to-text maps. Record::Parse turns the decoded pairs into two maps
 * with the same keys: UTF-8 text for Has, Text and Texts, and the raw UTF-16 text for Number.
 * ReadRecords picks a module's DYNAMIC entries in an id range, puts them in ascending order, keeps
 * one per id and parses each one.
 */
#include "platform/resources/records.h"

#include <algorithm>

#include "platform/resources/dynamic.h"
#include "platform/resources/utf.h"

namespace platform::res {

Result<Record> Record::Parse(std::span<const uint8_t> bytes) {
  auto pairs = ParseTextRecord(bytes);
  if (!pairs) return {pairs.Err(), pairs.Detail()};
  Record record;
  for (auto& pair : *pairs) {
    // Skipping a key already seen keeps the first pair, which matches LookupText, and keeps both
    // maps in step.
    if (record.raw_.contains(pair.key)) continue;
    record.texts_.emplace(pair.key, Utf16ToUtf8(pair.text));
    record.raw_.emplace(pair.key, std::move(pair.text));
  }
  return record;
}

std::optional<std::string> Record::Text(uint16_t key) const {
  auto it = texts_.find(key);
  if (it == texts_.end()) return std::nullopt;
  return it->second;
}

// The number is read from the raw UTF-16 text, so the UTF-8 conversion never affects it.
uint32_t Record::Number(uint16_t key, NumberBase base) const {
  auto it = raw_.find(key);
  return it == raw_.end() ? 0 : ParseNumber(it->second, base).value;
}

Result<std::vector<NumberedRecord>> ReadRecords(const Module& module, uint32_t firstId,
                                                uint32_t lastId) {
  std::vector<const Entry*> wanted;
  for (const auto& entry : module.Entries()) {
    if (entry.id >= firstId && entry.id <= lastId && SameType(entry.type, kTypeDynamic)) {
      wanted.push_back(&entry);
    }
  }
  // Ascending identifiers; of two resources with one identifier the first stored wins, as Find.
  std::stable_sort(wanted.begin(), wanted.end(),
                   [](const Entry* a, const Entry* b) { return a->id < b->id; });
  std::vector<NumberedRecord> records;
  for (const Entry* entry : wanted) {
    // After the stable sort, entries with the same id sit next to each other in stored order, so
    // only the first is kept.
    if (!records.empty() && records.back().id == entry->id) continue;
    auto record = Record::Parse(entry->data);
    // A single malformed record fails the whole read, and no partial list is returned.
    if (!record) {
      return {record.Err(), "DYNAMIC " + std::to_string(entry->id) + ": " + record.Detail()};
    }
    records.push_back({entry->id, std::move(*record)});
  }
  return records;
}

}  // namespace platform::res
