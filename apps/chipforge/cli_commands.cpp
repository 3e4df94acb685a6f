/*
 * Runs the chipforge commands that work on a part or on the adapter: listing parts, detecting the
 * adapter and chip, programming, reading, checking and updating adapter firmware, saving and
 * showing projects, and off-line download. Program, project save and offline first load the
 * carried part records and build a Workspace from the options through BuildWorkspace (part, code
 * files, ISP code, option controls, area, serial settings); detect and read pick only a part. Only
 * after that do they open a Session, which loads the driver library and builds the FlowContext the
 * flows run in. So a bad command line or file fails before any adapter is touched. Each command
 * reports through Output and returns a status from ExitCode.
 */
#include "cli_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <strings.h>

#include "platform/clock/clock.h"
#include "programmer/code_buffer.h"
#include "programmer/detect.h"
#include "programmer/driver.h"
#include "programmer/firmware_update.h"
#include "programmer/flow.h"
#include "programmer/flow_jobs.h"
#include "programmer/flow_texts.h"
#include "programmer/intel_hex.h"
#include "programmer/offline_download.h"
#include "programmer/part_model.h"
#include "programmer/project_file.h"
#include "programmer/texts.h"
#include "programmer/update_target.h"
#include "programmer/workspace.h"

namespace chipforge {

namespace fs = std::filesystem;
using namespace programmer;

namespace {

// Compares the tail of `s` to `suffix` ignoring case, so "IMG.HEX" matches ".hex". A string
// shorter than the suffix never matches.
bool EndsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// Takes 1 to 8 hex digits, with an optional 0x or 0X prefix. "0x1F" gives 31, and "123456789" is
// refused for having nine digits. A lone "0x" keeps its two characters and fails on 'x'. At most 8
// digits fit in uint32_t, so strtoul cannot overflow here.
std::optional<uint32_t> ParseHex(std::string text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  if (text.empty() || text.size() > 8) return std::nullopt;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
  }
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// Takes 1 to 9 decimal digits and no sign. Nine digits top out at 999999999, which fits in
// uint32_t.
std::optional<uint32_t> ParseDecimal(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
  }
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// Formats a firmware version as major in hex, a dot, then minor as two hex digits. Major 2 and
// minor 5 give "2.05".
std::string Version(uint8_t major, uint8_t minor) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X.%02X", major, minor);
  return buf;
}

// The driver library with the flows' surroundings: loaded once per command.
struct Session {
  explicit Session(Output& o) : out(o) {}
  Output& out;
  LoadedDriver driver;
  std::vector<uint8_t> firmware;
  platform::SystemClock systemClock;
  // HARBRIN_NO_WAIT=1: the flows' pauses are counted, not slept (tests on the simulator, whose
  // adapter needs no pauses).
  platform::FakeClock countingClock;
  // Stays empty until Open succeeds. Commands dereference it only after Open has returned kExitOk.
  std::optional<FlowContext> ctx;

