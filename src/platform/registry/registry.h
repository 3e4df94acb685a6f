#pragma once
// The registry under HKEY_CURRENT_USER, as the installer writes it and the IDE driver reads it.
//
// Keys are paths below HKEY_CURRENT_USER, separated by backslashes and written in UTF-8
// ("Software\\Keil\\\xCE\xBCVision4\\ToolM"); key and value names compare case-insensitively
// (ASCII letters), as Windows compares them. Values keep the registry's own bytes: a DWORD is
// four little-endian bytes, a string is UTF-16LE with its terminating zero (size = 2 x
// characters + 2), binary is as given. Backends:
//   MemoryRegistry   - in memory; tests, and `setup --registry FILE` (see reg_file.h);
//   WineRegistry     - the registry of a Wine prefix, through that prefix's own `wine reg`
//                      (wine_registry.h), so a running Wine never loses the change.
//   MakeSystemRegistry() - the running system's own registry (Windows, or a program running
//                      under Wine); none on Linux.
// Nothing here throws; every call says what went wrong.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

// The registry's own type numbers, so values round-trip through .reg files unchanged.
enum class RegType : uint32_t { kString = 1, kBinary = 3, kDword = 4 };

struct RegValue {
  RegType type = RegType::kBinary;
  std::vector<uint8_t> data;

  static RegValue Dword(uint32_t value);
  // UTF-16LE plus the terminating zero. Invalid UTF-8 becomes U+FFFD.
  static RegValue String(std::string_view utf8);
  static RegValue String16(std::u16string_view text);
  static RegValue Binary(std::span<const uint8_t> bytes);

  // The number of a DWORD value; nullopt for other types or a size other than 4.
  std::optional<uint32_t> AsDword() const;
  // The text of a string value up to its first zero, as UTF-8; nullopt for other types.
  std::optional<std::string> AsString() const;

  bool operator==(const RegValue&) const = default;
};

enum class RegCode {
  kOk,
  kNotFound,  // no such key or value
  kFailed,    // the backend could not do it (message says why)
};

struct [[nodiscard]] RegStatus {
  RegCode code = RegCode::kOk;
  std::string message;  // empty for kOk
  bool Ok() const { return code == RegCode::kOk; }
  static RegStatus Success() { return {}; }
  static RegStatus NotFound(std::string m = {}) { return {RegCode::kNotFound, std::move(m)}; }
  static RegStatus Failed(std::string m) { return {RegCode::kFailed, std::move(m)}; }
};

class Registry {
 public:
  virtual ~Registry() = default;
  // kOk when the key exists, kNotFound when it does not.
  virtual RegStatus KeyExists(std::string_view key) = 0;
  // Creates the key and its missing parents; an existing key is fine.
  virtual RegStatus CreateKey(std::string_view key) = 0;
  // kNotFound when the key or the value is missing.
  virtual RegStatus Read(std::string_view key, std::string_view name, RegValue& out) = 0;
  // Creates the key when needed.
  virtual RegStatus Write(std::string_view key, std::string_view name, const RegValue& value) = 0;
  // kNotFound when there was nothing to delete.
  virtual RegStatus DeleteValue(std::string_view key, std::string_view name) = 0;
  // Backends that gather writes (a Wine prefix: one `wine reg import` for all of them) store
  // them now; a failure here means none of the gathered writes reached the registry. Reads
  // see gathered writes before this.
  virtual RegStatus Flush() { return RegStatus::Success(); }
};

// The registry of the running system: HKEY_CURRENT_USER on Windows; null on Linux, which has
// none of its own.
std::unique_ptr<Registry> MakeSystemRegistry();

// Compares key paths and value names the way the registry does.
bool RegNameEquals(std::string_view a, std::string_view b);

// Keys and values held in memory. Also the model behind .reg files: a key's values keep the
// order they were first written in, so a file read and written again reads the same.
class MemoryRegistry : public Registry {
 public:
  struct Key {
    std::string path;  // as first created
    std::vector<std::pair<std::string, RegValue>> values;
  };

  RegStatus KeyExists(std::string_view key) override;
  RegStatus CreateKey(std::string_view key) override;
  RegStatus Read(std::string_view key, std::string_view name, RegValue& out) override;
  RegStatus Write(std::string_view key, std::string_view name, const RegValue& value) override;
  RegStatus DeleteValue(std::string_view key, std::string_view name) override;

  // Every key in the order created (parents before children).
  const std::vector<Key>& Keys() const { return keys_; }
  // Forgets a key and everything below it (for .reg files' "[-key]").
  void DeleteKeyTree(std::string_view key);

  // After `count` more successful writes, every write and key creation fails with `message`
  // (tests of a registry that refuses part of a sequence).
  void FailWritesAfter(size_t count, std::string message) {
    writesLeft_ = count;
    failMessage_ = std::move(message);
  }

 private:
  Key* Find(std::string_view key);
  size_t FindValue(size_t key, std::string_view name) const;  // npos: none
  void Reindex();
  RegStatus CountWrite();
  std::vector<Key> keys_;
  // Lookups by folded name, so that a file of many keys and values reads in linear time.
  std::unordered_map<std::string, size_t> keyIndex_;
  std::vector<std::unordered_map<std::string, size_t>> valueIndex_;  // per key
  std::optional<size_t> writesLeft_;
  std::string failMessage_;
};

}  // namespace platform
