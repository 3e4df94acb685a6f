#include "programmer/detect.h"

#include "ice/loader.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "programmer/firmware_update.h"
#include "programmer/flow_texts.h"

namespace programmer {

namespace {

using std::chrono::milliseconds;

// Version answers asked for when ICE_Check_FW_Ver says "no match", which it also says for a
// lost answer: a mismatch counts only when two answers in a row agree on it.
constexpr int kVersionTries = 3;

bool SameVersion(const FirmwareVersion& a, const FirmwareVersion& b) {
  return a.major == b.major && a.minor == b.minor;
}

bool Newer(const FirmwareVersion& a, const FirmwareVersion& b) {
  return a.major != b.major ? a.major > b.major : a.minor > b.minor;
}

// The firmware-update question; Ok runs the update. False when declined or nothing to send.
bool OfferFirmwareUpdate(FlowContext& ctx, Detection& d) {
  d.updateOffered = true;
  std::string text = FlowText(kTextFirmwareMismatch);
  if (d.adapterVersion && d.imageVersion) {
    text += "\n(adapter firmware " + VersionText(*d.adapterVersion) + ", carried image " +
            VersionText(*d.imageVersion) + (d.adapterNewer ? ": the adapter's is newer)" : ")");
  }
  if (!ctx.ui.Confirm(text, FlowText(kTextWarning), platform::Icon::kWarning)) return false;
  if (ctx.firmwareImage == nullptr || ctx.firmwareImage->empty()) return false;
  d.updateRan = true;
  UpdateFirmware(ctx, *ctx.firmwareImage);
  return true;
}

// After ICE_Check_FW_Ver said "no match": asks the version itself until it is certain.
// Returns true when the firmware does match after all (the first answer was lost or garbled).
bool ConfirmMismatch(FlowContext& ctx, Detection& d) {
  std::optional<FirmwareVersion> previous;
  for (int i = 0; i < kVersionTries; ++i) {
    ++d.versionQuestions;
    std::optional<FirmwareVersion> v = ReadAdapterFirmwareVersion(ctx.driver);
    if (!v) continue;
    d.adapterVersion = v;
    if (d.imageVersion && SameVersion(*v, *d.imageVersion)) return true;
    if (previous && SameVersion(*previous, *v)) return false;
    previous = v;
  }
  if (!d.adapterVersion) d.versionUnanswered = true;
  return false;
}

void ReadAdapterInfo(FlowContext& ctx, Detection& d) {
  Driver& drv = ctx.driver;
  // Looked up anew each time: a library without it still programs, and the off-line state
  // then stays as it was.
  if (drv.bindGetIceInfo) drv.iceGetIceInfo = drv.bindGetIceInfo();
  if (drv.iceGetIceInfo == nullptr) return;
  uint8_t info[2] = {0, 0};
  drv.iceGetIceInfo(info, 1, 2);
  if (info[0] == 1) {
    d.infoValid = true;
    std::memcpy(d.info, info, sizeof info);
    ctx.offlineEnabled = info[1] == 1;
  }
}

bool StillOpen(const Driver& drv) { return drv.tbhid != nullptr && drv.tbhid->handle != nullptr; }

}  // namespace

std::string VersionText(const FirmwareVersion& v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "v%X.%02X", v.major, v.minor);
  return buf;
}

Detection DetectAdapter(FlowContext& ctx, bool autoUpdate) {
  Driver& drv = ctx.driver;
  Detection d;
  if (autoUpdate) {
    int created = drv.iceCreateDevice(kIceVendorId, kIceProductId);
    d.present = created == 1;
    if (created != 1) {
      d.result = created;
      ctx.detected = d;
      return d;
    }
    d.result = OfferFirmwareUpdate(ctx, d) ? created : 0;
    ctx.detected = d;
    return d;
  }
  if (ctx.detect.reuse && ctx.detected && ctx.detected->result != 0 && StillOpen(drv)) {
    return *ctx.detected;
  }

  if (ctx.detect.pause) {
    ShowStatus(ctx, FlowText(kTextDetecting));
    ctx.clock.SleepFor(milliseconds(500));
  }
  int created = drv.iceCreateDevice(kIceVendorId, kIceProductId);
  if (ctx.detect.pause) ShowStatus(ctx, "");
  if (created == 0) {
    ctx.detected = d;
    return d;
  }
  d.present = true;
  if (ctx.firmwareImage != nullptr) d.imageVersion = ImageFirmwareVersion(*ctx.firmwareImage);

  ++d.versionQuestions;
  bool matched = drv.iceCheckFwVer(1) != 0;
  if (matched && d.imageVersion) d.adapterVersion = d.imageVersion;
  if (!matched) matched = ConfirmMismatch(ctx, d);
  d.firmwareMatched = matched;
  if (!matched && d.adapterVersion && d.imageVersion) d.adapterNewer = Newer(*d.adapterVersion, *d.imageVersion);

  if (!matched && !d.versionUnanswered) {
    switch (ctx.detect.firmware) {
      case FirmwarePolicy::kAsk:
        OfferFirmwareUpdate(ctx, d);
        break;
      case FirmwarePolicy::kReport:
        break;
      case FirmwarePolicy::kUpdate:
        if (d.adapterNewer && !ctx.detect.allowDowngrade) {
          d.downgradeRefused = true;
        } else if (ctx.firmwareImage != nullptr && !ctx.firmwareImage->empty()) {
          d.updateRan = true;
          UpdateFirmware(ctx, *ctx.firmwareImage);
        }
        break;
    }
  }
  if (d.updateRan) {
    // The update closes the adapter and changes the answer: open it again and ask once more.
    if (!StillOpen(drv)) drv.iceCreateDevice(kIceVendorId, kIceProductId);
    ++d.versionQuestions;
    d.result = drv.iceCheckFwVer(1);
  } else {
    d.result = matched ? 1 : 0;
  }

  ReadAdapterInfo(ctx, d);
  ctx.detected = d;
  return d;
}

std::optional<FirmwareVersion> ReadAdapterFirmwareVersion(Driver& driver) {
  if (driver.tbhid == nullptr || driver.tbhid->handle == nullptr) return std::nullopt;
  IceState& ice = *driver.ice;
  uint32_t savedCommand = ice.command;
  ice.command = 0xA8;
  ice.address = 0;
  ice.length = 3;
  driver.iceWrite();
  int got = driver.iceRead();
  ice.command = savedCommand;
  if (got != 1) return std::nullopt;
  return FirmwareVersion{ice.data[0], ice.data[1], ice.data[2]};
}

std::optional<FirmwareVersion> ImageFirmwareVersion(const std::vector<uint8_t>& image) {
  // The driver's check and ours read the same trailer.
  auto v = ice::loader::TrailerVersion(image);
  if (!v) return std::nullopt;
  return FirmwareVersion{v->major, v->minor, 0};
}

}  // namespace programmer
