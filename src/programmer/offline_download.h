#pragma once
// "Update Programmer": stores a programming job in the adapter (descriptor, then the image),
// reads the image back from the adapter and compares, so that the adapter can program chips
// on its own.
#include <cstdint>
#include <vector>

#include "programmer/flow.h"
#include "programmer/update_target.h"

namespace programmer {

struct OfflineDownload {
  std::vector<uint8_t> descriptor;  // 27 + K bytes
  std::vector<uint8_t> image;       // with the serial block placed when enabled
  uint32_t startAddress = 0;        // where the image goes
  uint32_t codeLength = 0;          // the code buffer's data length
  uint32_t progressTotal = 0;       // AP length + ISP-code length: what the descriptor's
                                    // percentage is counted over
  uint32_t flashSize = 0;
};

struct OfflineResult {
  Outcome outcome = Outcome::kOk;
};

OfflineResult DownloadOfflineJob(FlowContext& ctx, const OfflineDownload& job);

// The second half, for a caller that has detected and opened the adapter and asked for the
// serial settings itself: checks that the image fits, stores descriptor and image, compares,
// then always ends the connection and closes the adapter, and says how it went.
OfflineResult StoreOfflineJob(FlowContext& ctx, const OfflineDownload& job);

}  // namespace programmer
