// The device check and unlock against the simulated chip, reading the part records from the
// built programmer's file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>

#include "ice/api.h"
#include "ice/firmware.h"
#include "ice/ice_shared.h"
#include "ice/link.h"
#include "platform/ui/ui.h"
#include "sim/backend.h"
#include "sim/bench.h"

namespace ice {
namespace {

// Each test gets its own temporary bench directory, a zeroed global Ice, a scripted UI and the
// built programmer's file for part records. Use installs the simulated backend over the same
// bench, so a test sets up the chip first and calls Use afterwards.
class DeviceCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "harbrin-lib-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    bench = sim::Bench::Open(dir);
    std::memset(&Ice, 0, sizeof Ice);
    platform::SetCurrentUi(&ui);
    SetProgrammerForTesting(std::filesystem::path(HARBRIN_PROGRAMMER_FILE));
    Link().programmerPath = HARBRIN_PROGRAMMER_FILE;
  }
  // The device is closed while the backend is still set. The backend and the UI are cleared before
  // the bench and its directory go.
  void TearDown() override {
    ICE_Close_Device();
    SetBackend(nullptr);
    platform::SetCurrentUi(nullptr);
    bench.reset();
    std::filesystem::remove_all(dir);
  }
  void Use() { SetBackend(sim::MakeBackend(bench)); }

  std::string dir;
  std::shared_ptr<sim::Bench> bench;
  platform::ScriptedUi ui;
};

TEST_F(DeviceCheckTest, PartRecordsComeFromTheProgrammersFile) {
  auto records = LoadPartRecords();
  ASSERT_FALSE(records.empty());
  bool found = false;
  for (const auto& r : records) {
    // Only the record of this one type is checked; the others need only load.
    if (r.deviceType == 0x5D801) {
      found = true;
      EXPECT_EQ(r.lockedId, 0xFA27FEu);
      EXPECT_EQ(r.optionCount, 6u);
    }
  }
  EXPECT_TRUE(found);
}

struct UnlockCase {
  const char* name;
  uint32_t type;
  uint32_t codeSize;
  std::vector<uint8_t> options;  // the chip's option row afterwards
};

// Joins the fixture with a parameter, so each shipped part record runs the same unlock sequence.
class UnlockTest : public DeviceCheckTest, public ::testing::WithParamInterface<UnlockCase> {};

// The default option bytes come from the shipped part records. The 0x5FC00 family's records
// carry 24-bit locked IDs (0x0503FB ...); its chips get nine bytes, 3 and 4 again at 7 and 8.
TEST_P(UnlockTest, LockedChipIsUnlockedAndItsOptionsRestored) {
  const UnlockCase& c = GetParam();
  ASSERT_TRUE(bench->SetChipType(c.type).ok);
  ASSERT_TRUE(bench->LockChip().ok);
  Use();
  SetSelectedType(c.type);
  // Queues a yes for the unlock question; the log must then hold exactly that one prompt.
  ui.QueueAnswer(true);
  // Every test on the simulated chip brackets its device calls between ICE_Set(0x80) and
  // ICE_Set(0x81).
  ASSERT_EQ(ICE_Set(0x80), 1);
  EXPECT_EQ(CheckDevice(), 1);
  ASSERT_EQ(ui.Log().size(), 1u);
  EXPECT_EQ(ui.Log()[0].text, "This device is locked. \nUnlock ?");
  EXPECT_EQ(Ice.codeSize, c.codeSize);
  EXPECT_EQ(Ice.breakSlotCount, 5);
  ICE_Set(0x81);
  // The snapshot is taken after ICE_Set(0x81), so it shows the chip as the whole sequence left it.
  auto snap = bench->Snapshot();
  EXPECT_FALSE(snap.locked);
  // The option row must equal the case's bytes in both value and length.
  EXPECT_EQ(snap.options, c.options);
}

INSTANTIATE_TEST_SUITE_P(
    ShippedRecords, UnlockTest,
    ::testing::Values(
        UnlockCase{"T5D801", 0x5D801, 0x4000, {0xFF, 0xE3, 0xFF, 0x3D, 0x28, 0xE1}},
        UnlockCase{"T5F410", 0x5F410, 0x10000, {0x7F, 0xF4, 0x00, 0xFF, 0xFF}},
        UnlockCase{"T5FC01", 0x5FC01, 0x10000, {0xFF, 0xF5, 0xFF, 0x61, 0xFB, 0xFF, 0xFF, 0x61, 0xFB}},
        UnlockCase{"T5FC02", 0x5FC02, 0x10000, {0xFF, 0xF5, 0xFF, 0x81, 0xFB, 0xFF, 0xFF, 0x81, 0xFB}},
        UnlockCase{"T5FC04", 0x5FC04, 0x10000, {0xFF, 0xF5, 0xFF, 0xF7, 0xFB, 0xFF, 0xFF, 0xF7, 0xFB}}),
    [](const auto& info) { return std::string(info.param.name); });

