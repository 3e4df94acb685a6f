// Driver options, the two option dialogs and device-key matching.
#include <gtest/gtest.h>

#include <set>

#include "agdi/agdi.h"
#include "agdi/driver.h"
#include "agdi/options.h"
#include "agdi_fixture.h"
#include "ice/device_table.h"

namespace agdi {
namespace {

struct ParseCase {
  const char* name;
  const char* text;
  // Expected values of the -S, -B and -O options after parsing.
  int32_t s, b, o;
};

class OptionParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OptionParse, ReadsTheThreeValues) {
  const ParseCase& c = GetParam();
  const DriverOptions o = ParseOptions(c.text);
  EXPECT_EQ(o.s, c.s);
  EXPECT_EQ(o.b, c.b);
  EXPECT_EQ(o.o, c.o);
}

// The defaults are S1, B115200 and O 0x700 (1792). Lower-case letters are ignored, a letter
// without digits keeps its default, a repeated letter takes the last value, and a minus sign is
// read.
INSTANTIATE_TEST_SUITE_P(
    Texts, OptionParse,
    ::testing::Values(ParseCase{"Standard", "-S1 -B115200 -O1792", 1, 115200, 1792},
                      ParseCase{"Empty", "", 1, 115200, 0x700},
                      ParseCase{"NoO", "-S2 -B9600", 2, 9600, 0x700},
                      ParseCase{"OZero", "-S1 -B115200 -O0", 1, 115200, 0},
                      ParseCase{"BlankAfterLetter", "-O 1024", 1, 115200, 1024},
                      ParseCase{"LowerCaseIgnored", "-o5 -s3", 1, 115200, 0x700},
                      ParseCase{"UnknownLetterSkipped", "-X7 -O3", 1, 115200, 3},
                      ParseCase{"LetterWithoutNumberKeeps", "-Oabc -S9", 9, 115200, 0x700},
                      ParseCase{"LastWins", "-O1 -O2", 1, 115200, 2},
                      ParseCase{"Negative", "-S-4", -4, 115200, 0x700}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptionText, WritesBackInItsOneForm) {
  // Blanks and order do not survive a round trip: the text is rebuilt as -S, -B, -O with decimal
  // numbers.
  EXPECT_EQ(FormatOptions(ParseOptions("-O 1024  -B9600")), "-S1 -B9600 -O1024");
  EXPECT_EQ(FormatOptions(DriverOptions{}), "-S1 -B115200 -O1792");
}

struct ClickCase {
  const char* name;
  OptionDialogKind kind;
  int32_t before;
  size_t box;
  bool ticked;
  int32_t after;
};

class DialogClicks : public ::testing::TestWithParam<ClickCase> {};

TEST_P(DialogClicks, ChangeTheWordAtOnce) {
  const ClickCase& c = GetParam();
  int32_t word = c.before;
  // The model changes word in place, since the test reads word after Click with no copy back.
  OptionDialogModel model(c.kind, word);
  model.Click(c.box, c.ticked);
  EXPECT_EQ(word, c.after);
}

constexpr auto kTarget = OptionDialogKind::kTargetSetup;
constexpr auto kFlash = OptionDialogKind::kFlashDownloadSetup;
// Target boxes 0-2 map to bits 0-2. Flash boxes 0-2 map to 0x100, 0x200 and 0x400. Ticking program
// also ticks erase, clearing program clears erase too, and a word opened with program alone gains
// erase: 0x200 becomes 0x300, then box 2 adds 0x400 to make 0x700.
INSTANTIATE_TEST_SUITE_P(
    Rules, DialogClicks,
    ::testing::Values(ClickCase{"CacheDataOn", kTarget, 0x700, 0, true, 0x701},
                      ClickCase{"CacheXdataOn", kTarget, 0x700, 1, true, 0x702},
                      ClickCase{"CacheCodeOff", kTarget, 0x707, 2, false, 0x703},
                      ClickCase{"ProgramSetsErase", kFlash, 0x000, 1, true, 0x300},
                      ClickCase{"ProgramOffClearsBoth", kFlash, 0x700, 1, false, 0x400},
                      ClickCase{"EraseAlone", kFlash, 0x000, 0, true, 0x100},
                      ClickCase{"VerifyOff", kFlash, 0x700, 2, false, 0x300},
                      ClickCase{"OpeningWithProgramSetsErase", kFlash, 0x200, 2, true, 0x700},
                      ClickCase{"BoxOutOfRange", kFlash, 0x700, 7, true, 0x700}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptionDialogs, ShowTheirBoxesFromTheWord) {
  // 0x205 ticks target boxes 0 and 2 and flash box 1 (program), which also ticks erase when the
  // dialog opens.
  int32_t word = 0x205;
  OptionDialogModel target(kTarget, word);
  auto items = target.Items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].label, "Cache &Data");
  EXPECT_TRUE(items[0].checked);
  EXPECT_FALSE(items[1].checked);
  EXPECT_TRUE(items[2].checked);
  OptionDialogModel flash(kFlash, word);
  items = flash.Items();
  EXPECT_EQ(items[0].label, "Erase Flash");
  EXPECT_FALSE(items[0].visible);  // created hidden
  EXPECT_TRUE(items[0].checked);   // opening with program ticks erase
  EXPECT_TRUE(items[1].checked);
  EXPECT_FALSE(items[2].checked);
}

// A person at the checklist: clicks the given boxes, then answers OK or Cancel.
class ClickingUi : public platform::ScriptedUi {
 public:
  // Replayed in order into the dialog's click callback before the answer is given.
  std::vector<std::pair<size_t, bool>> clicks;
  bool ok = true;
  std::string caption;
  platform::Picture picture;
  // Keeps the caption and picture for the test and returns ok, ignoring the items it is shown.
  bool Checklist(const std::string& c, const std::string&, const platform::Picture& p,
                 std::vector<platform::CheckItem>, const platform::CheckClick& click) override {
    caption = c;
    picture = p;
    for (auto [box, ticked] : clicks) click(box, ticked);
    return ok;
  }
};

class DllUv3CapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Driver state is reset before each test so options from an earlier test do not leak in.
    ResetForTesting();
    platform::SetCurrentUi(&ui);
  }
  void TearDown() override { platform::SetCurrentUi(nullptr); }
  uint32_t Cap(uint32_t code, const char* text) {
    // The record points at buffer, so the driver writes the new option text back into this array.
    std::snprintf(buffer, sizeof buffer, "%s", text);
    AgdiOptionRecord record{};
    record.optionText = buffer;
    return DllUv3Cap(code, &record);
  }
  ClickingUi ui;
  char buffer[kAgdiOptionTextMin];
};

