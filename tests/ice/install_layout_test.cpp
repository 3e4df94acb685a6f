// The library finds the programmer's file (its part records) where the installation put it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "ice/firmware.h"

namespace ice {
namespace {

namespace fs = std::filesystem;

// Each test lays out an installation tree in a fresh temporary folder, sets the search start
// inside it and checks which chipforge path FindProgrammer returns.
class ProgrammerSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "harbrin-layout-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern is kept in a mutable string
    // and its buffer is passed.
    root_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    // Clears the search-start override so it cannot carry into the next test; the error_code form
    // of remove_all keeps a failed cleanup from throwing.
    SetProgrammerSearchStartForTesting(std::nullopt);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Writes a one-byte file at a path relative to the root, creating its folders first, and returns
  // the full path; only the file's presence matters.
  fs::path Touch(const std::string& relative) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "x";
    return root_ / relative;
  }
  fs::path root_;
};

// Starting in a multiarch library folder, the expected hit is the sibling usr/bin program, not the
// copy nested below the start.
TEST_F(ProgrammerSearch, MultiarchLibraryFolderFindsTheProgramInBin) {
  // A stray file of that name deeper in the library tree, which a walk would meet first.
  Touch("usr/lib/x86_64-linux-gnu/tools/chipforge");
  const fs::path program = Touch("usr/bin/chipforge");
  fs::create_directories(root_ / "usr/lib/x86_64-linux-gnu");
  SetProgrammerSearchStartForTesting(root_ / "usr/lib/x86_64-linux-gnu");
  ASSERT_TRUE(FindProgrammer().has_value());
  EXPECT_EQ(*FindProgrammer(), program);
}

TEST_F(ProgrammerSearch, PlainLibFolderFindsTheProgramInBin) {
  const fs::path program = Touch("opt/talbrex/bin/chipforge");
  fs::create_directories(root_ / "opt/talbrex/lib");
  SetProgrammerSearchStartForTesting(root_ / "opt/talbrex/lib");
  // Comparing whole optionals lets an empty result fail as a plain mismatch, with nothing
  // dereferenced.
  EXPECT_EQ(FindProgrammer(), std::optional<fs::path>(program));
}

// The start folder is neither lib nor a multiarch lib, so the program in ide/tools must be reached
// by climbing from ide/drivers/x86.
TEST_F(ProgrammerSearch, OtherLayoutsStillSearchUpward) {
  const fs::path program = Touch("ide/tools/chipforge");
  fs::create_directories(root_ / "ide/drivers/x86");
  SetProgrammerSearchStartForTesting(root_ / "ide/drivers/x86");
  EXPECT_EQ(FindProgrammer(), std::optional<fs::path>(program));
}

}  // namespace
}  // namespace ice
