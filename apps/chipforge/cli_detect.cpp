// chipforge detect: the adapter, its firmware against the carried image, and the chip.
#include <algorithm>

#include "cli_common.h"
#include "programmer/flow_jobs.h"
#include "programmer/part_model.h"

namespace chipforge {

using namespace programmer;

namespace {

// Holds -p and the firmware flags; it lives in a shared_ptr captured by the run closure, so the
// values CLI11 fills in during parsing are the ones Run reads later.
struct Options {
  std::string part;
  FirmwareOptions firmware;
};

// Without -p: connect as each device type the part list has until the chip's ID names one.
// The adapter answers Connect for whatever chip is there, so the first type usually does.
std::optional<std::string> Identify(Output& out, Session& s, const Resources& res, uint32_t& chipId) {
  // Device types already connected as; a part that shares its type with an earlier one is skipped,
  // so each type costs one connect (if parts A, B and C are listed and C has A's type, C is never
  // tried).
  std::vector<uint32_t> tried;
  for (const PartListItem& item : FillPartList(res.records)) {
    auto rec = res.records.Record(item.partIndex);
    // A list item whose record cannot be read is skipped rather than ending the search.
    if (!rec) continue;
    const uint32_t type = RecordNumber(*rec, key::kDeviceType);
    if (std::find(tried.begin(), tried.end(), type) != tried.end()) continue;
    tried.push_back(type);
    TargetJob job;
    job.partName = item.name;
    job.deviceType = RecordNumber(*rec, key::kDeviceType);
    job.lockedId = RecordNumber(*rec, key::kLockedId);
    // Quietly: a refusal here only means "not this type".
    platform::ScriptedUi quiet;
    // A fresh context over the session's driver, clock and progress, with a scripted UI in place
    // of the session's; the detection state and firmware image are assigned from the session
    // context.
    FlowContext ctx{s.Drv(), quiet, s.Ctx().clock, s.Ctx().progress};
    ctx.detect = s.Ctx().detect;
    ctx.detected = s.Ctx().detected;
    ctx.firmwareImage = s.Ctx().firmwareImage;
    TargetResult r = IdentifyTarget(ctx, job);
    // A missing adapter ends the search at once instead of trying the remaining types.
    if (r.outcome == Outcome::kNoAdapter) return std::nullopt;
    // 0 and 0xFFFFFF are treated as no ID read; any other value is kept as the chip's ID and
    // described by the part that has it.
    if (r.chipId != 0 && r.chipId != 0xFFFFFF) {
      chipId = r.chipId;
      return DescribeChipId(res, r.chipId);
    }
  }
  (void)out;
  return std::nullopt;
}

// Loads the records, opens the session, detects the adapter and reports its firmware and info
// byte. It then either identifies the chip by trying each device type (no -p) or checks it against
// the named part. Returns kExitOk once the adapter is reported, even when the chip stays
// unidentified.
int Run(const Globals& g, Output& out, const Options& o) {
  Resources res;
  if (int rc = res.Load(out); rc != kExitOk) return rc;
  Session s(out);
  if (int rc = s.Open(g, o.firmware); rc != kExitOk) return rc;
  JsonObject& result = out.Result();
  Detection d = DetectAdapter(s.Ctx(), false);
  result.Bool("present", d.present);
  // A detection result of 0 means no usable adapter was found; ReportNoAdapter says why and gives
  // the exit status.
  if (d.result == 0) return s.ReportNoAdapter(d);
  // When an update ran during detection, the carried image's version stands for the adapter's;
  // otherwise the version the adapter reported is used.
  std::optional<FirmwareVersion> now = d.updateRan ? d.imageVersion : d.adapterVersion;
  std::string adapterText = now ? VersionText(*now) : std::string("unknown");
  std::string imageText = d.imageVersion ? VersionText(*d.imageVersion) : std::string("none");
  out.Line("ICE adapter: present");
  // Only a nonzero d.result reaches this point, which firmware check reads as a match, so
  // "matches" and firmwareMatches are fixed.
  out.Line("firmware:    " + adapterText + " (carried image " + imageText + ", matches)");
  // info[1] is the byte shown, and only when infoValid is set.
  if (d.infoValid) out.Line("info byte:   " + Hex(d.info[1], 2));
  out.Line(std::string("off-line:    ") + (s.Ctx().offlineEnabled ? "supported" : "not supported"));
  result.Str("firmware", adapterText).Str("image", imageText).Bool("firmwareMatches", true)
      .Bool("offline", s.Ctx().offlineEnabled).Num("versionQuestions", d.versionQuestions);
  if (d.infoValid) result.Num("info", d.info[1]);

  if (o.part.empty()) {
    uint32_t chipId = 0;
    std::optional<std::string> found = Identify(out, s, res, chipId);
    out.Line("chip:        " + (found ? *found : std::string("not identified (give -p PART to check one part)")));
    if (found) result.Num("chipId", chipId).Str("chip", *found);
    return kExitOk;
  }
  // The part goes through the same PickPart as the job commands, via a JobOptions holding only -p,
  // so an unknown name is reported the same way.
  Workspace ws(res.records, res.isp, out);
  JobOptions jo;
  jo.part = o.part;
  if (int r = PickPart(out, ws, jo); r != kExitOk) return r;
  TargetJob job = MakeTargetJob(ws);
  TargetResult t = IdentifyTarget(s.Ctx(), job);
  // Both a match and a locked chip of this part succeed here; every other outcome, a wrong chip
  // included, goes to ReportTargetResult for its message and exit status.
  if (t.outcome == Outcome::kOk || t.outcome == Outcome::kLocked) {
    std::string verdict = t.outcome == Outcome::kOk ? "is " + job.partName : "is a locked " + job.partName;
    out.Line("chip ID:     " + Hex(t.chipId, 6) + " (" + verdict + ")");
    result.Num("chipId", t.chipId).Str("reason", ReasonName(t.outcome));
    return kExitOk;
  }
  return ReportTargetResult(out, s, res, job, t);
}

}  // namespace

// The Options sit in a shared_ptr captured by the run closure, so the fields bound to -p and the
// firmware flags stay alive after this function returns.
void AddDetectCommand(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand(
      "detect", "Look for the ICE adapter: firmware version against the carried image, info byte, "
                "off-line support, and the chip (with -p: check that it is that part).");
  cmd->add_option("-p,--part", o->part, "Check that the chip is this part and read its ID.\ne.g. -p T5D007");
  AddFirmwareOptions(cmd, o->firmware);
  commands.push_back({cmd, "detect", [o](const Globals& g, Output& out) { return Run(g, out, *o); }});
}

}  // namespace chipforge
