#include "programmer/firmware_update.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "ice/loader.h"
#include "ice/protocol.h"
#include "programmer/detect.h"
#include "programmer/flow_texts.h"

namespace programmer {

namespace {

using std::chrono::milliseconds;

constexpr int kLoaderTries = 50;
constexpr milliseconds kLoaderRetryPause{1000};
constexpr milliseconds kLoaderLeaveLimit{20000};
constexpr milliseconds kLoaderLeavePoll{250};

constexpr uint8_t kEnterLoader = ice::cmd::kEnterLoader;

void Report(FlowContext& ctx, int percent) {
  ctx.progress.OnProgress({ProgressKind::kProgress, percent, ""});
}

// The open loader device, reached through the driver's stand-ins for the feature-report calls.
class DriverChannel : public ice::loader::FeatureChannel {
 public:
  explicit DriverChannel(Driver& drv) : drv_(drv) {}
  bool IsOpen() const override { return drv_.tbhid != nullptr && drv_.tbhid->handle != nullptr; }
  int FeatureLength() const override { return IsOpen() ? drv_.tbhid->featureLength : 0; }
  // A library may lack the feature-report calls: then every report fails instead of crashing.
  bool SetFeature(std::span<const uint8_t> r) override {
    return drv_.hidSetFeature != nullptr &&
           drv_.hidSetFeature(drv_.tbhid->handle, r.data(), static_cast<int>(r.size())) == 1;
  }
  bool GetFeature(std::span<uint8_t> r) override {
    return drv_.hidGetFeature != nullptr &&
           drv_.hidGetFeature(drv_.tbhid->handle, r.data(), static_cast<int>(r.size())) == 1;
  }
  void CancelIo() override {
    if (drv_.hidCancelIo != nullptr) drv_.hidCancelIo(drv_.tbhid->handle);
  }

