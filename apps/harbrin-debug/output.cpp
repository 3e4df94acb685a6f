/*
 * Renders debugger events either as one JSON object per line or as plain text on standard output,
 * or passes them to an installed sink instead, which skips the lock. Without a sink, Emit and
 * Error hold printLock_ while writing, because the chip's serial output comes from another thread.
 * serialOpenLine_ records whether that output stopped mid-line, so the next debugger line or error
 * ends that line first.
 */
#include "output.h"

#include <cstdio>

#include "platform/text/json.h"

namespace hdb {

std::string JsonQuote(const std::string& text) { return platform::JsonQuote(text); }

std::string Hex(uint32_t value, int digits) {
  char buf[16];
  // Hex(0x12, 4) gives "0x0012"; values needing more digits are not cut.
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
  return buf;
}

namespace {
void PrintJson(const std::string& event, const std::string& text, const std::vector<Field>& fields) {
  platform::Json line = platform::Json::object();
  line["event"] = event;
  if (!text.empty()) line["text"] = text;
  for (const Field& f : fields) std::visit([&](const auto& v) { line[f.key] = v; }, f.value);
  std::fputs((platform::JsonText(line) + "\n").c_str(), stdout);
  std::fflush(stdout);
}
}  // namespace

void Output::Emit(const std::string& event, const std::string& text, std::vector<Field> fields) {
  if (sink_) {
    sink_(event, text, fields);
    return;
  }
  std::lock_guard<std::mutex> hold(printLock_);
  Print(event, text, fields);
}

void Output::Print(const std::string& event, const std::string& text, const std::vector<Field>& fields) {
  if (json_) {
    PrintJson(event, text, fields);
    return;
  }
  // Text mode prints nothing for an event without text, which also keeps text.back() below on a
  // non-empty string.
  if (text.empty()) return;
  bool serial = false;
  for (const Field& f : fields) {
    if (f.key == "channel" && std::holds_alternative<std::string>(f.value) && std::get<std::string>(f.value) == "serial") {
      serial = true;
    }
  }
  if (serial) {
    // The chip's bytes as it sent them, lines split wherever its output was read.
    std::fwrite(text.data(), 1, text.size(), stdout);
    serialOpenLine_ = text.back() != '\n';
    std::fflush(stdout);
    return;
  }
  // The debugger's own line starts a line of its own.
  if (serialOpenLine_) std::fputc('\n', stdout);
  serialOpenLine_ = false;
  std::fputs(text.c_str(), stdout);
  if (text.back() != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
}

void Output::Trace(const std::string& event, const std::string& text, std::vector<Field> fields) {
  if (json_ || verbose_) Emit(event, text, std::move(fields));
}

void Output::Error(const std::string& text) {
  if (sink_) {
    sink_("error", text, {});
    return;
  }
  std::lock_guard<std::mutex> hold(printLock_);
  if (json_) {
    PrintJson("error", text, {});
    return;
  }
  if (serialOpenLine_) std::fputc('\n', stdout);
  serialOpenLine_ = false;
  // stdout is flushed before writing to stderr so the error follows what was already printed.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace hdb
