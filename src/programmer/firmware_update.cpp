#include "programmer/firmware_update.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "programmer/flow_texts.h"

namespace programmer {

namespace {

using std::chrono::milliseconds;

constexpr int kLoaderTries = 50;
constexpr milliseconds kLoaderRetryPause{1000};
constexpr int kDataRetries = 2000;
constexpr milliseconds kDataRetryPause{8};
constexpr milliseconds kLoaderLeaveLimit{20000};
constexpr milliseconds kLoaderLeavePoll{250};

constexpr uint8_t kStartDownload = 0x33;
constexpr uint8_t kChecksumQuery = 0x22;
constexpr uint8_t kResetToApplication = 0x44;
constexpr uint8_t kEnterLoader = 0x44;

void Report(FlowContext& ctx, int percent) {
  ctx.progress.OnProgress({ProgressKind::kProgress, percent, ""});
}

bool SetFeature(FlowContext& ctx, const std::vector<uint8_t>& report) {
  Driver& drv = ctx.driver;
  return drv.hidSetFeature(drv.tbhid->handle, report.data(), static_cast<int>(report.size())) == 1;
}

// A failed feature call leaves the handle with pending I/O; it is cancelled before giving up.
int FailFeature(FlowContext& ctx) {
  ctx.driver.hidCancelIo(ctx.driver.tbhid->handle);
  return 0;
}

bool LoaderOpen(const Driver& drv, int* length) {
  if (drv.tbhid == nullptr || drv.tbhid->handle == nullptr) return false;
  *length = drv.tbhid->featureLength;
  // Shorter reports cannot hold the start report's fields.
  return *length > 8;
}

// Whether a loader device is still enumerated; it is opened and closed again to find out.
bool LoaderPresent(Driver& drv) {
  if (drv.iceCreateDevice(kIceVendorId, kIceLoaderProductId) != 1) return false;
  drv.iceCloseDevice();
  return true;
}

}  // namespace

uint16_t FirmwareChecksum(const std::vector<uint8_t>& image) {
  uint32_t sum = 0;
  for (uint8_t b : image) sum += b;
  return static_cast<uint16_t>(sum);
}

int TransferFirmware(FlowContext& ctx, const std::vector<uint8_t>& image, int* dataReports) {
  int length = 0;
  if (dataReports != nullptr) *dataReports = 0;
  if (!LoaderOpen(ctx.driver, &length)) return 0;
  const uint32_t size = static_cast<uint32_t>(image.size());
  const uint16_t checksum = FirmwareChecksum(image);

  std::vector<uint8_t> report(static_cast<size_t>(length), 0);
  report[1] = kStartDownload;
  report[5] = static_cast<uint8_t>(size >> 16);
  report[6] = static_cast<uint8_t>(size >> 8);
  report[7] = static_cast<uint8_t>(size);
  if (!SetFeature(ctx, report)) return FailFeature(ctx);

  ctx.progress.OnProgress({ProgressKind::kStarted, 0, "firmware"});
  Report(ctx, 0);
  // The loader erases its flash after the start report; the pause grows with the image.
  milliseconds eraseWait((size / 512) * 24);
  if (eraseWait > milliseconds(1500)) eraseWait -= milliseconds(1000);
  ctx.clock.SleepFor(eraseWait);

  const uint32_t chunk = static_cast<uint32_t>(length - 1);
  uint32_t sent = 0;
  std::fill(report.begin(), report.end(), 0);
  while (sent < size) {
    uint32_t n = std::min(chunk, size - sent);
    // A short last chunk leaves the previous chunk's tail behind it; the loader counts bytes.
    std::memcpy(report.data() + 1, image.data() + sent, n);
    report[0] = 0;
    bool accepted = SetFeature(ctx, report);
    int retries = 0;
    while (!accepted && retries < kDataRetries) {
      ctx.clock.SleepFor(kDataRetryPause);
      ++retries;
      accepted = SetFeature(ctx, report);
    }
    if (!accepted) break;  // the checksum below decides
    sent += n;
    if (dataReports != nullptr) ++*dataReports;
    Report(ctx, static_cast<int>(uint64_t{sent} * 100 / size));
  }
  Report(ctx, 100);
  ctx.progress.OnProgress({ProgressKind::kFinished, -1, ""});

  std::fill(report.begin(), report.end(), 0);
  report[1] = kChecksumQuery;
  report[7] = 0x02;
  if (!SetFeature(ctx, report)) return FailFeature(ctx);
  if (ctx.driver.hidGetFeature(ctx.driver.tbhid->handle, report.data(), length) != 1) {
    return FailFeature(ctx);
  }
  return report[1] == (checksum >> 8) && report[2] == (checksum & 0xFF) ? 1 : 0;
}

int ResetLoaderToApplication(FlowContext& ctx) {
  int length = 0;
  if (!LoaderOpen(ctx.driver, &length)) return 0;
  std::vector<uint8_t> report(static_cast<size_t>(length), 0);
  report[1] = kResetToApplication;
  if (!SetFeature(ctx, report)) return FailFeature(ctx);
  return 1;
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
  result.outcome = FirmwareOutcome::kUpgraded;
  ShowStatus(ctx, "");
  ctx.ui.Message(FlowText(kTextUpgraded), FlowText(kTextPass), platform::Icon::kInfo);
  return result;
}

}  // namespace programmer
