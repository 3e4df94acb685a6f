/*
 * Checks the script reader on its own: how raw bytes become trimmed lines, how section headers and
 * folder lines are recognised, and how an entry splits at its first = into a key and
 * comma-separated fields that are read as text or as numbers.
 */
#include <gtest/gtest.h>

#include "installer/script.h"

namespace installer {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Script, LinesAreTrimmedAndCommentsAndBlanksLeftOut) {
  // The UTF-8 byte order mark is dropped, CRLF and a last line without an end both split, and the
  // comment and whitespace-only lines vanish.
  auto lines = SplitScriptLines(Bytes("\xEF\xBB\xBF[FILE]\r\n  ; comment\r\n\t\r\n  a = 1 , 2  \r\nlast"));
  EXPECT_EQ(lines, (std::vector<std::string>{"[FILE]", "a = 1 , 2", "last"}));
}

TEST(Script, SectionHeadersCompareInUpperCase) {
  EXPECT_EQ(SectionOf("[file]"), Section::kFile);
  EXPECT_EQ(SectionOf("[Cdb]"), Section::kCdb);
  EXPECT_EQ(SectionOf("[TOOL]"), Section::kTool);
  // Only the exact bracketed name counts: a longer name or a space inside gives kOther, while
  // IsSectionHeader looks only at the opening bracket.
  EXPECT_EQ(SectionOf("[FILES]"), Section::kOther);
  EXPECT_EQ(SectionOf("[ FILE]"), Section::kOther);
  EXPECT_TRUE(IsSectionHeader("[x"));
  EXPECT_FALSE(IsSectionHeader("x]"));
}

TEST(Script, EntryRules) {
  struct Case {
    const char* label;
    const char* line;
    bool ok;
    const char* key;
    std::vector<std::string> fields;
  } cases[] = {
      {"plain", "Harbrin.dll = 0, 1, 0, \"\\C51\\BIN\\Harbrin.dll\"", true, "Harbrin.dll",
       {"0", "1", "0", "\"\\C51\\BIN\\Harbrin.dll\""}},
      {"one trailing comma dropped", "a=1,2,", true, "a", {"1", "2"}},
      {"only one trailing comma dropped", "a=1,2,,", true, "a", {"1", "2", ""}},
      {"quoted key", "\"UV4\" = x", true, "UV4", {"x"}},
      {"key is up to the first =", "a = b = c", true, "a", {"b = c"}},
      {"no equals sign", "Harbrin.dll 0, 1", false, "", {}},
      {"nothing after =", "a =   ", false, "", {}},
      {"nothing before =", " = 1, 2", false, "", {}},
  };
  // The key ends at the first =; a quoted key loses its quotes, and only one trailing comma is
  // dropped, so "a=1,2,," keeps an empty third field.
  for (const Case& c : cases) {
    auto e = ParseEntry(c.line);
    ASSERT_EQ(e.has_value(), c.ok) << c.label;
    if (!e) continue;
    EXPECT_EQ(e->key, c.key) << c.label;
    EXPECT_EQ(e->fields, c.fields) << c.label;
  }
}

TEST(Script, FieldsReadAsTextOrNumber) {
  // Fields count from 1: Text(1) is the first field, and index 0 or 8, past the seventh field,
  // gives no value.
  auto e = ParseEntry("k = \"\", \"ab\", \"abc\", 12x, x12, -3, \"7\"");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Text(1), "");  // quoted-empty is empty, never the two quote characters
  EXPECT_EQ(e->Text(2), "ab");
  EXPECT_EQ(e->Text(3), "abc");
  // Number reads a leading integer, so 12x gives 12 while x12 gives 0.
  EXPECT_EQ(e->Number(4), 12);
  EXPECT_EQ(e->Number(5), 0);
  EXPECT_EQ(e->Number(6), -3);
  EXPECT_EQ(e->Number(7), 0);  // quoted numbers are not numbers
  EXPECT_FALSE(e->Text(8));
  EXPECT_FALSE(e->Number(0));
}

TEST(Script, FolderLines) {
  // Only the upper-case H\*.* and INC\*.* patterns are folder lines.
  EXPECT_EQ(FolderLineOf("H = H\\*.*"), FolderLine::kH);
  EXPECT_EQ(FolderLineOf("INC = INC\\*.*"), FolderLine::kInc);
  EXPECT_EQ(FolderLineOf("x = h\\*.*"), FolderLine::kNone);
  EXPECT_EQ(FolderLineOf("x = H\\*.h"), FolderLine::kNone);
}

}  // namespace
}  // namespace installer