 private:
  Driver& drv_;
};

// Version requests after the update, one second apart: the firmware may answer its first one
// before it has settled.
constexpr int kVerifyTries = 3;

std::string VersionText(uint8_t major, uint8_t minor) {
  char text[16];
  std::snprintf(text, sizeof text, "v%X.%02X", major, minor);
  return text;
}

// Whether a loader device is still enumerated; it is opened and closed again to find out.
bool LoaderPresent(Driver& drv) {
  if (drv.iceCreateDevice(kIceVendorId, kIceLoaderProductId) != 1) return false;
  drv.iceCloseDevice();
  return true;
}

}  // namespace

uint16_t FirmwareChecksum(const std::vector<uint8_t>& image) { return ice::loader::Checksum(image); }

int TransferFirmware(FlowContext& ctx, const std::vector<uint8_t>& image, int* dataReports) {
  DriverChannel channel(ctx.driver);
  // The loader reports 0 first, then once per accepted data report, then 100 and -1.
  int calls = 0;
  auto progress = [&](int percent) {
    if (calls++ == 0) ctx.progress.OnProgress({ProgressKind::kStarted, 0, "firmware"});
    if (percent < 0) {
      ctx.progress.OnProgress({ProgressKind::kFinished, -1, ""});
    } else {
      Report(ctx, percent);
    }
  };
  const int result = ice::loader::Transfer(channel, image, ctx.clock, progress);
  if (dataReports != nullptr) *dataReports = std::max(calls - 3, 0);
  return result;
}

int ResetLoaderToApplication(FlowContext& ctx) {
  DriverChannel channel(ctx.driver);
  return ice::loader::ResetToApplication(channel);
}

FirmwareResult UpdateFirmware(FlowContext& ctx, const std::vector<uint8_t>& image, bool inLoader) {
  Driver& drv = ctx.driver;
  FirmwareResult result;
  auto fail = [&](FirmwareOutcome outcome, const std::string& why) {
    result.outcome = outcome;
    ctx.progress.OnProgress({ProgressKind::kFailed, -1, why});
    ctx.ui.Message(why, FlowText(kTextError), platform::Icon::kStop);
    return result;
  };

  // Checked before the adapter is sent into its loader, where it would otherwise be left.
  if (const std::string missing = MissingFeatureCalls(drv); !missing.empty()) {
    return fail(FirmwareOutcome::kTransferFailed,
                "The driver library lacks " + missing +
                    ", which the adapter firmware update needs; the adapter was left as it is.");
  }
  ShowStatus(ctx, FlowText(kTextFirmwareWait));
  if (!inLoader) {
    drv.ice->command = kEnterLoader;
    if (drv.iceWrite() != 1) return fail(FirmwareOutcome::kEnterFailed, kFirmwareEnterFailedText);
  }
  drv.iceCloseDevice();

  int opened = 0;
  for (int attempt = 0; attempt < kLoaderTries; ++attempt) {
    opened = drv.iceCreateDevice(kIceVendorId, kIceLoaderProductId);
    if (opened == 1) break;
    if (attempt + 1 < kLoaderTries) ctx.clock.SleepFor(kLoaderRetryPause);
  }
  if (opened != 1) return fail(FirmwareOutcome::kNoLoader, kFirmwareNoLoaderText);

  if (TransferFirmware(ctx, image, &result.dataReports) != 1) {
    drv.iceCloseDevice();
    return fail(FirmwareOutcome::kTransferFailed, kFirmwareTransferFailedText);
  }

  if (ResetLoaderToApplication(ctx) != 1) {
    drv.iceCloseDevice();
    return fail(FirmwareOutcome::kResetFailed, FlowText(kTextResetFailed));
  }
  // The loader handle is closed first, so that looking for the loader does not disturb it.
  int closed = drv.iceCloseDevice();
  // Nobody tells a command-line process about removals; the loader's departure is polled.
  milliseconds start = ctx.clock.Now();
  while (LoaderPresent(drv)) {
    if (ctx.clock.Now() - start >= kLoaderLeaveLimit) {
      return fail(FirmwareOutcome::kResetFailed, FlowText(kTextResetFailed));
    }
    ctx.clock.SleepFor(kLoaderLeavePoll);
  }
  if (closed != 1) return fail(FirmwareOutcome::kCloseFailed, FlowText(kTextCloseFailed));

  // A loader that took the image and left proves nothing about what now runs: the update has
  // worked only when the adapter, back under its application ID, reports the carried version.
  const auto wanted = ice::loader::TrailerVersion(image);
  result.imageVersion = wanted ? VersionText(wanted->major, wanted->minor) : "unversioned";
  bool verified = false;
  for (int attempt = 0; attempt < kVerifyTries && !verified; ++attempt) {
    if (attempt > 0) ctx.clock.SleepFor(kLoaderRetryPause);
    if (drv.iceCreateDevice(kIceVendorId, kIceProductId) != 1) {
      result.versionsSeen.push_back("no adapter");
      continue;
    }
    const std::optional<FirmwareVersion> seen = ReadAdapterFirmwareVersion(drv);
    drv.iceCloseDevice();
    result.versionsSeen.push_back(seen ? VersionText(seen->major, seen->minor) : "none");
    verified = seen && (!wanted || (seen->major == wanted->major && seen->minor == wanted->minor));
  }
  if (!verified) {
    std::string seen;
    for (const std::string& v : result.versionsSeen) seen += (seen.empty() ? "" : ", ") + v;
    return fail(FirmwareOutcome::kNotVerified, FlowText(kTextResetFailed) + "\nThe adapter reports " + seen +
                                                   " after the update; the carried image is " +
                                                   result.imageVersion + ".");
  }
  result.outcome = FirmwareOutcome::kUpgraded;
  ShowStatus(ctx, "");
  ctx.ui.Message(FlowText(kTextUpgraded), FlowText(kTextPass), platform::Icon::kInfo);
  return result;
}

}  // namespace programmer
