#include "programmer/detect.h"

#include "ice/loader.h"

#include <chrono>
#include <cstring>

#include "programmer/firmware_update.h"
#include "programmer/flow_texts.h"

namespace programmer {

namespace {

using std::chrono::milliseconds;

// The firmware-update question; Ok runs the update. False when declined or nothing to send.
bool OfferFirmwareUpdate(FlowContext& ctx, Detection& d) {
  d.updateOffered = true;
  if (!ctx.ui.Confirm(FlowText(kTextFirmwareMismatch), FlowText(kTextWarning),
                      platform::Icon::kWarning)) {
    return false;
  }
  if (ctx.firmwareImage == nullptr || ctx.firmwareImage->empty()) return false;
  d.updateRan = true;
  UpdateFirmware(ctx, *ctx.firmwareImage);
  return true;
}

}  // namespace

Detection DetectAdapter(FlowContext& ctx, bool autoUpdate) {
  Driver& drv = ctx.driver;
  Detection d;
  if (autoUpdate) {
    int created = drv.iceCreateDevice(kIceVendorId, kIceProductId);
    d.present = created == 1;
    if (created != 1) {
      d.result = created;
      return d;
    }
    d.result = OfferFirmwareUpdate(ctx, d) ? created : 0;
    return d;
  }

  ShowStatus(ctx, FlowText(kTextDetecting));
  ctx.clock.SleepFor(milliseconds(500));
  int created = drv.iceCreateDevice(kIceVendorId, kIceProductId);
  ShowStatus(ctx, "");
  if (created == 0) return d;
  d.present = true;

  d.firmwareMatched = drv.iceCheckFwVer(1) != 0;
  if (!d.firmwareMatched) {
    OfferFirmwareUpdate(ctx, d);
    // The update closes the adapter; the second check needs it open again.
    if (d.updateRan && (drv.tbhid == nullptr || drv.tbhid->handle == nullptr)) {
      drv.iceCreateDevice(kIceVendorId, kIceProductId);
    }
  }
  d.result = drv.iceCheckFwVer(1);

  if (drv.iceGetIceInfo != nullptr) {
    uint8_t info[2] = {0, 0};
    drv.iceGetIceInfo(info, 1, 2);
    if (info[0] == 1) {
      d.infoValid = true;
      std::memcpy(d.info, info, sizeof info);
      ctx.offlineEnabled = info[1] == 1;
    }
  }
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
