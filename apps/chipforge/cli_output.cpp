/*
 * Turns the flows' events into the program's output in one of two modes. With --json, each
 * message, question, error, warning and progress step becomes one JSON line on stdout, and Finish
 * appends a final result event carrying the fields the command gathered. Otherwise plain lines go
 * to stdout, while messages, errors and progress go to stderr. A bar drawn in place on a terminal
 * is tracked by barShown_, and every other print first calls EndBar so that it starts on a fresh
 * line. The file also maps flow outcomes to exit codes, and both to the short names used in the
 * JSON result.
 */
#include <unistd.h>

#include <cstdio>

#include "cli.h"
#include "platform/resources/module.h"
#include "platform/resources/records.h"
#include "programmer/flow_texts.h"

namespace chipforge {

using programmer::Outcome;
using programmer::ProgressEvent;
using programmer::ProgressKind;

// Only these outcomes have an exit code of their own; every other one, such as kEraseFailed or
// kCancelled, counts as kExitFailed.
int ExitCodeOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOk:
      return kExitOk;
    case Outcome::kNoAdapter:
      return kExitNoAdapter;
    case Outcome::kConnectRefused:
    case Outcome::kWrongChip:
    case Outcome::kLocked:
      return kExitChip;
    case Outcome::kVerifyFailed:
      return kExitVerify;
    case Outcome::kFileError:
      return kExitFile;
    default:
      return kExitFailed;
  }
}

// Names an exit code for the result event; an unlisted code is named "failed".
const char* OutcomeNameOfExit(int exitCode) {
  switch (exitCode) {
    case kExitOk: return "ok";
    case kExitFailed: return "failed";
    case kExitUsage: return "usage";
    case kExitNoAdapter: return "no-adapter";
    case kExitChip: return "chip";
    case kExitVerify: return "verify";
    case kExitFile: return "file";
    case kExitDriver: return "driver";
  }
  return "failed";
}

// An outcome not listed falls through to "failed".
const char* ReasonName(Outcome o) {
  switch (o) {
    case Outcome::kOk: return "ok";
    case Outcome::kBusy: return "busy";
    case Outcome::kNoAdapter: return "no-adapter";
    case Outcome::kConnectRefused: return "connect-refused";
    case Outcome::kWrongChip: return "wrong-chip";
    case Outcome::kLocked: return "locked";
    case Outcome::kEraseFailed: return "erase-failed";
    case Outcome::kOptionsFailed: return "options-failed";
    case Outcome::kWriteFailed: return "write-failed";
    case Outcome::kVerifyFailed: return "verify-failed";
    case Outcome::kDisconnectFailed: return "disconnect-failed";
    case Outcome::kUnsupported: return "unsupported";
    case Outcome::kCancelled: return "cancelled";
    case Outcome::kFileError: return "file-error";
  }
  return "failed";
}

// Zero-pads to `digits` after the 0x prefix, e.g. Hex(0x5D005, 6) gives "0x05D005"; a value wider
// than `digits` prints in full.
std::string Hex(uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
  return buf;
}

// Setting a key again replaces its earlier value; each setter returns the object so that calls
// chain.
JsonObject& JsonObject::Str(const std::string& key, const std::string& value) {
  fields_[key] = value;
  return *this;
}
JsonObject& JsonObject::Num(const std::string& key, long long value) {
  fields_[key] = value;
  return *this;
}
JsonObject& JsonObject::Bool(const std::string& key, bool value) {
  fields_[key] = value;
  return *this;
}
JsonObject& JsonObject::Put(const std::string& key, platform::Json value) {
  fields_[key] = std::move(value);
  return *this;
}
std::string JsonObject::Text() const { return platform::JsonText(fields_); }

namespace {
// --yes wins over --no; with neither, the preset comes from the environment.
platform::TerminalUi::Preset PresetOf(const Globals& g) {
  if (g.yes) return platform::TerminalUi::Preset::kYes;
  if (g.no) return platform::TerminalUi::Preset::kNo;
  return platform::TerminalUi::PresetFromEnvironment();
}

// Stop is reported as "error" too; unlisted icons become "none".
const char* IconName(platform::Icon icon) {
  switch (icon) {
    case platform::Icon::kInfo: return "info";
    case platform::Icon::kWarning: return "warning";
    case platform::Icon::kError:
    case platform::Icon::kStop: return "error";
    case platform::Icon::kQuestion: return "question";
    default: return "none";
  }
}

void PrintJson(const JsonObject& o) {
  std::printf("%s\n", o.Text().c_str());
  std::fflush(stdout);
}
}  // namespace

Output::Output(const Globals& g) : globals_(g), terminal_(PresetOf(g)) {
  // The bar is drawn in place only when stderr is a terminal and output is not JSON; otherwise
  // progress is printed as lines per tenth.
  barOnTerminal_ = !g.json && isatty(STDERR_FILENO) != 0;
}

Output::~Output() { EndBar(); }

// Ends a drawn bar's line so the next text does not overwrite it, and resets the last percent so
// the next progress event always prints.
void Output::EndBar() {
  if (barShown_) {
    std::fputc('\n', stderr);
    barShown_ = false;
  }
  lastPercent_ = -1;
}

