#pragma once
// The command line's shared pieces: global options, exit codes, how results, messages and
// progress reach a person (text on stderr, a bar on a terminal) or a script (--json lines on
// stdout), and the resources the programmer carries.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/json.h"
#include "platform/ui/ui.h"
#include "programmer/carried_resources.h"
#include "programmer/part_record.h"
#include "programmer/progress.h"
#include "programmer/update_target.h"

namespace chipforge {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,     // the operation failed ("Update Target failed !" and the like)
  kExitUsage = 2,      // bad command line
  kExitNoAdapter = 3,  // no adapter, or none with usable firmware
  kExitChip = 4,       // wrong, locked or absent chip
  kExitVerify = 5,     // read-back differs ("Checksum failed !")
  kExitFile = 6,       // a file is missing, unreadable, malformed or refused
  kExitDriver = 7,     // libharbrin.so missing, too old or incomplete
};

// The table shown by --help and kept in README.md.
inline constexpr const char* kExitCodesHelp =
    "Exit status:\n"
    "  0  success\n"
    "  1  the operation failed (for example \"Update Target failed !\")\n"
    "  2  usage error\n"
    "  3  no ICE adapter, or none with usable firmware\n"
    "  4  wrong, locked or absent chip\n"
    "  5  verify failure (\"Checksum failed !\")\n"
    "  6  file error (missing, unreadable, malformed or refused file)\n"
    "  7  driver library libharbrin.so missing, too old or incomplete\n";

int ExitCodeOf(programmer::Outcome outcome);
// The JSON result's "outcome": one name per exit status.
const char* OutcomeNameOfExit(int exitCode);
// The flows' finer reason ("wrong-chip", "locked", ...), kept as the result's "reason".
const char* ReasonName(programmer::Outcome outcome);

struct Globals {
  std::string adapter;  // "sim" or "hid"; empty: as HARBRIN_ADAPTER says
  bool yes = false;
  bool no = false;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
};

// What --version prints; the number follows project() in the top CMakeLists.txt.
#ifndef HARBRIN_VERSION_TEXT
#define HARBRIN_VERSION_TEXT "2.72.0"
#endif
inline constexpr const char* kVersionText = "chipforge " HARBRIN_VERSION_TEXT;

// A flat JSON object built in order.
class JsonObject {
 public:
  JsonObject& Str(const std::string& key, const std::string& value);
  JsonObject& Num(const std::string& key, long long value);
  JsonObject& Bool(const std::string& key, bool value);
  // Any JSON value: arrays and objects of a command's own result.
  JsonObject& Put(const std::string& key, platform::Json value);
  std::string Text() const;
  const platform::Json& Value() const { return fields_; }

 private:
  // A key given again keeps its place and takes the new value.
  platform::Json fields_ = platform::Json::object();
};
std::string Hex(uint32_t value, int digits = 0);

// Where everything a command says goes.
class Output : public platform::Ui, public programmer::ProgressObserver {
 public:
  explicit Output(const Globals& g);
  ~Output() override;

  // platform::Ui
  void Message(const std::string& text, const std::string& caption, platform::Icon icon) override;
  bool Ask(const std::string& text, const std::string& caption, platform::Icon icon) override;
  // programmer::ProgressObserver
  void OnProgress(const programmer::ProgressEvent& event) override;

  // A line of the command's own report (stdout), not shown with --json or -q.
  void Line(const std::string& text);
  // Extra detail shown with -v only (stderr).
  void Detail(const std::string& text);
  // An error of the command line itself (stderr; --json: an "error" event).
  void Error(const std::string& text);
  // A warning of the command line's own (stderr, also with -q; --json: a "warning" event).
  void Warning(const std::string& text);
  // Fields of the run's one result object; the last value given for a key counts.
  JsonObject& Result() { return result_; }
  // Ends the run: with --json prints the one result object (event "result", the command, the
  // outcome named after the exit status, the exit status, then the fields). Returns `exitCode`.
  int Finish(const std::string& command, int exitCode);
  bool Json() const { return globals_.json; }
  bool Verbose() const { return globals_.verbose; }

 private:
  void EndBar();
  Globals globals_;
  platform::TerminalUi terminal_;
  bool barOnTerminal_ = false;
  bool barShown_ = false;
  int lastPercent_ = -1;
  int lastJsonPercent_ = -1;
  JsonObject result_;
  bool finished_ = false;
};

// The part records and the ISP-code container this program carries.
using ModulePartRecords = programmer::CarriedPartRecords;
using ModuleIspContainer = programmer::CarriedIspContainer;

}  // namespace chipforge
