// What Tab offers at harbrin-debug's prompt: commands first, part names after `target` (read
// from the chipforge beside the tools), file names after `load` and then `bin`/`hex`, nothing
// where no word fits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "completion.h"

namespace hdb {
namespace {

// Each case gives the text before the cursor, and a trailing blank marks the word before it as
// complete. "load app.ihx " asks for a format, the word after a format gets nothing, and so does
// the word after break.
TEST(PromptCompletion, TheWordBeforeDecidesWhatIsOffered) {
  struct Case {
    const char* name;
    const char* before;
    CompletionKind kind;
  };
  const Case cases[] = {
      {"empty line", "", CompletionKind::kCommand},
      {"blanks only", "   ", CompletionKind::kCommand},
      {"after target", "target ", CompletionKind::kPart},
      {"after load", "load ", CompletionKind::kFile},
      {"after compare-sections", "  compare-sections ", CompletionKind::kFile},
      {"load's format", "load app.ihx ", CompletionKind::kFormat},
      {"format after the address", "compare-sections app.bin 0x100 ", CompletionKind::kFormat},
      {"nothing after the format", "load app.bin 0x100 bin ", CompletionKind::kNone},
      {"after break", "break ", CompletionKind::kNone},
  };
  // The case name is streamed so a failure says which line it was.
  for (const Case& c : cases) EXPECT_EQ(WhatToComplete(c.before), c.kind) << c.name;
}

// Matches keeps the input order and compares case as given, so "T" matches no command. With true
// as third argument, "t5d0" matches "T5D007" but not "T5D801".
TEST(PromptCompletion, MatchesKeepOrderAndPartNamesIgnoreCase) {
  const std::vector<std::string> commands = {"target", "step", "stepi", "set"};
  EXPECT_EQ(Matches(commands, "ste"), (std::vector<std::string>{"step", "stepi"}));
  EXPECT_TRUE(Matches(commands, "T").empty());
  EXPECT_EQ(Matches({"T5D007", "T5D801"}, "t5d0", true), (std::vector<std::string>{"T5D007"}));
}

// PROMPT_BIN_DIR comes from the build. A folder that does not exist yields an empty list rather
// than an error.
TEST(PromptCompletion, PartNamesAreTheOnesChipforgeCarries) {
  const std::vector<std::string> parts = CarriedPartNames(PROMPT_BIN_DIR);
  EXPECT_NE(std::find(parts.begin(), parts.end(), "T5D007"), parts.end());
  EXPECT_NE(std::find(parts.begin(), parts.end(), "T5F604-B"), parts.end());
  EXPECT_TRUE(CarriedPartNames("/nonexistent").empty());
}

}  // namespace
}  // namespace hdb