TEST_F(DllUv3CapTest, TargetSetupWritesTheOptionsBackAfterOk) {
  ui.clicks = {{1, true}};
  // Box 1 ticks Cache Xdata: 0x700 | 0x002 = 0x702, written back as 1794.
  EXPECT_EQ(Cap(1, "-S1 -B115200 -O1792"), 1u);
  EXPECT_EQ(ui.caption, "Target Setup");
  EXPECT_EQ(ui.picture.resourceId, 0);  // no picture in this one
  EXPECT_STREQ(buffer, "-S1 -B115200 -O1794");
}

// Flash Download Setup shows bitmap 5005 of the driver library beside its group; a view
// without pictures shows the words in its place.
TEST_F(DllUv3CapTest, FlashSetupShowsItsPicture) {
  EXPECT_EQ(Cap(110, "-S1 -B115200 -O1792"), 1u);
  EXPECT_EQ(ui.caption, "Flash Download Setup");
  EXPECT_EQ(ui.picture.resourceId, 5005);
  EXPECT_FALSE(ui.picture.text.empty());
}

TEST_F(DllUv3CapTest, CancelKeepsTheTextButTheClicksStayInMemory) {
  ui.clicks = {{0, true}};
  ui.ok = false;
  EXPECT_EQ(Cap(1, "-S1 -B115200 -O1792"), 0u);
  EXPECT_STREQ(buffer, "-S1 -B115200 -O1792");
  // After Cancel the text stays as it was, but the driver's options already hold 0x701 from the
  // click.
  EXPECT_EQ(Options().o, 0x701);
}

TEST_F(DllUv3CapTest, FlashSetupWithNothingSelectedWarns) {
  ui.clicks = {{1, false}, {2, false}};
  // Clearing program also clears erase (0x200 and 0x100), and clearing verify clears 0x400, which
  // leaves 0.
  EXPECT_EQ(Cap(110, "-S1 -B115200 -O1792"), 1u);
  EXPECT_STREQ(buffer, "-S1 -B115200 -O0");
  ASSERT_EQ(ui.Log().size(), 1u);
  EXPECT_EQ(ui.Log()[0].text, "Nothing to do. All Download Functions are now disabled.");
  EXPECT_EQ(ui.Log()[0].caption, "Flash Download Warning");
  EXPECT_EQ(ui.Log()[0].icon, platform::Icon::kWarning);
}

