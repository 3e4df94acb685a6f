/*
 * Tests building the printable project form from a saved project file. Each case builds the file
 * through the programmer fixtures, feeds it with a text template to BuildProjectForm, and checks
 * the result against a golden text, against rejection of damaged bytes, against format strings
 * hidden in the code file name, and against the ruled-line geometry from FormRules.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "programmer/project_file.h"
#include "programmer/project_form.h"
#include "programmer_fixtures.h"

namespace programmer::testing {
namespace {

// Reads the whole file in binary mode, so the golden comparison is byte for byte; a file that
// cannot be opened yields an empty string.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Goes three directories up from the test data folder to reach the source tree that holds the
// template and golden files.
std::filesystem::path SourceRoot() { return std::filesystem::path(HARBRIN_TEST_DATA_DIR).parent_path().parent_path().parent_path(); }

// A saved project of the nine-bit part: 300 bytes of code, a fixed save time and key.
std::vector<uint8_t> NineBitProject(Bench& b) {
  // Like the shipped 0x5FC0x parts, which carry nine option bits.
  PartRecord nine = RecordLimited();
  // Removes records 265 and 266 from the limited part's record before it is added under
  // kIndexLimited.
  nine.erase(265);
  nine.erase(266);
  b.records.Add(kIndexLimited, nine);
  EXPECT_TRUE(ApplySelectedPart(b.ws, kIndexLimited).ok());
  MergeLoadedImage(b.ws, Pattern(300, 5));
  b.ws.buffer.codeFileName = "blink.ihx";
  b.ws.serial.maxCount = 500;
  SaveStamp stamp;
  // These fields show up in the form as "2026-12-13 4:5:6", which the first test checks.
  stamp.time = {26, 12, 13, 4, 5, 6};
  stamp.random = {0xAB, 0x01};
  return BuildProjectFile(b.ws, stamp);
}

TEST(ProjectForm, SavedProjectMatchesTheGoldenForm) {
  Bench b;
  const std::vector<uint8_t> file = NineBitProject(b);
  auto form = BuildProjectForm(ReadText(SourceRoot() / "resources/form/tpj_form.txt"), file,
                               "/home/me/jobs/release.tpj", "", b.records);
  ASSERT_TRUE(form.ok()) << form.error().Describe();
  const std::filesystem::path golden = SourceRoot() / "tests/programmer/golden/project_form_9bit.txt";
  // With UPDATE_GOLDEN set, the golden file is rewritten from this output before the comparison,
  // so the comparison then passes by construction.
  if (std::getenv("UPDATE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << form.value();
  EXPECT_EQ(form.value(), ReadText(golden));
  // What the form is read for, independent of the golden file's layout.
  EXPECT_NE(form.value().find("release.tpj"), std::string::npos);
  EXPECT_NE(form.value().find("No used"), std::string::npos);
  EXPECT_NE(form.value().find("2026-12-13 4:5:6"), std::string::npos);
  EXPECT_NE(form.value().find("AB-01"), std::string::npos);
  EXPECT_NE(form.value().find("             -  :    -    "), std::string::npos);
}

TEST(ProjectForm, DamagedProjectsAreRejectedWithTheLoadTexts) {
  Bench b;
  std::vector<uint8_t> file = NineBitProject(b);
  const std::string templ = ReadText(SourceRoot() / "resources/form/tpj_form.txt");
  struct Case {
    const char* label;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"code byte changed", [](std::vector<uint8_t>& f) { f[10] ^= 0xFF; }},
      {"type byte unknown", [](std::vector<uint8_t>& f) { f[f.size() - 5] = 9; }},
      {"cut short", [](std::vector<uint8_t>& f) { f.resize(3); }},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy, so one damage never carries into the next case.
    std::vector<uint8_t> bad = file;
    c.damage(bad);
    auto form = BuildProjectForm(templ, bad, "x.tpj", "", b.records);
    EXPECT_FALSE(form.ok()) << c.label;
    if (!form.ok()) {
      EXPECT_FALSE(form.error().text.empty()) << c.label;
    }
  }
}

TEST(ProjectForm, TemplateConversionsTakeNoValueAsFormat) {
  Bench b;
  ASSERT_TRUE(ApplySelectedPart(b.ws, kIndex64k).ok());
  MergeLoadedImage(b.ws, Pattern(16, 1));
  b.ws.buffer.codeFileName = "%s%n%d.bin";  // a name is text, never a format
  const std::vector<uint8_t> file = BuildProjectFile(b.ws, SaveStamp{});
  // "%-12s" left-aligns NAME in 12 columns, and "p.tpj" already fills "%5s". "%%" prints one
  // percent sign, while the "%s%n%d" in the file name stays literal text.
  auto form = BuildProjectForm("[%-12s][%5s]%%[%s]", file, "p.tpj", "NAME", b.records);
  ASSERT_TRUE(form.ok());
  EXPECT_EQ(form.value(), "[NAME        ][p.tpj]%[%s%n%d.bin]");
}

TEST(ProjectForm, RulesFollowTheFormGeometry) {
  const std::vector<FormLine> rules = FormRules();
  ASSERT_EQ(rules.size(), 16u);
  EXPECT_DOUBLE_EQ(rules.front().y1, 17.5);
  EXPECT_DOUBLE_EQ(rules[10].y1, 37.5);
  EXPECT_DOUBLE_EQ(rules[11].y1, 58.5);
  EXPECT_DOUBLE_EQ(rules[0].x1, 13.5);
  EXPECT_DOUBLE_EQ(rules[0].x2, 86.5);
}

}  // namespace
}  // namespace programmer::testing