  // Loads the driver library from the executable's directory and builds the flow context. Returns
  // kExitDriver if loading fails; for a library that is too old it also shows the flows' own "too
  // old" message box.
  int Open(const Globals& g) {
    // The library picks its adapter when it is loaded.
    if (!g.adapter.empty()) setenv("HARBRIN_ADAPTER", g.adapter.c_str(), 1);
    LoadedDriver::Result r = LoadedDriver::Load(ExecutableDir(), DefaultVersionReader());
    if (r.error != DriverLoadError::kNone) {
      if (r.error == DriverLoadError::kTooOld) {
        out.Message(FlowText(kTextDllTooOld), FlowText(kTextError), platform::Icon::kStop);
      }
      out.Error(r.error == DriverLoadError::kTooOld ? r.message + ": version below 2.70" : r.message);
      return kExitDriver;
    }
    driver = std::move(r.driver);
    firmware = ReadDriverFirmware(driver.Path());
    out.Detail("driver: " + driver.Path());
    const char* noWait = std::getenv("HARBRIN_NO_WAIT");
    // Only the exact value "1" selects the counting clock; any other value, or none, sleeps for
    // real.
    platform::Clock& clock = noWait != nullptr && std::string(noWait) == "1"
                                 ? static_cast<platform::Clock&>(countingClock)
                                 : systemClock;
    // Output serves both as the flows' Ui and as their progress observer.
    ctx.emplace(FlowContext{driver.Get(), out, clock, out});
    // The context points at this Session's own firmware buffer, so the Session must outlive any
    // flow run through ctx.
    ctx->firmwareImage = &firmware;
    return kExitOk;
  }
};

struct Resources {
  ModulePartRecords records;
  ModuleIspContainer isp;
};

// Loads only the part records; the ISP container is left as constructed. A load failure is printed
// and gives kExitFailed.
int LoadResources(Output& out, Resources& res) {
  std::string error;
  if (!res.records.Load(error)) {
    out.Error(error);
    return kExitFailed;
  }
  return kExitOk;
}

// A value the user typed that is refused (kInvalidValue) counts as a usage error (2). Every other
// file problem gives kExitFile (6).
int FileError(Output& out, const programmer::Error& e) {
  out.Error(e.Describe());
  return e.kind == ErrorKind::kInvalidValue ? kExitUsage : kExitFile;
}

int PickPart(Output& out, Workspace& ws, const JobOptions& o) {
  int index = -1;
  if (!o.part.empty()) {
    auto found = FindPart(*ws.records, o.part);
    if (!found) {
      out.Error(found.error().Describe() + " (see: chipforge parts)");
      return kExitUsage;
    }
    index = found.value();
  } else if (!o.files.empty() && EndsWithNoCase(o.files.front(), ".tpj")) {
    // A project names its own part.
    auto bytes = ReadWholeFile(o.files.front());
    if (!bytes) return FileError(out, bytes.error());
    auto parsed = ParseProject(bytes.value(), o.files.front());
    if (!parsed) return FileError(out, parsed.error());
    index = parsed.value().header.partIndex;
  } else {
    out.Error("no part given: use -p PART (see: chipforge parts)");
    return kExitUsage;
  }
  Status applied = ApplySelectedPart(ws, index);
  if (!applied) {
    out.Error(applied.error().Describe());
    return kExitUsage;
  }
  return kExitOk;
}

int Usage(Output& out, const std::string& text) {
  out.Error(text);
  return kExitUsage;
}

// The controls are applied in a fixed order: ISP size, IAP size, each --option, HWWIDL, HWPS. Each
// setter validates its own value, and the first refusal stops with a usage error.
// ControlsToOptions runs only after all of them succeed.
int ApplyOptionControls(Output& out, Workspace& ws, const JobOptions& o) {
  PartModel& part = ws.part;
  if (!o.ispSize.empty()) {
    if (Status s = part.SetIspSize(o.ispSize); !s) return Usage(out, "--isp-size: " + s.error().Describe());
  }
  if (!o.iapSize.empty()) {
    if (Status s = part.SetIapSize(o.iapSize); !s) return Usage(out, "--iap-size: " + s.error().Describe());
  }
  for (const std::string& opt : o.options) {
    // An entry with no '=' gets an empty value and is refused just below. For "LOCK=on", name is
    // "LOCK" and value is "on".
    size_t eq = opt.find('=');
    std::string name = opt.substr(0, eq);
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

// Serial settings are reset to the defaults for this part's flash size unless any file is a
// project, which brings its own. With no serial option given it stops after that reset.
int ApplySerial(Output& out, Workspace& ws, const JobOptions& o) {
  const uint32_t flash = ws.part.FlashSize();
  bool fromProject = false;
  for (const std::string& f : o.files) fromProject |= EndsWithNoCase(f, ".tpj");
  SerialSettings& s = ws.serial;
  // The serial dialog opens with these; a project brings its own.
  if (!fromProject) s = DefaultSerialSettings(flash);
  bool any = !o.maxCount.empty() || !o.serialString.empty() || !o.serialNumber.empty() ||
             !o.serialAddress.empty() || o.serialIncrement;
  if (!any) return kExitOk;
  if (!o.maxCount.empty()) {
    auto v = ParseDecimal(o.maxCount);
    if (!v) return Usage(out, "--max-count: expected a decimal number");
    if (Status st = SetMaxCountChecked(s, *v); !st) return Usage(out, "--max-count: " + st.error().Describe());
  }
  // Any serial option except --max-count switches serial numbering on; --max-count alone only
  // changes the count.
  bool serial = !o.serialString.empty() || !o.serialNumber.empty() || !o.serialAddress.empty() ||
                o.serialIncrement;
  if (serial) s.SetEnabled(true);
  if (!o.serialString.empty()) {
    if (Status st = SetSerialStringChecked(s, o.serialString); !st) {
      return Usage(out, "--serial-string: " + st.error().Describe());
    }
  }
  if (!o.serialNumber.empty()) {
    auto v = ParseHex(o.serialNumber);
    if (!v) return Usage(out, "--serial-number: expected up to 8 hexadecimal digits");
    s.startNumber = *v;
  }
  if (!o.serialAddress.empty()) {
    auto v = ParseHex(o.serialAddress);
    if (!v) return Usage(out, "--serial-address: expected a hexadecimal address");
    // The address is checked against the part's flash size, so the same hex value can be accepted
    // for one part and refused for a smaller one.
    if (Status st = SetSerialAddressChecked(s, *v, flash); !st) {
      return Usage(out, "--serial-address: " + st.error().Describe());
    }
  }
  if (o.serialIncrement) s.SetAutoIncrement(true);
  return kExitOk;
}

// The workspace as the options describe it: part, files, ISP code, option controls, area,
// serial settings.
int BuildWorkspace(Output& out, Workspace& ws, const JobOptions& o) {
  // The part must be known first: the IAP default address, flash-size checks and serial defaults
  // below all read ws.part.
  if (int rc = PickPart(out, ws, o); rc != kExitOk) return rc;
  // Files without @ADDRESS load at this address: --load-address if given, else the part record's
  // IAP load address with --iap, else 0.
  std::optional<uint32_t> defaultAddress = 0;
  if (!o.loadAddress.empty()) {
    defaultAddress = ParseHex(o.loadAddress);
    if (!defaultAddress) return Usage(out, "--load-address: expected a hexadecimal address");
  } else if (o.iap) {
    defaultAddress = RecordNumber(ws.part.Record(), key::kIapLoadAddress);
  }
  for (const std::string& arg : o.files) {
    std::string path = arg;
    uint32_t address = *defaultAddress;
    // "app.bin@2000" loads app.bin at 0x2000. The check at > 0 makes a name beginning with '@' a
    // plain path. A bad address after '@' is a usage error.
    size_t at = arg.rfind('@');
    if (at != std::string::npos && at > 0) {
      auto a = ParseHex(arg.substr(at + 1));
      if (!a) return Usage(out, arg + ": expected FILE@ADDRESS with a hexadecimal address");
      path = arg.substr(0, at);
      address = *a;
    }
    // A project file always loads at 0, and the address given for it is ignored.
    ws.buffer.loadAddress = EndsWithNoCase(path, ".tpj") ? 0 : address;
    auto loaded = LoadCodeFile(ws, path);
    if (!loaded) return FileError(out, loaded.error());
    const LoadReport& report = loaded.value();
    std::string line = path + ": " + std::to_string(report.fileBytes) + " bytes";
    if (report.hex) line += " from " + std::to_string(report.hex->recordsUsed) + " HEX records";
    if (report.kind != LoadedKind::kProject) line += " at " + Hex(ws.buffer.loadAddress, 4);
    if (report.truncated) line += " (truncated at the part's limit)";
    out.Detail(line);
    if (!report.warning.empty()) out.Message(report.warning, FlowText(kTextWarning), platform::Icon::kWarning);
  }
  // ISP code goes in after all code files are loaded. Its failure is shown as a message box first
  // and then mapped to an exit status like a file error.
  if (!o.isp.empty()) {
    Status s = o.isp == "default" ? InsertIspCode(ws, IspSource::kDefault)
                                  : InsertIspCode(ws, IspSource::kUserFile, o.isp);
    if (!s) {
      out.Message(s.error().text, s.error().caption, platform::Icon::kStop);
      return FileError(out, s.error());
    }
  }
  if (int rc = ApplyOptionControls(out, ws, o); rc != kExitOk) return rc;
  // "user:ADDRESS" marks the loaded code as a user area starting at ADDRESS, stored with
  // kUserDefineFlag set, and its length is the loaded data size. The address must lie below the
  // flash size, and a user area cannot be combined with ISP code.
  if (o.area != "whole") {
    if (o.area.rfind("user:", 0) != 0) return Usage(out, "--area: expected whole or user:ADDRESS");
    auto a = ParseHex(o.area.substr(5));
    if (!a || *a >= ws.part.FlashSize()) return Usage(out, "--area: the address must lie inside the part's flash");
    if (ws.buffer.ispCodeLength != 0) return Usage(out, "--area user: cannot be combined with ISP code");
    ws.buffer.areaState = AreaState::kUserArea;
    ws.buffer.startAddress = kUserDefineFlag | *a;
    ws.buffer.apLength = static_cast<uint32_t>(ws.buffer.data.size());
  }
  return ApplySerial(out, ws, o);
}

// Returns the option bytes as space-separated hex pairs, for example {0x7F, 0x00} gives "7F 00".
// The 4-byte buffer holds a space, two digits and the terminator.
std::string OptionsHex(const Workspace& ws) {
  std::string s;
  for (int i = 0; i < ws.part.OptionCount(); ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%s%02X", i == 0 ? "" : " ", ws.part.Options()[static_cast<size_t>(i)]);
    s += buf;
  }
  return s;
}

// Writes the bytes to PATH.tmp, then renames that over PATH, so PATH is either left as it was or
// holds the whole new content. On any failure the temporary file is removed and `error` names
// PATH.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string& error) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f || !f.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !f.flush()) {
      error = path + ": cannot write";
      std::error_code ec;
      fs::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    error = path + ": " + ec.message();
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

// Names the flow outcome for the result's "outcome" or "chip" field. A value not listed in the
// switch gives "failed".
const char* OutcomeName(Outcome o) {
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

int NoAdapter(Output& out) {
  out.Error("no ICE adapter with usable firmware found");
  return kExitNoAdapter;
}

}  // namespace

// Prints one row per part in FillPartList order and collects the same fields as a JSON array:
// name, index, device type, flash size, load limit, option byte count and option bit names.
int CmdParts(Output& out) {
  Resources res;
  if (int rc = LoadResources(out, res); rc != kExitOk) return rc;
  std::string json = "[";
  char line[256];
  std::snprintf(line, sizeof line, "%-10s %-11s %-8s %-9s %s", "Part", "Device type", "Flash", "Options", "Option bits");
  out.Line(line);
  bool first = true;
  for (const PartListItem& item : FillPartList(res.records)) {
    PartRecord record = *res.records.Record(item.partIndex);
    std::string bits;
    std::string bitsJson = "[";
    // Each option-bit key's text is split on '|' and the name is the field between the second and
    // third bars. For "A|B|NAME|rest", a=1, b=3, c=8, and name is "NAME". Texts with fewer than
    // three bars add no name.
    for (uint16_t k = key::kOptionBitFirst; k < key::kOptionBitFirst + kOptionBoxCount; ++k) {
      std::string text = RecordText(record, k);
      // field reference "|" NAME "|" description ...
      size_t a = text.find('|');
      size_t b = a == std::string::npos ? a : text.find('|', a + 1);
      size_t c = b == std::string::npos ? b : text.find('|', b + 1);
      if (c == std::string::npos) continue;
      std::string name = text.substr(b + 1, c - b - 1);
      bits += (bits.empty() ? "" : " ") + name;
      bitsJson += (bitsJson.size() > 1 ? "," : "") + JsonString(name);
    }
    bitsJson += "]";
    FlashAndLimit flash = ParseFlashAndLimit(RecordText(record, key::kFlashSize));
    uint32_t type = RecordNumber(record, key::kDeviceType);
    uint32_t count = RecordNumber(record, key::kOptionCount);
    std::snprintf(line, sizeof line, "%-10s 0x%06X    %-8s %-9u %s", item.name.c_str(), type,
                  Hex(flash.flashSize).c_str(), count, bits.c_str());
    out.Line(line);
    json += (first ? "" : ",") + JsonObject()
                                     .Str("name", item.name)
                                     .Num("index", item.partIndex)
                                     .Str("deviceType", Hex(type, 6))
                                     .Num("flashSize", flash.flashSize)
                                     .Num("loadLimit", flash.loadLimit)
                                     .Num("optionBytes", count)
                                     .Raw("optionBits", bitsJson)
                                     .Text();
    first = false;
  }
  out.Result(JsonObject().Str("command", "parts").Raw("parts", json + "]"));
  return kExitOk;
}

// Opens the driver and detects the adapter. A missing adapter exits 3. A firmware mismatch
// (d.result == 0) also exits 3, though the version lines are still printed. A chip is identified
// only when a part was given and the firmware matches.
int CmdDetect(const Globals& g, Output& out, const std::string& partName) {
  Session s(out);
  if (int rc = s.Open(g); rc != kExitOk) return rc;
  Detection d = DetectAdapter(*s.ctx, false);
  JsonObject result;
  result.Str("command", "detect").Bool("present", d.present);
  if (!d.present) {
    out.Result(result.Num("exit", kExitNoAdapter));
    return NoAdapter(out);
  }
  auto image = ImageFirmwareVersion(s.firmware);
  auto adapter = ReadAdapterFirmwareVersion(s.ctx->driver);
  std::string adapterText = adapter ? Version(adapter->major, adapter->minor) : "unknown";
  std::string imageText = image ? Version(image->major, image->minor) : "none";
  out.Line("ICE adapter: present");
  out.Line("firmware:    v" + adapterText + " (carried image v" + imageText + ", " +
           (d.result != 0 ? "matches" : "differs") + ")");
  if (adapter) out.Line("info byte:   " + Hex(adapter->info, 2));
  out.Line(std::string("off-line:    ") + (s.ctx->offlineEnabled ? "supported" : "not supported"));
  result.Str("firmware", adapterText).Str("image", imageText).Bool("firmwareMatches", d.result != 0)
      .Bool("offline", s.ctx->offlineEnabled);
  if (adapter) result.Num("info", adapter->info);
  int rc = d.result != 0 ? kExitOk : kExitNoAdapter;
  if (!partName.empty() && d.result != 0) {
    Resources res;
    if (int r = LoadResources(out, res); r != kExitOk) return r;
    Workspace ws(res.records, res.isp, out);
    JobOptions o;
    o.part = partName;
    if (int r = PickPart(out, ws, o); r != kExitOk) return r;
    TargetResult t = IdentifyTarget(*s.ctx, MakeTargetJob(ws));
    // A locked chip of the right part still counts as found. It keeps exit 0, and only other chip
    // outcomes change rc.
    std::string verdict = t.outcome == Outcome::kOk       ? "is " + ws.part.DisplayName()
                          : t.outcome == Outcome::kLocked ? "is a locked " + ws.part.DisplayName()
                                                          : "is not " + ws.part.DisplayName();
    // The chip-ID line appears only when a chip ID was read (ok, locked or wrong chip); the JSON
    // result carries the chip ID and outcome in every case.
    if (t.outcome == Outcome::kOk || t.outcome == Outcome::kLocked || t.outcome == Outcome::kWrongChip) {
      out.Line("chip ID:     " + Hex(t.chipId, 6) + " (" + verdict + ")");
    }
    result.Str("chipId", Hex(t.chipId, 6)).Str("chip", OutcomeName(t.outcome));
    if (t.outcome != Outcome::kOk && t.outcome != Outcome::kLocked) rc = ExitCodeOf(t.outcome);
  }
  out.Result(result.Num("exit", rc));
  return rc;
}

// The workspace is built before the driver loads, so option and file errors never reach the
// adapter. The exit status comes from the flow's outcome. The checksum reported is a 16-bit byte
// sum over the job's code.
int CmdProgram(const Globals& g, Output& out, const JobOptions& o) {
  Resources res;
  if (int rc = LoadResources(out, res); rc != kExitOk) return rc;
  Workspace ws(res.records, res.isp, out);
  if (int rc = BuildWorkspace(out, ws, o); rc != kExitOk) return rc;
  Session s(out);
  if (int rc = s.Open(g); rc != kExitOk) return rc;
  TargetJob job = MakeTargetJob(ws);
  out.Detail("part " + job.partName + " (" + Hex(job.deviceType, 6) + "), " +
             std::to_string(job.code.size()) + " bytes, option bytes " + OptionsHex(ws));
  TargetResult r = UpdateTarget(*s.ctx, job);
  int rc = ExitCodeOf(r.outcome);
  if (r.outcome == Outcome::kNoAdapter) NoAdapter(out);
  if (r.erasedWhole) out.Detail("the chip was locked and has been erased whole");
  out.Result(JsonObject()
                 .Str("command", "program")
                 .Str("part", job.partName)
                 .Str("outcome", OutcomeName(r.outcome))
                 .Bool("ok", r.outcome == Outcome::kOk)
                 .Num("bytes", static_cast<long long>(job.code.size()))
                 .Str("checksum", Hex(ByteSum16(job.code), 4))
                 .Str("chipId", Hex(r.chipId, 6))
                 .Bool("erasedWhole", r.erasedWhole)
                 .Num("exit", rc));
  return rc;
}

// Reads the chosen part's flash through the flow. On success it writes Intel HEX from address 0
// when the file name ends in .hex (any case), else raw bytes. A failed write turns a successful
// read into kExitFile.
int CmdRead(const Globals& g, Output& out, const std::string& part, const std::string& file) {
  Resources res;
  if (int rc = LoadResources(out, res); rc != kExitOk) return rc;
  Workspace ws(res.records, res.isp, out);
  JobOptions o;
  o.part = part;
  if (int rc = PickPart(out, ws, o); rc != kExitOk) return rc;
  Session s(out);
  if (int rc = s.Open(g); rc != kExitOk) return rc;
  std::vector<uint8_t> image;
  TargetResult r = ReadTarget(*s.ctx, MakeTargetJob(ws), image);
  int rc = ExitCodeOf(r.outcome);
  if (r.outcome == Outcome::kNoAdapter) NoAdapter(out);
  if (r.outcome == Outcome::kOk) {
    std::string bytes = EndsWithNoCase(file, ".hex")
                            ? FormatIntelHex(image, 0)
                            : std::string(image.begin(), image.end());
    std::string error;
    if (!WriteFileAtomically(file, bytes, error)) {
      out.Error(error);
      rc = kExitFile;
    } else {
      out.Line(file + ": " + std::to_string(image.size()) + " bytes read, checksum " +
               Hex(ByteSum16(image), 4));
    }
  }
  out.Result(JsonObject()
                 .Str("command", "read")
                 .Str("outcome", OutcomeName(r.outcome))
                 .Str("file", file)
                 .Num("bytes", static_cast<long long>(image.size()))
                 .Num("exit", rc));
  return rc;
}

// Opens the adapter directly through the driver by vendor and product ID. The open call returns 1
// on success. The device is closed before the report, and a firmware mismatch exits 3 like a
// missing adapter.
int CmdFirmwareCheck(const Globals& g, Output& out) {
  Session s(out);
  if (int rc = s.Open(g); rc != kExitOk) return rc;
  Driver& drv = s.ctx->driver;
  if (drv.iceCreateDevice(kIceVendorId, kIceProductId) != 1) {
    out.Result(JsonObject().Str("command", "firmware check").Bool("present", false).Num("exit", kExitNoAdapter));
    return NoAdapter(out);
  }
  auto adapter = ReadAdapterFirmwareVersion(drv);
  auto image = ImageFirmwareVersion(s.firmware);
  bool matches = drv.iceCheckFwVer(1) != 0;
  drv.iceCloseDevice();
  std::string adapterText = adapter ? Version(adapter->major, adapter->minor) : "unknown";
  std::string imageText = image ? Version(image->major, image->minor) : "none";
  out.Line("adapter firmware v" + adapterText + ", carried image v" + imageText + ": " +
           (matches ? "matches" : "differs (run: chipforge firmware update)"));
  int rc = matches ? kExitOk : kExitNoAdapter;
  out.Result(JsonObject()
                 .Str("command", "firmware check")
                 .Bool("present", true)
                 .Str("firmware", adapterText)
                 .Str("image", imageText)
                 .Bool("matches", matches)
                 .Num("exit", rc));
  return rc;
}

// An adapter found under its loader product ID is sent the image at once with the third argument
// true, and reports "before" as "loader". A normal adapter is updated only if its firmware
// differs, or with --force. A matching adapter is reported as "current" and left untouched.
int CmdFirmwareUpdate(const Globals& g, Output& out, bool force) {
  Session s(out);
  if (int rc = s.Open(g); rc != kExitOk) return rc;
  Driver& drv = s.ctx->driver;
  // Updating needs the image read from the driver library when the Session opened. Without it
  // nothing is attempted and the run exits 7.
  if (s.firmware.empty()) {
    out.Error(s.driver.Path() + " carries no firmware image");
    return kExitDriver;
  }
  if (drv.iceCreateDevice(kIceVendorId, kIceProductId) != 1) {
    // An adapter left in its loader by an interrupted update takes the image from there.
    if (drv.iceCreateDevice(kIceVendorId, kIceLoaderProductId) == 1) {
      out.Line("the adapter waits in its firmware loader; sending the carried image");
      FirmwareResult r = UpdateFirmware(*s.ctx, s.firmware, true);
      int rc = r.outcome == FirmwareOutcome::kUpgraded ? kExitOk : kExitFailed;
      out.Result(JsonObject().Str("command", "firmware update").Bool("ok", rc == kExitOk).Str("before", "loader")
                     .Num("reports", r.dataReports).Num("exit", rc));
      return rc;
    }
    out.Result(JsonObject().Str("command", "firmware update").Bool("present", false).Num("exit", kExitNoAdapter));
    return NoAdapter(out);
  }
  auto before = ReadAdapterFirmwareVersion(drv);
  if (!force && drv.iceCheckFwVer(1) != 0) {
    drv.iceCloseDevice();
    out.Line("adapter firmware already matches the carried image (--force updates anyway)");
    out.Result(JsonObject().Str("command", "firmware update").Str("outcome", "current").Num("exit", kExitOk));
    return kExitOk;
  }
  FirmwareResult r = UpdateFirmware(*s.ctx, s.firmware);
  std::string after = "unknown";
  // After a successful update the adapter is opened again to read its new version. If that fails,
  // "after" stays "unknown" while the run still exits 0.
  if (r.outcome == FirmwareOutcome::kUpgraded && drv.iceCreateDevice(kIceVendorId, kIceProductId) == 1) {
    if (auto v = ReadAdapterFirmwareVersion(drv)) after = Version(v->major, v->minor);
    drv.iceCloseDevice();
  }
  int rc = r.outcome == FirmwareOutcome::kUpgraded ? kExitOk : kExitFailed;
  if (rc == kExitOk) {
    out.Line("adapter firmware v" + (before ? Version(before->major, before->minor) : std::string("?")) +
             " -> v" + after + " (" + std::to_string(r.dataReports) + " reports)");
  }
  out.Result(JsonObject()
                 .Str("command", "firmware update")
                 .Bool("ok", rc == kExitOk)
                 .Str("before", before ? Version(before->major, before->minor) : "unknown")
                 .Str("after", after)
                 .Num("reports", r.dataReports)
                 .Num("exit", rc));
  return rc;
}

// Builds the workspace exactly as program does, then saves it as a project. No driver or adapter
// is needed, so the globals go unused.
int CmdProjectSave(const Globals&, Output& out, const JobOptions& o, const std::string& file) {
  Resources res;
  if (int rc = LoadResources(out, res); rc != kExitOk) return rc;
  Workspace ws(res.records, res.isp, out);
  if (int rc = BuildWorkspace(out, ws, o); rc != kExitOk) return rc;
  Status saved = SaveProject(ws, file);
  if (!saved) return FileError(out, saved.error());
  out.Line(file + ": project of " + ws.part.DisplayName() + ", " + std::to_string(ws.buffer.data.size()) +
           " bytes of code");
  out.Result(JsonObject()
                 .Str("command", "project save")
                 .Str("file", file)
                 .Str("part", ws.part.DisplayName())
                 .Num("bytes", static_cast<long long>(ws.buffer.data.size()))
                 .Num("exit", kExitOk));
  return kExitOk;
}

// Parses and prints a project's header without touching the adapter. If the part records fail to
// load, that error is printed but the header is still shown, with an empty part name.
int CmdProjectShow(Output& out, const std::string& file) {
  auto bytes = ReadWholeFile(file);
  if (!bytes) return FileError(out, bytes.error());
  auto parsed = ParseProject(bytes.value(), file);
  if (!parsed) return FileError(out, parsed.error());
  const ProjectHeader& h = parsed.value().header;
  Resources res;
  std::string partName;
  if (LoadResources(out, res) == kExitOk) {
    if (auto rec = res.records.Record(h.partIndex)) partName = DisplayName(*rec);
  }
  std::string options;
  for (uint8_t b : h.options) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%s%02X", options.empty() ? "" : " ", b);
    options += buf;
  }
  char stamp[32];
  // The first time byte counts years from 2000, so a stored 24 prints as 2024.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + h.saveTime[0], h.saveTime[1],
                h.saveTime[2], h.saveTime[3], h.saveTime[4], h.saveTime[5]);
  const char* isp = h.ispSource == IspSource::kDefault ? "default" : h.ispSource == IspSource::kUserFile ? "user file" : "none";
  // "random" combines its two bytes high byte first: 0x12 then 0x34 print as 1234.
  std::vector<std::pair<std::string, std::string>> rows = {
      {"type", std::to_string(h.type)},
      {"version", std::to_string(h.version) + " (" + Hex(h.version, 4) + ")"},
      {"header length", std::to_string(h.headerLength)},
      {"code file", h.codeFileName},
      {"code length", std::to_string(h.codeLength)},
      {"code checksum", Hex(h.codeChecksum, 4)},
      {"part id", std::to_string(h.partId)},
      {"part index", std::to_string(h.partIndex) + (partName.empty() ? "" : " (" + partName + ")")},
      {"area state", std::to_string(h.areaState)},
      {"start address", Hex(h.startAddress, 8) + ((h.startAddress & kUserDefineFlag) != 0 ? " (User Define)" : "")},
      {"option bytes", options},
      {"ISP code", std::string(isp) + (h.ispName.empty() ? "" : " \"" + h.ispName + "\"")},
      {"AP length", std::to_string(h.apLength)},
      {"ISP-code length", std::to_string(h.ispCodeLength)},
      {"serial flags", Hex(h.serial.flags, 2) + (h.serial.Enabled() ? " (enabled" : " (disabled") +
                           (h.serial.AutoIncrement() ? ", auto increment)" : ")")},
      {"serial address", Hex(h.serial.address, 4)},
      {"serial number", Hex(h.serial.startNumber, 8)},
      {"serial string", "\"" + h.serial.StringText() + "\""},
      {"serial word", Hex(h.serial.word, 8)},
      {"max count", std::to_string(h.serial.maxCount)},
      {"saved", stamp},
      {"random", Hex(static_cast<uint32_t>(h.random[0] << 8 | h.random[1]), 4)},
      {"header checksum", Hex(h.headerChecksum, 4)},
  };
  // Index 9 puts the legacy row after "area state" and before "start address", only for type-3
  // headers. The JSON below carries legacyAreaMode for every type.
  if (h.type == 3) rows.insert(rows.begin() + 9, {"legacy area mode", std::to_string(h.legacyAreaMode)});
  for (const auto& [k, v] : rows) {
    char line[512];
    std::snprintf(line, sizeof line, "%-16s %s", (k + ":").c_str(), v.c_str());
    out.Line(line);
  }
  JsonObject j;
  j.Str("command", "project show").Str("file", file);
  j.Num("type", h.type).Num("version", h.version).Num("headerLength", h.headerLength);
  j.Str("codeFileName", h.codeFileName).Num("codeLength", h.codeLength).Num("codeChecksum", h.codeChecksum);
  j.Num("partId", h.partId).Num("partIndex", h.partIndex).Str("part", partName);
  j.Num("areaState", h.areaState).Num("legacyAreaMode", h.legacyAreaMode).Num("startAddress", h.startAddress);
  j.Str("options", options).Num("ispSource", static_cast<int>(h.ispSource)).Str("ispName", h.ispName);
  j.Num("apLength", h.apLength).Num("ispCodeLength", h.ispCodeLength);
  j.Num("serialFlags", h.serial.flags).Num("serialAddress", h.serial.address);
  j.Num("serialNumber", h.serial.startNumber).Str("serialString", h.serial.StringText());
  j.Num("serialWord", h.serial.word).Num("maxCount", h.serial.maxCount);
  j.Str("saved", stamp).Num("random", h.random[0] << 8 | h.random[1]).Num("headerChecksum", h.headerChecksum);
  out.Result(j.Num("exit", kExitOk));
  return kExitOk;
}

// Builds the workspace and opens the driver, then turns the workspace into an off-line download
// job. Any notice from that step is shown as an info message before the download starts. The exit
// status follows the download's outcome.
int CmdOffline(const Globals& g, Output& out, const JobOptions& o) {
  Resources res;
  if (int rc = LoadResources(out, res); rc != kExitOk) return rc;
  Workspace ws(res.records, res.isp, out);
  if (int rc = BuildWorkspace(out, ws, o); rc != kExitOk) return rc;
  Session s(out);
  if (int rc = s.Open(g); rc != kExitOk) return rc;
  std::optional<std::string> notice;
  OfflineDownload job = MakeOfflineDownload(ws, &notice);
  if (notice) out.Message(*notice, std::string(Text(text::kAppName)), platform::Icon::kInfo);
  OfflineResult r = DownloadOfflineJob(*s.ctx, job);
  int rc = ExitCodeOf(r.outcome);
  if (r.outcome == Outcome::kNoAdapter) NoAdapter(out);
  out.Result(JsonObject()
                 .Str("command", "offline")
                 .Str("part", ws.part.DisplayName())
                 .Str("outcome", OutcomeName(r.outcome))
                 .Bool("ok", r.outcome == Outcome::kOk)
                 .Num("descriptorBytes", static_cast<long long>(job.descriptor.size()))
                 .Num("imageBytes", static_cast<long long>(job.image.size()))
                 .Num("startAddress", job.startAddress)
                 .Num("exit", rc));
  return rc;
}

}  // namespace chipforge
