// chipforge firmware check | update: the adapter's own firmware against the carried image.
#include "cli_common.h"
#include "programmer/firmware_update.h"

namespace chipforge {

using namespace programmer;

namespace {

// The version's text, or the given placeholder when the version is unknown.
std::string VersionOr(const std::optional<FirmwareVersion>& v, const char* none) {
  return v ? VersionText(*v) : std::string(none);
}

// Detects the adapter with default FirmwareOptions, so nothing is updated, then compares the
// versions. A difference returns kExitNoAdapter rather than kExitOk.
int Check(const Globals& g, Output& out) {
  Session s(out);
  if (int rc = s.Open(g); rc != kExitOk) return rc;
  Detection d = DetectAdapter(s.Ctx(), false);
  JsonObject& result = out.Result();
  result.Bool("present", d.present);
  // No adapter, or one that never answered the version question, leaves nothing to compare.
  if (!d.present || d.versionUnanswered) return s.ReportNoAdapter(d);
  s.Drv().iceCloseDevice();
  // A nonzero detection result is read as the adapter's firmware matching the carried image.
  const bool matches = d.result != 0;
  std::string adapter = VersionOr(d.adapterVersion, "unknown");
  std::string image = VersionOr(d.imageVersion, "none");
  out.Line("adapter firmware " + adapter + ", carried image " + image + ": " +
           (matches ? "matches"
                    : d.adapterNewer ? "differs (the adapter's is newer; `chipforge firmware update --force` downgrades it)"
                                     : "differs (run: chipforge firmware update)"));
  result.Str("firmware", adapter).Str("image", image).Bool("matches", matches).Bool("adapterNewer", d.adapterNewer);
  return matches ? kExitOk : kExitNoAdapter;
}

// Opens the session with update requested, so DetectAdapter itself may replace an older firmware.
// This function handles what detection does not: an adapter found only in its loader, and --force
// over a firmware that was not updated. It succeeds only when the adapter afterwards reports the
// carried version.
int Update(const Globals& g, Output& out, bool force) {
  FirmwareOptions f;
  f.update = true;
  f.force = force;
  Session s(out);
  if (int rc = s.Open(g, f); rc != kExitOk) return rc;
  Driver& drv = s.Drv();
  JsonObject& result = out.Result();
  // Without a carried image there is nothing to send; this is checked before the adapter is
  // touched.
  if (s.Firmware().empty()) {
    out.Error(s.DriverPath() + " carries no firmware image");
    return kExitDriver;
  }
  if (drv.iceCreateDevice(kIceVendorId, kIceProductId) != 1) {
    // An adapter left in its loader by an interrupted update takes the image from there.
    if (drv.iceCreateDevice(kIceVendorId, kIceLoaderProductId) == 1) {
      out.Line("the adapter waits in its firmware loader; sending the carried image");
      FirmwareResult r = UpdateFirmware(s.Ctx(), s.Firmware(), true);
      result.Str("before", "loader").Num("reports", r.dataReports);
      return r.outcome == FirmwareOutcome::kUpgraded ? kExitOk : kExitFailed;
    }
    // An empty Detection: neither product ID answered, so there is nothing found to describe.
    Detection none;
    return s.ReportNoAdapter(none);
  }
  drv.iceCloseDevice();
  Detection d = DetectAdapter(s.Ctx(), false);
  result.Bool("present", d.present);
  // A refused downgrade ends the run through ReportNoAdapter, the same way a missing adapter does.
  if (!d.present || d.versionUnanswered || d.downgradeRefused) return s.ReportNoAdapter(d);
  std::string before = VersionOr(d.adapterVersion, "unknown");
  result.Str("before", before);
  // Detection did not update: a match without --force stops here, and any other case sends the
  // image now.
  if (!d.updateRan) {
    if (d.firmwareMatched && !force) {
      drv.iceCloseDevice();
      out.Line("adapter firmware " + before + " already matches the carried image (--force updates anyway)");
      result.Str("after", before).Bool("updated", false);
      return kExitOk;
    }
    // --force with matching firmware: the image goes over again.
    FirmwareResult r = UpdateFirmware(s.Ctx(), s.Firmware());
    result.Num("reports", r.dataReports);
    if (r.outcome != FirmwareOutcome::kUpgraded) return kExitFailed;
    // After sending, the adapter is reopened and asked for its version; if either step fails,
    // d.result is set to 0 so the check below reports the failure.
    if (drv.iceCreateDevice(kIceVendorId, kIceProductId) != 1 || drv.iceCheckFwVer(1) == 0) d.result = 0;
  }
  // Success is the adapter reporting the carried version afterwards, nothing less.
  if (d.result == 0) {
    out.Error("after the update the adapter does not report the carried version " +
              VersionOr(d.imageVersion, "?") + "; Update failed");
    result.Bool("updated", false);
    return kExitFailed;
  }
  // d.result is nonzero here, so the carried image's version is taken as what the adapter now
  // runs.
  std::string after = VersionOr(d.imageVersion, "unknown");
  drv.iceCloseDevice();
  out.Line("adapter firmware " + before + " -> " + after);
  result.Str("after", after).Bool("updated", true);
  return kExitOk;
}

}  // namespace

// firmware requires exactly one of check or update. --force lives in a shared bool captured by the
// update closure, so the parsed flag outlives this function.
void AddFirmwareCommand(CLI::App& app, Commands& commands) {
  auto* firmware = app.add_subcommand("firmware", "The ICE adapter's own firmware (changed only by `firmware update`).");
  firmware->require_subcommand(1);
  auto* check = firmware->add_subcommand(
      "check", "Compare the adapter's firmware with the image carried by libharbrin.so.");
  commands.push_back({check, "firmware check", [](const Globals& g, Output& out) { return Check(g, out); }});
  auto force = std::make_shared<bool>(false);
  auto* update = firmware->add_subcommand(
      "update", "Replace an older adapter firmware with the carried image, with progress; a newer "
                "one is kept unless --force.");
  update->add_flag("--force", *force,
                   "Update even when the versions match or the adapter's is newer (a downgrade).\n"
                   "e.g. --force");
  commands.push_back({update, "firmware update", [force](const Globals& g, Output& out) { return Update(g, out, *force); }});
}

}  // namespace chipforge