void Output::Message(const std::string& text, const std::string& caption, platform::Icon icon) {
  if (globals_.json) {
    PrintJson(JsonObject().Str("event", "message").Str("text", text).Str("caption", caption).Str(
        "icon", IconName(icon)));
    return;
  }
  // Warnings count as errors here, so --quiet hides only the other messages.
  bool isError = icon == platform::Icon::kStop || icon == platform::Icon::kError ||
                 icon == platform::Icon::kWarning;
  if (globals_.quiet && !isError) return;
  EndBar();
  terminal_.Message(text, caption, icon);
}

// With --json, the question and the answer the terminal UI returned are printed as a question
// event after asking.
bool Output::Ask(const std::string& text, const std::string& caption, platform::Icon icon) {
  EndBar();
  if (!globals_.json && (globals_.yes || globals_.no)) {
    // An answer given in advance is still shown with its question, so a log says what happened.
    std::fprintf(stderr, "%s%s%s -> %s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str(),
                 globals_.yes ? "Yes (--yes)" : "No (--no)");
  }
  bool yes = terminal_.Ask(text, caption, icon);
  if (globals_.json) {
    PrintJson(JsonObject().Str("event", "question").Str("text", text).Str("caption", caption).Bool(
        "answer", yes));
  }
  return yes;
}

void Output::OnProgress(const ProgressEvent& event) {
  if (globals_.json) {
    JsonObject o;
    switch (event.kind) {
      case ProgressKind::kStarted:
        // A new operation resets the JSON duplicate check, so its first percentage is always sent.
        lastJsonPercent_ = -1;
        o.Str("event", "started");
        break;
      case ProgressKind::kProgress:
        // The same percentage twice says nothing new.
        if (event.percent == lastJsonPercent_) return;
        lastJsonPercent_ = event.percent;
        o.Str("event", "progress").Num("percent", event.percent);
        break;
      case ProgressKind::kStatus:
        // Empty status texts produce no event.
        if (event.text.empty()) return;
        o.Str("event", "status");
        break;
      case ProgressKind::kFinished: o.Str("event", "finished"); break;
      case ProgressKind::kFailed: o.Str("event", "failed"); break;
    }
    if (!event.text.empty()) o.Str("text", event.text);
    PrintJson(o);
    return;
  }
  if (globals_.quiet) return;
  switch (event.kind) {
    case ProgressKind::kStatus:
      // Status lines show only with --verbose.
      if (!event.text.empty() && globals_.verbose) {
        EndBar();
        std::fprintf(stderr, "%s\n", event.text.c_str());
      }
      break;
    case ProgressKind::kProgress: {
      if (event.percent == lastPercent_) break;
      if (barOnTerminal_) {
        constexpr int kWidth = 40;
        // With integer division, 37% of 40 columns fills 14 characters and leaves 26 spaces.
        int filled = event.percent * kWidth / 100;
        std::fprintf(stderr, "\r[%s%s] %s ...%d%%", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, ' ').c_str(),
                     programmer::FlowText(programmer::kTextCompleted).c_str(), event.percent);
        std::fflush(stderr);
        barShown_ = true;
      } else {
        // Without a terminal, one line per tenth passed keeps logs short and even.
        for (int tenth = lastPercent_ < 0 ? 0 : lastPercent_ / 10 + 1; tenth <= event.percent / 10; ++tenth) {
          if (tenth == 0) continue;
          std::fprintf(stderr, "%d%%\n", tenth * 10);
        }
      }
      lastPercent_ = event.percent;
      break;
    }
    case ProgressKind::kFinished:
    case ProgressKind::kFailed:
      EndBar();
      break;
    case ProgressKind::kStarted:
      lastPercent_ = -1;
      break;
  }
}

void Output::Line(const std::string& text) {
  // Plain lines appear only outside the JSON and quiet modes.
  if (globals_.json || globals_.quiet) return;
  EndBar();
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void Output::Detail(const std::string& text) {
  if (globals_.json || !globals_.verbose) return;
  EndBar();
  std::fprintf(stderr, "%s\n", text.c_str());
}

// Errors ignore --quiet.
void Output::Error(const std::string& text) {
  if (globals_.json) {
    PrintJson(JsonObject().Str("event", "error").Str("text", text));
    return;
  }
  EndBar();
  std::fprintf(stderr, "chipforge: %s\n", text.c_str());
}

void Output::Warning(const std::string& text) {
  if (globals_.json) {
    PrintJson(JsonObject().Str("event", "warning").Str("text", text));
    return;
  }
  EndBar();
  std::fprintf(stderr, "chipforge: warning: %s\n", text.c_str());
}

// Only the first call prints; later calls return their code unchanged. In JSON mode the result
// event holds the command, the outcome name and the exit code, followed by every field the command
// put in its result.
int Output::Finish(const std::string& command, int exitCode) {
  if (finished_) return exitCode;
  finished_ = true;
  EndBar();
  if (!globals_.json) return exitCode;
  JsonObject o;
  o.Str("event", "result").Str("command", command).Str("outcome", OutcomeNameOfExit(exitCode)).Num("exit", exitCode);
  for (const auto& [key, value] : result_.Value().items()) o.Put(key, value);
  PrintJson(o);
  return exitCode;
}


}  // namespace chipforge
