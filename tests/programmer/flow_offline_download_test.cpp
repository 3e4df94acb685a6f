// Storing an off-line job in a fake adapter: descriptor blocks with their pauses, the image,
// the read-back from the adapter's store, and the closing sequence.
#include <gtest/gtest.h>

#include <chrono>

#include "flow_fake_driver.h"
#include "programmer/offline_download.h"

namespace programmer {
namespace {

using std::chrono::milliseconds;
using testing::FlowBench;

// The descriptor holds 36 bytes valued 1 to 36; image byte i is i * 13 + 1 wrapped to 8 bits; code
// length and progress total both equal the image size, over a 64 KiB flash.
OfflineDownload Download(size_t imageSize, uint32_t start = 0) {
  OfflineDownload d;
  d.descriptor.assign(27 + 9, 0);
  for (size_t i = 0; i < d.descriptor.size(); ++i) d.descriptor[i] = static_cast<uint8_t>(i + 1);
  d.image.resize(imageSize);
  for (size_t i = 0; i < imageSize; ++i) d.image[i] = static_cast<uint8_t>(i * 13 + 1);
  d.startAddress = start;
  d.codeLength = static_cast<uint32_t>(imageSize);
  d.progressTotal = static_cast<uint32_t>(imageSize);
  d.flashSize = 0x10000;
  return d;
}

// The descriptor's blocks count their percentage over the AP and ISP-code lengths, the image's
// over the code length.
TEST(OfflineDownloadFlow, ProgressCountsTheDescriptorOverTheCodeLengths) {
  // Percentages are truncated: 36 of 1000 gives 3, 36 of 3600 gives 1, and a zero total counts the
  // 36-byte block over itself for 100. The first code block of 48 over 1000 gives 4.
  struct Case {
    const char* name;
    uint32_t progressTotal;
    int descriptorPercent;  // after the one 36-byte descriptor block
  };
  const Case cases[] = {
      {"ApAndIsp1000", 1000, 3},
      {"ApAndIsp3600", 3600, 1},
      {"NoLengthsCountsTheBlockItself", 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowBench b;
    OfflineDownload d = Download(1000);
    d.progressTotal = c.progressTotal;
    ASSERT_EQ(DownloadOfflineJob(b.ctx, d).outcome, Outcome::kOk);
    std::vector<int> percents;
    for (const ProgressEvent& e : b.progress.events) {
      if (e.kind == ProgressKind::kProgress) percents.push_back(e.percent);
    }
    // The first three progress events are the descriptor block, the descriptor's end and the first
    // code block.
    ASSERT_GE(percents.size(), 3u);
    EXPECT_EQ(percents[0], c.descriptorPercent);
    EXPECT_EQ(percents[1], 100);  // the descriptor's end
    EXPECT_EQ(percents[2], 4);    // the first 48 of 1000 code bytes
  }
}

TEST(OfflineDownloadFlow, StoresDescriptorAndImageThenComparesAndCloses) {
  FlowBench b;
  OfflineDownload d = Download(1000, 0x100);
  OfflineResult r = DownloadOfflineJob(b.ctx, d);

  EXPECT_EQ(r.outcome, Outcome::kOk);
  EXPECT_EQ(b.adapter().storedHeader, d.descriptor);
  ASSERT_EQ(b.adapter().storedCode.size(), 1000u);
  // storedCode is ordered by address, so its first key is where the image begins, here the 0x100
  // start address.
  EXPECT_EQ(b.adapter().storedCode.begin()->first, 0x100u);
  // One 0xA4 read-back covers the whole stored code.
  EXPECT_EQ(b.adapter().readDataCommands, (std::vector<int>{0xA4}));
  // 36 descriptor bytes: one 0xA2 block of 36, then 21 blocks of code.
  ASSERT_EQ(b.adapter().blocks.size(), 22u);
  EXPECT_EQ(b.adapter().blocks[0].command, 0xA2);
  EXPECT_EQ(b.adapter().blocks[1].command, 0xA3);
  // Only header blocks pause, 500 ms each; the detection waits its own 500 ms.
  EXPECT_EQ(b.clock.Slept(), milliseconds(500 + 500));
  // The only Set the download sends is 0x81, which in the fake also closes the handle checked
  // next.
  EXPECT_EQ(b.adapter().sets, (std::vector<int>{0x81}));
  EXPECT_EQ(b.fake.driver().tbhid->handle, nullptr);
  EXPECT_EQ(b.ui.Log().back().text, "Update Programmer ok !");
  EXPECT_EQ(b.ui.Log().back().caption, "Pass !");
  bool compareShown = false;
  for (const ProgressEvent& e : b.progress.events) {
    compareShown |= e.text == "Compare the code buffer content with the data in ICE adapter";
  }
  EXPECT_TRUE(compareShown);
}

TEST(OfflineDownloadFlow, LongDescriptorPausesAfterEveryBlock) {
  FlowBench b;
  OfflineDownload d = Download(10);
  d.descriptor.assign(100, 0x5A);  // three blocks
  EXPECT_EQ(DownloadOfflineJob(b.ctx, d).outcome, Outcome::kOk);
  // 500 ms for detection plus 500 ms after each of the three header blocks, 2000 ms in all.
  EXPECT_EQ(b.clock.Slept(), milliseconds(500 + 3 * 500));
}

TEST(OfflineDownloadFlow, RefusalsBeforeAnythingIsStored) {
  struct Case {
    const char* name;
    void (*inject)(testing::FakeAdapter&, OfflineDownload&);
    Outcome outcome;
    const char* text;  // nullptr: nothing shown
    const char* caption;
  };
  // Each case is injected into a fresh bench and must stop the flow before any block or header
  // reaches the adapter, leaving busy false.
  const Case cases[] = {
      {"adapter cannot store jobs", [](testing::FakeAdapter& f, OfflineDownload&) { f.info[1] = 0; },
       Outcome::kUnsupported, "This ICE adapter cannot store off-line jobs !", "Error !"},
      {"empty code", [](testing::FakeAdapter&, OfflineDownload& d) { d.codeLength = 0; d.image.clear(); },
       Outcome::kFileError, "File size is zero !", "Fail !"},
      {"no adapter", [](testing::FakeAdapter& f, OfflineDownload&) { f.applicationPresent = false; },
       Outcome::kNoAdapter, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    FlowBench b;
    OfflineDownload d = Download(100);
    c.inject(b.adapter(), d);
    OfflineResult r = DownloadOfflineJob(b.ctx, d);
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    EXPECT_TRUE(b.adapter().blocks.empty()) << c.name;
    EXPECT_TRUE(b.adapter().storedHeader.empty()) << c.name;
    // A null text means the log must stay empty.
    if (c.text == nullptr) {
      EXPECT_TRUE(b.ui.Log().empty()) << c.name;
    } else {
      ASSERT_EQ(b.ui.Log().size(), 1u) << c.name;
      EXPECT_EQ(b.ui.Log()[0].text, c.text);
      EXPECT_EQ(b.ui.Log()[0].caption, c.caption);
    }
    EXPECT_FALSE(b.ctx.busy);
  }
}

TEST(OfflineDownloadFlow, FailuresStillEndTheSessionAndSayFailed) {
  struct Case {
    const char* name;
    void (*inject)(testing::FakeAdapter&);
    Outcome outcome;
    bool checksumMessage;
  };
  // With a 500-byte image, block 0 is the header and blocks 1 onward are code, so index 2 is the
  // second code block and index 3 the third.
  const Case cases[] = {
      {"corrupted code byte", [](testing::FakeAdapter& f) { f.corruptWriteAtBlock = 2; },
       Outcome::kVerifyFailed, true},
      {"lost header status", [](testing::FakeAdapter& f) { f.loseStatusAtBlock = 0; },
       Outcome::kWriteFailed, false},
      {"unplug during the code", [](testing::FakeAdapter& f) { f.unplugAtBlock = 3; },
       Outcome::kWriteFailed, false},
  };
  for (const Case& c : cases) {
    FlowBench b;
    c.inject(b.adapter());
    OfflineResult r = DownloadOfflineJob(b.ctx, Download(500));
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    std::vector<std::string> shown = b.Shown();
    EXPECT_EQ(shown.back(), "Update Programmer failed !") << c.name;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Checksum failed !"), c.checksumMessage ? 1 : 0)
        << c.name;
    // Set records 0x81 even after an unplug, because the fake records the code before checking the
    // device.
    EXPECT_EQ(b.adapter().sets, (std::vector<int>{0x81})) << c.name;
    EXPECT_EQ(b.fake.driver().tbhid->handle, nullptr) << c.name;
  }
}

// The header replaces the stored job, so the job that was there survives a refused image.
TEST(OfflineDownloadFlow, ImageLargerThanTheFlashIsNotSent) {
  // Start 0 with 0x10001 bytes and start 0x8000 with 0x8001 bytes both end one byte past the
  // 0x10000 flash. The untouched header {1, 2, 3} shows the size check runs before anything is
  // stored.
  for (uint32_t start : {0u, 0x8000u}) {
    FlowBench b;
    b.adapter().storedHeader = {1, 2, 3};
    OfflineDownload d = Download(start == 0 ? 0x10001 : 0x8001);
    d.startAddress = start;
    OfflineResult r = DownloadOfflineJob(b.ctx, d);
    EXPECT_EQ(r.outcome, Outcome::kFileError) << start;
    EXPECT_EQ(b.adapter().storedHeader, (std::vector<uint8_t>{1, 2, 3})) << start;
    EXPECT_TRUE(b.adapter().storedCode.empty());
    EXPECT_NE(b.ui.Log().back().text.find("does not fit the flash"), std::string::npos);
  }
}

}  // namespace
}  // namespace programmer
