/*
 * Builds registry values in the registry's own byte layout and reads them back. It also keeps an
 * in-memory registry: a vector of keys in creation order with two hash indexes over folded names.
 * One index maps a key path to its position in keys_, and one per key maps a value name to its
 * position in that key's values. Every change to keys_ or to a key's values must keep both indexes
 * in step, by adding entries as it appends or by rebuilding after an erase shifts positions.
 * Writes pass through CountWrite, so a test can make the registry refuse a write partway through a
 * sequence.
 */
#include "platform/registry/registry.h"

#include <algorithm>

#include "platform/fs/search.h"
#include "platform/resources/utf.h"

namespace platform {

// Stores the number least significant byte first: 0x12345678 becomes 78 56 34 12, which AsDword
// reassembles.
RegValue RegValue::Dword(uint32_t value) {
  return {RegType::kDword,
          {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)}};
}

RegValue RegValue::String(std::string_view utf8) {
  auto wide = res::Utf8ToUtf16(utf8);
  if (wide) return String16(*wide);
  // Not UTF-8: keep what can be kept rather than lose the whole value.
  std::u16string fallback;
  // Each byte at or above 0x80 becomes its own U+FFFD, so a two-byte sequence in bad input yields
  // two replacement characters while ASCII bytes pass through.
  for (char c : utf8) fallback.push_back(static_cast<unsigned char>(c) < 0x80 ? c : u'\xFFFD');
  return String16(fallback);
}

RegValue RegValue::String16(std::u16string_view text) {
  RegValue v{RegType::kString, {}};
  res::AppendUtf16Le(v.data, text);
  // The two zero bytes add the UTF-16 terminator: "Ab" becomes 41 00 62 00 00 00, six bytes,
  // matching 2 x characters + 2.
  v.data.push_back(0);
  v.data.push_back(0);
  return v;
}

