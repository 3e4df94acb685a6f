/*
 * Stores an off-line programming job in the ICE adapter. DownloadOfflineJob takes the busy scope,
 * detects the adapter, checks that it stores jobs, opens it and refuses empty code, then hands
 * over to StoreOfflineJob. That function checks that the image fits, writes the descriptor and
 * then the image, reads the image back and compares it, and always disconnects and closes. The
 * result keeps the first failure, while messages to the user go out along the way.
 */
#include "programmer/offline_download.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "ice/protocol.h"
#include "programmer/detect.h"
#include "programmer/flow_texts.h"

namespace programmer {

namespace {
using ice::cmd::kDisconnect;
using ice::cmd::kReadStoredCode;
using ice::cmd::kStoreCode;
using ice::cmd::kStoreHeader;
}  // namespace

OfflineResult DownloadOfflineJob(FlowContext& ctx, const OfflineDownload& job) {
  OfflineResult r;
  // When the busy scope cannot be entered, the flow returns kBusy at once without showing
  // anything.
  BusyScope busy(ctx);
  if (!busy.Entered()) {
    r.outcome = Outcome::kBusy;
    return r;
  }
  Driver& drv = ctx.driver;

  // A failed detection returns without a message from this function.
  if (DetectAdapter(ctx, false).result == 0) {
    r.outcome = Outcome::kNoAdapter;
    return r;
  }
  // The window keeps "Update Programmer" disabled unless the adapter says it stores jobs.
  if (!ctx.offlineEnabled) {
    ctx.ui.Message(kOfflineUnsupportedText, FlowText(kTextError), platform::Icon::kStop);
    r.outcome = Outcome::kUnsupported;
    return r;
  }
  if (drv.iceCreateDevice(kIceVendorId, kIceProductId) != 1) {
    ctx.ui.Message(FlowText(kTextIceNotExist), FlowText(kTextError), platform::Icon::kStop);
    r.outcome = Outcome::kNoAdapter;
    return r;
  }
  // Empty code is refused before anything is written to the adapter.
  if (job.codeLength == 0) {
    ctx.ui.Message(FlowText(kTextFileSizeZero), FlowText(kTextFail), platform::Icon::kStop);
    r.outcome = Outcome::kFileError;
    return r;
  }
  return StoreOfflineJob(ctx, job);
}

OfflineResult StoreOfflineJob(FlowContext& ctx, const OfflineDownload& job) {
  OfflineResult r;
  Driver& drv = ctx.driver;
  const uint32_t length = static_cast<uint32_t>(job.image.size());
  // The header replaces the stored job, so an image the store cannot take whole is refused
  // before it.
  if (uint64_t{job.startAddress} + length > job.flashSize || length > sizeof drv.ice->codeImage ||
      job.codeLength > job.flashSize) {
    char at[16];
    std::snprintf(at, sizeof at, "0x%X", job.startAddress);
    ctx.ui.Message("the job's image of " + std::to_string(length) + " bytes at " + at +
                       " does not fit the flash of " + std::to_string(job.flashSize) + " bytes",
                   FlowText(kTextError), platform::Icon::kStop);
    r.outcome = Outcome::kFileError;
    return r;
  }

  bool ok = false;
  // Without an open HID handle nothing is written, the outcome is kWriteFailed, and the flow still
  // goes on to disconnect and close.
  if (drv.tbhid->handle != nullptr) {
    ok = WriteBlocks(ctx, kStoreHeader, job.descriptor.data(), 0,
                     static_cast<uint32_t>(job.descriptor.size()), job.progressTotal) == 1;
  }
  if (!ok) r.outcome = Outcome::kWriteFailed;
  // A job with an empty image stores only the descriptor and skips the comparison.
  if (ok && length != 0) {
    ShowStatus(ctx, "");
    ok = WriteBlocks(ctx, kStoreCode, job.image.data(), job.startAddress, length, job.codeLength) == 1;
    if (!ok) r.outcome = Outcome::kWriteFailed;
    if (ok) {
      ShowStatus(ctx, FlowText(kTextCompareWithAdapter));
      bool read = drv.iceReadData(kReadStoredCode, drv.ice->codeImage,
                                  static_cast<int>(job.startAddress), static_cast<int>(length)) == 1;
      ShowStatus(ctx, "");
      if (!read || std::memcmp(drv.ice->codeImage, job.image.data(), length) != 0) {
        ok = false;
        r.outcome = Outcome::kVerifyFailed;
        ctx.ui.Message(FlowText(kTextChecksumFailed), FlowText(kTextError), platform::Icon::kStop);
      }
    }
  }

  // Disconnect and close run after every path through the writes, so the adapter is never left
  // open.
  drv.iceSet(kDisconnect);
  int closed = drv.iceCloseDevice();
  if (ok && closed == 1) {
    ctx.ui.Message(FlowText(kTextProgrammerOk), FlowText(kTextPass), platform::Icon::kInfo);
  } else {
    // A close failure sets the outcome only when everything before it succeeded, so an earlier
    // failure keeps its own outcome.
    if (ok) r.outcome = Outcome::kDisconnectFailed;
    // This message also follows the checksum message, so a failed comparison shows two messages.
    ctx.ui.Message(FlowText(kTextProgrammerFailed), FlowText(kTextError), platform::Icon::kStop);
  }
  return r;
}

}  // namespace programmer
