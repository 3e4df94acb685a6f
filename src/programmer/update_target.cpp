/*
 * Programs a chip through the adapter. UpdateTarget checks the job with TargetJobProblem, detects
 * the adapter, and connects as the part. IdentifyAndErase then reads the ID, erases, and reports
 * which range is now blank. Next come the option bytes, then WriteBlocks writes the application
 * and the ISP code. WriteBlocks skips blocks that are already blank, and a read-back compares the
 * result. All steps share the adapter state in ctx.driver.ice and append each command sent to
 * r.commands. IdentifyTarget and ReadTarget use the same connect and ID check without writing.
 */
#include "programmer/update_target.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "ice/protocol.h"
#include "programmer/detect.h"
#include "programmer/flow_texts.h"

namespace programmer {

namespace {

using ice::cmd::kConnectAs;
using ice::cmd::kDisconnect;
using ice::cmd::kEraseChip;
using ice::cmd::kPrepareErase;
using ice::cmd::kReadCode;
using ice::cmd::kStoreHeader;
using ice::cmd::kWriteCode;
// One block's bytes are copied into ice.data, so a block can never exceed the adapter's data size.
constexpr uint32_t kBlockSize = kIceDataSize;  // one block fits one adapter report
constexpr uint32_t kFamily9Options = 0x5FC00;  // its chips take nine option bytes

// Records the command before sending it, so r.commands also lists commands that failed.
int Set(FlowContext& ctx, TargetResult& r, int command) {
  r.commands.push_back(command);
  return ctx.driver.iceSet(command);
}

// Device-type code into data bytes 0 (bits 8-15), 1 (bits 0-7) and 2 (bits 16-23): the
// order of the chip's ID bytes.
void PutDeviceType(IceState& ice, uint32_t type) {
  // E.g. type 0x123456 gives data bytes 0x34, 0x56, 0x12; ChipIdOf reassembles the chip's ID from
  // the same positions, so the two compare directly.
  ice.data[0] = static_cast<uint8_t>(type >> 8);
  ice.data[1] = static_cast<uint8_t>(type);
  ice.data[2] = static_cast<uint8_t>(type >> 16);
}

// Connect as the job's part; on refusal shows why and leaves the adapter disconnected.
bool ConnectAs(FlowContext& ctx, const TargetJob& job, TargetResult& r) {
  PutDeviceType(*ctx.driver.ice, job.deviceType);
  int code = Set(ctx, r, kConnectAs);
  if (code == 1) return true;
  // 0 (no answer at all) has no text of its own; the target did not answer.
  uint16_t textId = code == kIceSetNoAdapter ? kTextIceNotExist : kTextTargetNotExist;
  // A status code that is also a text id with a non-empty text is shown as that text instead of
  // the generic one.
  if (code > 1 && code <= 0xFFFF && !Text(static_cast<uint16_t>(code)).empty()) {
    textId = static_cast<uint16_t>(code);
  }
  ctx.ui.Message(FlowText(textId), FlowText(kTextError), platform::Icon::kStop);
  // With no adapter there is no session to close, so no disconnect is sent.
  if (code != kIceSetNoAdapter) Set(ctx, r, kDisconnect);
  r.outcome = code == kIceSetNoAdapter ? Outcome::kNoAdapter : Outcome::kConnectRefused;
  return false;
}

bool IdentifyAndErase(FlowContext& ctx, const TargetJob& job, TargetResult& r, ErasedRange& erased) {
  Driver& drv = ctx.driver;
  if (drv.iceReadId() != 1) {
    r.outcome = Outcome::kConnectRefused;
    return false;
  }
  r.chipId = ChipIdOf(*drv.ice);
  const ErasedRange wholeChip{0, job.flashSize};
  // The locked ID is checked before the part's ID, so a part whose two IDs are equal always gets a
  // whole-chip erase. A whole-chip erase is the only way past the lock.
  if (r.chipId == job.lockedId) {
    r.erasedWhole = true;
    erased = wholeChip;
    if (Set(ctx, r, kEraseChip) == 1) return true;
    r.outcome = Outcome::kEraseFailed;
    return false;
  }
  if (r.chipId == job.deviceType) {
    int ok;
    // Bit 31 of startAddress selects a page erase of only the application area, whose address is
    // the low 24 bits; without it the whole chip is erased.
    if ((job.startAddress & 0x80000000u) != 0) {
      Set(ctx, r, kPrepareErase);
      const uint32_t from = job.startAddress & 0xFFFFFF;
      ok = drv.iceErase(static_cast<int>(from), static_cast<int>(job.apLength));
      // The pages cover at least the area itself; only that is taken as erased.
      erased = {from, from + job.apLength};
    } else {
      ok = Set(ctx, r, kEraseChip);
      erased = wholeChip;
    }
    if (ok == 1) return true;
    r.outcome = Outcome::kEraseFailed;
    return false;
  }
  ctx.ui.Message(FlowText(kTextTargetIsNot) + " \"" + job.partName + "\" !", FlowText(kTextError),
                 platform::Icon::kStop);
  r.outcome = Outcome::kWrongChip;
  return false;
}

bool WriteOptionBytes(FlowContext& ctx, const TargetJob& job) {
  IceState& ice = *ctx.driver.ice;
  if ((job.deviceType & kFamily9Options) == kFamily9Options) {
    // This family keeps two of its five option bytes at positions 7 and 8 of a nine-byte form.
    ice.optionCount = 9;
    ice.length = 9;
    std::memset(ice.data, 0xFF, 9);
    // Options the job lacks become 0xFF, and positions 3-6 stay 0xFF from the memset.
    auto option = [&](size_t i) -> uint8_t { return i < job.options.size() ? job.options[i] : 0xFF; };
    ice.data[0] = option(0);
    ice.data[1] = option(1);
    ice.data[2] = option(2);
    ice.data[7] = option(3);
    ice.data[8] = option(4);
    return ctx.driver.iceWriteOr(9) == 1;
  }
  // Other parts send their options as they are, capped at kIceMaxOptions.
  size_t count = std::min<size_t>(job.options.size(), kIceMaxOptions);
  std::memcpy(ice.data, job.options.data(), count);
  return ctx.driver.iceWriteOr(static_cast<int>(count & 0xFF)) == 1;
}

}  // namespace

bool ReadBackEquals(FlowContext& ctx, const uint8_t* expected, uint32_t address, uint32_t length,
                    TargetResult* r) {
  IceState& ice = *ctx.driver.ice;
  // A range larger than the buffer fails without recording any difference.
  if (length > sizeof ice.codeImage) return false;
  if (ctx.driver.iceReadData(kReadCode, ice.codeImage, static_cast<int>(address),
                             static_cast<int>(length)) != 1) {
    return false;
  }
  if (std::memcmp(ice.codeImage, expected, length) == 0) return true;
  if (r != nullptr) {
    // Where and how the chip differs, for whoever has to find out why.
    for (uint32_t i = 0; i < length; ++i) {
      if (ice.codeImage[i] == expected[i]) continue;
      // Only the first differing byte is kept, and count adds up every differing byte, also across
      // calls that share r. E.g. expected 00 11 22 at 0x100 against the chip's 00 FF FF gives
      // address 0x101, expected 0x11, actual 0xFF, count 2.
      if (!r->diff) r->diff = ReadBackDiff{address + i, expected[i], ice.codeImage[i], 0};
      ++r->diff->count;
    }
  }
  return false;
}

namespace {

std::string Hex(uint64_t v) {
  char b[24];
  // E.g. 4096 is written as "0x1000".
  std::snprintf(b, sizeof b, "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

}  // namespace

// Checks run in this order and the first that fails gives the text; empty means the job fits the
// part. Sums are taken in 64 bits so they cannot wrap. E.g. start 0xF000 with apLength 0x2000 on
// 0x10000 bytes of flash ends at 0x11000 and gives "the area 0xF000 ... 0x10FFF runs past the end
// of flash 0xFFFF".
std::string TargetJobProblem(const TargetJob& job) {
  const uint64_t flash = job.flashSize;
  const uint64_t e = job.code.size();
  if (flash == 0 || flash > kIceCodeImageSize - 1) return "the part's flash size " + Hex(flash) + " is not usable";
  if (job.options.empty() || job.options.size() > kIceMaxOptions) {
    return "option count " + std::to_string(job.options.size()) + " is not 1 ... " +
           std::to_string(int{kIceMaxOptions});
  }
  if (e > flash) return std::to_string(e) + " bytes of code exceed the flash of " + std::to_string(flash) + " bytes";
  if (job.apLength > e) return "application length " + Hex(job.apLength) + " exceeds the " + std::to_string(e) + " bytes of code";
  if (job.userArea || (job.startAddress & 0x80000000u) != 0) {
    const uint64_t s = job.startAddress & 0xFFFFFF;
    if (s + job.apLength > flash) {
      return "the area " + Hex(s) + " ... " + Hex(s + job.apLength - 1) + " runs past the end of flash " +
             Hex(flash - 1);
    }
  }
  if (job.ispLength != 0) {
    if (job.ispMemorySize == 0 || job.ispMemorySize > flash) {
      return "ISP code of " + std::to_string(job.ispLength) + " bytes has no ISP area on the part";
    }
    // The ISP area sits at the top of flash: flash 0x10000 with an ISP area of 0x1000 puts it at
    // 0xF000. Its bytes come from the job's code at that offset when an application precedes them,
    // else from offset 0.
    const uint64_t p = flash - job.ispMemorySize;
    const uint64_t from = job.apLength != 0 ? p : 0;
    if (from + job.ispLength > e) {
      return "ISP-code length " + Hex(job.ispLength) + " exceeds the " + std::to_string(e) + " bytes of code";
    }
    if (p + job.ispLength > flash) {
      return "ISP code at " + Hex(p) + " with " + std::to_string(job.ispLength) + " bytes runs past the end of flash";
    }
  }
  return {};
}

bool ConnectAsPart(FlowContext& ctx, const TargetJob& job, TargetResult& r) { return ConnectAs(ctx, job, r); }

uint32_t ChipIdOf(const IceState& ice) {
  return (uint32_t{ice.chipId[2]} << 16) | (uint32_t{ice.chipId[0]} << 8) | ice.chipId[1];
}

namespace {

bool AllErased(const uint8_t* bytes, uint32_t count) {
  // An empty range counts as erased.
  return std::all_of(bytes, bytes + count, [](uint8_t b) { return b == 0xFF; });
}

// Reads back only the blocks of [offset, offset + length) of `data` that hold data, each run
// of neighbouring data blocks in one read.
bool ReadBackDataBlocks(FlowContext& ctx, const uint8_t* data, uint32_t address, uint32_t length,
                        TargetResult& r) {
  uint32_t runStart = 0, runLength = 0;
  for (uint32_t done = 0; done < length; done += kBlockSize) {
    const uint32_t count = std::min(length - done, kBlockSize);
    // Neighbouring data blocks extend one run; an erased block, or the end of the range, ends the
    // run and compares it in one read. E.g. blocks data, data, erased, data give two reads: blocks
    // 0-1, then block 3.
    if (!AllErased(data + done, count)) {
      if (runLength == 0) runStart = done;
      runLength = done + count - runStart;
      if (done + count < length) continue;
    }
    if (runLength != 0 && !ReadBackEquals(ctx, data + runStart, address + runStart, runLength, &r)) {
      return false;
    }
    runLength = 0;
  }
  return true;
}

}  // namespace

int WriteBlocks(FlowContext& ctx, int command, const uint8_t* source, uint32_t address,
                uint32_t length, uint32_t total, ErasedRange erased, TargetResult* r) {
  Driver& drv = ctx.driver;
  // Without an open adapter handle nothing is sent and the call fails.
  if (drv.tbhid == nullptr || drv.tbhid->handle == nullptr) return 0;
  if (total == 0) total = length;
  IceState& ice = *drv.ice;
  ice.command = static_cast<uint32_t>(command);
  uint32_t done = 0;
  ctx.progress.OnProgress({ProgressKind::kStarted, 0, ""});
  while (done < length) {
    uint32_t count = std::min(length - done, kBlockSize);
    // A block is skipped only when it lies inside the range known to be erased and is all 0xFF,
    // because writing it would change nothing.
    if (erased.Covers(address, count) && AllErased(source + done, count)) {
      done += count;
      address += count;
      if (r != nullptr) ++r->blocksSkipped;
      continue;
    }
    if (r != nullptr) ++r->blocksWritten;
    ice.command = static_cast<uint32_t>(command);
    ice.address = address;
    ice.length = count;
    std::memcpy(ice.data, source + done, count);
    drv.iceWrite();
    done += count;
    address += count;
    // Percent is measured against total and capped at 100: with apLength 0x3000 and ispLength
    // 0x1000, the first 0x1000-byte application block reports 25. Skipped blocks report no
    // progress, which is why 100 is sent again at the end.
    uint64_t percent = total == 0 ? 100 : uint64_t{done} * 100 / total;
    ctx.progress.OnProgress({ProgressKind::kProgress, static_cast<int>(std::min<uint64_t>(percent, 100)), ""});
    // The adapter stores job headers in its own flash, which needs the pause per block.
    if (command == kStoreHeader) ctx.clock.SleepFor(std::chrono::milliseconds(500));
    ice.length = 1;
    // A block whose status never came back has an unknown fate; going on would only pile up
    // more time-outs behind a vanished adapter.
    if (drv.iceRead() != 1) {
      ctx.progress.OnProgress({ProgressKind::kFailed, -1, ""});
      return 0;
    }
  }
  ctx.progress.OnProgress({ProgressKind::kProgress, 100, ""});
  ctx.progress.OnProgress({ProgressKind::kFinished, -1, ""});
  return 1;
}

TargetResult UpdateTarget(FlowContext& ctx, const TargetJob& job) {
  TargetResult r;
  BusyScope busy(ctx);
  if (!busy.Entered()) {
    r.outcome = Outcome::kBusy;
    return r;
  }

  // Erasing comes first on the chip, so a job that cannot be written whole never starts.
  if (std::string problem = TargetJobProblem(job); !problem.empty()) {
    ctx.ui.Message(job.partName + ": " + problem, FlowText(kTextError), platform::Icon::kStop);
    r.outcome = Outcome::kFileError;
    return r;
  }
  if (DetectAdapter(ctx, false).result == 0) {
    r.outcome = Outcome::kNoAdapter;
    return r;
  }
  if (!ConnectAs(ctx, job, r)) return r;
  ErasedRange erased;
  if (!IdentifyAndErase(ctx, job, r, erased)) {
    Set(ctx, r, kDisconnect);
    return r;
  }

  // The option bytes are written even when the job has no code; a failure here skips the code and
  // the read-back.
  bool ok = WriteOptionBytes(ctx, job);
  if (!ok) r.outcome = Outcome::kOptionsFailed;

  const std::vector<uint8_t>& data = job.code;
  const uint32_t e = static_cast<uint32_t>(data.size());
  if (ok && e != 0) {
    const uint32_t s = job.userArea ? (job.startAddress & 0xFFFFFF) : 0;
    const uint32_t p = job.flashSize >= job.ispMemorySize ? job.flashSize - job.ispMemorySize : 0;
    const uint32_t ispOffset = job.apLength != 0 ? p : 0;
    const uint32_t total = job.apLength + job.ispLength;
    ShowStatus(ctx, "");
    if (ok && job.apLength != 0) {
      ok = WriteBlocks(ctx, kWriteCode, data.data(), s, job.apLength, total, erased, &r) == 1;
    }
    if (ok && job.ispLength != 0) {
      ok = WriteBlocks(ctx, kWriteCode, data.data() + ispOffset, p, job.ispLength, total, erased, &r) == 1;
    }
    // kOptionsFailed set earlier takes precedence, so kWriteFailed marks only a failed block
    // write.
    if (!ok && r.outcome == Outcome::kOk) r.outcome = Outcome::kWriteFailed;

    if (ok) {
      // By default the read-back covers everything written to, skipped blocks included: it
      // is what proves the erase. Limited to the data blocks it proves only the data.
      auto readBack = [&](const uint8_t* expected, uint32_t address, uint32_t length) {
        return job.verify == VerifyScope::kData ? ReadBackDataBlocks(ctx, expected, address, length, r)
                                                : ReadBackEquals(ctx, expected, address, length, &r);
      };
      bool same = true;
      if (job.apLength != 0) same = readBack(data.data(), s, job.apLength);
      if (same && job.ispLength != 0) same = readBack(data.data() + ispOffset, p, job.ispLength);
      if (!same) {
        ok = false;
        r.outcome = Outcome::kVerifyFailed;
        ctx.ui.Message(FlowText(kTextChecksumFailed), FlowText(kTextError), platform::Icon::kStop);
      }
    }
  }

  // Every path that got past the erase disconnects here. A failed disconnect turns an otherwise
  // good run into kDisconnectFailed and the failure message.
  int closed = Set(ctx, r, kDisconnect);
  if (ok && closed == 1) {
    ctx.ui.Message(FlowText(kTextUpdateOk), FlowText(kTextPass), platform::Icon::kInfo);
  } else {
    if (ok) r.outcome = Outcome::kDisconnectFailed;
    ctx.ui.Message(FlowText(kTextUpdateFailed), FlowText(kTextError), platform::Icon::kStop);
  }
  return r;
}

// Reports the chip without messages or erase. A locked chip is reported before any ID mismatch.
TargetResult IdentifyTarget(FlowContext& ctx, const TargetJob& job) {
  TargetResult r;
  if (DetectAdapter(ctx, false).result == 0) {
    r.outcome = Outcome::kNoAdapter;
    return r;
  }
  if (!ConnectAs(ctx, job, r)) return r;
  if (ctx.driver.iceReadId() != 1) {
    r.outcome = Outcome::kConnectRefused;
  } else {
    r.chipId = ChipIdOf(*ctx.driver.ice);
    if (r.chipId == job.lockedId) {
      r.outcome = Outcome::kLocked;
    } else if (r.chipId != job.deviceType) {
      r.outcome = Outcome::kWrongChip;
    }
  }
  if (Set(ctx, r, kDisconnect) != 1 && r.outcome == Outcome::kOk) r.outcome = Outcome::kDisconnectFailed;
  return r;
}

TargetResult ReadTarget(FlowContext& ctx, const TargetJob& job, std::vector<uint8_t>& image) {
  TargetResult r;
  if (DetectAdapter(ctx, false).result == 0) {
    r.outcome = Outcome::kNoAdapter;
    return r;
  }
  if (!ConnectAs(ctx, job, r)) return r;
  Driver& drv = ctx.driver;
  if (drv.iceReadId() != 1) {
    r.outcome = Outcome::kConnectRefused;
  } else {
    r.chipId = ChipIdOf(*drv.ice);
    if (r.chipId == job.lockedId) {
      r.outcome = Outcome::kLocked;
      ctx.ui.Message(kChipLockedText, FlowText(kTextError), platform::Icon::kStop);
    } else if (r.chipId != job.deviceType) {
      r.outcome = Outcome::kWrongChip;
      ctx.ui.Message(FlowText(kTextTargetIsNot) + " \"" + job.partName + "\" !",
                     FlowText(kTextError), platform::Icon::kStop);
    } else if (job.flashSize > sizeof drv.ice->codeImage ||
               drv.iceReadData(kReadCode, drv.ice->codeImage, 0, static_cast<int>(job.flashSize)) != 1) {
      r.outcome = Outcome::kVerifyFailed;
    } else {
      image.assign(drv.ice->codeImage, drv.ice->codeImage + job.flashSize);
    }
  }
  if (Set(ctx, r, kDisconnect) != 1 && r.outcome == Outcome::kOk) r.outcome = Outcome::kDisconnectFailed;
  return r;
}

}  // namespace programmer
