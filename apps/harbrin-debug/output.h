#pragma once
// What harbrin-debug shows: text for people, or with --json one JSON object per event.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "debugger/listener.h"

namespace hdb {

using Field = debugger::Field;

class Output {
 public:
  Output(bool json, bool verbose) : json_(json), verbose_(verbose) {}
  // An event: `text` is what a person reads (printed as it stands, a newline added when it
  // has none); the fields are what a tool reads.
  void Emit(const std::string& event, const std::string& text, std::vector<Field> fields = {});
  // Driver chatter (callback command texts, hand-over): shown with -v and always in JSON.
  void Trace(const std::string& event, const std::string& text, std::vector<Field> fields = {});
  void Error(const std::string& text);
  bool Json() const { return json_; }

 private:
  bool json_;
  bool verbose_;
};

std::string JsonQuote(const std::string& text);
std::string Hex(uint32_t value, int digits);

}  // namespace hdb
