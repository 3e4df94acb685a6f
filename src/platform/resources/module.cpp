// The parts of a module's resources that do not depend on how the module stores them.
#include "platform/resources/module.h"

#include <algorithm>

#include "platform/resources/dynamic.h"

namespace platform::res {

namespace {

// Builds the "type id" label used as the kNotFound detail and as the prefix on lookup errors; for
// example, type "X" with id 7 gives "X 7".
std::string Name(std::string_view type, uint32_t id) {
  return std::string(type) + " " + std::to_string(id);
}

}  // namespace

// The bytes move into shared storage before parsing, so the entries' spans point into storage_,
// and every copy of the Module keeps those bytes alive.
Result<Module> Module::FromSection(std::vector<uint8_t> section) {
  Module module;
  module.storage_ = std::make_shared<const std::vector<uint8_t>>(std::move(section));
  auto entries = ParseSection(*module.storage_);
  if (!entries) return {entries.Err(), entries.Detail()};
  module.entries_ = std::move(*entries);
  return module;
}

// The search is linear in stored order, so of two entries with the same type and id the first one
// wins.
Result<std::span<const uint8_t>> Module::Find(std::string_view type, uint32_t id) const {
  for (const auto& entry : entries_) {
    if (entry.id == id && SameType(entry.type, type)) return entry.data;
  }
  return {Error::kNotFound, Name(type, id)};
}

Result<FileVersion> Module::Version() const {
  auto data = Find(kTypeVersion, kVersionId);
  if (!data) return {data.Err(), data.Detail()};
  return DecodeVersion(*data);
}

// Errors from Find already name the resource. Errors from the record lookup get "type id: " put in
// front, so the message says which resource was malformed.
Result<std::string> Module::LookupText(uint32_t resourceId, uint16_t key) const {
  auto data = Find(kTypeDynamic, resourceId);
  if (!data) return {data.Err(), data.Detail()};
  auto text = res::LookupText(*data, key);
  if (!text) return {text.Err(), Name(kTypeDynamic, resourceId) + ": " + text.Detail()};
  return text;
}

Result<uint32_t> Module::LookupNumber(uint32_t resourceId, uint16_t key) const {
  auto data = Find(kTypeDynamic, resourceId);
  if (!data) return {data.Err(), data.Detail()};
  auto number = res::LookupNumber(*data, key);
  if (!number) return {number.Err(), Name(kTypeDynamic, resourceId) + ": " + number.Detail()};
  return number;
}

Result<std::span<const uint8_t>> Module::LookupBlob(uint32_t resourceId, uint16_t key) const {
  auto data = Find(kTypeDynamic, resourceId);
  if (!data) return {data.Err(), data.Detail()};
  auto blob = res::LookupBlob(*data, key);
  if (!blob) return {blob.Err(), Name(kTypeDynamic, resourceId) + ": " + blob.Detail()};
  return blob;
}

}  // namespace platform::res
