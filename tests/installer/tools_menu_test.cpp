/*
 * Tests AddToolsMenuEntry and RemoveToolsMenuEntry against an in-memory registry. In these tests a
 * tools menu under a numbered key is a list of indexed values, closed by an entry whose flags are
 * zero. Put builds such lists value by value. Flags and Str read single values back and return
 * nullopt when a value is absent, so a test can tell a missing value from a zero one. The cases
 * cover adding at the first free place, refusing a duplicate or a full list, stopping on a failed
 * write, and closing the gap a removal leaves.
 */
#include <gtest/gtest.h>

#include "installer/tools_menu_edit.h"
#include "platform/registry/tools_menu.h"

namespace installer {
namespace {

using platform::MemoryRegistry;
using platform::RegCode;
using platform::RegValue;
namespace tm = platform::toolsmenu;

constexpr const char* kProgram = "C:\\Keil\\C51\\INC\\Talbrex\\Chipforge.exe";

// Writes entry i's flags, and its four strings only when text is given, so Put(reg, 4, 2, 0,
// nullptr) makes a bare end mark. Mag, Mid and Mex get their stem as a prefix ("MagLint"), so a
// test can see which value moved where.
void Put(MemoryRegistry& reg, int key, int i, uint32_t flags, const char* text) {
  const std::string k = tm::KeyPath(key);
  ASSERT_TRUE(reg.Write(k, tm::ValueName("Mfg", i), RegValue::Dword(flags)).Ok());
  if (!text) return;
  for (const char* stem : {"Mag", "Mid", "Mex"}) {
    ASSERT_TRUE(reg.Write(k, tm::ValueName(stem, i), RegValue::String(std::string(stem) + text)).Ok());
  }
  ASSERT_TRUE(reg.Write(k, tm::ValueName("Mtx", i), RegValue::String(text)).Ok());
}

std::optional<uint32_t> Flags(MemoryRegistry& reg, int key, int i) {
  RegValue v;
  if (!reg.Read(tm::KeyPath(key), tm::ValueName("Mfg", i), v).Ok()) return std::nullopt;
  return v.AsDword();
}

std::optional<std::string> Str(MemoryRegistry& reg, int key, const char* stem, int i) {
  RegValue v;
  if (!reg.Read(tm::KeyPath(key), tm::ValueName(stem, i), v).Ok()) return std::nullopt;
  return v.AsString();
}

TEST(ToolsMenuEdit, AddWritesTheEntryAtTheFirstFreePlaceAndClosesTheList) {
  MemoryRegistry reg;
  Put(reg, 4, 0, 0x100, "Editor");
  Put(reg, 4, 1, 0x100, "Lint");
  Put(reg, 4, 2, 0, nullptr);
  // Entries 0 and 1 are taken and 2 is the end mark, so the new entry lands at 2 and the end mark
  // moves to 3.
  ASSERT_TRUE(AddToolsMenuEntry(reg, 4, kProgram).Ok());
  EXPECT_EQ(Flags(reg, 4, 2), 0x100u);
  EXPECT_EQ(Flags(reg, 4, 3), 0u);
  EXPECT_EQ(Str(reg, 4, "Mag", 2), "$D #H");
  EXPECT_EQ(Str(reg, 4, "Mtx", 2), "Talbrex ICP");
  EXPECT_EQ(Str(reg, 4, "Mid", 2), "");
  EXPECT_EQ(Str(reg, 4, "Mex", 2), kProgram);
  // Strings are UTF-16 with their terminating zero.
  RegValue v;
  ASSERT_TRUE(reg.Read(tm::KeyPath(4), "Mid2", v).Ok());
  EXPECT_EQ(v, (RegValue{platform::RegType::kString, {0, 0}}));
  EXPECT_EQ(Str(reg, 4, "Mtx", 1), "Lint");  // others untouched
  // The lookup finds the entry that was just written.
  EXPECT_EQ(tm::FindProgrammerPath(reg, 4), kProgram);
}

TEST(ToolsMenuEdit, AddCreatesAMissingKey) {
  MemoryRegistry reg;
  // With no key at all, the entry goes to index 0 and the end mark to index 1.
  ASSERT_TRUE(AddToolsMenuEntry(reg, 5, kProgram).Ok());
  EXPECT_EQ(Flags(reg, 5, 0), 0x100u);
  EXPECT_EQ(Flags(reg, 5, 1), 0u);
  EXPECT_EQ(tm::FindProgrammerEntry(reg, 5), 0);
}

TEST(ToolsMenuEdit, PresentUnderAnotherCaseAddsNothing) {
  MemoryRegistry reg;
  Put(reg, 3, 0, 0x100, "Editor");
  // The title matches only when case is ignored, yet it still counts as present.
  Put(reg, 3, 1, 0x100, "TALBREX ICP");
  Put(reg, 3, 2, 0, nullptr);
  auto before = reg.Keys();
  ASSERT_TRUE(AddToolsMenuEntry(reg, 3, kProgram).Ok());
  ASSERT_EQ(reg.Keys().size(), before.size());
  // Comparing every key's values shows that not a single write happened.
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(reg.Keys()[i].values, before[i].values);
}

TEST(ToolsMenuEdit, AFullListIsNotExtended) {
  MemoryRegistry reg;
  // A hundred filled entries and no end mark: the add still reports success but writes no entry
  // 100.
  for (int i = 0; i < 100; ++i) Put(reg, 2, i, 0x100, "Other");
  ASSERT_TRUE(AddToolsMenuEntry(reg, 2, kProgram).Ok());
  EXPECT_FALSE(Flags(reg, 2, 100));
  EXPECT_FALSE(tm::FindProgrammerEntry(reg, 2));
}

TEST(ToolsMenuEdit, TheFirstFailingWriteStopsTheSequence) {
  MemoryRegistry reg;
  Put(reg, 4, 0, 0, nullptr);
  // The trace shows that only two writes go through: the new entry's flags and then the end mark
  // at index 1. The third write, the first string, fails, so Mag0 stays absent, and the status
  // carries the registry's message unchanged.
  reg.FailWritesAfter(2, "denied");
  platform::RegStatus s = AddToolsMenuEntry(reg, 4, kProgram);
  EXPECT_EQ(s.code, RegCode::kFailed);
  EXPECT_EQ(s.message, "denied");
  EXPECT_EQ(Flags(reg, 4, 0), 0x100u);
  EXPECT_EQ(Flags(reg, 4, 1), 0u);
  EXPECT_FALSE(Str(reg, 4, "Mag", 0));
}

TEST(ToolsMenuEdit, RemoveFromTheMiddleMovesTheRestDown) {
  MemoryRegistry reg;
  Put(reg, 4, 0, 0x100, "Editor");
  Put(reg, 4, 1, 0x100, "Talbrex ICP");
  Put(reg, 4, 2, 0x100, "Lint");
  Put(reg, 4, 3, 0, nullptr);
  // Returns 1 when the entry was found and removed; the last line shows a second call returning 0.
  EXPECT_EQ(RemoveToolsMenuEntry(reg, 4), 1);
  EXPECT_EQ(Flags(reg, 4, 0), 0x100u);
  EXPECT_EQ(Str(reg, 4, "Mtx", 0), "Editor");
  EXPECT_EQ(Flags(reg, 4, 1), 0x100u);
  EXPECT_EQ(Str(reg, 4, "Mtx", 1), "Lint");
  EXPECT_EQ(Str(reg, 4, "Mex", 1), "MexLint");
  EXPECT_EQ(Str(reg, 4, "Mag", 1), "MagLint");
  // Lint moved from index 2 to 1 with all its strings, and the end mark moved from 3 to 2.
  EXPECT_EQ(Flags(reg, 4, 2), 0u);  // the new end
  EXPECT_FALSE(Flags(reg, 4, 3));   // the old end mark is gone
  EXPECT_FALSE(tm::FindProgrammerEntry(reg, 4));
  EXPECT_EQ(RemoveToolsMenuEntry(reg, 4), 0);
}

TEST(ToolsMenuEdit, RemoveWhenTheEndIsAMissingValueClosesTheListAnyway) {
  MemoryRegistry reg;
  // A lower-case title is still matched, and no end mark follows entry 1.
  Put(reg, 4, 0, 0x100, "talbrex icp");
  Put(reg, 4, 1, 0x100, "Lint");
  EXPECT_EQ(RemoveToolsMenuEntry(reg, 4), 1);
  EXPECT_EQ(Str(reg, 4, "Mtx", 0), "Lint");
  // With no end mark to move down, the removal writes one over the old last place instead of
  // leaving a copy there.
  EXPECT_EQ(Flags(reg, 4, 1), 0u);  // not left as a second copy of "Lint"
  EXPECT_EQ(tm::FindProgrammerEntry(reg, 4), std::nullopt);
}

TEST(ToolsMenuEdit, RemoveFromAMissingKeyOrListDoesNothing) {
  MemoryRegistry reg;
  // Removing from an absent key must not create it.
  EXPECT_EQ(RemoveToolsMenuEntry(reg, 4), 0);
  EXPECT_EQ(reg.KeyExists(tm::KeyPath(4)).code, RegCode::kNotFound);
  Put(reg, 4, 0, 0x100, "Editor");
  // A list without the programmer entry is left as it is.
  EXPECT_EQ(RemoveToolsMenuEntry(reg, 4), 0);
  EXPECT_EQ(Str(reg, 4, "Mtx", 0), "Editor");
}

TEST(ToolsMenuEdit, AddThenRemoveLeavesTheOtherEntriesAsTheyWere) {
  MemoryRegistry reg;
  Put(reg, 4, 0, 0x100, "Editor");
  Put(reg, 4, 1, 0, nullptr);
  ASSERT_TRUE(AddToolsMenuEntry(reg, 4, kProgram).Ok());
  EXPECT_EQ(RemoveToolsMenuEntry(reg, 4), 1);
  EXPECT_EQ(Flags(reg, 4, 0), 0x100u);
  EXPECT_EQ(Str(reg, 4, "Mtx", 0), "Editor");
  EXPECT_EQ(Flags(reg, 4, 1), 0u);
  EXPECT_FALSE(Flags(reg, 4, 2));
}

}  // namespace
}  // namespace installer
