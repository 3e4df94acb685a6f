#pragma once
// The operations beside "Update Target" that a command line offers: erase, compare without
// writing, read a range, read the option bytes. Each detects the adapter, connects as the
// job's part, checks the chip's ID and disconnects, like the programming flow.
#include <cstdint>
#include <vector>

#include "programmer/update_target.h"

namespace programmer {

// Erases the whole chip (a read-protected one too: the erase is what unlocks it).
TargetResult EraseTarget(FlowContext& ctx, const TargetJob& job);

// Reads back what Update Target would write (the application area, and the ISP code where
// the job has one) and compares; a difference is kVerifyFailed with r.diff. Writes nothing.
TargetResult VerifyTarget(FlowContext& ctx, const TargetJob& job);

// Reads `length` bytes of flash from `start` of an unlocked chip into `image`.
TargetResult ReadTargetRange(FlowContext& ctx, const TargetJob& job, uint32_t start, uint32_t length,
                             std::vector<uint8_t>& image);

// Reads the chip's hardware option bytes (as many as the job's part has) into `options`.
TargetResult ReadTargetOptions(FlowContext& ctx, const TargetJob& job, std::vector<uint8_t>& options);

}  // namespace programmer
