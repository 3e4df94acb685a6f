#pragma once
// The one JSON library of every tool (nlohmann's), so that a message with quotes, control
// characters or stray bytes reads back the same in every one of them.
#include <nlohmann/json.hpp>
#include <string>

namespace platform {

// Objects keep their keys in the order they were set: people read these lines too, and the
// documented formats name the fields in that order.
using Json = nlohmann::ordered_json;

// One compact line of JSON. Text that is not UTF-8 (a path on an old file system, a message in
// a legacy code page) shows as U+FFFD rather than ending the tool with an exception.
inline std::string JsonText(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

inline std::string JsonQuote(const std::string& text) { return JsonText(Json(text)); }

}  // namespace platform