// No answer is queued, so the unlock question is not confirmed and CheckDevice returns 0.
TEST_F(DeviceCheckTest, DeclinedUnlockLeavesTheChipLocked) {
  ASSERT_TRUE(bench->SetChipType(0x5D801).ok);
  ASSERT_TRUE(bench->ProgramFlash(0x100, std::vector<uint8_t>{1, 2, 3}).ok);
  ASSERT_TRUE(bench->LockChip().ok);
  Use();
  SetSelectedType(0x5D801);
  ASSERT_EQ(ICE_Set(0x80), 1);
  EXPECT_EQ(CheckDevice(), 0);
  ICE_Set(0x81);
  EXPECT_TRUE(bench->Snapshot().locked);
  // The flash byte written before locking is still there, so declining neither unlocks nor erases
  // the chip.
  EXPECT_EQ(bench->ReadFlash()[0x101], 2);
}

struct ForeignCase {
  const char* name;
  uint32_t chip;
  uint32_t selected;
  const char* shown;
};

class ForeignChipTest : public DeviceCheckTest, public ::testing::WithParamInterface<ForeignCase> {};

// The adapter connects to whatever chip is there; the ID check names the part the host chose
// and leaves the chip alone.
TEST_P(ForeignChipTest, IsRefusedByNameAndLeftAlone) {
  const ForeignCase& c = GetParam();
  ASSERT_TRUE(bench->SetChipType(c.chip).ok);
  ASSERT_TRUE(bench->ProgramFlash(0x10, std::vector<uint8_t>{0x5A}).ok);
  Use();
  SetSelectedType(c.selected);
  // The refusal message shows this name, whatever chip is actually present.
  SetSelectedDeviceName(c.shown);
  ASSERT_EQ(ICE_Set(0x80), 1);
  EXPECT_EQ(CheckDevice(), 0);
  ICE_Set(0x81);
  // Cleared so the chosen name does not carry into the next test.
  SetSelectedDeviceName("");
  ASSERT_EQ(ui.Log().size(), 1u);
  EXPECT_EQ(ui.Log()[0].text, std::string("This device is not ") + c.shown + ".");
  // The byte programmed before the check survives and the chip stays unlocked, so the refusal
  // writes nothing.
  EXPECT_EQ(bench->ReadFlash()[0x10], 0x5A);
  EXPECT_FALSE(bench->Snapshot().locked);
}

// The cases put the chip ever closer to the choice: another family, the same family, then a shared
// device byte.
INSTANTIATE_TEST_SUITE_P(
    Chips, ForeignChipTest,
    ::testing::Values(ForeignCase{"OtherFamily", 0x5D004, 0x5D801, "T5D801"},
                      ForeignCase{"SameFamily", 0x5D005, 0x5D007, "T5D007"},
                      // 0x88D007 shares 0x5D007's device byte.
                      ForeignCase{"SharedDeviceByte", 0x5D007, 0x88D007, "T88D007"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceCheckTest, WriteReadAndVerifyThroughTheProtocol) {
  ASSERT_TRUE(bench->SetChipType(0x5D004).ok);
  Use();
  SetSelectedType(0x5D004);
  ASSERT_EQ(ICE_Set(0x80), 1);
  ASSERT_EQ(CheckDevice(), 1);
  std::vector<uint8_t> code(200);
  // Bytes are i*7 cut to 8 bits, so index 150 gives 1050 mod 256 = 26, and neighbouring bytes
  // differ.
  for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(WriteData(0x83, code.data(), 0x300, int(code.size())), 1);
  EXPECT_EQ(Verify(code.data(), 0x300, int(code.size())), 1);
  // Flipping one bit of one byte must make the whole verify fail.
  code[150] ^= 1;
  EXPECT_EQ(Verify(code.data(), 0x300, int(code.size())), 0);
  uint8_t aux = 0;
  // A value written to address 0x12 must read back unchanged.
  EXPECT_EQ(WriteSfrp(0x12, 0xA5), 1);
  EXPECT_EQ(ReadSfrp(0x12, &aux), 1);
  EXPECT_EQ(aux, 0xA5);
  ICE_Set(0x81);
}

}  // namespace
}  // namespace ice