RegValue RegValue::Binary(std::span<const uint8_t> bytes) {
  return {RegType::kBinary, std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

std::optional<uint32_t> RegValue::AsDword() const {
  if (type != RegType::kDword || data.size() != 4) return std::nullopt;
  return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
         static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

std::optional<std::string> RegValue::AsString() const {
  if (type != RegType::kString) return std::nullopt;
  std::u16string text;
  // Walks whole code units only, so an odd trailing byte is ignored, and stops at the first zero
  // unit so bytes after the terminator never reach the text.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return res::Utf16ToUtf8(text);
}

namespace {
// Strips every leading and trailing backslash: "\\A\\B\\" becomes "A\\B"; inner separators stay.
std::string_view TrimSlashes(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return key;
}
}  // namespace

bool RegNameEquals(std::string_view a, std::string_view b) {
  return EqualsIgnoreCase(TrimSlashes(a), TrimSlashes(b));
}

namespace {
// Names as the registry compares them: ASCII letters in one case, no slashes at the ends.
std::string Folded(std::string_view name) {
  // Lower-cases byte by byte with std::tolower and does not trim; key paths are trimmed by callers
  // before folding, while value names are folded as given.
  std::string out(name);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

// The returned pointer points into keys_ and is invalidated by any push_back onto keys_, so
// callers that may add keys look it up again afterwards.
MemoryRegistry::Key* MemoryRegistry::Find(std::string_view key) {
  auto it = keyIndex_.find(Folded(TrimSlashes(key)));
  return it == keyIndex_.end() ? nullptr : &keys_[it->second];
}

size_t MemoryRegistry::FindValue(size_t key, std::string_view name) const {
  auto it = valueIndex_[key].find(Folded(name));
  return it == valueIndex_[key].end() ? std::string::npos : it->second;
}

void MemoryRegistry::Reindex() {
  keyIndex_.clear();
  // Positions shift after an erase, so both indexes are rebuilt from scratch; valueIndex_ first
  // gets one empty map per key so it stays the same length as keys_.
  valueIndex_.assign(keys_.size(), {});
  for (size_t k = 0; k < keys_.size(); ++k) {
    keyIndex_.emplace(Folded(TrimSlashes(keys_[k].path)), k);
    for (size_t v = 0; v < keys_[k].values.size(); ++v) valueIndex_[k].emplace(Folded(keys_[k].values[v].first), v);
  }
}

RegStatus MemoryRegistry::CountWrite() {
  // With no limit set, every write passes; after FailWritesAfter(2) the first two calls succeed
  // and every later one fails with the stored message.
  if (!writesLeft_) return RegStatus::Success();
  if (*writesLeft_ == 0) return RegStatus::Failed(failMessage_);
  --*writesLeft_;
  return RegStatus::Success();
}

RegStatus MemoryRegistry::KeyExists(std::string_view key) {
  return Find(key) ? RegStatus::Success() : RegStatus::NotFound("no key " + std::string(key));
}

RegStatus MemoryRegistry::CreateKey(std::string_view key) {
  key = TrimSlashes(key);
  if (key.empty()) return RegStatus::Failed("empty key name");
  // An existing key returns before CountWrite, so creating it again never uses up the write
  // budget.
  if (Find(key)) return RegStatus::Success();
  if (RegStatus s = CountWrite(); !s.Ok()) return s;
  // Each added key takes index keys_.size() before the push_back, and valueIndex_ grows with keys_
  // so the two stay aligned.
  auto add = [this](std::string_view path) {
    keyIndex_.emplace(Folded(path), keys_.size());
    keys_.push_back({std::string(path), {}});
    valueIndex_.emplace_back();
  };
  // Parents first, so Keys() lists a tree top-down as a .reg file does.
  for (size_t pos = key.find('\\'); pos != std::string_view::npos; pos = key.find('\\', pos + 1)) {
    if (!Find(key.substr(0, pos))) add(key.substr(0, pos));
  }
  add(key);
  return RegStatus::Success();
}

RegStatus MemoryRegistry::Read(std::string_view key, std::string_view name, RegValue& out) {
  Key* k = Find(key);
  if (!k) return RegStatus::NotFound("no key " + std::string(key));
  // The key's index is its distance from the start of keys_, the same number the indexes store.
  size_t v = FindValue(static_cast<size_t>(k - keys_.data()), name);
  if (v == std::string::npos) return RegStatus::NotFound("no value " + std::string(name));
  out = k->values[v].second;
  return RegStatus::Success();
}

RegStatus MemoryRegistry::Write(std::string_view key, std::string_view name,
                                const RegValue& value) {
  // A missing key is created first, which counts one write on its own, so writing into a new key
  // uses two writes of the budget.
  if (!Find(key)) {
    if (RegStatus s = CreateKey(key); !s.Ok()) return s;
  }
  if (RegStatus s = CountWrite(); !s.Ok()) return s;
  // Looked up again because CreateKey may have grown keys_ and moved its storage.
  Key* k = Find(key);
  const size_t index = static_cast<size_t>(k - keys_.data());
  if (size_t v = FindValue(index, name); v != std::string::npos) {
    // An existing value is replaced in place, keeping its position and the spelling of its name as
    // first written.
    k->values[v].second = value;
    return RegStatus::Success();
  }
  valueIndex_[index].emplace(Folded(name), k->values.size());
  k->values.emplace_back(std::string(name), value);
  return RegStatus::Success();
}

RegStatus MemoryRegistry::DeleteValue(std::string_view key, std::string_view name) {
  Key* k = Find(key);
  if (!k) return RegStatus::NotFound("no key " + std::string(key));
  const size_t index = static_cast<size_t>(k - keys_.data());
  size_t v = FindValue(index, name);
  if (v == std::string::npos) return RegStatus::NotFound("no value " + std::string(name));
  if (RegStatus s = CountWrite(); !s.Ok()) return s;
  k->values.erase(k->values.begin() + static_cast<std::ptrdiff_t>(v));
  auto& names = valueIndex_[index];
  // Erasing shifts every later value down by one, so this key's name index is rebuilt; the indexes
  // of other keys are unaffected.
  names.clear();
  for (size_t i = 0; i < k->values.size(); ++i) names.emplace(Folded(k->values[i].first), i);
  return RegStatus::Success();
}

void MemoryRegistry::DeleteKeyTree(std::string_view key) {
  key = TrimSlashes(key);
  const size_t before = keys_.size();
  // Removes the key itself and every path that continues it after a backslash, ignoring case:
  // deleting "A" removes "A\\B" but not "AB".
  std::erase_if(keys_, [&](const Key& k) {
    std::string_view p = k.path;
    return RegNameEquals(p, key) ||
           (p.size() > key.size() && p[key.size()] == '\\' &&
            EqualsIgnoreCase(p.substr(0, key.size()), key));
  });
  // Reindex runs only when something was removed; the removal is not counted as a write.
  if (keys_.size() != before) Reindex();
}

#ifndef _WIN32
std::unique_ptr<Registry> MakeSystemRegistry() { return nullptr; }
#endif

}  // namespace platform
