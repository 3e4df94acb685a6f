#pragma once
// Outcome of every resource operation: a value, or a code saying what went wrong plus a short
// detail (which resource, which offset). Nothing here throws, because the readers run inside a
// shared library whose callers are plain C.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace platform::res {

enum class Error {
  kNone = 0,
  kFileOpen,      // the file could not be opened or read
  kNotElf,        // not a 64-bit little-endian ELF file
  kBadElf,        // an ELF header or section header points outside the file
  kNoSection,     // the module carries no resource section
  kBadSection,    // the resource section itself is malformed or truncated
  kNotFound,      // no such resource, or no such key in a record
  kBadRecord,     // a record runs off the end of its resource or is otherwise malformed
  kBadText,       // text that is not valid UTF-8 or UTF-16
  kBadSource,     // a source file of the build tool is malformed
};

// English name of a code, for messages.
const char* Describe(Error error);

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error, std::string detail = {}) : error_(error), detail_(std::move(detail)) {}

  bool Ok() const { return value_.has_value(); }
  explicit operator bool() const { return Ok(); }
  Error Err() const { return error_; }
  const std::string& Detail() const { return detail_; }
  // Code and detail as one line.
  std::string Message() const {
    std::string text = Describe(error_);
    if (!detail_.empty()) text += ": " + detail_;
    return text;
  }

  const T& Value() const& { return *value_; }
  T& Value() & { return *value_; }
  T&& Value() && { return std::move(*value_); }
  const T& operator*() const& { return *value_; }
  T& operator*() & { return *value_; }
  const T* operator->() const { return &*value_; }
  T* operator->() { return &*value_; }
  T ValueOr(T fallback) const { return value_ ? *value_ : std::move(fallback); }

 private:
  std::optional<T> value_;
  Error error_ = Error::kNone;
  std::string detail_;
};

// For operations that give nothing back but may fail.
struct Done {};
using Status = Result<Done>;

}  // namespace platform::res
