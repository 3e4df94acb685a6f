#pragma once
// Results of the programmer's product logic: a value, or an Error that says what went wrong
// in the words a person sees (the language table's text) and where (the file, the value).
#include <string>
#include <utility>
#include <variant>

namespace programmer {

enum class ErrorKind {
  kCannotOpen,    // the file is missing or unreadable
  kEmpty,         // the file holds no bytes
  kMalformed,     // the content is not what its kind promises
  kCancelled,     // a person answered No or Cancel
  kRejected,      // a valid request the current state refuses (too large, unsupported part)
  kInvalidValue,  // a setting by name or value that the part does not offer
};

struct Error {
  ErrorKind kind = ErrorKind::kMalformed;
  std::string text;     // the text shown to people (the language table's where one exists)
  std::string caption;  // caption of its message box
  std::string detail;   // where and why, naming the file or the value; may be empty

  // One line for a terminal or a log: "detail: text", or the text alone.
  std::string Describe() const {
    if (detail.empty()) return text;
    if (text.empty()) return detail;
    return detail + ": " + text;
  }
};

template <class T = std::monostate>
class [[nodiscard]] Result {
 public:
  Result() requires std::is_same_v<T, std::monostate> : v_(std::monostate{}) {}
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<T>(v_); }
  T& value() & { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  const Error& error() const { return std::get<Error>(v_); }

 private:
  std::variant<T, Error> v_;
};

using Status = Result<std::monostate>;

}  // namespace programmer
