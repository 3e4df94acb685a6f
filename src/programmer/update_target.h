#pragma once
// "Update Target": identify the chip, erase it (whole, or only the user-defined area), write
// the option bytes, write the code in 48-byte blocks, read everything back and compare.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "programmer/flow.h"

namespace programmer {

// How much the read-back after writing covers.
enum class VerifyScope {
  kWritten,  // the whole written range: it also proves that the erase left 0xFF where no data is
  kData,     // only the blocks that hold data (not all 0xFF), for the shortest job
};

// What one programming run needs from the part model and the code buffer.
struct TargetJob {
  std::string partName;          // display name, for "Target is not "NAME" !"
  uint32_t deviceType = 0;       // part-record key 162
  uint32_t lockedId = 0;         // key 163: the ID a read-protected chip reports
  uint32_t flashSize = 0;        // key 1
  std::vector<uint8_t> options;  // the hardware option bytes, key 2 of them
  std::vector<uint8_t> code;     // the code buffer's data
  uint32_t apLength = 0;
  uint32_t ispLength = 0;
  uint32_t ispMemorySize = 0;    // the selected ISP-memory size
  bool userArea = false;         // area state 4: only the user-defined area is erased
  uint32_t startAddress = 0;     // with bit 31 set for a user-defined area
  VerifyScope verify = VerifyScope::kWritten;
};

enum class Outcome {
  kOk,
  kBusy,              // another operation runs
  kNoAdapter,         // detection found no adapter with usable firmware
  kConnectRefused,    // ICE_Set(0xA1) did not answer 1
  kWrongChip,         // the chip's ID is neither the part's type nor its locked ID
  kLocked,            // refused because the chip is read-protected (reading)
  kEraseFailed,
  kOptionsFailed,
  kWriteFailed,
  kVerifyFailed,      // "Checksum failed !"
  kDisconnectFailed,
  kUnsupported,       // the adapter cannot do what was asked
  kCancelled,
  kFileError,
};

// The first byte a read-back found different, and how many differ in all.
struct ReadBackDiff {
  uint32_t address = 0;
  uint8_t expected = 0;
  uint8_t actual = 0;
  uint32_t count = 0;
};

struct TargetResult {
  Outcome outcome = Outcome::kOk;
  std::optional<ReadBackDiff> diff;  // with kVerifyFailed when the read-back came back
  uint32_t chipId = 0;      // as read, composed like a device type
  bool erasedWhole = false;  // the chip reported its locked ID and was erased whole
  std::vector<int> commands;  // ICE_Set codes sent, in order (what the run did, for reports)
  uint32_t blocksWritten = 0;  // code blocks sent to the chip
  uint32_t blocksSkipped = 0;  // all-0xFF blocks over erased flash, not sent
};

// Flash that the run has erased, [from, to): blocks of 0xFF there need no writing.
struct ErasedRange {
  uint32_t from = 0;
  uint32_t to = 0;
  bool Covers(uint32_t address, uint32_t length) const {
    return address >= from && uint64_t{address} + length <= to;
  }
};

// Writes `length` bytes from `source` to `address` with `command` in blocks of at most 48
// bytes, each followed by its status read; with 0xA2 each block is followed by a 500 ms pause.
// `total` is the byte count the percentage is counted over. 1 on success, 0 when no adapter
// is open or a block was not acknowledged. Blocks that are all 0xFF and lie in `erased` are
// not sent (the chip already holds them) but count for the percentage; `r`, when given,
// counts blocks written and skipped.
int WriteBlocks(FlowContext& ctx, int command, const uint8_t* source, uint32_t address,
                uint32_t length, uint32_t total, ErasedRange erased = {}, TargetResult* r = nullptr);

// Why the job cannot go to its part as it stands (code larger than the flash, lengths past the
// buffer, an area or ISP block past the end of flash, no or too many option bytes), or empty
// when it can. UpdateTarget refuses such a job before it sends anything.
std::string TargetJobProblem(const TargetJob& job);

// Detects the adapter first (offering a firmware update when it differs), then programs.
TargetResult UpdateTarget(FlowContext& ctx, const TargetJob& job);

// Connects as the job's part; on refusal shows why, leaves the adapter disconnected and sets
// r.outcome.
bool ConnectAsPart(FlowContext& ctx, const TargetJob& job, TargetResult& r);

// Reads `length` bytes at `address` back and compares them with `expected`; a difference is
// described in r->diff (when given).
bool ReadBackEquals(FlowContext& ctx, const uint8_t* expected, uint32_t address, uint32_t length,
                    TargetResult* r = nullptr);

// Composes the three chip ID bytes of Ice as a device-type code.
uint32_t ChipIdOf(const IceState& ice);

// Connects as the job's part, reads the chip's ID and disconnects: kOk when the chip is the
// part, kLocked when it reports the part's locked ID, kWrongChip otherwise. Changes nothing.
TargetResult IdentifyTarget(FlowContext& ctx, const TargetJob& job);

// Reads the whole flash of an unlocked chip of the job's part into `image`.
TargetResult ReadTarget(FlowContext& ctx, const TargetJob& job, std::vector<uint8_t>& image);

}  // namespace programmer
