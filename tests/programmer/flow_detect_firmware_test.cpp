// Adapter detection and the firmware update through a fake adapter and its loader.
#include <gtest/gtest.h>

#include <chrono>

#include "flow_fake_driver.h"
#include "programmer/detect.h"
#include "programmer/firmware_update.h"

namespace programmer {
namespace {

using std::chrono::milliseconds;
using testing::FlowBench;

// A firmware image with the trailer the driver's version check reads.
std::vector<uint8_t> Image(size_t size, uint8_t major, uint8_t minor) {
  // The bytes follow i * 31 + 7 truncated to a byte, so the image is not uniform and a checksum
  // over it depends on every byte. The size must be at least 10: the 8 signature bytes end two
  // bytes before the end, and major and minor fill the last two bytes. For 13056 bytes the
  // signature takes bytes 13046 to 13053.
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
  const char sig[] = "Talbrex-";
  std::copy(sig, sig + 8, image.end() - 10);
  image[size - 2] = major;
  image[size - 1] = minor;
  return image;
}

TEST(DetectFlow, MatchingFirmwareAndTheAdaptersInformation) {
  struct Case {
    uint8_t info0, info1;
    bool before, after;
  };
  // Byte 0 = 1 makes byte 1 decide; any other byte 0 leaves "Update Programmer" alone.
  const Case cases[] = {{1, 1, false, true}, {1, 0, true, false}, {0, 1, false, false},
                        {0, 0, true, true}};
  for (const Case& c : cases) {
    FlowBench b;
    b.adapter().info[0] = c.info0;
    b.adapter().info[1] = c.info1;
    b.ctx.offlineEnabled = c.before;
    // The flag is passed false, so this is the full detection; the fake's own firmware matches, so
    // no update is offered and the result is 1 in all four cases.
    Detection d = DetectAdapter(b.ctx, false);
    EXPECT_EQ(d.result, 1);
    EXPECT_TRUE(d.firmwareMatched);
    EXPECT_FALSE(d.updateOffered);
    EXPECT_EQ(b.ctx.offlineEnabled, c.after) << int(c.info0) << int(c.info1);
  }
}

TEST(DetectFlow, ShowsItsStatusWaitsHalfASecondAndFindsNoAdapter) {
  FlowBench b;
  // With no application running the adapter counts as absent, yet the half-second detection pause
  // is still taken and no dialog is logged.
  b.adapter().applicationPresent = false;
  Detection d = DetectAdapter(b.ctx, false);
  EXPECT_EQ(d.result, 0);
  EXPECT_FALSE(d.present);
  EXPECT_EQ(b.clock.Slept(), milliseconds(500));
  ASSERT_FALSE(b.progress.events.empty());
  EXPECT_EQ(b.progress.events.front().kind, ProgressKind::kStatus);
  EXPECT_EQ(b.progress.events.front().text, "Detect if ICE adapter is exist...");
  EXPECT_TRUE(b.ui.Log().empty());
}

TEST(DetectFlow, OldFirmwareIsOfferedTheUpdate) {
  std::vector<uint8_t> image = Image(13056, 0x02, 0x43);
  for (bool accept : {false, true}) {
    FlowBench b;
    b.adapter().firmware[0] = 0x02;
    b.adapter().firmware[1] = 0x42;
    b.ctx.firmwareImage = &image;
    // A "yes" is queued only in the accepting pass; with nothing queued the question ends
    // declined, so the result is 0 and the firmware stays at v2.42.
    if (accept) b.ui.QueueAnswer(true);
    Detection d = DetectAdapter(b.ctx, false);
    EXPECT_FALSE(d.firmwareMatched);
    EXPECT_TRUE(d.updateOffered);
    ASSERT_FALSE(b.ui.Log().empty());
    // The table's text as it stands, with both versions after it.
    EXPECT_EQ(b.ui.Log()[0].text,
              "Unmatched firmware version on the ICE. Press <OK> to update or <Cancel> to quit .\n"
              "(adapter firmware v2.42, carried image v2.43)");
    EXPECT_EQ(b.ui.Log()[0].caption, "Warning !");
    EXPECT_EQ(d.updateRan, accept);
    EXPECT_EQ(d.result, accept ? 1 : 0);
    // Accepting runs the whole update, so the fake's minor version becomes the image's 0x43.
    EXPECT_EQ(b.adapter().firmware[1], accept ? 0x43 : 0x42);
  }
}

// The window's start-up flow keeps its pause with the status text; the command line's flow
// waits only for the adapter and asks for the firmware version once.
TEST(DetectFlow, PauseAndVersionQuestionsByCaller) {
  struct Case {
    const char* name;
    bool pause;
    milliseconds slept;
  };
  const Case cases[] = {{"window start-up", true, milliseconds(500)}, {"command line", false, milliseconds(0)}};
  for (const Case& c : cases) {
    FlowBench b;
    b.ctx.detect.pause = c.pause;
    // The caller flags are set opposite to each other: the window flow pauses and detects anew
    // each time, while the command line skips the pause and reuses what it already learned.
    b.ctx.detect.reuse = !c.pause;
    Detection d = DetectAdapter(b.ctx, false);
    EXPECT_EQ(d.result, 1) << c.name;
    EXPECT_EQ(b.clock.Slept(), c.slept) << c.name;
    EXPECT_EQ(b.adapter().versionQuestions, 1) << c.name;
    EXPECT_EQ(d.versionQuestions, 1) << c.name;
    bool statusShown = !b.progress.events.empty() && b.progress.events.front().text == "Detect if ICE adapter is exist...";
    EXPECT_EQ(statusShown, c.pause) << c.name;
    // A second step of the same run asks again only where each operation detects anew.
    DetectAdapter(b.ctx, false);
    // With reuse set, the second detection asks no new version question, so the count stays 1. The
    // window case asks again and reaches 2.
    EXPECT_EQ(b.adapter().versionQuestions, c.pause ? 2 : 1) << c.name;
  }
}

// Firmware changes on the command line only when asked for, never backwards without force,
// and never because one answer was lost or garbled.
TEST(DetectFlow, CommandLineFirmwarePolicy) {
  struct Case {
    const char* name;
    FirmwarePolicy policy;
    bool allowDowngrade;
    uint8_t adapterMinor;
    int lose, corrupt;
    int result;
    bool updated;
    bool downgradeRefused;
  };
  const Case cases[] = {
      {"older, only reported", FirmwarePolicy::kReport, false, 0x42, 0, 0, 0, false, false},
      {"older, update asked for", FirmwarePolicy::kUpdate, false, 0x42, 0, 0, 1, true, false},
      {"newer, update asked for", FirmwarePolicy::kUpdate, false, 0x44, 0, 0, 0, false, true},
      {"newer, update forced", FirmwarePolicy::kUpdate, true, 0x44, 0, 0, 1, true, false},
      {"first answer lost", FirmwarePolicy::kUpdate, false, 0x43, 1, 0, 1, false, false},
      {"first answers garbled", FirmwarePolicy::kUpdate, false, 0x43, 0, 2, 1, false, false},
      {"every answer lost", FirmwarePolicy::kUpdate, false, 0x43, 9, 0, 0, false, false},
  };
  // Every case carries a v2.43 image, so an adapter minor of 0x42 is older, 0x44 newer and 0x43
  // equal.
  std::vector<uint8_t> image = Image(13056, 0x02, 0x43);
  for (const Case& c : cases) {
    FlowBench b;
    b.ctx.detect.pause = false;
    b.ctx.detect.firmware = c.policy;
    b.ctx.detect.allowDowngrade = c.allowDowngrade;
    b.ctx.firmwareImage = &image;
    b.adapter().firmware[1] = c.adapterMinor;
    b.adapter().loseVersionAnswers = c.lose;
    b.adapter().corruptVersionAnswers = c.corrupt;
    Detection d = DetectAdapter(b.ctx, false);
    EXPECT_EQ(d.result, c.result) << c.name;
    EXPECT_EQ(d.updateRan, c.updated) << c.name;
    EXPECT_EQ(d.downgradeRefused, c.downgradeRefused) << c.name;
    // The adapter's minor changes only in the cases that ran an update. A refused downgrade or an
    // answer that arrives late leaves it alone.
    EXPECT_EQ(b.adapter().firmware[1], c.updated ? 0x43 : c.adapterMinor) << c.name;
    EXPECT_FALSE(d.updateOffered) << c.name << ": the command line never asks";
    // One lost or two garbled answers still end in an answer, so the result stays 1. Nine lost
    // answers exhaust the asking, so the version counts as unanswered and the result is 0.
    EXPECT_EQ(d.versionUnanswered, c.lose > 3) << c.name;
  }
}

TEST(DetectFlow, LibraryWithoutGetIceInfoIsUsedAndLeavesTheOfflineStateAlone) {
  for (bool before : {false, true}) {
    FlowBench b;
    int lookups = 0;
    // The binder returns no function, as a library without that export would. Counting the lookups
    // shows it is asked again at each detection and never cached.
    b.ctx.driver.bindGetIceInfo = [&lookups]() -> Driver::GetIceInfoFn {
      ++lookups;
      return nullptr;
    };
    b.ctx.offlineEnabled = before;
    Detection d = DetectAdapter(b.ctx, false);
    EXPECT_EQ(d.result, 1);
    EXPECT_FALSE(d.infoValid);
    EXPECT_EQ(b.ctx.offlineEnabled, before);
    DetectAdapter(b.ctx, false);
    EXPECT_EQ(lookups, 2) << "looked up at each detection";
  }
}

// With the one-argument flag the update question comes first, with no pause. Since no answer is
// queued it is declined, so the result is 0. An absent adapter returns 0 before any dialog.
TEST(DetectFlow, OneArgumentStartGoesStraightToTheQuestion) {
  std::vector<uint8_t> image = Image(1000, 0x02, 0x43);
  FlowBench b;
  b.ctx.firmwareImage = &image;
  Detection declined = DetectAdapter(b.ctx, true);
  EXPECT_EQ(declined.result, 0);
  EXPECT_TRUE(declined.updateOffered);
  EXPECT_EQ(b.clock.Slept(), milliseconds(0)) << "no detection pause in this mode";

  FlowBench absent;
  absent.adapter().applicationPresent = false;
  EXPECT_EQ(DetectAdapter(absent.ctx, true).result, 0);
  EXPECT_TRUE(absent.ui.Log().empty());
}

TEST(FirmwareFlow, UpdatesInReportsOfTheFeatureLengthWithProgress) {
  FlowBench b;
  b.adapter().firmware[1] = 0x40;
  // The update starts from an adapter already opened with its application IDs. Only the
  // loader-start path further down skips this step.
  ASSERT_EQ(b.ctx.driver.iceCreateDevice(kIceVendorId, kIceProductId), 1);
  std::vector<uint8_t> image = Image(13056, 0x02, 0x43);
  FirmwareResult r = UpdateFirmware(b.ctx, image);

  EXPECT_EQ(r.outcome, FirmwareOutcome::kUpgraded);
  // 13056 bytes in 64-byte chunks.
  EXPECT_EQ(r.dataReports, 204);
  EXPECT_EQ(b.adapter().loaderImage, image);
  EXPECT_EQ(b.adapter().firmware[0], 0x02);
  EXPECT_EQ(b.adapter().firmware[1], 0x43);
  EXPECT_TRUE(b.adapter().applicationPresent);
  EXPECT_FALSE(b.adapter().loaderPresent);
  // A null handle means the update closes the adapter before it returns.
  EXPECT_EQ(b.fake.driver().tbhid->handle, nullptr);
  // The 600 ms the loader needs to erase a 13056-byte image; nothing else waited.
  EXPECT_EQ(b.clock.Slept(), milliseconds(600));
  std::vector<int> percents = b.progress.Percents();
  // At least three values are needed, starting at 0, ending at 100 and never decreasing.
  ASSERT_GE(percents.size(), 3u);
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  ASSERT_FALSE(b.ui.Log().empty());
  EXPECT_EQ(b.ui.Log().back().text, "ICE adapter is upgraded !");
  EXPECT_EQ(b.ui.Log().back().caption, "Pass !");
}

TEST(FirmwareFlow, LibraryWithoutFeatureCallsSaysSoAndLeavesTheAdapterRunning) {
  FlowBench b;
  ASSERT_EQ(b.ctx.driver.iceCreateDevice(kIceVendorId, kIceProductId), 1);
  // Only the get and cancel feature calls are removed. The message names exactly those two, in
  // that order, and does not name SetFeature, which is still bound.
  b.ctx.driver.hidGetFeature = nullptr;
  b.ctx.driver.hidCancelIo = nullptr;
  FirmwareResult r = UpdateFirmware(b.ctx, Image(1000, 2, 0x43));
  EXPECT_EQ(r.outcome, FirmwareOutcome::kTransferFailed);
  ASSERT_FALSE(b.ui.Log().empty());
  EXPECT_NE(b.ui.Log().back().text.find("ICE_Hid_GetFeature, ICE_Hid_CancelIo"), std::string::npos)
      << b.ui.Log().back().text;
  EXPECT_EQ(b.ui.Log().back().text.find("SetFeature"), std::string::npos);
  // Never sent into its loader: the adapter still runs its application.
  EXPECT_TRUE(b.adapter().applicationPresent);
  EXPECT_FALSE(b.adapter().loaderPresent);
}

TEST(FirmwareFlow, LoaderThatNeverAppearsIsGivenUpAfterFiftyTries) {
  FlowBench b;
  ASSERT_EQ(b.ctx.driver.iceCreateDevice(kIceVendorId, kIceProductId), 1);
  // The loader is set never to appear within the limit, so the update makes 50 create attempts.
  // They are 1000 ms apart with no wait after the last, so 49 waits make 49000 ms.
  b.adapter().loaderAppearsAfter = 1000;
  FirmwareResult r = UpdateFirmware(b.ctx, Image(1000, 2, 0x43));
  EXPECT_EQ(r.outcome, FirmwareOutcome::kNoLoader);
  EXPECT_EQ(b.adapter().loaderCreateCalls, 50);
  EXPECT_EQ(b.clock.Slept(), milliseconds(49000));
  EXPECT_EQ(b.ui.Log().back().caption, "Error !");

  // A loader that shows on the tenth try is used.
  FlowBench late;
  ASSERT_EQ(late.ctx.driver.iceCreateDevice(kIceVendorId, kIceProductId), 1);
  // Nine failed attempts followed by success on the tenth still fall inside the 50-try limit.
  late.adapter().loaderAppearsAfter = 9;
  EXPECT_EQ(UpdateFirmware(late.ctx, Image(1000, 2, 0x43)).outcome, FirmwareOutcome::kUpgraded);
}

TEST(FirmwareFlow, TransferFailuresCancelPendingIoAndFail) {
  struct Case {
    const char* name;
    void (*inject)(testing::FakeAdapter&);
    // Only a refused start issues one cancel. A differing checksum and repeated refusals of data
    // reports fail without cancelling.
    int cancels;  // a refused feature call cancels the handle's pending I/O
  };
  const Case cases[] = {
      {"start refused", [](testing::FakeAdapter& f) { f.refuseStart = true; }, 1},
      {"checksum differs", [](testing::FakeAdapter& f) { f.corruptFirmware = true; }, 0},
      {"data refused 2001 times", [](testing::FakeAdapter& f) { f.refuseDataReports = 2001; }, 0},
  };
  for (const Case& c : cases) {
    FlowBench b;
    ASSERT_EQ(b.ctx.driver.iceCreateDevice(kIceVendorId, kIceProductId), 1);
    c.inject(b.adapter());
    FirmwareResult r = UpdateFirmware(b.ctx, Image(2000, 2, 0x43));
    EXPECT_EQ(r.outcome, FirmwareOutcome::kTransferFailed) << c.name;
    // A failed transfer leaves the version at its starting value and the adapter in its loader,
    // because the reset to the application runs only after a successful transfer.
    EXPECT_EQ(b.adapter().firmware[1], 0x43) << "untouched: " << c.name;
    EXPECT_TRUE(b.adapter().loaderPresent) << "no reset after a failed transfer: " << c.name;
    EXPECT_EQ(b.ui.Log().back().caption, "Error !") << c.name;
    EXPECT_EQ(b.adapter().cancelIoCalls, c.cancels) << c.name;
  }
}

TEST(FirmwareFlow, RefusedDataReportsAreRetriedEightMillisecondsApart) {
  FlowBench b;
  ASSERT_EQ(b.ctx.driver.iceCreateDevice(kIceVendorId, kIceProductId), 1);
  b.adapter().firmware[1] = 0x10;
  // Five refusals are retried and the transfer succeeds; 2001 refusals in the case above make it
  // fail.
  b.adapter().refuseDataReports = 5;
  std::vector<uint8_t> image = Image(640, 2, 0x43);
  FirmwareResult r = UpdateFirmware(b.ctx, image);
  EXPECT_EQ(r.outcome, FirmwareOutcome::kUpgraded);
  EXPECT_EQ(b.adapter().loaderImage, image);
  // 640 bytes: (640 / 512) * 24 ms for the erase, five retries of 8 ms.
  EXPECT_EQ(b.clock.Slept(), milliseconds(24 + 5 * 8));
}

TEST(FirmwareFlow, ShortFeatureReportsAreRefusedBeforeAnythingIsSent) {
  FlowBench b;
  // The adapter is opened straight through its loader IDs with an 8-byte feature length. Both the
  // transfer and the reset return 0 and send no feature report at all. The report count starts at
  // -1 so that an unwritten output stays visible.
  b.adapter().loaderPresent = true;
  b.adapter().featureLength = 8;
  ASSERT_EQ(b.ctx.driver.iceCreateDevice(kIceVendorId, kIceLoaderProductId), 1);
  int reports = -1;
  EXPECT_EQ(TransferFirmware(b.ctx, Image(1000, 2, 0x43), &reports), 0);
  EXPECT_EQ(b.adapter().featureSets, 0);
  EXPECT_EQ(ResetLoaderToApplication(b.ctx), 0);
  EXPECT_EQ(b.adapter().featureSets, 0);
}

TEST(FirmwareFlow, LoaderThatStaysAfterItsResetFailsAfterTwentySeconds) {
  FlowBench b;
  ASSERT_EQ(b.ctx.driver.iceCreateDevice(kIceVendorId, kIceProductId), 1);
  // The loader stays present far past the limit, so the reset gives up after between 20 and 21
  // seconds of waiting.
  b.adapter().loaderLingers = 1000000;
  FirmwareResult r = UpdateFirmware(b.ctx, Image(512, 2, 0x43));
  EXPECT_EQ(r.outcome, FirmwareOutcome::kResetFailed);
  EXPECT_EQ(b.ui.Log().back().text, "ICE adapter reset to AP fail !");
  EXPECT_GE(b.clock.Slept(), milliseconds(20000));
  EXPECT_LT(b.clock.Slept(), milliseconds(21000));
}

TEST(FirmwareFlow, AdapterLeftInItsLoaderIsUpdatedFromThere) {
  FlowBench b;
  b.adapter().applicationPresent = false;
  b.adapter().loaderPresent = true;
  b.adapter().firmware[1] = 0x00;
  std::vector<uint8_t> image = Image(1000, 0x02, 0x43);
  // The third argument starts the update from an adapter already in its loader. Because of that,
  // the device is not opened beforehand.
  FirmwareResult r = UpdateFirmware(b.ctx, image, true);
  EXPECT_EQ(r.outcome, FirmwareOutcome::kUpgraded);
  EXPECT_EQ(b.adapter().loaderImage, image);
  EXPECT_TRUE(b.adapter().applicationPresent);
  EXPECT_EQ(b.adapter().firmware[1], 0x43);
}

TEST(FirmwareFlow, ChecksumAndTrailerVersion) {
  // The checksum is a byte sum truncated to 16 bits. 300 * 255 = 76500 gives 10964, and 1000 * 255
  // = 255000 gives 58392.
  EXPECT_EQ(FirmwareChecksum(std::vector<uint8_t>(300, 0xFF)), static_cast<uint16_t>(300 * 0xFF));
  EXPECT_EQ(FirmwareChecksum(std::vector<uint8_t>(1000, 0xFF)), static_cast<uint16_t>(1000 * 0xFF % 0x10000));
  auto v = ImageFirmwareVersion(Image(100, 0x02, 0x43));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 0x02);
  EXPECT_EQ(v->minor, 0x43);
  // An all-zero image has no signature, so it yields no version. Five bytes are too few to hold
  // the 10-byte trailer at all.
  EXPECT_FALSE(ImageFirmwareVersion(std::vector<uint8_t>(100, 0)).has_value());
  EXPECT_FALSE(ImageFirmwareVersion(std::vector<uint8_t>(5, 0)).has_value());
}

TEST(FirmwareFlow, AdapterVersionIsAskedWithoutDisturbingTheCommand) {
  FlowBench b;
  ASSERT_EQ(b.ctx.driver.iceCreateDevice(kIceVendorId, kIceProductId), 1);
  // The pending command is set before the version is read. The check that follows proves the read
  // puts it back after its own request.
  b.fake.ice().command = 0x83;
  b.adapter().firmware[1] = 0x41;
  auto v = ReadAdapterFirmwareVersion(b.ctx.driver);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 0x02);
  EXPECT_EQ(v->minor, 0x41);
  EXPECT_EQ(v->info, 1);
  EXPECT_EQ(b.fake.ice().command, 0x83u);
}

}  // namespace
}  // namespace programmer
