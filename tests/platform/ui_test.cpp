#include "platform/ui/ui.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace platform {
namespace {

TEST(TerminalUi, PresetAnswersWinAndNothingMeansNo) {
  EXPECT_TRUE(TerminalUi(TerminalUi::Preset::kYes).Ask("Erase?", "Warning !", Icon::kWarning));
  EXPECT_FALSE(TerminalUi(TerminalUi::Preset::kNo).Ask("Erase?", "Warning !", Icon::kWarning));
  setenv("HARBRIN_ANSWER", "yes", 1);
  EXPECT_EQ(TerminalUi::PresetFromEnvironment(), TerminalUi::Preset::kYes);
  setenv("HARBRIN_ANSWER", "no", 1);
  EXPECT_EQ(TerminalUi::PresetFromEnvironment(), TerminalUi::Preset::kNo);
  unsetenv("HARBRIN_ANSWER");
  EXPECT_EQ(TerminalUi::PresetFromEnvironment(), TerminalUi::Preset::kNone);
  // Under the test runner stdin is not a person: the answer is No.
  if (!isatty(0)) {
    EXPECT_FALSE(TerminalUi(TerminalUi::Preset::kNone).Ask("Erase?", "", Icon::kQuestion));
  }
}

TEST(ScriptedUi, AnswersInOrderThenNo) {
  ScriptedUi ui;
  ui.QueueAnswer(true);
  EXPECT_TRUE(ui.Ask("one", "c", Icon::kQuestion));
  EXPECT_FALSE(ui.Ask("two", "c", Icon::kQuestion));
  ui.Message("three", "c", Icon::kInfo);
  ASSERT_EQ(ui.Log().size(), 3u);
  EXPECT_FALSE(ui.Log()[2].question);
}

}  // namespace
}  // namespace platform
