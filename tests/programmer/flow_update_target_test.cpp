// Programming a chip through a fake adapter: erase choice, option bytes, 48-byte blocks,
// read-back, outcome texts, and faults that must end in failure.
#include <gtest/gtest.h>

#include <numeric>

#include "flow_fake_driver.h"
#include "programmer/update_target.h"

namespace programmer {
namespace {

using testing::FlowBench;

// apLength is taken from code.size() before code is moved into the job, since the move may leave
// the argument empty. Part name, device type and locked ID match the fake's default chip.
TargetJob Job(std::vector<uint8_t> code) {
  TargetJob job;
  job.partName = "TX8052";
  job.deviceType = 0x5D007;
  job.lockedId = 0xFA2FF8;
  job.flashSize = 0x10000;
  job.options = {0xFE, 0xE3, 0xFF, 0xF7, 0x68, 0xE5, 0xFF, 0xFF, 0x05};
  job.apLength = static_cast<uint32_t>(code.size());
  job.code = std::move(code);
  return job;
}

// Byte i is seed + 7 * i wrapped to 8 bits.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

TEST(UpdateTargetFlow, ProgramsWholeChipInBlocksAndVerifies) {
  FlowBench b;
  std::vector<uint8_t> code = Pattern(1000);
  // Starting from all zero makes any byte left unerased visible: flash[1000] must read 0xFF after
  // the whole erase.
  b.adapter().flash.assign(0x10000, 0x00);  // old program, all bits cleared
  TargetResult r = UpdateTarget(b.ctx, Job(code));

  EXPECT_EQ(r.outcome, Outcome::kOk);
  // A whole-chip job sends connect, whole erase and disconnect, in that order.
  EXPECT_EQ(b.adapter().sets, (std::vector<int>{0xA1, 0xA0, 0x81}));
  EXPECT_TRUE(std::equal(code.begin(), code.end(), b.adapter().flash.begin()));
  EXPECT_EQ(b.adapter().flash[1000], 0xFF);
  // 1000 bytes: twenty blocks of 48 and one of 40, each with its status read.
  ASSERT_EQ(b.adapter().blocks.size(), 21u);
  EXPECT_EQ(b.adapter().blocks.back().address, 960u);
  EXPECT_EQ(b.adapter().blocks.back().length, 40u);
  // Twenty blocks of 48 plus one of 40: one status read per block.
  EXPECT_EQ(b.adapter().statusReads, 21);
  // A single read-back covers the written range.
  EXPECT_EQ(b.adapter().readDataCommands, (std::vector<int>{0x82}));
  EXPECT_EQ(b.adapter().options, Job(code).options);
  ASSERT_FALSE(b.ui.Log().empty());
  EXPECT_EQ(b.ui.Log().back().text, "Update Target ok !");
  EXPECT_EQ(b.ui.Log().back().caption, "Pass !");
  std::vector<int> percents = b.progress.Percents();
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
  // The device type goes to the adapter in chip-ID byte order with "connect as".
  EXPECT_EQ(b.adapter().connectAsType, 0x5D007u);
}

// 1 KiB of data at the start and at the end, 0xFF between. At 0xF400 bytes: 1302 blocks, 44
// of them with data.
std::vector<uint8_t> SparseImage(size_t size) {
  // 0xF400 is 62464 bytes, 1302 blocks of 48 with the last partial. The head's 1024 bytes touch
  // blocks 0 to 21, and the tail starts at 61440, exactly block 1280, so blocks 1280 to 1301 hold
  // it: 22 + 22 = 44.
  std::vector<uint8_t> code(size, 0xFF);
  const std::vector<uint8_t> data = Pattern(0x400, 5);
  std::copy(data.begin(), data.end(), code.begin());
  std::copy(data.begin(), data.end(), code.end() - 0x400);
  return code;
}

struct SparseCase {
  const char* name;
  bool userArea;
  VerifyScope verify;
  // Counted over sent blocks, so index 30 falls in the tail run (sent blocks 22 to 43), which a
  // data-only read-back still covers.
  int corruptBlock;           // the write block that reaches the flash with a byte flipped
  Outcome outcome;
  // Two for kData, one read per run of data blocks; one for kWritten, covering the whole range.
  size_t reads;               // read-back requests
};

class SparseWrites : public ::testing::TestWithParam<SparseCase> {};

// Erased flash already holds 0xFF: only blocks with data are sent. The read-back covers the
// whole written range unless it is limited to the data blocks, which still catch a changed byte.
TEST_P(SparseWrites, SendOnlyDataBlocksOverErasedFlash) {
  const SparseCase& c = GetParam();
  FlowBench b;
  b.adapter().flash.assign(0x10000, 0x00);  // an old program, all bits cleared
  b.adapter().corruptWriteAtBlock = c.corruptBlock;
  // The user area starts at 0x800 and the image shrinks by as much, so it still ends at 0xF400; at
  // 60416 bytes it is 1259 blocks with again 22 of data at each end.
  const uint32_t base = c.userArea ? 0x0800 : 0;
  TargetJob job = Job(SparseImage(0xF400 - base));
  if (c.userArea) {
    job.userArea = true;
    // The area's offset rides in the low bits with bit 31 set, as in every user-area job here.
    job.startAddress = 0x80000000u | base;
  }
  job.verify = c.verify;
  TargetResult r = UpdateTarget(b.ctx, job);

  EXPECT_EQ(r.outcome, c.outcome);
  EXPECT_EQ(r.blocksWritten, 44u);
  // Written plus skipped blocks cover apLength rounded up to 48: 1302 for the whole chip.
  EXPECT_EQ(r.blocksWritten + r.blocksSkipped, (job.apLength + 47) / 48);
  EXPECT_EQ(b.adapter().blocks.size(), 44u);
  EXPECT_EQ(b.adapter().readDataCommands.size(), c.reads);
  if (c.outcome == Outcome::kOk) {
    EXPECT_TRUE(std::equal(job.code.begin(), job.code.end(), b.adapter().flash.begin() + base));
    if (c.userArea) {
      // The user area's page erase must not reach the byte below its start, which keeps the old
      // 0x00.
      EXPECT_EQ(b.adapter().flash[base - 1], 0x00) << "below the area stays";
    }
  } else {
    EXPECT_EQ(b.ui.Log().back().text, "Update Target failed !");
  }
  std::vector<int> percents = b.progress.Percents();
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(
    Images, SparseWrites,
    ::testing::Values(
        SparseCase{"WholeChipVerifiesTheWholeRange", false, VerifyScope::kWritten, -1, Outcome::kOk, 1},
        SparseCase{"UserAreaAfterItsPageErase", true, VerifyScope::kWritten, -1, Outcome::kOk, 1},
        SparseCase{"DataOnlyReadsEachRunOfDataBlocks", false, VerifyScope::kData, -1, Outcome::kOk, 2},
        SparseCase{"DataOnlyCatchesAChangedByte", false, VerifyScope::kData, 30, Outcome::kVerifyFailed, 2},
        SparseCase{"WholeRangeCatchesAChangedByte", false, VerifyScope::kWritten, 30, Outcome::kVerifyFailed, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateTargetFlow, AllErasedBlocksAreWrittenWhereNothingWasErased) {
  FlowBench b;
  b.adapter().flash.assign(0x10000, 0x00);
  // ISP code in a user-area job lands on flash that the area's page erase did not reach.
  TargetJob job = Job(std::vector<uint8_t>(96, 0xFF));
  job.userArea = true;
  // The 96-byte area at 0x1000 is page-erased only from 0x1000 to 0x11FF, while the ISP code sits
  // at 0xF000 in flash still holding 0x00.
  job.startAddress = 0x80000000u | 0x1000;
  job.ispLength = 96;
  job.ispMemorySize = 0x1000;
  // The buffer is padded to flash size with 0xFF, so ISP code is all 0xFF too.
  job.code.resize(0x10000, 0xFF);
  TargetResult r = UpdateTarget(b.ctx, job);
  EXPECT_EQ(r.outcome, Outcome::kVerifyFailed) << "0xFF cannot be written over 0x00 without an erase";
  // The two AP blocks are all 0xFF over erased flash and are skipped; the two ISP blocks are
  // written, but the fake flash can only clear bits.
  EXPECT_EQ(r.blocksSkipped, 2u);
  EXPECT_EQ(r.blocksWritten, 2u);
}

TEST(UpdateTargetFlow, EmptyBufferWritesOnlyOptionBytes) {
  FlowBench b;
  // With no code bytes, only the nine option bytes are sent.
  TargetResult r = UpdateTarget(b.ctx, Job({}));
  EXPECT_EQ(r.outcome, Outcome::kOk);
  EXPECT_TRUE(b.adapter().blocks.empty());
  EXPECT_TRUE(b.adapter().readDataCommands.empty());
  EXPECT_EQ(b.adapter().writeOrCounts, (std::vector<int>{9}));
  EXPECT_EQ(b.ui.Log().back().text, "Update Target ok !");
}

TEST(UpdateTargetFlow, UserAreaErasesOnlyItsRangeAndWritesAtItsStart) {
  FlowBench b;
  b.adapter().flash.assign(0x10000, 0x00);
  TargetJob job = Job(Pattern(600));
  job.userArea = true;
  job.startAddress = 0x80000000u | 0x2000;
  TargetResult r = UpdateTarget(b.ctx, job);

  EXPECT_EQ(r.outcome, Outcome::kOk);
  // 0x9D replaces the whole erase for a user-area job.
  EXPECT_EQ(b.adapter().sets, (std::vector<int>{0xA1, 0x9D, 0x81}));
  // The fake widens this erase to 0x2000 to 0x23FF, still above 0x1FFF.
  EXPECT_EQ(b.adapter().erases, (std::vector<std::pair<int, int>>{{0x2000, 600}}));
  EXPECT_TRUE(std::equal(job.code.begin(), job.code.end(), b.adapter().flash.begin() + 0x2000));
  EXPECT_EQ(b.adapter().flash[0x1FFF], 0x00) << "code outside the area stays";
  EXPECT_EQ(b.adapter().blocks.front().address, 0x2000u);
}

// A locked chip gets the whole erase even for a user-area job, so no ranged Erase is ever sent;
// the chip ID reported is lockedId, 0xFA2FF8, which the job's lockedId matches.
TEST(UpdateTargetFlow, LockedChipIsErasedWholeWhateverTheArea) {
  for (bool userArea : {false, true}) {
    FlowBench b;
    b.adapter().locked = true;
    TargetJob job = Job(Pattern(100));
    job.userArea = userArea;
    job.startAddress = userArea ? (0x80000000u | 0x1000) : 0;
    TargetResult r = UpdateTarget(b.ctx, job);
    EXPECT_EQ(r.outcome, Outcome::kOk) << userArea;
    EXPECT_TRUE(r.erasedWhole);
    EXPECT_EQ(r.chipId, 0xFA2FF8u);
    EXPECT_EQ(b.adapter().sets, (std::vector<int>{0xA1, 0xA0, 0x81})) << userArea;
    EXPECT_TRUE(b.adapter().erases.empty());
  }
}

TEST(UpdateTargetFlow, WrongChipIsNamedAndNothingIsWritten) {
  FlowBench b;
  // 0x5D005 differs from the job's 0x5D007, so the flow connects, sees the wrong ID and only
  // disconnects.
  b.adapter().chipType = 0x5D005;
  TargetResult r = UpdateTarget(b.ctx, Job(Pattern(100)));
  EXPECT_EQ(r.outcome, Outcome::kWrongChip);
  EXPECT_EQ(b.adapter().sets, (std::vector<int>{0xA1, 0x81}));
  EXPECT_TRUE(b.adapter().blocks.empty());
  EXPECT_TRUE(b.adapter().writeOrCounts.empty());
  ASSERT_EQ(b.ui.Log().size(), 1u);
  EXPECT_EQ(b.ui.Log()[0].text, "Target is not \"TX8052\" !");
  EXPECT_EQ(b.ui.Log()[0].caption, "Error !");
}

TEST(UpdateTargetFlow, RefusedConnectShowsTheDriversText) {
  struct Case {
    int code;
    const char* text;
    std::vector<int> sets;
  };
  // The code is what Set(0xA1) returns after the fake opened the device; after kIceSetNoAdapter
  // the flow sends no disconnect, and 0 is treated as a missing target.
  const Case cases[] = {
      {kIceSetNoTarget, "Target is not exist !", {0xA1, 0x81}},
      {kIceSetNoAdapter, "ICE is not exist !", {0xA1}},  // nothing to disconnect from
      {0, "Target is not exist !", {0xA1, 0x81}},
  };
  for (const Case& c : cases) {
    FlowBench b;
    b.adapter().connectResult = c.code;
    TargetResult r = UpdateTarget(b.ctx, Job(Pattern(10)));
    EXPECT_NE(r.outcome, Outcome::kOk);
    ASSERT_EQ(b.ui.Log().size(), 1u) << c.code;
    EXPECT_EQ(b.ui.Log()[0].text, c.text);
    EXPECT_EQ(b.adapter().sets, c.sets) << c.code;
    EXPECT_TRUE(b.adapter().blocks.empty());
  }
}

TEST(UpdateTargetFlow, OptionBytesTakeTheFormOfTheirFamily) {
  {
    FlowBench b;
    TargetJob job = Job({});
    job.deviceType = 0x5FC02;
    job.lockedId = 0x0503FD;
    // For this device type five option bytes become nine: the first three kept, four 0xFF
    // inserted, the last two kept.
    job.options = {0xFF, 0xF5, 0xFF, 0x81, 0xFB};
    b.adapter().chipType = 0x5FC02;
    EXPECT_EQ(UpdateTarget(b.ctx, job).outcome, Outcome::kOk);
    EXPECT_EQ(b.adapter().writeOrCounts, (std::vector<int>{9}));
    EXPECT_EQ(b.adapter().options,
              (std::vector<uint8_t>{0xFF, 0xF5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0xFB}));
    // WriteOr copies its count into the shared IceState as well.
    EXPECT_EQ(b.fake.ice().optionCount, 9);
  }
  {
    FlowBench b;
    TargetJob job = Job({});
    job.deviceType = 0x5F410;
    job.lockedId = 0x050123;
    // For this device type the five bytes are sent as they are.
    job.options = {0x7F, 0xF4, 0x00, 0xFF, 0xFF};
    b.adapter().chipType = 0x5F410;
    EXPECT_EQ(UpdateTarget(b.ctx, job).outcome, Outcome::kOk);
    EXPECT_EQ(b.adapter().writeOrCounts, (std::vector<int>{5}));
    EXPECT_EQ(b.adapter().options, job.options);
  }
}

TEST(UpdateTargetFlow, IspCodeGoesBelowTheTopOfFlash) {
  // ISP code alone, taken from the start of the buffer.
  {
    FlowBench b;
    TargetJob job = Job(Pattern(700, 9));
    job.apLength = 0;
    job.ispLength = 700;
    job.ispMemorySize = 0x1000;
    EXPECT_EQ(UpdateTarget(b.ctx, job).outcome, Outcome::kOk);
    // ISP code lands at flash size minus ispMemorySize: 0x10000 - 0x1000 = 0xF000.
    EXPECT_TRUE(std::equal(job.code.begin(), job.code.end(), b.adapter().flash.begin() + 0xF000));
    // Address 0 is never written and the fake flash starts erased.
    EXPECT_EQ(b.adapter().flash[0], 0xFF);
  }
  // Application and ISP code in one flash-size image.
  {
    FlowBench b;
    std::vector<uint8_t> image(0x10000, 0xFF);
    std::vector<uint8_t> ap = Pattern(300, 3), isp = Pattern(500, 5);
    std::copy(ap.begin(), ap.end(), image.begin());
    std::copy(isp.begin(), isp.end(), image.begin() + 0xF000);
    TargetJob job = Job(image);
    job.apLength = 300;
    job.ispLength = 500;
    job.ispMemorySize = 0x1000;
    EXPECT_EQ(UpdateTarget(b.ctx, job).outcome, Outcome::kOk);
    EXPECT_TRUE(std::equal(ap.begin(), ap.end(), b.adapter().flash.begin()));
    EXPECT_TRUE(std::equal(isp.begin(), isp.end(), b.adapter().flash.begin() + 0xF000));
    // One read-back for the AP range and one for the ISP range.
    EXPECT_EQ(b.adapter().readDataCommands, (std::vector<int>{0x82, 0x82}));
  }
}

TEST(UpdateTargetFlow, FaultsEndInFailure) {
  struct Case {
    const char* name;
    void (*inject)(testing::FakeAdapter&);
    Outcome outcome;
    bool checksumMessage;
  };
  // Pattern(500) is eleven blocks, ten of 48 and one of 20, so the fault indexes 2, 3 and 4 all
  // fall inside the code.
  const Case cases[] = {
      {"corrupted byte", [](testing::FakeAdapter& f) { f.corruptWriteAtBlock = 3; },
       Outcome::kVerifyFailed, true},
      {"lost status answer", [](testing::FakeAdapter& f) { f.loseStatusAtBlock = 2; },
       Outcome::kWriteFailed, false},
      {"unplug", [](testing::FakeAdapter& f) { f.unplugAtBlock = 4; }, Outcome::kWriteFailed, false},
      {"disconnect refused", [](testing::FakeAdapter& f) { f.disconnectResult = 0; },
       Outcome::kDisconnectFailed, false},
  };
  for (const Case& c : cases) {
    FlowBench b;
    c.inject(b.adapter());
    TargetResult r = UpdateTarget(b.ctx, Job(Pattern(500)));
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    std::vector<std::string> shown = b.Shown();
    ASSERT_FALSE(shown.empty()) << c.name;
    EXPECT_EQ(shown.back(), "Update Target failed !") << c.name;
    EXPECT_EQ(b.ui.Log().back().caption, "Error !");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Checksum failed !"), c.checksumMessage ? 1 : 0)
        << c.name;
    // Set records 0x81 even when the device is gone, so the end command is visible after an
    // unplug.
    EXPECT_EQ(b.adapter().sets.back(), 0x81) << c.name << ": the end command is still sent";
  }
}

TEST(UpdateTargetFlow, NoAdapterStopsSilentlyAndBusyRefusesReentry) {
  {
    FlowBench b;
    b.adapter().applicationPresent = false;
    // No adapter means no Set at all and nothing shown, and busy is cleared again on the way out.
    TargetResult r = UpdateTarget(b.ctx, Job(Pattern(10)));
    EXPECT_EQ(r.outcome, Outcome::kNoAdapter);
    EXPECT_TRUE(b.adapter().sets.empty());
    EXPECT_TRUE(b.ui.Log().empty());
    EXPECT_FALSE(b.ctx.busy);
  }
  {
    FlowBench b;
    b.ctx.busy = true;
    // A busy context is refused before any device is even created.
    EXPECT_EQ(UpdateTarget(b.ctx, Job(Pattern(10))).outcome, Outcome::kBusy);
    EXPECT_EQ(b.adapter().createCalls, 0);
  }
}

TEST(UpdateTargetFlow, ReadingRefusesALockedChipAndReturnsTheFlashOfAnOpenOne) {
  {
    FlowBench b;
    b.adapter().locked = true;
    std::vector<uint8_t> image;
    EXPECT_EQ(ReadTarget(b.ctx, Job({}), image).outcome, Outcome::kLocked);
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(b.adapter().sets, (std::vector<int>{0xA1, 0x81}));
    // Only connect and disconnect are sent, so the chip is still locked and no image is returned.
    EXPECT_TRUE(b.adapter().locked) << "reading never erases";
  }
  {
    FlowBench b;
    b.adapter().flash = Pattern(0x10000, 4);
    std::vector<uint8_t> image;
    EXPECT_EQ(ReadTarget(b.ctx, Job({}), image).outcome, Outcome::kOk);
    // An open chip returns the whole 64 KiB flash.
    EXPECT_EQ(image, b.adapter().flash);
  }
}

TEST(WriteBlocksFlow, HeaderBlocksPauseAndNoAdapterWritesNothing) {
  FlowBench b;
  b.adapter().applicationPresent = true;
  // WriteBlocks assumes an open device, so the test opens one by hand.
  ASSERT_EQ(b.ctx.driver.iceCreateDevice(kIceVendorId, kIceProductId), 1);
  std::vector<uint8_t> header = Pattern(36);
  // The 36 header bytes go as one block, followed by one 500 ms pause.
  EXPECT_EQ(WriteBlocks(b.ctx, 0xA2, header.data(), 0, 36, 36), 1);
  EXPECT_EQ(b.clock.Slept(), std::chrono::milliseconds(500));
  EXPECT_EQ(b.adapter().storedHeader, header);

  b.ctx.driver.iceCloseDevice();
  // With the device closed, the fake's Write still returns 1 but nothing is recorded, and the
  // failure comes from the status read that finds no answer.
  EXPECT_EQ(WriteBlocks(b.ctx, 0x83, header.data(), 0, 36, 36), 0);
  EXPECT_EQ(b.adapter().blocks.size(), 1u);
}

}  // namespace
}  // namespace programmer
