/*
 * Tests the in-memory registry model and the tools-menu lookup built on it. RegValue stores
 * strings as UTF-16LE with a terminating zero and dwords as four little-endian bytes, and its
 * accessors return nothing when the type or size does not fit. MemoryRegistry matches key and
 * value names without regard to case, creates parent keys along with their children, and can be
 * made to refuse writes. The toolsmenu tests fill keys through AddEntry and check where
 * FindProgrammerEntry's walk over numbered entries stops.
 */
#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/registry/tools_menu.h"

namespace platform {
namespace {

TEST(RegValue, StringsCarryTheirTerminatingZero) {
  RegValue v = RegValue::String("$D #H");
  EXPECT_EQ(v.type, RegType::kString);
  // Five characters take 5 × 2 bytes, plus the two zero bytes of the terminator, giving 12.
  EXPECT_EQ(v.data.size(), 2u * 5 + 2);
  EXPECT_EQ(v.data[v.data.size() - 1], 0);
  EXPECT_EQ(v.data[v.data.size() - 2], 0);
  EXPECT_EQ(v.AsString(), "$D #H");
  // Non-ASCII text survives the trip through UTF-16.
  EXPECT_EQ(RegValue::String("C:\\K\xC3\xA9il").AsString(), "C:\\K\xC3\xA9il");
  // Even the empty string keeps its two-byte terminator.
  EXPECT_EQ(RegValue::String("").data.size(), 2u);
}

TEST(RegValue, DwordIsFourLittleEndianBytes) {
  RegValue v = RegValue::Dword(0x100);
  // 0x100 in little-endian order: the low byte 00 comes first, then 01.
  EXPECT_EQ(v.data, (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00}));
  EXPECT_EQ(v.AsDword(), 0x100u);
  EXPECT_FALSE(v.AsString());
  EXPECT_FALSE(RegValue::String("x").AsDword());
  // A dword holding only two bytes is refused rather than padded.
  EXPECT_FALSE((RegValue{RegType::kDword, {1, 2}}).AsDword());
}

TEST(MemoryRegistry, NamesCompareWithoutCaseAndKeysAppearWithTheirParents) {
  MemoryRegistry reg;
  EXPECT_EQ(reg.KeyExists("Software\\A").code, RegCode::kNotFound);
  ASSERT_TRUE(reg.Write("Software\\A\\B", "Val", RegValue::Dword(7)).Ok());
  EXPECT_TRUE(reg.KeyExists("SOFTWARE\\a").Ok());
  RegValue out;
  ASSERT_TRUE(reg.Read("software\\a\\b", "VAL", out).Ok());
  EXPECT_EQ(out.AsDword(), 7u);
  // Writing under another case replaces, it does not add.
  ASSERT_TRUE(reg.Write("Software\\A\\B", "vAL", RegValue::Dword(8)).Ok());
  // There are three keys: Software and Software\A were created as parents of Software\A\B, which
  // comes last.
  ASSERT_EQ(reg.Keys().size(), 3u);
  EXPECT_EQ(reg.Keys()[2].values.size(), 1u);
  EXPECT_EQ(reg.Read("Software\\A\\B", "Other", out).code, RegCode::kNotFound);
  EXPECT_TRUE(reg.DeleteValue("Software\\A\\B", "val").Ok());
  EXPECT_EQ(reg.DeleteValue("Software\\A\\B", "val").code, RegCode::kNotFound);
  // Deleting a tree also matches without regard to case, and it leaves the parent Software in
  // place.
  reg.DeleteKeyTree("software\\A");
  EXPECT_EQ(reg.KeyExists("Software\\A\\B").code, RegCode::kNotFound);
  EXPECT_TRUE(reg.KeyExists("Software").Ok());
}

TEST(MemoryRegistry, RefusedWritesSayWhy) {
  MemoryRegistry reg;
  ASSERT_TRUE(reg.CreateKey("K").Ok());
  // Allows one more write; the write after it fails with this message. The CreateKey above came
  // before this call.
  reg.FailWritesAfter(1, "access denied");
  EXPECT_TRUE(reg.Write("K", "a", RegValue::Dword(1)).Ok());
  RegStatus s = reg.Write("K", "b", RegValue::Dword(2));
  EXPECT_EQ(s.code, RegCode::kFailed);
  EXPECT_EQ(s.message, "access denied");
}

// Writes one numbered entry: the flags go into Mfg<i>, while the Mtx and Mex values are written
// only when text or exe is given. An ASSERT failure here returns from this helper only, not from
// the calling test.
void AddEntry(Registry& reg, int key, int i, uint32_t flags, const char* text, const char* exe) {
  const std::string k = toolsmenu::KeyPath(key);
  ASSERT_TRUE(reg.Write(k, toolsmenu::ValueName("Mfg", i), RegValue::Dword(flags)).Ok());
  if (text) {
    ASSERT_TRUE(reg.Write(k, toolsmenu::ValueName("Mtx", i), RegValue::String(text)).Ok());
  }
  if (exe) {
    ASSERT_TRUE(reg.Write(k, toolsmenu::ValueName("Mex", i), RegValue::String(exe)).Ok());
  }
}

TEST(ToolsMenu, KeyNameCarriesGreekMu) {
  EXPECT_EQ(toolsmenu::KeyPath(4), "Software\\Keil\\\xCE\xBCVision4\\ToolM");
}

TEST(ToolsMenu, FindsTheProgrammerEntryInAnyCase) {
  MemoryRegistry reg;
  AddEntry(reg, 4, 0, 0x100, "Editor", "C:\\ed.exe");
  // The menu text differs in case from the one searched for, and entry 1 is still the match.
  AddEntry(reg, 4, 1, 0x101, "TALBREX icp", "C:\\Keil\\C51\\INC\\Talbrex\\Chipforge.exe");
  // Flags of 0 lack the exists bit, so the walk stops at entry 2.
  AddEntry(reg, 4, 2, 0, nullptr, nullptr);
  EXPECT_EQ(toolsmenu::FindProgrammerEntry(reg, 4), 1);
  EXPECT_EQ(toolsmenu::FindProgrammerPath(reg, 4), "C:\\Keil\\C51\\INC\\Talbrex\\Chipforge.exe");
  EXPECT_FALSE(toolsmenu::FindProgrammerEntry(reg, 5));  // no such key
}

TEST(ToolsMenu, ListEndsAtTheFirstEntryWithoutTheExistsBit) {
  MemoryRegistry reg;
  AddEntry(reg, 3, 0, 0x100, "Editor", nullptr);
  AddEntry(reg, 3, 1, 0x001, "Editor 2", nullptr);  // bit 0x100 clear: the list ends here
  AddEntry(reg, 3, 2, 0x100, "Talbrex ICP", "x");
  EXPECT_FALSE(toolsmenu::FindProgrammerEntry(reg, 3));
}

TEST(ToolsMenu, AMissingMenuTextEndsTheList) {
  MemoryRegistry reg;
  AddEntry(reg, 3, 0, 0x100, nullptr, nullptr);
  AddEntry(reg, 3, 1, 0x100, "Talbrex ICP", "x");
  EXPECT_FALSE(toolsmenu::FindProgrammerEntry(reg, 3));
}

TEST(ToolsMenu, EntriesAbove99AreNotLookedAt) {
  MemoryRegistry reg;
  // Entries 0 to 99 are filled with other text, so index 100 lies past the range that is searched.
  for (int i = 0; i < 100; ++i) AddEntry(reg, 2, i, 0x100, "Other", nullptr);
  AddEntry(reg, 2, 100, 0x100, "Talbrex ICP", "x");
  EXPECT_FALSE(toolsmenu::FindProgrammerEntry(reg, 2));
}

TEST(ToolsMenu, FoundEntryWithoutProgramGivesNoPath) {
  MemoryRegistry reg;
  AddEntry(reg, 4, 0, 0x100, "Talbrex ICP", nullptr);
  EXPECT_EQ(toolsmenu::FindProgrammerEntry(reg, 4), 0);
  // The entry is found but has no program value, so no path is returned.
  EXPECT_FALSE(toolsmenu::FindProgrammerPath(reg, 4));
}

}  // namespace
}  // namespace platform
