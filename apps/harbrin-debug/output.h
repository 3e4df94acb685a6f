#pragma once
// What harbrin-debug shows: text for people, or with --json one JSON object per event.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "debugger/listener.h"

namespace hdb {

using Field = debugger::Field;

class Output {
 public:
  Output(bool json, bool verbose) : json_(json), verbose_(verbose) {}
  // Everything goes to `sink` instead of standard output, which the DAP server speaks on.
  using Sink = std::function<void(const std::string& event, const std::string& text, const std::vector<Field>& fields)>;
  explicit Output(Sink sink) : json_(false), verbose_(true), sink_(std::move(sink)) {}
  // An event: `text` is what a person reads (printed as it stands, a newline added when it
  // has none); the fields are what a tool reads.
  void Emit(const std::string& event, const std::string& text, std::vector<Field> fields = {});
  // Driver chatter (callback command texts, hand-over): shown with -v and always in JSON.
  void Trace(const std::string& event, const std::string& text, std::vector<Field> fields = {});
  void Error(const std::string& text);
  bool Json() const { return json_; }

 private:
  void Print(const std::string& event, const std::string& text, const std::vector<Field>& fields);

  bool json_;
  bool verbose_;
  Sink sink_;
  // The chip's serial output arrives from the engine's thread while a go prints its own lines.
  std::mutex printLock_;
  bool serialOpenLine_ = false;  // the chip's last output ended inside a line
};

std::string JsonQuote(const std::string& text);
std::string Hex(uint32_t value, int digits);

}  // namespace hdb
