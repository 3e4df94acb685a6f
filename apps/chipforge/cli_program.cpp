// chipforge program: "Update Target".
#include "cli_common.h"
#include "programmer/code_buffer.h"
#include "programmer/flow_jobs.h"

namespace chipforge {

using namespace programmer;

namespace {

// Registers the program subcommand and runs it. Parsed options fill a shared Options. Run then
// loads the resources, builds the workspace from the job options, turns it into a TargetJob and
// records the part, code size and checksum. DescribePlan states the erase range, the writes and
// the option bytes before anything touches the chip, and a dry run stops right after it. Otherwise
// a Session is opened with the firmware options and UpdateTarget does the work. Block counts,
// verify scope and whole-chip erase go into the result before ReportTargetResult picks the exit
// code.
struct Options {
  JobOptions job;
  FirmwareOptions firmware;
  bool dryRun = false;
  std::string verify = "written";
};

// What the run will erase and write, said before it starts (and all that --dry-run does).
void DescribePlan(Output& out, const TargetJob& job, bool dryRun) {
  // Every verb gets "would " in front of it on a dry run, so the same lines describe both the plan
  // and the real run.
  const std::string lead = dryRun ? "would " : "";
  // Only the low 24 bits of the start address name the erase start, and a whole-chip job starts at
  // 0.
  const uint32_t start = job.userArea ? (job.startAddress & 0xFFFFFF) : 0;
  // The end is start + apLength - 1. For example, start 0x4000 with apLength 0x1000 shows 0x4000
  // ... 0x4FFF. An apLength of 0 shows start ... start instead of wrapping below it.
  std::string erase = job.userArea ? lead + "erase " + Hex(start, 4) + " ... " +
                                         Hex(start + (job.apLength == 0 ? 0 : job.apLength - 1), 4) +
                                         " (the user area; a locked chip is erased whole)"
                                   : lead + "erase the whole chip (" + std::to_string(job.flashSize) +
                                         " bytes of flash)";
  std::string writes;
  if (job.code.empty()) {
    writes = "no code: the chip is left erased, only the option bytes are written";
  } else {
    writes = lead + "write " + std::to_string(job.apLength) + " bytes at " + Hex(start, 4);
    if (job.ispLength != 0) {
      // The ISP code sits at the top of the flash. For example, flashSize 0x8000 and ispMemorySize
      // 0x800 place it at 0x7800.
      writes += " and " + std::to_string(job.ispLength) + " bytes of ISP code at " +
                Hex(job.flashSize - job.ispMemorySize, 4);
    }
    writes += ", then read back and compare";
  }
  std::string options;
  // Each option byte is written as the Hex text minus its first two characters, and the bytes are
  // separated by single spaces.
  for (uint8_t b : job.options) options += (options.empty() ? "" : " ") + Hex(b, 2).substr(2);
  // The plan lines are printed only on a dry run or with --verbose, but the result fields below
  // are set every time.
  if (dryRun || out.Verbose()) {
    out.Line(job.partName + ": " + erase);
    out.Line(job.partName + ": " + writes);
    out.Line(job.partName + ": " + lead + "write option bytes " + options);
  }
  out.Result().Num("eraseStart", start).Bool("eraseWhole", !job.userArea)
      .Num("writeBytes", job.apLength + job.ispLength).Str("options", options);
}

int Run(const Globals& g, Output& out, const Options& o) {
  Resources res;
  // Each early return passes its nonzero code straight back. No session exists yet, so nothing has
  // reached the adapter.
  if (int rc = res.Load(out); rc != kExitOk) return rc;
  Workspace ws(res.records, res.isp, out);
  if (int rc = BuildWorkspace(out, ws, o.job); rc != kExitOk) return rc;
  TargetJob job = MakeTargetJob(ws);
  // The CLI check admits only "written" and "data". Only "data" changes job.verify, so "written"
  // keeps the scope MakeTargetJob chose.
  if (o.verify == "data") job.verify = VerifyScope::kData;
  out.Result().Str("part", job.partName).Num("bytes", static_cast<long long>(job.code.size()))
      .Num("checksum", ByteSum16(job.code));
  WarnIfLocking(out, ws);
  DescribePlan(out, job, o.dryRun);
  // A dry run ends here, before any adapter session is opened.
  if (o.dryRun) return kExitOk;
  if (job.code.empty()) {
    out.Warning("no code file given: the whole chip is erased, then only the option bytes are written");
  }
  Session s(out);
  if (int rc = s.Open(g, o.firmware); rc != kExitOk) return rc;
  out.Detail("part " + job.partName + " (" + Hex(job.deviceType, 6) + "), " + std::to_string(job.code.size()) +
             " bytes, option bytes " + OptionsHex(ws));
  TargetResult r = UpdateTarget(s.Ctx(), job);
  out.Result().Num("blocksWritten", r.blocksWritten).Num("blocksSkipped", r.blocksSkipped)
      .Str("verify", o.verify);
  // The note applies only when there was code to read back. With no code, only option bytes were
  // written.
  if (job.verify == VerifyScope::kData && !job.code.empty()) {
    out.Line("verify=data: only the blocks that hold data were read back; the rest of the written "
             "range (what proves the erase) was not checked");
  }
  if (r.erasedWhole) out.Detail("the chip was locked and has been erased whole");
  out.Result().Bool("erasedWhole", r.erasedWhole);
  // ReportTargetResult turns the outcome into the exit code, whether or not blocks were written.
  return ReportTargetResult(out, s, res, job, r);
}

}  // namespace

void AddProgramCommand(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand(
      "program", "\"Update Target\": erase, write the option bytes, write the code, read back and "
                 "compare. Without a file the chip is erased and only the option bytes are written.");
  AddJobOptions(cmd, o->job);
  AddFirmwareOptions(cmd, o->firmware);
  cmd->add_option("--verify", o->verify,
                  "What the read-back covers: written (default) reads back the whole written range,\n"
                  "which also proves the erase; data reads back only the blocks that hold data.\n"
                  "e.g. --verify=data")
      ->check(CLI::IsMember({"written", "data"}));
  cmd->add_flag("--dry-run", o->dryRun,
                "Say what would be erased and written (and whether LOCK is on), touch nothing.\n"
                "e.g. --dry-run");
  commands.push_back({cmd, "program", [o](const Globals& g, Output& out) { return Run(g, out, *o); }});
}

}  // namespace chipforge
