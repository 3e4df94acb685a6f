#pragma once
// Replaces the adapter's firmware with the image the driver carries: the adapter is told to
// enter its loader, the loader is opened under the second product ID, the image goes over in
// feature reports, the checksum is compared, and the adapter is reset to its application.
#include <cstdint>
#include <string>
#include <vector>

#include "programmer/flow.h"

namespace programmer {

enum class FirmwareOutcome {
  kUpgraded,         // "ICE adapter is upgraded !"
  kEnterFailed,      // the adapter did not take the loader command
  kNoLoader,         // no loader after 50 tries one second apart
  kTransferFailed,   // start refused, a feature call failed, or the checksum differs
  kResetFailed,      // "ICE adapter reset to AP fail !"
  kCloseFailed,      // "Close ICE adapter fail !"
  kNotVerified,      // back in its application, the adapter does not report the carried version
};

struct FirmwareResult {
  FirmwareOutcome outcome = FirmwareOutcome::kTransferFailed;
  int dataReports = 0;  // data reports accepted
  // What the adapter answered to the version requests after the update, in order ("none" for
  // a request without an answer), and the version of the carried image.
  std::vector<std::string> versionsSeen;
  std::string imageVersion;
};

// The loader's steps on an open loader device; 1 when the checksum answer matches.
int TransferFirmware(FlowContext& ctx, const std::vector<uint8_t>& image, int* dataReports);
// 1 when the loader accepted the reset report.
int ResetLoaderToApplication(FlowContext& ctx);

// The whole update, from the running adapter to the adapter back under its application ID and
// reporting the carried image's version: only that is success.
// `inLoader`: the adapter already waits in its loader (an earlier update was cut short), so
// the update starts by opening the loader. Shows the outcome through ctx.ui.
FirmwareResult UpdateFirmware(FlowContext& ctx, const std::vector<uint8_t>& image, bool inLoader = false);

// The 16-bit sum of the image's bytes, which the loader's checksum answer must equal.
uint16_t FirmwareChecksum(const std::vector<uint8_t>& image);

}  // namespace programmer
