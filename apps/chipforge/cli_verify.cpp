// chipforge verify: compare the chip with files, writing nothing.
#include "cli_common.h"
#include "programmer/flow_jobs.h"
#include "programmer/target_ops.h"

namespace chipforge {

using namespace programmer;

namespace {

// Implements verify. It builds the same workspace and TargetJob that program would from the code
// files and placement options, opens a session, and compares the chip with VerifyTarget without
// writing anything.
struct Options {
  JobOptions job;
};

int Run(const Globals& g, Output& out, const Options& o) {
  // With no files there is nothing to compare. This is reported as a usage error before any
  // resources load, even though the parser also requires FILE.
  if (o.job.files.empty()) return Usage(out, "verify needs the files to compare with");
  Resources res;
  if (int rc = res.Load(out); rc != kExitOk) return rc;
  Workspace ws(res.records, res.isp, out);
  if (int rc = BuildWorkspace(out, ws, o.job); rc != kExitOk) return rc;
  TargetJob job = MakeTargetJob(ws);
  out.Result().Str("part", job.partName).Num("bytes", job.apLength + job.ispLength);
  Session s(out);
  if (int rc = s.Open(g); rc != kExitOk) return rc;
  TargetResult r = VerifyTarget(s.Ctx(), job);
  // Only a full match prints the confirmation. Every outcome, match or not, gets its exit code
  // from ReportTargetResult.
  if (r.outcome == Outcome::kOk) {
    out.Line(job.partName + ": the chip holds the files' " + std::to_string(job.apLength + job.ispLength) +
             " bytes");
  }
  return ReportTargetResult(out, s, res, job, r);
}

}  // namespace

void AddVerifyCommand(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand(
      "verify", "Compare the chip's flash with code files (placed as program would place them); "
                "writes nothing.");
  cmd->add_option("FILE", o->job.files,
                  "Code files as for program; FILE@ADDR places one at a hexadecimal address.\n"
                  "e.g. app.ihx")
      ->required();
  AddPartOption(cmd, o->job.part, false);
  cmd->add_option("--load-address", o->job.loadAddress, "As for program.\ne.g. --load-address 2000");
  cmd->add_option("--area", o->job.area, "As for program: whole or user:ADDR.\ne.g. --area user:4000")
      ->default_str("whole");
  AddFileFormatOptions(cmd, o->job);
  commands.push_back({cmd, "verify", [o](const Globals& g, Output& out) { return Run(g, out, *o); }});
}

}  // namespace chipforge
