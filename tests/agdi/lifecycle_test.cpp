// AG_Init: connect, the hand-over, feature queries, reset and exit, over a scripted host and
// the simulated bench.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agdi_fixture.h"
#include "ice/api.h"
#include "ice/protocol.h"

namespace agdi::testing {
namespace {

using ::testing::ElementsAre;

// Programs 0x00 at 0x100 and then connects: the byte reading back 0xFF on the bench and in
// Ice.codeImage shows that connect erased it. The register tree must be the first callback,
// followed by the "U $\n" command.
TEST_F(AgdiTest, ConnectErasesTheDebugAreaAndRegistersTheRegisterTree) {
  ASSERT_TRUE(bench_->SetChipType(0x5D007).ok);
  const std::vector<uint8_t> program(16, 0x00);
  ASSERT_TRUE(bench_->ProgramFlash(0x100, program).ok);
  Select("-pT5D007");
  HandOver();
  ASSERT_EQ(AG_Init(0x0100, nullptr), 0u);
  EXPECT_EQ(bench_->ReadFlash()[0x100], 0xFF);
  EXPECT_EQ(Ice.codeImage[0x100], 0xFF);
  ASSERT_GE(host_.callbacks.size(), 2u);
  EXPECT_EQ(host_.callbacks[0].code, uint32_t{kAgdiCbRegisterTree});
  EXPECT_EQ(host_.callbacks[1].text, "U $\n");
  ASSERT_NE(host_.tree, nullptr);
  // Two groups and 22 items; item 12 is the PC, and the last item, index 21, has more set to 0.
  EXPECT_EQ(host_.tree->groupCount, 2u);
  EXPECT_EQ(host_.tree->itemCount, 22u);
  EXPECT_STREQ(host_.tree->items[12].name, "PC  $");
  EXPECT_EQ(host_.tree->items[21].more, 0);
}

TEST_F(AgdiTest, FeatureQueriesAnswerZeroBeforeAndAfterConnect) {
  for (uint32_t code = 0x0201; code <= 0x0207; ++code) EXPECT_EQ(AG_Init(code, nullptr), 0u);
  Connected();
  for (uint32_t code = 0x0201; code <= 0x0207; ++code) EXPECT_EQ(AG_Init(code, nullptr), 0u);
  // Connected cleared sent_, so this shows that the queries after connect send no reports.
  EXPECT_TRUE(sent_.empty());
}

// A one-entry menu closed by an entry with -1 in its first field; MenuFor hands it out for any
// type.
AgdiMenuEntry gMenu[] = {{1, "Interrupt", nullptr, 0, 5006, nullptr}, {-1, nullptr, nullptr, 0, 0, nullptr}};
AgdiMenuEntry* MenuFor(uint32_t, bool) { return gMenu; }

TEST_F(AgdiTest, MenuTableOfAnUnknownTypeLeavesTheHostsVariable) {
  SetPeripheralHooks({&MenuFor});
  Select("-pTNONE");
  // The pointer starts at a marker value. For the unknown key TNONE it must come back unchanged,
  // and for T5F410 it must become the hook's table.
  AgdiMenuEntry* table = reinterpret_cast<AgdiMenuEntry*>(0x1234);
  EXPECT_EQ(AG_Init(0x0307, &table), 0u);
  EXPECT_EQ(table, reinterpret_cast<AgdiMenuEntry*>(0x1234));
  Select("-pT5F410");
  EXPECT_EQ(AG_Init(0x0307, &table), 0u);
  EXPECT_EQ(table, gMenu);
  SetPeripheralHooks({});
}

int gUpdates = 0;
int gKills = 0;
void CountUpdate() { ++gUpdates; }
AgdiDialogDescriptor* CountKill(AgdiDialogDescriptor* d) {
  ++gKills;
  d->window = nullptr;
  return d;
}

TEST_F(AgdiTest, UpdateWalkAndCloseWalkFollowTheDescriptors) {
  AgdiDialogDescriptor open{0, reinterpret_cast<void*>(1), nullptr, {-1, -1, -1, -1}, &CountUpdate, &CountKill, 0};
  AgdiDialogDescriptor closed{0, nullptr, nullptr, {-1, -1, -1, -1}, &CountUpdate, &CountKill, 0};
  gMenu[0].descriptor = &open;
  // Three entries: one with an open dialog (window set), one with a closed dialog and one without
  // a descriptor.
  AgdiMenuEntry menu[] = {gMenu[0], {1, "Timer", nullptr, 0, 5007, &closed}, {1, "None", nullptr, 0, 5008, nullptr},
                          {-1, nullptr, nullptr, 0, 0, nullptr}};
  // Static so that the capture-less lambda, which must convert to a plain function pointer, can
  // reach the table.
  static AgdiMenuEntry* current;
  current = menu;
  SetPeripheralHooks({[](uint32_t, bool) { return current; }});
  Connected(0x5D007, "-pT5D007");
  void (*walk)(void) = nullptr;
  AG_Init(0x0308, &walk);
  ASSERT_NE(walk, nullptr);
  gUpdates = gKills = 0;
  walk();
  // Both descriptors are updated, whether their dialog is open or closed; the entry without one is
  // skipped.
  EXPECT_EQ(gUpdates, 2);
  // Exit calls the kill routine only where the dialog has a window; CountKill then clears that
  // window.
  AG_Init(0x040C, nullptr);
  EXPECT_EQ(gKills, 1);  // only the open dialog
  SetPeripheralHooks({});
  gMenu[0].descriptor = nullptr;
}

TEST_F(AgdiTest, ResetBeforeTheWindowSendsNothing) {
  ASSERT_TRUE(bench_->SetChipType(0x5D007).ok);
  Select("-pT5D007");
  // Select alone, without HandOver: a reset at this point must send no report.
  EXPECT_EQ(AG_Init(0x040D, nullptr), 0u);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(AgdiTest, ResetSendsResetTargetAndRefreshesTheDisassembly) {
  Connected();
  host_.callbacks.clear();
  EXPECT_EQ(AG_Init(0x040D, nullptr), 0u);
  // Exactly one report, kResetTarget, followed by one "U $\n" command callback.
  EXPECT_THAT(Commands(), ElementsAre(ice::cmd::kResetTarget));
  ASSERT_EQ(host_.callbacks.size(), 1u);
  EXPECT_EQ(host_.callbacks[0].text, "U $\n");
}

TEST_F(AgdiTest, EveryCallAfterExitPostsMessageFiveAgain) {
  Connected();
  EXPECT_EQ(AG_Init(0x040C, nullptr), 0u);
  // Exit posts kAgdiMsgAfterExit to the host message number given at hand-over, and every later
  // AG_Init call posts it again, whether it is an exit or not.
  EXPECT_EQ(host_.Count(kAgdiMsgAfterExit), 1u);
  EXPECT_TRUE(host_.messages.back().posted);
  EXPECT_EQ(host_.messages.back().message, kHostMessage);
  AG_Init(0x040C, nullptr);
  EXPECT_EQ(host_.Count(kAgdiMsgAfterExit), 2u);
  AG_Init(0x0201, nullptr);
  EXPECT_EQ(host_.Count(kAgdiMsgAfterExit), 3u);
  // The other entry points refuse.
  uint8_t b = 0;
  EXPECT_EQ(Read(0xF0000000, &b, 1), 1u);
  EXPECT_EQ(AG_RegAcc(1, 0, &b), 1u);
  EXPECT_EQ(AG_AllReg(1), 1u);
  for (int g = 1; g <= kFamilyGroups; ++g) EXPECT_EQ(FamilyShadow(g), nullptr);
  // After exit, memory and register access return 1 and no shadow slots remain allocated.
  EXPECT_EQ(ShadowSlotsAllocated(), 0u);
}

TEST_F(AgdiTest, ExitWritesTheOptionsBackIntoTheDeviceRecord) {
  Connected(0x5D007, "-pT5D007", "-B9600 -O 5");
  AG_Init(0x040C, nullptr);
  // Options given as "-B9600 -O 5" come back as "-S1 -B9600 -O5": -S1 is added and the space after
  // -O is dropped.
  EXPECT_STREQ(device_.optionText, "-S1 -B9600 -O5");
}

TEST_F(AgdiTest, NoAdapterFailsConnectWithoutAMessage) {
  Unplug();
  Select("-pT5D007");
  HandOver();
  EXPECT_EQ(AG_Init(0x0100, nullptr), 1u);
  // With no adapter, connect returns 1 and tells neither the host nor the user.
  EXPECT_TRUE(host_.messages.empty());
  EXPECT_TRUE(ui_.Log().empty());
}

TEST_F(AgdiTest, ForeignChipIsRefusedWithTheHostsDeviceName) {
  ASSERT_TRUE(bench_->SetChipType(0x5F410).ok);
  Select("-pT5D007", "", "T5D007");
  HandOver();
  // The bench holds 0x5F410 while the host selected T5D007: one plain message, not a question,
  // names the host's device.
  EXPECT_EQ(AG_Init(0x0100, nullptr), 1u);
  ASSERT_EQ(ui_.Log().size(), 1u);
  EXPECT_EQ(ui_.Log()[0].text, "This device is not T5D007.");
  EXPECT_FALSE(ui_.Log()[0].question);
}

TEST_F(AgdiTest, AKeyOutsideTheTableFailsConnect) {
  ASSERT_TRUE(bench_->SetChipType(0x5D007).ok);
  // T9999 is not in the key table, and connect fails with the same form of message.
  Select("-pT9999", "", "T9999");
  HandOver();
  EXPECT_EQ(AG_Init(0x0100, nullptr), 1u);
  ASSERT_EQ(ui_.Log().size(), 1u);
  EXPECT_EQ(ui_.Log()[0].text, "This device is not T9999.");
}

struct LockCase {
  const char* name;
  bool yes;
  uint32_t result;
};
class LockedChip : public AgdiTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockedChip, UnlocksOnlyAfterYes) {
  ASSERT_TRUE(bench_->SetChipType(0x5D801).ok);
  const std::vector<uint8_t> program(8, 0x12);
  ASSERT_TRUE(bench_->ProgramFlash(0x3F00, program).ok);
  ASSERT_TRUE(bench_->LockChip().ok);
  Select("-pT5D801", "", "T5D801");
  HandOver();
  ui_.QueueAnswer(GetParam().yes);
  // On yes, connect returns 0 and the bench is no longer locked; on no, connect returns 1 and the
  // lock stays.
  EXPECT_EQ(AG_Init(0x0100, nullptr), GetParam().result);
  ASSERT_FALSE(ui_.Log().empty());
  EXPECT_EQ(ui_.Log()[0].text, "This device is locked. \nUnlock ?");
  EXPECT_EQ(bench_->Snapshot().locked, !GetParam().yes);
}

INSTANTIATE_TEST_SUITE_P(Answers, LockedChip,
                         ::testing::Values(LockCase{"Yes", true, 0}, LockCase{"No", false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgdiTest, FirmwareMismatchAsksForTheProgrammerAtUnload) {
  ASSERT_TRUE(bench_->SetFirmware(0x02, 0x42, 0x01).ok);
  std::vector<uint8_t> image(64, 0);
  const char trailer[] = "Talbrex-";
  std::memcpy(image.data() + 54, trailer, 8);
  image[62] = 0x02;
  image[63] = 0x43;
  // The image carries version bytes 0x02 and 0x43 at offsets 62 and 63, while the bench reports
  // 0x02 and 0x42. Connect therefore fails and schedules the programmer for unload with mode 1.
  ice::SetFirmwareImageForTesting(image);
  Select("-pT5D007");
  HandOver();
  EXPECT_EQ(AG_Init(0x0100, nullptr), 1u);
  EXPECT_EQ(State().launchAtUnload, 1u);
  EXPECT_EQ(State().launchMode, 1u);
  static uint32_t launched;
  launched = 0;
  // Static so that the capture-less lambda can record the mode it was called with.
  SetUnloadLauncher([](uint32_t mode) {
    launched = mode;
    return 1;
  });
  OnUnload();
  // OnUnload calls the launcher with the stored mode and then clears launchAtUnload.
  EXPECT_EQ(launched, 1u);
  EXPECT_EQ(State().launchAtUnload, 0u);
  SetUnloadLauncher(nullptr);
  ice::SetFirmwareImageForTesting(std::nullopt);
}

TEST_F(AgdiTest, TextLinesGoAsMessageTwelveAndSixWhileDownloading) {
  HandOver();
  SendText("hello\n");
  // With flashDownload set, the error goes out as kAgdiMsgDownloadText, with "*** Error: " in
  // front and a newline after it.
  State().flashDownload = true;
  SendError("Flash Erase failed.");
  State().flashDownload = false;
  ASSERT_EQ(host_.messages.size(), 2u);
  EXPECT_EQ(host_.messages[0].wParam, uintptr_t{kAgdiMsgText});
  EXPECT_EQ(host_.messages[0].text, "hello\n");
  EXPECT_EQ(host_.messages[1].wParam, uintptr_t{kAgdiMsgDownloadText});
  EXPECT_EQ(host_.messages[1].text, "*** Error: Flash Erase failed.\n");
  SendText(std::string(5000, 'x'));
  // A 5000-character text reaches the host cut to 2047 characters.
  EXPECT_EQ(host_.messages.back().text.size(), 2047u);
}

}  // namespace
}  // namespace agdi::testing
