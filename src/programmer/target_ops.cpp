/*
 * Runs the command-line chip operations, each in one adapter session. Open detects the adapter,
 * connects as the job's part through ConnectAsPart and checks the chip ID. The operation then
 * erases, compares or reads, and Disconnect ends the session. Each step appends the adapter
 * commands it sends to r.commands, and r.outcome keeps the first failure. Reads go through the
 * adapter's shared codeImage buffer, so each piece is copied out before the next read overwrites
 * it.
 */
#include "programmer/target_ops.h"

#include <algorithm>

#include "ice/protocol.h"
#include "programmer/detect.h"
#include "programmer/flow_texts.h"

namespace programmer {
namespace {

// The test (type & mask) == mask needs every bit of this mask set in the device type, not just
// some of them.
constexpr uint32_t kFamily9Options = 0x5FC00;  // keeps bytes 3 and 4 at positions 7 and 8

// The disconnect failure is recorded only when nothing failed before, so an earlier and more
// telling outcome is not overwritten.
void Disconnect(FlowContext& ctx, TargetResult& r) {
  r.commands.push_back(ice::cmd::kDisconnect);
  if (ctx.driver.iceSet(ice::cmd::kDisconnect) != 1 && r.outcome == Outcome::kOk) {
    r.outcome = Outcome::kDisconnectFailed;
  }
}

// Detects, connects and reads the ID. True when the chip is the job's part (or, with
// `lockedIsFine`, its read-protected form); otherwise r.outcome says why and the adapter is
// disconnected where it was connected.
bool Open(FlowContext& ctx, const TargetJob& job, TargetResult& r, bool lockedIsFine) {
  if (DetectAdapter(ctx, false).result == 0) {
    r.outcome = Outcome::kNoAdapter;
    return false;
  }
  if (!ConnectAsPart(ctx, job, r)) return false;
  if (ctx.driver.iceReadId() != 1) {
    r.outcome = Outcome::kConnectRefused;
  } else {
    r.chipId = ChipIdOf(*ctx.driver.ice);
    // A locked ID counts only when it differs from the part's own ID; where lockedId equals
    // deviceType, the chip is taken by the next branch as the unlocked part.
    if (r.chipId == job.lockedId && job.lockedId != job.deviceType) {
      if (lockedIsFine) return true;
      r.outcome = Outcome::kLocked;
      ctx.ui.Message(kChipLockedText, FlowText(kTextError), platform::Icon::kStop);
    } else if (r.chipId == job.deviceType) {
      return true;
    } else {
      r.outcome = Outcome::kWrongChip;
      ctx.ui.Message(FlowText(kTextTargetIsNot) + " \"" + job.partName + "\" !", FlowText(kTextError),
                     platform::Icon::kStop);
    }
  }
  // Every failure after a successful connect passes here, so no failing path leaves the adapter
  // connected.
  Disconnect(ctx, r);
  return false;
}

bool ReadFlash(FlowContext& ctx, uint32_t start, uint32_t length, std::vector<uint8_t>& out) {
  IceState& ice = *ctx.driver.ice;
  out.clear();
  ctx.progress.OnProgress({ProgressKind::kStarted, 0, "read"});
  // In pieces of the adapter's code buffer, so any range of any part fits.
  const uint32_t piece = static_cast<uint32_t>(sizeof ice.codeImage) & ~0xFFFu;
  for (uint32_t done = 0; done < length;) {
    uint32_t n = std::min(piece, length - done);
    if (ctx.driver.iceReadData(ice::cmd::kReadCode, ice.codeImage, static_cast<int>(start + done),
                               static_cast<int>(n)) != 1) {
      ctx.progress.OnProgress({ProgressKind::kFailed, -1, ""});
      return false;
    }
    out.insert(out.end(), ice.codeImage, ice.codeImage + n);
    done += n;
    // The product is formed in 64 bits so that large ranges cannot overflow; e.g. done 0x8000 of
    // length 0x10000 gives 50. A zero length skips the loop, reports only start and finish, and
    // leaves out empty.
    ctx.progress.OnProgress({ProgressKind::kProgress, static_cast<int>(uint64_t{done} * 100 / length), ""});
  }
  ctx.progress.OnProgress({ProgressKind::kFinished, -1, ""});
  return true;
}

}  // namespace

TargetResult EraseTarget(FlowContext& ctx, const TargetJob& job) {
  TargetResult r;
  BusyScope busy(ctx);
  if (!busy.Entered()) {
    r.outcome = Outcome::kBusy;
    return r;
  }
  // A read-protected chip is accepted here, because the whole-chip erase is what removes the
  // protection.
  if (!Open(ctx, job, r, true)) return r;
  r.erasedWhole = true;
  r.commands.push_back(ice::cmd::kEraseChip);
  if (ctx.driver.iceSet(ice::cmd::kEraseChip) != 1) r.outcome = Outcome::kEraseFailed;
  Disconnect(ctx, r);
  return r;
}

TargetResult VerifyTarget(FlowContext& ctx, const TargetJob& job) {
  TargetResult r;
  if (!Open(ctx, job, r, false)) return r;
  const std::vector<uint8_t>& data = job.code;
  const uint32_t s = job.userArea ? (job.startAddress & 0xFFFFFF) : 0;
  const uint32_t p = job.flashSize >= job.ispMemorySize ? job.flashSize - job.ispMemorySize : 0;
  const uint32_t ispOffset = job.apLength != 0 ? p : 0;
  bool same = true;
  // The application area is compared only when the job's code holds all of it; otherwise it is
  // skipped and counts as equal.
  if (job.apLength != 0 && job.apLength <= data.size()) {
    same = ReadBackEquals(ctx, data.data(), s, job.apLength, &r);
  }
  // The ISP code is read from the chip at p (flash end minus the ISP area). It is taken from the
  // job's code at p when an application precedes it, and from offset 0 otherwise. Its difference
  // goes into a separate result and is merged: the application's first difference stays, and the
  // counts add.
  if (job.ispLength != 0 && ispOffset + job.ispLength <= data.size()) {
    TargetResult isp;
    bool ispSame = ReadBackEquals(ctx, data.data() + ispOffset, p, job.ispLength, &isp);
    if (!ispSame && isp.diff) {
      if (!r.diff) r.diff = isp.diff;
      else r.diff->count += isp.diff->count;
    }
    same = same && ispSame;
  }
  if (!same) {
    r.outcome = Outcome::kVerifyFailed;
    ctx.ui.Message(FlowText(kTextChecksumFailed), FlowText(kTextError), platform::Icon::kStop);
  }
  Disconnect(ctx, r);
  return r;
}

TargetResult ReadTargetRange(FlowContext& ctx, const TargetJob& job, uint32_t start, uint32_t length,
                             std::vector<uint8_t>& image) {
  TargetResult r;
  if (!Open(ctx, job, r, false)) return r;
  if (!ReadFlash(ctx, start, length, image)) {
    r.outcome = Outcome::kVerifyFailed;
    // A read that fails partway has already appended pieces to image; clearing it here drops them.
    image.clear();
  }
  Disconnect(ctx, r);
  return r;
}

TargetResult ReadTargetOptions(FlowContext& ctx, const TargetJob& job, std::vector<uint8_t>& options) {
  TargetResult r;
  if (!Open(ctx, job, r, false)) return r;
  IceState& ice = *ctx.driver.ice;
  const bool nine = (job.deviceType & kFamily9Options) == kFamily9Options;
  const uint32_t count = nine ? 9 : static_cast<uint32_t>(std::min<size_t>(job.options.size(), kIceMaxOptions));
  ice.command = ice::cmd::kReadOptions;
  ice.address = 0;
  ice.length = count;
  ice.optionCount = static_cast<uint8_t>(count);
  ctx.driver.iceWrite();
  if (ctx.driver.iceRead() != 1) {
    r.outcome = Outcome::kOptionsFailed;
  } else if (nine) {
    options = {ice.data[0], ice.data[1], ice.data[2], ice.data[7], ice.data[8]};
    // Pads with 0xFF, or cuts, to the part's option count; a part with 3 options keeps only chip
    // bytes 0-2.
    options.resize(job.options.size(), 0xFF);
  } else {
    options.assign(ice.data, ice.data + count);
  }
  Disconnect(ctx, r);
  return r;
}

}  // namespace programmer
