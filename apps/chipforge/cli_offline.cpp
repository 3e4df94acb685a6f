// chipforge offline: "Update Programmer", a job stored in the adapter.
#include "cli_common.h"
#include "programmer/flow_jobs.h"
#include "programmer/offline_download.h"
#include "programmer/texts.h"

namespace chipforge {

using namespace programmer;

namespace {

struct Options {
  JobOptions job;
  FirmwareOptions firmware;
};

// Builds and checks the whole workspace before opening the session, so a bad file or option fails
// before the adapter is touched. It then turns the workspace into an offline download and sends
// it.
int Run(const Globals& g, Output& out, const Options& o) {
  Resources res;
  if (int rc = res.Load(out); rc != kExitOk) return rc;
  Workspace ws(res.records, res.isp, out);
  if (int rc = BuildWorkspace(out, ws, o.job); rc != kExitOk) return rc;
  WarnIfLocking(out, ws);
  Session s(out);
  if (int rc = s.Open(g, o.firmware); rc != kExitOk) return rc;
  std::optional<std::string> notice;
  // MakeOfflineDownload may set a notice, which is shown as an info message before the download
  // starts.
  OfflineDownload job = MakeOfflineDownload(ws, &notice);
  if (notice) out.Message(*notice, std::string(Text(text::kAppName)), platform::Icon::kInfo);
  OfflineResult r = DownloadOfflineJob(s.Ctx(), job);
  out.Result().Str("part", ws.part.DisplayName()).Str("reason", ReasonName(r.outcome))
      .Num("descriptorBytes", static_cast<long long>(job.descriptor.size()))
      .Num("imageBytes", static_cast<long long>(job.image.size())).Num("startAddress", job.startAddress);
  // A missing adapter is described from the session's last detection when there is one; otherwise
  // the outcome alone sets the exit status.
  if (r.outcome == Outcome::kNoAdapter && s.Ctx().detected) return s.ReportNoAdapter(*s.Ctx().detected);
  return ExitCodeOf(r.outcome);
}

}  // namespace

void AddOfflineCommand(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand(
      "offline", "\"Update Programmer\": store a job in the adapter for off-line programming "
                 "(needs an adapter that supports it).");
  AddJobOptions(cmd, o->job);
  AddFirmwareOptions(cmd, o->firmware);
  commands.push_back({cmd, "offline", [o](const Globals& g, Output& out) { return Run(g, out, *o); }});
}

}  // namespace chipforge
