/*
 * Exercises the part model against the small fixture records: the part list, applying a record,
 * and converting between option bytes and the ISP-size, IAP-size, check-box and watchdog controls.
 * Most tests build a model with Model, change a control, and call ControlsToOptions to write the
 * controls into the option bytes. They then load those bytes with SetOptions and
 * OptionsToControls, into a fresh model or over a reset control, so each encoding is checked in
 * both directions. Parameterized tables pin the exact byte each choice writes under each field
 * mask. A last test walks the shipped record sources, when that folder exists, and requires every
 * part's default option bytes to come back unchanged after a controls pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "programmer/part_model.h"
#include "programmer/workspace.h"
#include "programmer_fixtures.h"

namespace programmer {
namespace {

using namespace programmer::testing;

// Builds a fresh model from one record and expects ApplySelectedPart to report a change. EXPECT
// rather than ASSERT is used because gtest's ASSERT macros only work in functions returning void.
PartModel Model(int index, const PartRecord& record) {
  PartModel m;
  EXPECT_TRUE(m.ApplySelectedPart(index, record));
  return m;
}

// Searches all kOptionBoxCount boxes for an exact name match and returns its index, or -1 when
// none matches. Callers assert the result is non-negative before they index Boxes() with it.
int BoxNamed(const PartModel& m, const std::string& name) {
  for (int i = 0; i < kOptionBoxCount; ++i) {
    if (m.Boxes()[static_cast<size_t>(i)].name == name) return i;
  }
  return -1;
}

TEST(PartList, ListsRecordsWithANameInIndexOrderUpToTheFirstBlank) {
  InMemoryPartRecords records = TestRecords();
  PartRecord nameless = Record8k();
  nameless.erase(key::kName);
  // The nameless record at index 100 sits between 59 and 207, yet the list still reaches 207. A
  // record without kName is therefore passed over rather than ending the list.
  records.Add(100, nameless);
  auto list = FillPartList(records);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].partIndex, kIndexLegacy);
  // The list shows the display name, the first word of "TB410 8051 part", not the whole key-0
  // text.
  EXPECT_EQ(list[0].name, "TB410");
  EXPECT_EQ(list[1].partIndex, kIndex8k);
  EXPECT_EQ(list[2].partIndex, kIndex64k);
  EXPECT_EQ(list[2].name, "TB64E");
  EXPECT_EQ(list[3].partIndex, kIndexLimited);
}

TEST(PartModelApply, TakesTheRecordsNumbersAndDefaultOptionBytes) {
  // Every expected value traces to RecordLimited. "0x10000|0x6A00" splits into flash size and load
  // limit, key 2 gives five options, keys 162 and 163 give the two ids, and key 23 gives part id
  // 148.
  PartModel m = Model(kIndexLimited, RecordLimited());
  EXPECT_EQ(m.FlashSize(), 0x10000u);
  EXPECT_EQ(m.LoadLimit(), 0x6A00u);
  EXPECT_EQ(m.OptionCount(), 5);
  EXPECT_EQ(m.DeviceType(), 0x05FC01u);
  EXPECT_EQ(m.LockedId(), 0x0503FEu);
  EXPECT_EQ(m.PartId(), 148);
  EXPECT_EQ(m.DisplayName(), "TB6A");
  // The five default bytes come from key 15. The two slots past the option count read 0xFF.
  const uint8_t expected[] = {0xFF, 0xF5, 0xFF, 0x61, 0xFB, 0xFF, 0xFF};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), m.Options().begin()));
  // RecordLimited has no keys 6 or 7, so it has no IAP field, IAP stays disabled and the boundary
  // text is empty.
  EXPECT_FALSE(m.IapEnabled());
  EXPECT_EQ(m.IaplbText(), "");
  // The same part again changes nothing, even edited controls.
  m.SelectIspIndex(3);
  EXPECT_FALSE(m.ApplySelectedPart(kIndexLimited, RecordLimited()));
  EXPECT_EQ(m.IspIndex(), 3);
}

// ---- ISP-memory encodings ----

struct IspCase {
  const char* name;
  int part;
  int index;
  // The expected byte includes the bits outside the field mask, which keep the part's default.
  uint8_t byte0;  // option byte 0 after writing the index over the part's defaults
};

class IspEncoding : public ::testing::TestWithParam<IspCase> {};

// The read-back uses a second model of the same part, fed only the written bytes. The index it
// shows can come from nothing but the option-byte decoding, not from control state left in m.
TEST_P(IspEncoding, WritesTheFieldAndReadsTheIndexBack) {
  const auto& c = GetParam();
  auto records = TestRecords();
  PartModel m = Model(c.part, *records.Record(c.part));
  m.SelectIspIndex(c.index);
  m.ControlsToOptions();
  EXPECT_EQ(m.Options()[0], c.byte0);
  PartModel back = Model(c.part, *records.Record(c.part));
  back.SetOptions(m.Options());
  back.OptionsToControls();
  EXPECT_EQ(back.IspIndex(), c.index);
}

// Worked example for 0xE2, index 9: NOT(9) & 7 = 6 puts 110 in bits 7-5, and 9 is not below 8 so
// bit 1 is 0. The default bits outside the mask are 0xFE & 0x1C, giving 0xC0 | 0x1C = 0xDC. For
// the legacy 0x30 field, index 3 inverts to 00 in bits 5-4, and 0x7F's other bits (0x4F) remain.
INSTANTIATE_TEST_SUITE_P(
    Table, IspEncoding,
    ::testing::Values(
        // 0xE2: bits 7-5 = NOT(index) & 7, bit 1 = index < 8; bits 4, 3, 2 and 0 kept (0xFE).
        IspCase{"E2None", kIndex64k, 0, 0xFE}, IspCase{"E2_3K5", kIndex64k, 7, 0x1E},
        IspCase{"E2_4K", kIndex64k, 8, 0xFC}, IspCase{"E2_4K5", kIndex64k, 9, 0xDC},
        IspCase{"E2_7K5", kIndex64k, 15, 0x1C},
        // 0xE0: inverted index in bits 7-5.
        IspCase{"E0None", kIndex8k, 0, 0xFF}, IspCase{"E0_1K5", kIndex8k, 2, 0xBF},
        IspCase{"E0_4K", kIndex8k, 7, 0x1F},
        // 0x30 of the legacy part (default 0x7F).
        IspCase{"ThirtyNone", kIndexLegacy, 0, 0x7F}, IspCase{"Thirty4K", kIndexLegacy, 3, 0x4F}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IspEncoding, EverySixteenChoiceIndexRoundTrips) {
  PartModel m = Model(kIndex64k, Record64k());
  // Between writing and reading, the control is moved to a different index (1 for 0, otherwise 0).
  // A pass therefore proves OptionsToControls restored the index from the bytes.
  for (int i = 0; i < 16; ++i) {
    m.SelectIspIndex(i);
    m.ControlsToOptions();
    m.SelectIspIndex(i == 0 ? 1 : 0);
    m.OptionsToControls();
    EXPECT_EQ(m.IspIndex(), i);
  }
}

// ---- IAP-memory encodings ----

struct IapCase {
  const char* name;
  int part;
  const char* isp;  // ISP-memory choice
  int iapIndex;
  const char* iaplb;
  uint8_t byte;     // the option byte of the IAP field after writing
  // Which option byte holds the field: 3 for the 0xfe masks, 1 for the legacy part's 12-bit field.
  size_t byteAt;
};

class IapEncoding : public ::testing::TestWithParam<IapCase> {};

TEST_P(IapEncoding, ShowsIaplbAndStoresTheBoundary) {
  const auto& c = GetParam();
  auto records = TestRecords();
  PartModel m = Model(c.part, *records.Record(c.part));
  ASSERT_TRUE(m.SetIspSize(c.isp));
  m.SelectIapIndex(c.iapIndex);
  EXPECT_EQ(m.IaplbText(), c.iaplb);
  m.ControlsToOptions();
  EXPECT_EQ(m.Options()[c.byteAt], c.byte);
  // Resetting the IAP control to 0 before reading back makes the final check depend on the decoded
  // byte alone.
  m.SelectIapIndex(0);
  m.OptionsToControls();
  EXPECT_EQ(m.IapIndex(), c.iapIndex);
}

// Worked numbers: the 8 KiB part with index 2 (1 KiB) gives 0x2000 - 0x400 = 0x1C00, written as
// page 0x1C with bit 0 kept, so 0x1D. With 1 KiB of ISP the boundary drops another 0x400, to
// 0x1800 and 0x19. "None" on the 8 KiB part stores the top page 0x20, so 0x21. For 64 KiB with 1
// KiB ISP, index 5 is 2.5 K, and 0x10000 - 0x400 - 0xA00 = 0xF200.
INSTANTIATE_TEST_SUITE_P(
    Table, IapEncoding,
    ::testing::Values(
        // 8 KiB, mask 0xFE: index 2 without ISP memory is 1C00h, 0x1C under the mask (bit 0 kept).
        IapCase{"EightKIndex2", kIndex8k, "None", 2, "1C00h", 0x1D, 3},
        IapCase{"EightKNone", kIndex8k, "None", 0, "N/A", 0x21, 3},
        IapCase{"EightKWithIsp1K", kIndex8k, "1K", 2, "1800h", 0x19, 3},
        // 64 KiB, mask 0xFE: the 0.5 K step is left out, so index 4 is 2.5 K.
        IapCase{"SixtyFourKIndex4", kIndex64k, "None", 4, "F600h", 0xF7, 3},
        IapCase{"SixtyFourKIndex1", kIndex64k, "None", 1, "FC00h", 0xFD, 3},
        IapCase{"SixtyFourKNone", kIndex64k, "None", 0, "N/A", 0xFF, 3},
        IapCase{"SixtyFourKWithIsp1K", kIndex64k, "1K", 5, "F200h", 0xF3, 3},
        // The legacy part's 12-bit boundary field: 256 pages stay 0x100 across bytes 1 and 2.
        IapCase{"LegacyNone", kIndexLegacy, "None", 0, "N/A", 0x00, 1},
        IapCase{"Legacy1K", kIndexLegacy, "None", 2, "FC00h", 0xFC, 1},
        IapCase{"Legacy3KWithIsp1K", kIndexLegacy, "1K", 6, "F000h", 0xF0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IapList, SixtyFourKiBPageFieldLeavesOutTheHalfKStep) {
  // With no ISP memory the full 64 KiB is available. The list jumps from "None" to "1.0 K" and
  // ends at "64.0 K".
  PartModel m = Model(kIndex64k, Record64k());
  ASSERT_GE(m.IapChoices().size(), 3u);
  EXPECT_EQ(m.IapChoices()[0], "None");
  EXPECT_EQ(m.IapChoices()[1], "1.0 K");
  EXPECT_EQ(m.IapChoices().back(), "64.0 K");
  // With 0.5 K of ISP memory the room is below 64 KiB and the list starts at 0.5 K.
  ASSERT_TRUE(m.SetIspSize("0.5K"));
  // With 0.5 K of ISP memory the list offers 0.5 K steps from the start, and its last entry is the
  // 63.5 K that remains.
  EXPECT_EQ(m.IapChoices()[1], "0.5 K");
  EXPECT_EQ(m.IapChoices().back(), "63.5 K");
}

TEST(IapList, ChangedIspChoiceKeepsTheSelectedIapTextForPageFields) {
  // Without ISP memory "2.5 K" is index 4. Choosing 1K of ISP adds the 0.5 K step, moving it to
  // index 5. The check goes by label, so the selection follows the text rather than the old index.
  PartModel m = Model(kIndex64k, Record64k());
  ASSERT_TRUE(m.SetIapSize("2.5 K"));
  ASSERT_TRUE(m.SetIspSize("1K"));
  EXPECT_EQ(m.IapChoices()[static_cast<size_t>(m.IapIndex())], "2.5 K");
}

// ---- check boxes and the watchdog group ----

TEST(OptionBoxes, CheckedExactlyWhenTheirBitsAreZeroAndAClickFlipsOnlyThem) {
  // A box is checked when its bit reads 0. Clicking it checked clears only that bit, and clicking
  // it unchecked sets it again.
  PartModel m = Model(kIndex64k, Record64k());
  const int lock = BoxNamed(m, "LOCK");
  const int hwbs = BoxNamed(m, "HWBS");
  ASSERT_GE(lock, 0);
  ASSERT_GE(hwbs, 0);
  // Byte 0 = 0xFE: LOCK's bit (0x01) is 0, HWBS's (0x08) is 1.
  EXPECT_TRUE(m.Boxes()[static_cast<size_t>(lock)].checked);
  EXPECT_FALSE(m.Boxes()[static_cast<size_t>(hwbs)].checked);
  EXPECT_EQ(m.Boxes()[static_cast<size_t>(hwbs)].toolTip, "When power on , Device will boot from ISP");

  const OptionBytes before = m.Options();
  m.ClickOptionBox(hwbs, true);
  OptionBytes expected = before;
  // Only HWBS's 0x08 should change, so byte 0 goes from 0xFE to 0xF6 and every other byte stays as
  // before.
  expected[0] &= static_cast<uint8_t>(~0x08);
  EXPECT_EQ(m.Options(), expected);
  m.ClickOptionBox(hwbs, false);
  EXPECT_EQ(m.Options(), before);
}

TEST(OptionBoxes, PartWithFewerBitsLeavesTheRestDisabledAndBlank) {
  // Box i follows option key 256 + i in these records. With keys 265 and 266 removed, box 8 (key
  // 264) stays enabled while box 9 loses its name and is disabled. No fixture record has a key for
  // box 11.
  PartRecord r = Record8k();
  r.erase(265);
  r.erase(266);
  PartModel m = Model(kIndex8k, r);
  EXPECT_TRUE(m.Boxes()[8].enabled);
  EXPECT_FALSE(m.Boxes()[9].enabled);
  EXPECT_TRUE(m.Boxes()[9].name.empty());
  EXPECT_FALSE(m.Boxes()[11].enabled);
  EXPECT_FALSE(m.Boxes()[11].checked);
}

TEST(OptionBoxes, VariantThreeAndFourSetBitZeroOfOptionByteThree) {
  PartModel m = Model(kIndexLimited, RecordLimited());  // variant 4, byte 3 = 0x61
  OptionBytes o = m.Options();
  // Clearing bit 0 of byte 3 and running it through the controls and back shows that, under
  // variant 4 (key 3840), the controls pass sets that bit again.
  o[3] = 0x60;
  m.SetOptions(o);
  m.OptionsToControls();
  m.ControlsToOptions();
  EXPECT_EQ(m.Options()[3], 0x61);
}

TEST(Watchdog, HwenwBitDisablesHwwidlAndHwps) {
  // With HWENW's bit 0x20 set the box is unchecked, and the watchdog counts as off. HWWIDL is
  // refused with a detail that says how to enable it. HWPS reads field 0x07 of 0xFF as 7, which is
  // "F/128".
  PartModel m = Model(kIndex8k, Record8k());  // byte 2 = 0xFF: HWENW bit set
  EXPECT_TRUE(m.WatchdogPresent());
  EXPECT_FALSE(m.WatchdogEnabled());
  auto refused = m.SetHwwidl(true);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().detail.find("set HWENW on"), std::string::npos) << refused.error().detail;
  EXPECT_EQ(m.HwpsIndex(), 7);  // field 0x07 -> "F/128"

  ASSERT_TRUE(m.SetOptionByName("HWENW", true));
  EXPECT_TRUE(m.WatchdogEnabled());
  ASSERT_TRUE(m.SetHwwidl(true));
  ASSERT_TRUE(m.SetHwps("F/16"));
  m.ControlsToOptions();
  // Worked example: 0xFF with HWENW's 0x20 cleared gives 0xDF, with HWWIDL's 0x08 cleared 0xD7,
  // and the 0x07 field set to 4 (F/16) gives 0xD4.
  EXPECT_EQ(m.Options()[2], 0xD4);  // HWENW 0, HWWIDL 0, HWPS = 4

  // The lower-case name is accepted, so names are matched without regard to case. This call writes
  // byte 2 directly, 0xD4 | 0x20 = 0xF4, without another ControlsToOptions. HWWIDL and HWPS keep
  // their values while they are disabled.
  ASSERT_TRUE(m.SetOptionByName("hwenw", false));
  EXPECT_FALSE(m.WatchdogEnabled());
  EXPECT_EQ(m.Options()[2], 0xF4);
  EXPECT_TRUE(m.HwwidlChecked());
  EXPECT_EQ(m.HwpsChoices()[static_cast<size_t>(m.HwpsIndex())].label, "F/16");
}

// ---- the key-13 rule ----

struct LinkCase {
  int variant;
  bool bitSet;
  uint8_t byte0;
  uint8_t byte1;
};

class LinkRule : public ::testing::TestWithParam<LinkCase> {};

// The link field "4|0x10" names bit 0x10 of byte 4. Bytes 0 and 1 are set to 0x5A so that any bit
// the rule changes shows up, and byte 4 is 0xFF or 0xEF to set or clear the linked bit.
TEST_P(LinkRule, SetsBitsOfOptionBytesZeroAndOne) {
  const auto& c = GetParam();
  PartRecord r = Record8k();
  r[key::kLinkRule] = "1";
  r[key::kLinkField] = "4|0x10";
  r[key::kOptionVariant] = std::to_string(c.variant);
  PartModel m = Model(kIndex8k, r);
  OptionBytes o = m.Options();
  o[0] = 0x5A;
  o[1] = 0x5A;
  o[4] = c.bitSet ? 0xFF : 0xEF;
  m.SetOptions(o);
  m.ApplyLinkRule();
  EXPECT_EQ(m.Options()[0], c.byte0);
  EXPECT_EQ(m.Options()[1], c.byte1);
}

// Read from 0x5A: variant 1 with the bit clear turns byte 1 into 0x3A (bit 6 off, bit 5 on).
// Variant 2 sets bit 5 of byte 1 (0x7A) when the bit is set. Variant 3 works on byte 0: it sets
// bit 0 (0x5B) when the bit is set, and sets bit 0 and clears bit 1 (0x59) when it is clear.
INSTANTIATE_TEST_SUITE_P(Variants, LinkRule,
                         ::testing::Values(LinkCase{1, true, 0x5A, 0x5A}, LinkCase{1, false, 0x5A, 0x3A},
                                           LinkCase{2, true, 0x5A, 0x7A}, LinkCase{2, false, 0x5A, 0x3A},
                                           LinkCase{3, true, 0x5B, 0x5A}, LinkCase{3, false, 0x59, 0x5A},
                                           LinkCase{4, true, 0x5A, 0x5A}));

TEST(LinkRule, RecordsWithoutKey13AreLeftAlone) {
  // Record8k has no link-rule key, so ApplyLinkRule must leave every option byte as it was.
  PartModel m = Model(kIndex8k, Record8k());
  const OptionBytes before = m.Options();
  m.ApplyLinkRule();
  EXPECT_EQ(m.Options(), before);
}

TEST(ResetIspIap, TakesOnlyTheIspAndIapBitsFromTheDefaults) {
  // ISP 4.5K, IAP 1.0 K and an unchecked LOCK are written first. The assert proves the ISP bits
  // really moved away from the default before the reset.
  PartModel m = Model(kIndex64k, Record64k());
  ASSERT_TRUE(m.SetIspSize("4.5K"));
  ASSERT_TRUE(m.SetIapSize("1.0 K"));
  ASSERT_TRUE(m.SetOptionByName("LOCK", false));
  m.ControlsToOptions();
  ASSERT_NE(m.Options()[0] & 0xE2, 0xFE & 0xE2);
  m.ResetIspIapFieldsToDefault();
  // Byte 3 returns to its default 0xF7, which clears the IAP boundary as well.
  EXPECT_EQ(m.Options()[0], 0xFF);  // ISP bits back to 0xFE's, LOCK bit stays set
  EXPECT_EQ(m.Options()[3], 0xF7);
}

// ---- by name ----

TEST(ByName, ErrorsNameTheChoices) {
  // A failed by-name set returns an error of kind kInvalidValue. Its detail lists the accepted
  // choices: option names such as HWBS, and ISP labels up to "7.5K".
  PartModel m = Model(kIndex64k, Record64k());
  auto option = m.SetOptionByName("NOPE", true);
  ASSERT_FALSE(option);
  EXPECT_EQ(option.error().kind, ErrorKind::kInvalidValue);
  EXPECT_NE(option.error().detail.find("HWBS"), std::string::npos);
  auto isp = m.SetIspSize("9K");
  ASSERT_FALSE(isp);
  EXPECT_NE(isp.error().detail.find("7.5K"), std::string::npos);
  // "0.5K" is refused because the 64 KiB list offers no 0.5 K step without ISP memory. "F/3" is
  // not among the HWPS labels.
  EXPECT_FALSE(m.SetIapSize("0.5K"));  // left out on this part
  EXPECT_FALSE(m.SetHwps("F/3"));

  PartModel limited = Model(kIndexLimited, RecordLimited());
  // The limited part has no IAP field, so any IAP size is refused.
  EXPECT_FALSE(limited.SetIapSize("1K"));
}

TEST(ByName, SizesByLabelOrBytes) {
  PartModel m = Model(kIndex64k, Record64k());
  // A number is matched against the choice values: 0x600 selects the 1.5K entry. "4K" matches the
  // "4.0K" label, "none" matches "None", and decimal "1536" is 0x600, the 1.5 K IAP step.
  ASSERT_TRUE(m.SetIspSize("0x600"));
  EXPECT_EQ(m.IspMemorySize(), 0x600u);
  ASSERT_TRUE(m.SetIspSize("4K"));  // the list writes "4.0K"
  EXPECT_EQ(m.IspMemorySize(), 0x1000u);
  ASSERT_TRUE(m.SetIspSize("none"));
  EXPECT_EQ(m.IspMemorySize(), 0u);
  ASSERT_TRUE(m.SetIapSize("1536"));
  EXPECT_EQ(m.IapChoices()[static_cast<size_t>(m.IapIndex())], "1.5 K");
}

// ---- the shipped records ----

TEST(ShippedRecords, EveryPartAppliesAndItsDefaultsSurviveTheControls) {
  const auto folder = ShippedPartsFolder();
  // The shipped sources sit outside the test data folder. The test is skipped, not failed, when
  // they are absent.
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no part sources at " << folder;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".rec") continue;
    SCOPED_TRACE(entry.path().filename().string());
    // The file stem is the record's resource number. Subtracting kPartRecordBase turns it into the
    // part index that ApplySelectedPart takes.
    const int index = std::stoi(entry.path().stem().string()) - kPartRecordBase;
    PartRecord r = ReadRecordSource(entry.path());
    PartModel m;
    ASSERT_TRUE(m.ApplySelectedPart(index, r));
    EXPECT_GT(m.FlashSize(), 0u);
    EXPECT_LE(m.LoadLimit(), m.FlashSize());
    // The count of numbers in the default-options key, split on any of " ,;|", must equal the
    // option count the model reports.
    EXPECT_EQ(ParseNumberList(RecordText(r, key::kDefaultOptions), " ,;|").size(),
              static_cast<size_t>(m.OptionCount()));
    EXPECT_TRUE(m.IspEnabled());
    EXPECT_TRUE(m.WatchdogPresent());
    const auto enabled = std::count_if(m.Boxes().begin(), m.Boxes().end(), [](const OptionBox& b) { return b.enabled; });
    // Every shipped part has either nine or eleven usable option boxes.
    EXPECT_TRUE(enabled == 9 || enabled == 11) << enabled;
    const OptionBytes defaults = m.Options();
    m.ControlsToOptions();
    // A controls pass over untouched defaults must write back the same bytes. Any field encoding
    // that loses bits would show up here.
    EXPECT_EQ(m.Options(), defaults);
    ++seen;
  }
  // Guards against a folder with no .rec files passing without checking anything.
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace programmer
