// chipforge erase: the whole chip, a read-protected one too.
#include "cli_common.h"
#include "programmer/flow_jobs.h"
#include "programmer/target_ops.h"

namespace chipforge {

using namespace programmer;

namespace {

struct Options {
  std::string part;
};

// Runs EraseTarget inside RunOnPart, which has already loaded the records, picked the part and
// opened the session. The erase line or error is printed first, and ReportTargetResult then adds
// its context and gives the exit status.
int Run(const Globals& g, Output& out, const Options& o) {
  return RunOnPart(g, out, o.part, [&](PartSession& p) -> int {
    Resources& res = p.res;
    const TargetJob& job = p.job;
    Session& s = p.session;
    TargetResult r = EraseTarget(s.Ctx(), job);
    if (r.outcome == Outcome::kOk) {
      out.Line(job.partName + ": erased (" + std::to_string(job.flashSize) + " bytes of flash" +
               (r.chipId == job.lockedId ? ", read protection cleared)" : ")"));
    } else if (r.outcome == Outcome::kEraseFailed) {
      out.Error("the chip did not confirm the erase");
    }
    return ReportTargetResult(out, s, res, job, r);
  });
}

}  // namespace

void AddEraseCommand(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<Options>();
  auto* cmd =
      app.add_subcommand("erase", "Erase the whole chip (this also clears its read protection).");
  AddPartOption(cmd, o->part, true);
  commands.push_back(
      {cmd, "erase", [o](const Globals& g, Output& out) { return Run(g, out, *o); }});
}

}  // namespace chipforge
