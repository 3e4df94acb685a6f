/*
 * Turns chipforge's command-line options into a prepared workspace and an open adapter session,
 * and turns their failures into messages and exit codes. The registration helpers fill a
 * JobOptions; BuildWorkspace then picks the part (from -p or a project file), loads each code file
 * into the buffer, inserts ISP code, applies option bits and finally serial settings, in that
 * order. Session::Open loads the driver library and builds the flow context that later steps
 * share, while ReportNoAdapter and ReportTargetResult explain detection and job outcomes.
 * RunOnPart chains part choice and session opening for commands that need only a part and an
 * adapter.
 */
#include "cli_common.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_adapters.h"
#include "platform/hid/usb_presence.h"
#include "platform/module/launch.h"
#include "programmer/code_buffer.h"
#include "programmer/flow_jobs.h"
#include "programmer/flow_texts.h"
#include "programmer/isp_serial.h"
#include "programmer/part_model.h"
#include "programmer/project_file.h"

namespace chipforge {

using namespace programmer;

namespace {

constexpr int kDefaultReadTimeoutMs = 2000;

// Only feeds the timeout quoted in error messages. An unset or empty variable, or one atoi reads
// as zero or negative (including non-numeric text such as "abc"), falls back to 2000 ms.
int ReadTimeoutMs() {
  const char* v = std::getenv("HARBRIN_READ_TIMEOUT_MS");
  if (v == nullptr || *v == '\0') return kDefaultReadTimeoutMs;
  int ms = std::atoi(v);
  return ms > 0 ? ms : kDefaultReadTimeoutMs;
}

}  // namespace

// The size check comes first so the pointer arithmetic never steps before the string's start; e.g.
// "job.TPJ" against ".tpj" compares the last four characters and matches, since strcasecmp ignores
// case.
bool EndsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// Strips an optional 0x/0X prefix only when digits follow it, so a bare "0x" keeps its 'x' and is
// refused. At most 8 digits are allowed, so the value always fits in 32 bits: "0x1F" gives 31,
// while "123456789" (9 digits) and "" give nullopt.
std::optional<uint32_t> ParseHex(std::string text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  if (text.empty() || text.size() > 8) return std::nullopt;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
  }
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// Nine digits at most keeps the largest accepted value, 999999999, below the 32-bit limit. Signs,
// spaces and an empty string are refused.
std::optional<uint32_t> ParseDecimal(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
  }
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// Commands that can take the part from a project file pass required = false; PickPart then reports
// the missing part itself.
void AddPartOption(CLI::App* cmd, std::string& part, bool required) {
  auto* opt = cmd->add_option("-p,--part", part,
                              "Part name as `chipforge parts` lists it (any case), or #INDEX.\n"
                              "e.g. -p T5D007");
  if (required) opt->required();
}

void AddFileFormatOptions(CLI::App* cmd, JobOptions& o) {
  cmd->add_option("--format", o.format,
                  "How code files are read: auto (.hex/.ihx/.ihex and files holding only Intel HEX "
                  "records are HEX, .tpj a project, anything else binary), hex or bin.\n"
                  "e.g. --format bin")
      ->check(CLI::IsMember({"auto", "hex", "bin"}))
      ->default_str("auto");
  // BuildWorkspace uses this flag twice: it is passed to the loader, and it lifts the refusal of a
  // HEX file starting above 0 when --area user:ADDR is given.
  cmd->add_flag("--shift-hex", o.shiftHex,
                "Allow a HEX file linked above address 0 to be moved by a load address (@ADDR, "
                "--load-address, --iap or --area user:ADDR): its data land at ADDR + its own "
                "addresses. Without it such a file is refused.\ne.g. app.hex@4000 --shift-hex");
}

// Registers every option that BuildWorkspace reads; the strings here are only stored, and all
// parsing and range checks happen there.
void AddJobOptions(CLI::App* cmd, JobOptions& o) {
  cmd->add_option("FILE", o.files,
                  "Code files: binary, Intel HEX or project (.tpj); - reads standard input. Later "
                  "files merge over earlier ones; FILE@ADDR places one at a hexadecimal address.\n"
                  "e.g. app.ihx   or   low.bin@0 high.bin@8000   or   job.tpj");
  AddPartOption(cmd, o.part, false);
  auto* load = cmd->add_option("--load-address", o.loadAddress,
                               "Where files without @ADDR land, hexadecimal (\"AP (Code)\" is 0).\n"
                               "e.g. --load-address 2000");
  // CLI11 refuses --iap together with --load-address; BuildWorkspace would in any case prefer the
  // load address.
  cmd->add_flag("--iap", o.iap,
                "Files without @ADDR land at the part's \"IAP (Data)\" address (its record's "
                "default).\ne.g. --iap")
      ->excludes(load);
  cmd->add_option("--area", o.area,
                  "Programming area: whole (erase the whole chip) or user:ADDR (erase and write "
                  "only from ADDR on, the buffer's first byte landing at ADDR).\n"
                  "e.g. --area user:4000")
      ->default_str("whole");
  AddFileFormatOptions(cmd, o);
  cmd->add_option("--isp-size", o.ispSize,
                  "ISP-memory size, as the part offers it (see its list): None, 1K, 1.5K, 0x600...\n"
                  "e.g. --isp-size 4K");
  cmd->add_option("--iap-size", o.iapSize,
                  "IAP-memory size in 512-byte steps: None, 0.5K, 1.5 K, 0x600...\n"
                  "e.g. --iap-size 1K");
  cmd->add_option("--option", o.options,
                  "Set an option bit by its name (see `chipforge parts`); on = the bit's feature "
                  "enabled (its bits 0). Repeatable. Most parts turn LOCK on by default: "
                  "--option LOCK=off keeps the chip readable.\ne.g. --option LOCK=off --option HWBS=off")
      ->allow_extra_args(false);
  cmd->add_option("--hwwidl", o.hwwidl,
                  "Watchdog \"HWWIDL\" option: on or off (only while HWENW leaves it enabled).\n"
                  "e.g. --hwwidl on");
  cmd->add_option("--hwps", o.hwps,
                  "Watchdog prescaler \"HWPSx\" by label or value.\ne.g. --hwps F/16");
  // The ISP insertion this selects runs after all code files are merged, so it works on the final
  // buffer.
  cmd->add_option("--isp", o.isp,
                  "Insert ISP boot code at the top of the flash: default (the part's own) or a "
                  ".bin/.hex FILE; sizes the ISP memory to fit and clears the boot bits.\n"
                  "e.g. --isp default   or   --isp myboot.hex");
  cmd->add_option("--max-count", o.maxCount,
                  "Off-line jobs: how many chips the adapter programs, 0 ... 65530 (0: no limit).\n"
                  "e.g. --max-count 500");
  cmd->add_option("--serial-string", o.serialString,
                  "Serial block text, up to 12 characters, padded with blanks; enables serial "
                  "numbers.\ne.g. --serial-string LOT42");
  cmd->add_option("--serial-number", o.serialNumber,
                  "First serial number, hexadecimal (the block's 32-bit word); enables serial "
                  "numbers.\ne.g. --serial-number 1000");
  cmd->add_option("--serial-address", o.serialAddress,
                  "Address of the 16-byte serial block, hexadecimal, at most flash size - 16 "
                  "(default: the last 16 bytes).\ne.g. --serial-address FF00");
  cmd->add_flag("--serial-increment", o.serialIncrement,
                "The adapter adds one to the serial number after every chip.\n"
                "e.g. --serial-increment");
}

// Only sets the policy flags; Session::Open turns them into the detection firmware policy.
void AddFirmwareOptions(CLI::App* cmd, FirmwareOptions& f) {
  cmd->add_flag("--update-firmware", f.update,
                "When the adapter's firmware is older than the image libharbrin.so carries, "
                "replace it before the job (never otherwise).\ne.g. --update-firmware");
  cmd->add_flag("--force", f.force,
                "With --update-firmware: replace a newer adapter firmware too (a downgrade).\n"
                "e.g. --update-firmware --force");
}

// Must run before any flow step: it sets the adapter choice in the environment, loads the driver,
// and creates the context that Ctx() exposes. Returns kExitUsage for a bad adapter kind,
// kExitDriver when loading fails, or the code from the single-adapter check.
int Session::Open(const Globals& g, const FirmwareOptions& firmware, bool oneAdapter) {
  // The library picks its adapter when it is loaded.
  if (!g.adapter.empty()) platform::SetEnvironmentValue("HARBRIN_ADAPTER", g.adapter);
  // The kind is the text before the first ':', or the whole value when there is none; so
  // "hid:1234" and "sim" pass, while "usb" is refused before the library is loaded.
  if (const char* chosen = std::getenv("HARBRIN_ADAPTER"); chosen != nullptr && *chosen != '\0') {
    std::string a = chosen;
    std::string kind = a.substr(0, a.find(':'));
    if (kind != "sim" && kind != "hid") {
      out_.Error("HARBRIN_ADAPTER=" + a + " is not an adapter kind: use hid (real adapters, hid:SERIAL for "
                 "one of several) or sim (the simulator, sim:DIR for a bench folder)");
      return kExitUsage;
    }
  }
  // On kTooOld the user sees a message box and the error line; any other load error yields only
  // the error line.
  LoadedDriver::Result r = LoadedDriver::Load(ExecutableDir(), DefaultVersionReader());
  if (r.error != DriverLoadError::kNone) {
    if (r.error == DriverLoadError::kTooOld) {
      out_.Message(FlowText(kTextDllTooOld), FlowText(kTextError), platform::Icon::kStop);
    }
    out_.Error(r.error == DriverLoadError::kTooOld ? r.message + ": version below 2.70" : r.message);
    return kExitDriver;
  }
  driver_ = std::move(r.driver);
  // Checked after loading, because the check needs the driver path.
  if (oneAdapter) {
    if (int rc = CheckOneAdapter(out_, driver_.Path()); rc != kExitOk) return rc;
  }
  // firmware_ is a member because the context keeps only a pointer to it (firmwareImage below), so
  // the Session must outlive any use of the context.
  firmware_ = ReadDriverFirmware(driver_.Path());
  out_.Detail("driver: " + driver_.Path());
  out_.Result().Str("driver", driver_.Path());
  // HARBRIN_NO_WAIT=1, exactly, selects the counting clock instead of the system clock; any other
  // value keeps real time.
  const char* noWait = std::getenv("HARBRIN_NO_WAIT");
  platform::Clock& clock = noWait != nullptr && std::string(noWait) == "1"
                               ? static_cast<platform::Clock&>(countingClock_)
                               : systemClock_;
  // out_ fills two slots of the context. The detect settings below keep the adapter found by one
  // detection for later steps and never pause.
  ctx_.emplace(FlowContext{driver_.Get(), out_, clock, out_});
  ctx_->firmwareImage = &firmware_;
  ctx_->detect.pause = false;
  ctx_->detect.reuse = true;
  // Without --update-firmware a version mismatch is only reported; --force is stored separately
  // and matters only under the update policy.
  ctx_->detect.firmware = firmware.update ? FirmwarePolicy::kUpdate : FirmwarePolicy::kReport;
  ctx_->detect.allowDowngrade = firmware.force;
  return kExitOk;
}

// Always returns kExitNoAdapter. It explains why detection produced no usable adapter, adding what
// it knows to the JSON result first.
int Session::ReportNoAdapter(const Detection& d) {
  JsonObject& res = out_.Result();
  res.Bool("adapterPresent", d.present);
  if (!d.present) {
    // With no adapter present, the hint depends on the situation: a simulator message, a
    // permissions hint when a USB device with the adapter's or its loader's ID exists but could
    // not be opened, or a hint pointing at the simulator.
    const char* kind = std::getenv("HARBRIN_ADAPTER");
    const bool sim = kind != nullptr && std::string(kind) == "sim";
    std::string text = "no ICE adapter found: looked for USB ID 0E6A:030A (its firmware loader: 0E6A:030B)";
    if (sim) {
      text = "the simulated adapter is unplugged or busy (harbrin-sim shows the bench; harbrin-sim plug)";
    } else if (platform::UsbDevicePresent(kIceVendorId, kIceProductId) ||
               platform::UsbDevicePresent(kIceVendorId, kIceLoaderProductId)) {
      text += "; one is plugged in but could not be opened: check the permissions of its "
              "/dev/hidraw node (install the udev rule that comes with these tools, then plug it in again)";
    } else {
      text += "; none is plugged in. Without hardware, --adapter sim uses the simulated bench";
    }
    out_.Error(text);
    return kExitNoAdapter;
  }
  // The version fields are written before any error so the JSON result carries them whichever
  // message follows.
  if (d.adapterVersion) res.Str("firmware", VersionText(*d.adapterVersion));
  if (d.imageVersion) res.Str("image", VersionText(*d.imageVersion));
  // A version question that got no answer is reported before any version comparison, because
  // without an answer there is nothing to compare.
  if (d.versionUnanswered) {
    out_.Error("no answer from the adapter within " + std::to_string(ReadTimeoutMs()) +
               " ms when asked for its firmware version (" + std::to_string(d.versionQuestions) +
               " tries); HARBRIN_READ_TIMEOUT_MS sets the limit");
    return kExitNoAdapter;
  }
  // A missing version prints as "?", so the message stays readable when only one side is known.
  std::string versions = (d.adapterVersion ? VersionText(*d.adapterVersion) : std::string("?")) + ", carried image " +
                         (d.imageVersion ? VersionText(*d.imageVersion) : std::string("?"));
  // Of three mismatch cases, a refused downgrade is tested first, then an update that ran but left
  // the versions apart, and otherwise a plain difference whose hint depends on which side is
  // newer.
  if (d.downgradeRefused) {
    out_.Error("the adapter's firmware " + versions + " is newer than the image; not replaced "
               "(--update-firmware --force would downgrade it)");
  } else if (d.updateRan) {
    out_.Error("the adapter's firmware was updated but does not report the carried version");
  } else {
    out_.Error("the adapter's firmware " + versions + " differs" +
               (d.adapterNewer ? " (the adapter's is newer; chipforge firmware update --force downgrades it)"
                               : "; run: chipforge firmware update (or add --update-firmware)"));
  }
  return kExitNoAdapter;
}

// The loader fills error on failure; it is printed as is and mapped to kExitFailed.
int Resources::Load(Output& out) {
  std::string error;
  if (!records.Load(error)) {
    out.Error(error);
    return kExitFailed;
  }
  return kExitOk;
}

int Usage(Output& out, const std::string& text) {
  out.Error(text);
  return kExitUsage;
}

// Invalid values in a file count as usage errors; every other file problem gets the file exit
// code.
int FileError(Output& out, const programmer::Error& e) {
  out.Error(e.Describe());
  return e.kind == ErrorKind::kInvalidValue ? kExitUsage : kExitFile;
}

namespace {

// Splits at the last '@', so "low.bin@8000" gives "low.bin". A leading '@' (position 0) is kept as
// part of the path, as is an argument with no '@'.
std::string FilePart(const std::string& arg) {
  size_t at = arg.rfind('@');
  return at != std::string::npos && at > 0 ? arg.substr(0, at) : arg;
}

}  // namespace

// Checks the part against the records before opening the adapter, so a bad -p fails without
// loading the driver. The session is opened with the default firmware options.
int RunOnPart(const Globals& g, Output& out, const std::string& part,
              const std::function<int(PartSession&)>& body) {
  Resources res;
  if (int rc = res.Load(out); rc != kExitOk) return rc;
  Workspace ws(res.records, res.isp, out);
  JobOptions jo;
  jo.part = part;
  // A JobOptions with only part set means PickPart never looks at project files here.
  if (int rc = PickPart(out, ws, jo); rc != kExitOk) return rc;
  const TargetJob job = MakeTargetJob(ws);
  out.Result().Str("part", job.partName);
  Session s(out);
  if (int rc = s.Open(g); rc != kExitOk) return rc;
  PartSession ps{res, ws, job, s};
  return body(ps);
}

// A -p name and the part in a project file must agree; without -p the project's part is used. Only
// the first .tpj file is read, and only when --format is auto; otherwise a missing -p is a usage
// error.
int PickPart(Output& out, Workspace& ws, const JobOptions& o) {
  std::optional<int> fromProject;
  for (const std::string& arg : o.files) {
    std::string path = FilePart(arg);
    if (!EndsWithNoCase(path, ".tpj") || o.format != "auto") continue;
    auto bytes = ReadWholeFile(path);
    if (!bytes) return FileError(out, bytes.error());
    auto parsed = ParseProject(bytes.value(), path);
    if (!parsed) return FileError(out, parsed.error());
    fromProject = parsed.value().header.partIndex;
    break;
  }
  int index = -1;
  if (!o.part.empty()) {
    auto found = FindPart(*ws.records, o.part);
    if (!found) return Usage(out, found.error().Describe() + " (see: chipforge parts)");
    index = found.value();
    // e.g. -p naming record 3 while the project holds 5 is refused, naming the project's part, or
    // "#5" when that record cannot be read.
    if (fromProject && *fromProject != index) {
      auto rec = ws.records->Record(*fromProject);
      return Usage(out, "-p " + o.part + " conflicts with the project's part " +
                            (rec ? DisplayName(*rec) : "#" + std::to_string(*fromProject)) +
                            ": leave -p out to use the project's part");
    }
  } else if (fromProject) {
    index = *fromProject;
  } else {
    return Usage(out, "no part given: use -p PART (see: chipforge parts)");
  }
  // Picking a part is not complete until it is applied, which can still fail for a record the
  // model cannot use.
  Status applied = ApplySelectedPart(ws, index);
  if (!applied) return Usage(out, applied.error().Describe());
  return kExitOk;
}

namespace {

// Sizes come first, then each --option in command-line order (a later setting of the same name
// wins), then the watchdog controls, so --hwwidl meets the state the --option bits left.
// ControlsToOptions then writes the controls into the option bytes.
int ApplyOptionControls(Output& out, Workspace& ws, const JobOptions& o) {
  PartModel& part = ws.part;
  if (!o.ispSize.empty()) {
    if (Status s = part.SetIspSize(o.ispSize); !s) return Usage(out, "--isp-size: " + s.error().Describe());
  }
  if (!o.iapSize.empty()) {
    if (Status s = part.SetIapSize(o.iapSize); !s) return Usage(out, "--iap-size: " + s.error().Describe());
  }
  for (const std::string& opt : o.options) {
    size_t eq = opt.find('=');
    std::string name = opt.substr(0, eq);
    // "LOCK" without '=' gets an empty value and is refused below, as is "LOCK=yes".
    std::string value = eq == std::string::npos ? "" : opt.substr(eq + 1);
    if (value != "on" && value != "off") return Usage(out, "--option " + opt + ": expected NAME=on or NAME=off");
    if (Status s = part.SetOptionByName(name, value == "on"); !s) {
      return Usage(out, "--option " + opt + ": " + s.error().Describe());
    }
  }
  if (!o.hwwidl.empty()) {
    if (o.hwwidl != "on" && o.hwwidl != "off") return Usage(out, "--hwwidl: expected on or off");
    if (Status s = part.SetHwwidl(o.hwwidl == "on"); !s) return Usage(out, "--hwwidl: " + s.error().Describe());
  }
  if (!o.hwps.empty()) {
    if (Status s = part.SetHwps(o.hwps); !s) return Usage(out, "--hwps: " + s.error().Describe());
  }
  part.ControlsToOptions();
  return kExitOk;
}

// Resets the serial settings to the part's defaults unless a project file is given, then lays only
// the given command-line values over them. --max-count alone leaves serial numbering as it was;
// every other serial option also turns it on.
int ApplySerial(Output& out, Workspace& ws, const JobOptions& o) {
  const uint32_t flash = ws.part.FlashSize();
  bool fromProject = false;
  // Any file ending in .tpj counts here, whatever --format says.
  for (const std::string& f : o.files) fromProject |= EndsWithNoCase(FilePart(f), ".tpj");
  SerialSettings& s = ws.serial;
  // The serial dialog opens with these; a project brings its own.
  if (!fromProject) s = DefaultSerialSettings(flash);
  // With no serial option given, the defaults (or the project's settings) stand untouched.
  bool any = !o.maxCount.empty() || !o.serialString.empty() || !o.serialNumber.empty() ||
             !o.serialAddress.empty() || o.serialIncrement;
  if (!any) return kExitOk;
  // Parsing caps the text at nine digits; SetMaxCountChecked enforces the real range, e.g. 70000
  // parses but is then refused.
  if (!o.maxCount.empty()) {
    auto v = ParseDecimal(o.maxCount);
    if (!v) return Usage(out, "--max-count: expected a decimal number");
    if (Status st = SetMaxCountChecked(s, *v); !st) return Usage(out, "--max-count: " + st.error().Describe());
  }
  bool serial = !o.serialString.empty() || !o.serialNumber.empty() || !o.serialAddress.empty() ||
                o.serialIncrement;
  if (serial) s.SetEnabled(true);
  if (!o.serialString.empty()) {
    if (Status st = SetSerialStringChecked(s, o.serialString); !st) {
      return Usage(out, "--serial-string: " + st.error().Describe());
    }
  }
  // The start number takes any 32-bit value, so it needs no check beyond parsing; "1000" stores
  // 0x1000.
  if (!o.serialNumber.empty()) {
    auto v = ParseHex(o.serialNumber);
    if (!v) return Usage(out, "--serial-number: expected up to 8 hexadecimal digits");
    s.startNumber = *v;
  }
  // The block is 16 bytes, so with 64 KiB of flash FFF0 is the highest address the help text
  // allows; SetSerialAddressChecked compares against the flash size read at the start.
  if (!o.serialAddress.empty()) {
    auto v = ParseHex(o.serialAddress);
    if (!v) return Usage(out, "--serial-address: expected a hexadecimal address");
    if (Status st = SetSerialAddressChecked(s, *v, flash); !st) {
      return Usage(out, "--serial-address: " + st.error().Describe());
    }
  }
  if (o.serialIncrement) s.SetAutoIncrement(true);
  return kExitOk;
}

// Appended to both kinds of "records start at" refusal so the two give the same advice.
const char* kShiftHint =
    "; give it without a load address to program it at its own addresses, or add --shift-hex "
    "to place it there anyway";

}  // namespace

// Every step writes into ws, and the order matters: the part must be chosen before addresses can
// be checked against its flash; files are loaded and merged before ISP code is inserted; option
// controls come after ISP insertion, so the user's settings are applied last; the user area is set
// on the final buffer, and serial settings close the job.
int BuildWorkspace(Output& out, Workspace& ws, const JobOptions& o) {
  if (int rc = PickPart(out, ws, o); rc != kExitOk) return rc;
  // Files without @ADDR land at the --load-address value, else with --iap at the part record's IAP
  // address, else at 0.
  std::optional<uint32_t> defaultAddress = 0;
  if (!o.loadAddress.empty()) {
    defaultAddress = ParseHex(o.loadAddress);
    if (!defaultAddress) return Usage(out, "--load-address: expected a hexadecimal address");
  } else if (o.iap) {
    defaultAddress = RecordNumber(ws.part.Record(), key::kIapLoadAddress);
  }
  std::optional<uint32_t> userArea;
  // "user:4000" gives 0x4000; an address at or past the flash size, or unparsable text, is
  // refused.
  if (o.area != "whole") {
    if (o.area.rfind("user:", 0) != 0) return Usage(out, "--area: expected whole or user:ADDRESS");
    userArea = ParseHex(o.area.substr(5));
    if (!userArea || *userArea >= ws.part.FlashSize()) {
      return Usage(out, "--area: the address must lie inside the part's flash");
    }
  }
  LoadOptions load;
  load.format = o.format == "hex" ? FileFormat::kHex : o.format == "bin" ? FileFormat::kBinary : FileFormat::kAuto;
  // The loader always gets strictHex; only the format and the shift permission come from the
  // command line.
  load.strictHex = true;
  load.shiftHex = o.shiftHex;
  int stdinUses = 0;
  for (const std::string& arg : o.files) {
    std::string path = FilePart(arg);
    // FILE@ADDR overrides the default for that file only, e.g. "high.bin@8000" loads at 0x8000.
    uint32_t address = *defaultAddress;
    if (path != arg) {
      auto a = ParseHex(arg.substr(path.size() + 1));
      if (!a) return Usage(out, arg + ": expected FILE@ADDRESS with a hexadecimal address");
      address = *a;
    }
    // Standard input can be read only once, so a second "-" is refused before the loader touches
    // it.
    if (path == "-" && ++stdinUses > 1) return Usage(out, "- (standard input) can be given only once");
    const bool project = EndsWithNoCase(path, ".tpj") && load.format == FileFormat::kAuto;
    // A project carries its own layout, so it is loaded with address 0 whatever @ADDR or
    // --load-address says.
    ws.buffer.loadAddress = project ? 0 : address;
    auto loaded = LoadCodeFile(ws, path, load);
    if (!loaded) {
      programmer::Error e = loaded.error();
      // The hint is added only to the loader's refusal of a HEX file linked above 0 and given a
      // load address, matched by its text.
      if (e.kind == ErrorKind::kRejected && e.detail.find("its records start at") != std::string::npos) {
        e.detail += kShiftHint;
      }
      return FileError(out, e);
    }
    const LoadReport& report = loaded.value();
    // A HEX file linked above 0 in a user area lands at the area's start plus its addresses.
    if (userArea && *userArea != 0 && report.hex && report.hex->lowestAddress != 0 && !o.shiftHex) {
      // e.g. --area user:4000 with a HEX file starting at 0x4000 would put its first byte at
      // 0x8000, so it is refused unless --shift-hex accepts that. A user area at 0 moves nothing
      // and is let through.
      const uint64_t low = report.hex->lowestAddress;
      return FileError(out, programmer::Error{ErrorKind::kRejected, {}, {},
                                              path + ": its records start at " + Hex(static_cast<uint32_t>(low)) +
                                                  ", and --area " + o.area + " moves the whole buffer, so its data "
                                                  "would land at " + Hex(static_cast<uint32_t>(*userArea + low)) +
                                                  kShiftHint});
    }
    // One detail line per file, e.g. "app.hex: 2048 bytes from 130 HEX records at 0000"; projects
    // get no address because loadAddress was forced to 0.
    std::string line = (path == "-" ? std::string("standard input") : path) + ": " +
                       std::to_string(report.fileBytes) + " bytes";
    if (report.hex) line += " from " + std::to_string(report.hex->recordsUsed) + " HEX records";
    if (report.kind != LoadedKind::kProject) line += " at " + Hex(ws.buffer.loadAddress, 4);
    if (report.truncated) line += " (truncated at the part's limit)";
    out.Detail(line);
    if (!report.warning.empty()) out.Message(report.warning, FlowText(kTextWarning), platform::Icon::kWarning);
  }
  // A failed insertion is shown both as a stop box with the library's caption and as an error
  // line.
  if (!o.isp.empty()) {
    Status s = o.isp == "default" ? InsertIspCode(ws, IspSource::kDefault)
                                  : InsertIspCode(ws, IspSource::kUserFile, o.isp);
    if (!s) {
      out.Message(s.error().text, s.error().caption, platform::Icon::kStop);
      return FileError(out, s.error());
    }
  }
  if (int rc = ApplyOptionControls(out, ws, o); rc != kExitOk) return rc;
  // The buffer's first byte goes to the area's start, and its whole current size becomes the AP
  // length; the area start carries kUserDefineFlag ORed in to mark it as user-defined.
  if (userArea) {
    if (ws.buffer.ispCodeLength != 0) return Usage(out, "--area user: cannot be combined with ISP code");
    ws.buffer.areaState = AreaState::kUserArea;
    ws.buffer.startAddress = kUserDefineFlag | *userArea;
    ws.buffer.apLength = static_cast<uint32_t>(ws.buffer.data.size());
  }
  return ApplySerial(out, ws, o);
}

// Prints each option byte as two uppercase hex digits separated by single spaces, e.g. "FF 3C 00".
// buf holds a space, two digits and the terminator.
std::string OptionsHex(const Workspace& ws) {
  std::string s;
  for (int i = 0; i < ws.part.OptionCount(); ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%s%02X", i == 0 ? "" : " ", ws.part.Options()[static_cast<size_t>(i)]);
    s += buf;
  }
  return s;
}

// Only the first enabled box named LOCK counts; a part without one, or whose LOCK box is disabled,
// reports false.
bool LockOn(const Workspace& ws) {
  for (const OptionBox& box : ws.part.Boxes()) {
    if (box.enabled && box.name == "LOCK") return box.checked;
  }
  return false;
}

// The lock state always goes into the JSON result; the warning is printed only when it is on.
void WarnIfLocking(Output& out, const Workspace& ws) {
  out.Result().Bool("lock", LockOn(ws));
  if (LockOn(ws)) {
    out.Warning("LOCK is on: the chip will be read-protected; --option LOCK=off keeps it readable");
  }
}

// Scans the listed parts in order and names the first whose device type equals the chip ID, e.g.
// "NAME (ABCDEF)"; with no match, the six-digit ID and a note remain.
std::string DescribeChipId(const Resources& res, uint32_t chipId) {
  for (const PartListItem& item : FillPartList(res.records)) {
    auto rec = res.records.Record(item.partIndex);
    if (rec && RecordNumber(*rec, key::kDeviceType) == chipId) return item.name + " (" + Hex(chipId, 6) + ")";
  }
  return Hex(chipId, 6) + " (no part of that ID in `chipforge parts`)";
}

// Always records the outcome's name, adds the chip ID only when it is nonzero, prints a message
// fitting the outcome, and returns the exit code ExitCodeOf gives for it.
int ReportTargetResult(Output& out, Session& s, const Resources& res, const TargetJob& job, const TargetResult& r) {
  JsonObject& result = out.Result();
  result.Str("reason", ReasonName(r.outcome));
  if (r.chipId != 0) result.Num("chipId", r.chipId);
  switch (r.outcome) {
    case Outcome::kNoAdapter:
      // When detection has run, its record gives the detailed explanation; otherwise only a short
      // line is printed. Either way the return value below comes from ExitCodeOf, not from
      // ReportNoAdapter.
      if (s.Ctx().detected) return s.ReportNoAdapter(*s.Ctx().detected);
      out.Error("no ICE adapter with usable firmware found");
      break;
    case Outcome::kWrongChip:
      result.Str("found", DescribeChipId(res, r.chipId));
      out.Error("found " + DescribeChipId(res, r.chipId) + ", expected " + job.partName + " (" +
                Hex(job.deviceType, 6) + ")");
      break;
    case Outcome::kLocked:
      out.Error(job.partName + " is read-protected (LOCK): its flash cannot be read. `chipforge erase -p " +
                job.partName + "` clears it, and programming with --option LOCK=off keeps it readable");
      break;
    case Outcome::kVerifyFailed:
      // A diff means the flash was read and compared; with no diff the read-back itself got no
      // answer, and the message quotes the timeout.
      if (r.diff) {
        result.Num("firstDifference", r.diff->address).Num("expected", r.diff->expected)
            .Num("actual", r.diff->actual).Num("differences", r.diff->count);
        out.Error("first difference at " + Hex(r.diff->address, 4) + ": expected " + Hex(r.diff->expected, 2) +
                  ", read " + Hex(r.diff->actual, 2) + "; " + std::to_string(r.diff->count) +
                  (r.diff->count == 1 ? " byte differs" : " bytes differ"));
      } else {
        out.Error("the chip's flash could not be read back (no answer from the adapter within " +
                  std::to_string(ReadTimeoutMs()) + " ms)");
      }
      break;
    case Outcome::kConnectRefused:
      out.Error("the chip did not answer: check the target's power and its connection to the adapter");
      break;
    // Other outcomes, success among them, print nothing here.
    default:
      break;
  }
  return ExitCodeOf(r.outcome);
}

}  // namespace chipforge
