#pragma once
// What the subcommands share: the driver session, the carried resources, the job options
// (files, part, areas, option bits, serial settings) and how they become a workspace.
#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "platform/clock/clock.h"
#include "programmer/detect.h"
#include "programmer/driver.h"
#include "programmer/flow.h"
#include "programmer/update_target.h"
#include "programmer/workspace.h"

namespace chipforge {

// One subcommand: its parser and what runs when it was given. Each lives in its own file.
struct Command {
  CLI::App* app = nullptr;
  std::string name;  // as the JSON result names it: "program", "firmware update"
  std::function<int(const Globals&, Output&)> run;
};
using Commands = std::vector<Command>;

// Everything that shapes the code buffer, the option bytes and the serial settings.
struct JobOptions {
  std::vector<std::string> files;  // FILE or FILE@ADDR (hex); "-" is standard input
  std::string part;
  std::string loadAddress;  // hex; where files without @ADDR land
  bool iap = false;         // files land at the part's "IAP (Data)" address
  std::string area = "whole";
  std::string ispSize;
  std::string iapSize;
  std::vector<std::string> options;  // NAME=on|off
  std::string hwwidl;                // on|off
  std::string hwps;
  std::string isp;  // "default" or a file
  std::string maxCount;
  std::string serialString;
  std::string serialNumber;  // hex
  std::string serialAddress; // hex
  bool serialIncrement = false;
  std::string format = "auto";  // auto | hex | bin
  bool shiftHex = false;
};

// What touches the adapter's firmware during a run.
struct FirmwareOptions {
  bool update = false;  // --update-firmware: replace an older firmware before the job
  bool force = false;   // also a newer one
};

void AddPartOption(CLI::App* cmd, std::string& part, bool required);
void AddFileFormatOptions(CLI::App* cmd, JobOptions& o);
// The options of program, project save and offline.
void AddJobOptions(CLI::App* cmd, JobOptions& o);
void AddFirmwareOptions(CLI::App* cmd, FirmwareOptions& f);

std::optional<uint32_t> ParseHex(std::string text);
std::optional<uint32_t> ParseDecimal(const std::string& text);
bool EndsWithNoCase(const std::string& s, const char* suffix);

// The driver library with the flows' surroundings: loaded once per run.
class Session {
 public:
  explicit Session(Output& out) : out_(out) {}
  // Loads the driver (exit status on failure, already reported) and sets up the flows the
  // command-line way: no detection pause, the firmware reported but changed only when asked.
  // `oneAdapter`: refuse to go on when several adapters are attached and none is named.
  int Open(const Globals& g, const FirmwareOptions& firmware = {}, bool oneAdapter = true);
  programmer::FlowContext& Ctx() { return *ctx_; }
  programmer::Driver& Drv() { return ctx_->driver; }
  const std::vector<uint8_t>& Firmware() const { return firmware_; }
  const std::string& DriverPath() const { return driver_.Path(); }

  // After a detection that found no usable adapter: says what was looked for and why it is
  // not usable, and returns the exit status.
  int ReportNoAdapter(const programmer::Detection& d);

 private:
  Output& out_;
  programmer::LoadedDriver driver_;
  std::vector<uint8_t> firmware_;
  platform::SystemClock systemClock_;
  // HARBRIN_NO_WAIT=1: the flows' pauses are counted, not slept (tests on the simulator).
  platform::FakeClock countingClock_;
  std::optional<programmer::FlowContext> ctx_;
};

struct Resources {
  ModulePartRecords records;
  ModuleIspContainer isp;
  // Loads the part records (exit status on failure, already reported).
  int Load(Output& out);
};

// Selects the part: -p, else the part a project file names. A project naming another part
// than -p is a usage error.
int PickPart(Output& out, programmer::Workspace& ws, const JobOptions& o);
// What a command on the chip of one part needs before it talks to the chip: the carried
// records, the part picked by -p, its job (the part's name already in the result) and an open
// session. Returns `body`'s exit status, or the status of what failed before it.
struct PartSession {
  Resources& res;
  programmer::Workspace& ws;
  const programmer::TargetJob& job;
  Session& session;
};
int RunOnPart(const Globals& g, Output& out, const std::string& part,
              const std::function<int(PartSession&)>& body);
// Part, files, ISP code, option controls, area and serial settings as the options say.
int BuildWorkspace(Output& out, programmer::Workspace& ws, const JobOptions& o);

int Usage(Output& out, const std::string& text);
int FileError(Output& out, const programmer::Error& e);

// The exit status of a flow's outcome, with the context a person needs around the flow's
// own message: which chip was found, where a read-back differed, that no adapter answered.
int ReportTargetResult(Output& out, Session& s, const Resources& res, const programmer::TargetJob& job,
                       const programmer::TargetResult& r);

// "T5D005 (0x05D005)" for a chip ID, or the ID alone when no part has it.
std::string DescribeChipId(const Resources& res, uint32_t chipId);

std::string OptionsHex(const programmer::Workspace& ws);
// The LOCK warning, said before every run that writes option bytes with LOCK on.
void WarnIfLocking(Output& out, const programmer::Workspace& ws);
bool LockOn(const programmer::Workspace& ws);

// Adds the subcommands, one per file.
void AddPartsCommand(CLI::App& app, Commands& commands);
void AddDetectCommand(CLI::App& app, Commands& commands);
void AddProgramCommand(CLI::App& app, Commands& commands);
void AddEraseCommand(CLI::App& app, Commands& commands);
void AddVerifyCommand(CLI::App& app, Commands& commands);
void AddBlankCheckCommand(CLI::App& app, Commands& commands);
void AddReadCommand(CLI::App& app, Commands& commands);
void AddOptionsCommand(CLI::App& app, Commands& commands);
void AddFirmwareCommand(CLI::App& app, Commands& commands);
void AddProjectCommand(CLI::App& app, Commands& commands);
void AddProjectFormCommand(CLI::App& project, Commands& commands);
void AddOfflineCommand(CLI::App& app, Commands& commands);

}  // namespace chipforge
