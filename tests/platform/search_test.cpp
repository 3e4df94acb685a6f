#include "platform/fs/search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;

namespace platform {
namespace {

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("search-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "a/b/c");
    fs::create_directories(root / "a/z");
    fs::create_directories(root / "q");
  }
  void TearDown() override { fs::remove_all(root); }
  void Touch(const fs::path& p) { std::ofstream(p) << "x"; }
  fs::path root;
};

TEST_F(SearchTest, FindsInTheStartTreeFirstThenClimbs) {
  Touch(root / "a/z/ChipForge");
  Touch(root / "q/chipforge");
  // From a/b/c: not in c; then a/b without c; then a, whose tree holds z/ChipForge.
  auto hit = FindFileUpward(root / "a/b/c", "chipforge");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(*hit, root / "a/z/ChipForge");
  Touch(root / "a/b/c/CHIPFORGE");
  EXPECT_EQ(*FindFileUpward(root / "a/b/c", "chipforge"), root / "a/b/c/CHIPFORGE");
}

TEST_F(SearchTest, DoesNotChangeTheCurrentFolder) {
  Touch(root / "q/chipforge");
  fs::path before = fs::current_path();
  EXPECT_TRUE(FindFileUpward(root / "a", "chipforge").has_value());
  EXPECT_EQ(fs::current_path(), before);
}

TEST_F(SearchTest, SymlinkLoopsAreNotFollowed) {
  fs::create_directory_symlink(root / "a", root / "a/b/loop");
  EXPECT_FALSE(FindFileInTree(root / "a", "nothing-here").has_value());
  Touch(root / "a/b/target");
  EXPECT_EQ(*FindFileInTree(root / "a", "TARGET"), root / "a/b/target");
}

TEST_F(SearchTest, SkipsTheSubtreeAlreadySearched) {
  Touch(root / "a/b/c/chipforge");
  EXPECT_FALSE(FindFileInTree(root / "a", "chipforge", root / "a/b").has_value());
  EXPECT_TRUE(FindFileInTree(root / "a", "chipforge").has_value());
}

TEST(EqualsIgnoreCase, ComparesAsciiWithoutCase) {
  EXPECT_TRUE(EqualsIgnoreCase("libHarbrin.SO", "libharbrin.so"));
  EXPECT_FALSE(EqualsIgnoreCase("libharbrin.so.1", "libharbrin.so"));
}

}  // namespace
}  // namespace platform