TEST_F(DllUv3CapTest, ArchitectureAndOtherCodes) {
  // Code 2 returns the architecture number 8051. Code 3 and a null record both return 0.
  EXPECT_EQ(Cap(2, ""), 8051u);
  EXPECT_EQ(Cap(3, ""), 0u);
  EXPECT_EQ(DllUv3Cap(1, nullptr), 0u);
}

TEST_F(DllUv3CapTest, AUiWithoutAPersonCancels) {
  platform::ScriptedUi plain;
  platform::SetCurrentUi(&plain);
  // The plain ScriptedUi's checklist leads to result 0 and unchanged text, the same as Cancel.
  EXPECT_EQ(Cap(1, "-S1 -B115200 -O7"), 0u);
  EXPECT_STREQ(buffer, "-S1 -B115200 -O7");
}

TEST(DeviceKeys, EveryKeyNamesAKnownTypeOfItsGroup) {
  std::set<std::string_view> keys;
  for (const DeviceKey& k : DeviceKeys()) {
    // Keys must be unique, name a known type in their own group, and be alternate exactly when
    // they end in X.
    EXPECT_TRUE(keys.insert(k.key).second) << k.key;
    EXPECT_NE(ice::FindType(k.type), nullptr) << k.key;
    EXPECT_EQ(FamilyGroup(k.type), k.group) << k.key;
    EXPECT_EQ(k.alternate, k.key.back() == 'X') << k.key;
  }
  EXPECT_EQ(keys.size(), 68u);
  // Every known device type belongs to a group (0x5D00C/0x5D00D included).
  for (const ice::DeviceType& t : ice::KnownTypes()) EXPECT_NE(FamilyGroup(t.type), 0) << std::hex << t.type;
}

struct GroupCase {
  uint32_t type;
  int group;
};
TEST(DeviceKeys, FamilyGroupsOfTheRanges) {
  const GroupCase cases[] = {{0x5D004, 1}, {0x5D00D, 1}, {0x88D007, 1}, {0x5D010, 2}, {0x5D01F, 2},
                             {0x5D020, 3}, {0x5D02F, 3}, {0x5D031, 4},  {0x5D051, 5}, {0x5DA1E, 6},
                             {0x5D803, 6}, {0x5DA01, 7}, {0x5F410, 8},  {0x5F604, 9}, {0x5FC01, 10},
                             {0x5D032, 0}, {0, 0}};
  for (const GroupCase& c : cases) EXPECT_EQ(FamilyGroup(c.type), c.group) << std::hex << c.type;
}

class KeyMatching : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTesting(); }
  // Resetting again after the test keeps the selected type and family shadows out of the next
  // test.
  void TearDown() override { ResetForTesting(); }
};

TEST_F(KeyMatching, ASecondDeviceOfTheSameFamilyKeepsTheFirstType) {
  EXPECT_EQ(SelectDevice("-pT5D007"), 0x5D007u);
  EXPECT_NE(FamilyShadow(1), nullptr);
  // Once group 1 has a shadow, a second key from that group returns 0 and leaves the first type in
  // place.
  EXPECT_EQ(SelectDevice("-pT5D004"), 0u);
  EXPECT_EQ(DeviceType(), 0x5D007u);
  EXPECT_EQ(SelectDevice("-pT5F410"), 0x5F410u);  // another family still matches
  EXPECT_EQ(CurrentFamilyGroup(), 8);
}

TEST_F(KeyMatching, AnUnknownKeyLeavesTheTypeAtZero) {
  EXPECT_EQ(SelectDevice("-pT5D0"), 0u);
  EXPECT_EQ(SelectDevice("-pt5d007"), 0u);  // case counts
  // A trailing blank makes the key unknown, just like a prefix or a different case.
  EXPECT_EQ(SelectDevice("-pT5D007 "), 0u); // whole key only
  EXPECT_EQ(DeviceType(), 0u);
  for (int g = 1; g <= kFamilyGroups; ++g) EXPECT_EQ(FamilyShadow(g), nullptr);
}

TEST_F(KeyMatching, TheAlternateKeysSetTheFlagForGood) {
  EXPECT_EQ(SelectDevice("-pT5F602X"), 0x5F602u);
  EXPECT_TRUE(AlternateTable());
  // The plain key returns 0 because the family's shadow already exists, and the alternate flag
  // stays set.
  EXPECT_EQ(SelectDevice("-pT5F602"), 0u);  // the family's shadow exists already
  EXPECT_TRUE(AlternateTable());
}

}  // namespace
}  // namespace agdi
