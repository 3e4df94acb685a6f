// The test binary carries no resources, so its texts come from the English language table's
// source, the same file the program's table is built from.
#include <gtest/gtest.h>

#include "programmer/texts.h"
#include "programmer_fixtures.h"

namespace programmer {
namespace {

// The language folder sits beside the shipped parts folder, under the same parent.
std::filesystem::path EnglishTableSource() {
  return testing::ShippedPartsFolder().parent_path() / "lang" / "english.rec";
}

class EnglishTable : public ::testing::Environment {
 public:
  void SetUp() override {
    // Runs once before any test; a missing file is a fatal failure that names the path.
    ASSERT_TRUE(std::filesystem::exists(EnglishTableSource())) << EnglishTableSource();
    SetLanguageTable(testing::ReadRecordSource(EnglishTableSource()));
  }
  // Passing nullopt leaves no table installed once the run ends.
  void TearDown() override { SetLanguageTable(std::nullopt); }
};

// Registering during static initialisation hands the environment to googletest, which owns and
// deletes it; the variable exists only for that side effect.
[[maybe_unused]] ::testing::Environment* const kEnglishTable =
    ::testing::AddGlobalTestEnvironment(new EnglishTable);

TEST(LanguageTable, HoldsEveryTextTheProgrammerNamesAndSplitsToolTips) {
  for (uint16_t id : {text::kAppName, text::kErrorCaption, text::kWarningCaption, text::kFileTooLarge,
                      text::kFailCaption, text::kNoDefaultIspCode, text::kOpenCustomIspFail,
                      text::kCustomIspTooLarge, text::kFileSizeZero, text::kLoadIspFile, text::kNotProjectFile,
                      text::kProjectContentDiffers, text::kIncompatibleFormat, text::kProjectTooNew,
                      text::kProjectOld, text::kTargetNotSupported, text::kChecksumLabel, text::kSizeLabel}) {
    EXPECT_FALSE(Text(id).empty()) << id;
  }
  EXPECT_EQ(Text(text::kFileTooLarge), "File size is too large, file data will be truncated !");
  // An id with no entry yields empty text, and a label without '|' has an empty tooltip.
  EXPECT_EQ(Text(9999), "");
  EXPECT_EQ(TextLabel("Ok|Store the settings"), "Ok");
  EXPECT_EQ(TextToolTip("Ok|Store the settings"), "Store the settings");
  EXPECT_EQ(TextToolTip("Ok"), "");
}

}  // namespace
}  // namespace programmer
