// The debugging engine on its own: a Session over the real libharbrin.so and the simulated
// bench, on one sdcc program built in the three memory models and with --stack-auto.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "debugger/session.h"

namespace {

namespace fs = std::filesystem;

// Drives one debugging Session in-process against the simulated bench, once for each of the four
// builds of frames.c, plus two tests that feed DebugInfo records directly. SetUp must run in
// order: environment, fresh chip, copied program files, driver load, target selection, connect and
// program load, and a failure at any step stops the test. Recorder keeps the session's output text
// so a failed connect can print it, while its trace and breakpoint-command callbacks do nothing.
// RunTo, Names and Shown turn breakpoints, backtraces and evaluations into strings the assertions
// compare.
class Recorder : public debugger::Listener {
 public:
  // Each text is tagged with its channel and ends in a newline, so the whole log can be streamed
  // after a failed assertion.
  void OnOutput(const std::string& channel, const std::string& text) override { output += channel + ": " + text + "\n"; }
  void OnTrace(const std::string&, const std::string&, const std::vector<debugger::Field>&) override {}
  void OnBreakpointCommands(const debugger::Breakpoint&, uint32_t) override {}
  std::string output;
};

class Engine : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in this writable array and returns the same buffer, giving each
    // test a folder of its own.
    char pattern[] = "/tmp/harbrin-engine-XXXXXX";
    dir_ = mkdtemp(pattern);
    // These variables make the library use the simulator with a bench inside this test's folder;
    // HARBRIN_ANSWER is removed so a value from the calling environment cannot reach the session.
    setenv("HARBRIN_ADAPTER", "sim", 1);
    setenv("HARBRIN_NO_WAIT", "1", 1);
    setenv("HARBRIN_READ_TIMEOUT_MS", "50", 1);
    setenv("HARBRIN_SIM_DIR", (dir_ / "sim").c_str(), 1);
    unsetenv("HARBRIN_ANSWER");
    // The simulator tool writes a fresh chip into the bench folder before anything connects; its
    // output is discarded and only its exit status counts.
    const std::string sim = std::string(DEBUG_BIN_DIR) + "/harbrin-sim chip 0x5D007 >/dev/null";
    ASSERT_EQ(std::system(sim.c_str()), 0);
    const fs::path program = fs::path(DEBUG_PROGRAM_DIR) / GetParam();
    // The .cdb and the source are copied beside the .ihx that LoadProgram is given, so symbols and
    // source lines can be found next to it.
    for (const char* f : {"frames.ihx", "frames.cdb"}) fs::copy_file(program / f, dir_ / f);
    fs::copy_file(DEBUG_FRAMES_SOURCE, dir_ / "frames.c");
    ASSERT_TRUE(session_.LoadDriver(std::string(DEBUG_BIN_DIR) + "/libharbrin.so").ok);
    ASSERT_TRUE(session_.SelectTarget("T5D007", nullptr).ok);
    const debugger::Status connected = session_.Connect();
    ASSERT_TRUE(connected.ok) << connected.message << recorder_.output;
    debugger::LoadResult loaded;
    const debugger::Status s = session_.LoadProgram((dir_ / "frames.ihx").string(), 0, &loaded);
    ASSERT_TRUE(s.ok) << s.message;
    // Symbols are checked on their own, printing symbolsError when the .cdb was not taken.
    ASSERT_TRUE(session_.HaveSymbols()) << loaded.symbolsError;
  }
  void TearDown() override {
    session_.Shutdown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs to the body of `function` (its breakpoint removed again).
  void RunTo(const std::string& function) {
    std::string error;
    const auto at = session_.CodeLocation(function, &error);
    ASSERT_TRUE(at) << error;
    debugger::Breakpoint* b = nullptr;
    // The breakpoint is deleted once hit so later Go or finish calls are not stopped by it again;
    // a stop of any other kind prints the pc.
    ASSERT_TRUE(session_.AddBreakpoint(*at, &b).ok);
    debugger::Stop stop;
    ASSERT_TRUE(session_.Go(&stop).ok);
    ASSERT_EQ(stop.kind, debugger::StopKind::kBreakpoint) << "stopped at " << stop.pc;
    ASSERT_TRUE(session_.DeleteBreakpoint(b->number).ok);
  }
  std::vector<std::string> Names() {
    debugger::Stack stack;
    EXPECT_TRUE(session_.Backtrace(&stack).ok);
    std::vector<std::string> names;
    for (const debugger::Frame& f : stack.Frames()) names.push_back(f.function ? f.function->name : "??");
    return names;
  }
  // Failures come back as "error: " plus the message, so good and bad evaluations are compared
  // alike as strings; frame 0 is the innermost.
  std::string Shown(const std::string& expression, size_t frame = 0) {
    debugger::Value v;
    const debugger::Status s = session_.Evaluate(expression, frame, &v);
    if (!s) return "error: " + s.message;
    return session_.Format(v, frame);
  }

  fs::path dir_;
  Recorder recorder_;
  // session_ takes recorder_, which is declared before it and so is constructed first.
  debugger::Session session_{recorder_};
};

TEST_P(Engine, ThreeCallsDeepTheStackLocalsOfEachFrameAndStructsThroughPointers) {
  // main sets g_pt to {2, 262} before top calls middle(3), whose first loop pass calls
  // scale(&g_pt, 0), so p->y is 262 (0x0106) and k is 0.
  RunTo("scale");
  EXPECT_EQ(Names(), (std::vector<std::string>{"scale", "middle", "top", "main"}));
  // Parameters of the top frame: a generic pointer in registers (or memory), an int (on the
  // stack with --stack-auto).
  EXPECT_EQ(Shown("p->x"), "2 (0x02)");
  EXPECT_EQ(Shown("p->y"), "262 (0x0106)");
  EXPECT_EQ(Shown("*p"), "{x = 2, y = 262}");
  EXPECT_EQ(Shown("k"), "0 (0x0000)");
  // A caller's parameter and a static local.
  EXPECT_EQ(Shown("n", 1), "3 (0x03)");
  // calls is middle's static local, already counted once for this call.
  EXPECT_EQ(Shown("calls", 1), "1 (0x01)");
  EXPECT_EQ(Shown("g_pt"), "{x = 2, y = 262}");
  // top increments g_hist only after middle returns, so it is still all zero here.
  EXPECT_EQ(Shown("g_hist"), "{0, 0, 0, 0}");
  EXPECT_EQ(Shown("g_grid"), "{{0, 0, 0}, {0, 0, 7}}");
  // g_grid[1][2] was set to 7, so 7 * 3 + 1 = 22 (0x16).
  EXPECT_EQ(Shown("g_grid[1][2] * 3 + 1"), "22 (0x0016)");
  EXPECT_EQ(Shown("g_flags"), "{mode = 5, on = 1, level = 9, count = 300}");
  // g_word.w was set to 0x1234 and b[1] reads 0x12, its upper byte.
  EXPECT_EQ(Shown("g_word.b[1]"), "18 (0x12)");
  EXPECT_EQ(Shown("g_ratio"), "1.5");
  EXPECT_EQ(Shown("g_big"), "-100000 (0xFFFE7960)");
  EXPECT_EQ(Shown("g_xptr->y"), "-2 (0xFFFE)");
  EXPECT_EQ(Shown("s_module"), "9 (0x09)");
  EXPECT_EQ(Shown("nothing"), "error: No symbol \"nothing\" in current context.");
  // Writes reach the chip, bit-fields without touching their neighbours.
  ASSERT_TRUE(session_.Assign("g_flags.on", "0", 0).ok);
  EXPECT_EQ(Shown("g_flags"), "{mode = 5, on = 0, level = 9, count = 300}");
  // p points at g_pt, so writing through it shows up in the global.
  ASSERT_TRUE(session_.Assign("p->y", "-7", 0).ok);
  EXPECT_EQ(Shown("g_pt.y"), "-7 (0xFFF9)");
}

TEST_P(Engine, RecursionOfAReentrantFunctionShowsEveryFrame) {
  std::string error;
  const auto at = session_.CodeLocation("fact", &error);
  ASSERT_TRUE(at) << error;
  debugger::Breakpoint* b = nullptr;
  ASSERT_TRUE(session_.AddBreakpoint(*at, &b).ok);
  debugger::Stop stop;
  // The breakpoint stops on each entry of fact: top calls fact(4), which recurses through 3 and 2
  // to 1, so the fourth stop has n = 1 innermost and frame 2 holds n = 3.
  for (int hit = 0; hit < 4; ++hit) ASSERT_TRUE(session_.Go(&stop).ok);
  EXPECT_EQ(Names(), (std::vector<std::string>{"fact", "fact", "fact", "fact", "top", "main"}));
  EXPECT_EQ(Shown("n"), "1 (0x0001)");
  EXPECT_EQ(Shown("n", 2), "3 (0x0003)");
  // finish from the third frame returns into the fourth.
  ASSERT_TRUE(session_.DeleteBreakpoint(b->number).ok);
  // Frame 2 is fact(3); finishing it returns into fact(4), leaving fact, top and main.
  ASSERT_TRUE(session_.FinishFrame(2, &stop).ok);
  EXPECT_EQ(stop.kind, debugger::StopKind::kReturned);
  EXPECT_EQ(Names(), (std::vector<std::string>{"fact", "top", "main"}));
}

TEST_P(Engine, AnInterruptHandlerStoppedInsideUnwindsIntoTheInterruptedCode) {
  RunTo("timer0");
  debugger::Stack stack;
  ASSERT_TRUE(session_.Backtrace(&stack).ok);
  const auto& frames = stack.Frames();
  // At least the handler and one interrupted frame are needed; End() describes where unwinding
  // stopped.
  ASSERT_GE(frames.size(), 2u) << stack.End();
  ASSERT_NE(frames[0].function, nullptr);
  EXPECT_TRUE(frames[0].function->isInterrupt);
  // The handler's frame holds its pushes; above it the interrupted code, which is ours up to
  // main, or sdcc's library (no debug information), where the stack says it ends.
  EXPECT_FALSE(frames[0].saved.empty());
  if (frames.back().function != nullptr) {
    EXPECT_EQ(frames.back().function->name, "main") << stack.End();
    EXPECT_TRUE(stack.End().empty()) << stack.End();
  } else {
    EXPECT_NE(stack.End().find("no debug information"), std::string::npos) << stack.End();
  }
}

// gtest parameter names may hold only letters, digits and underscores, so stack-auto is shown as
// StackAuto.
INSTANTIATE_TEST_SUITE_P(Models, Engine, ::testing::Values("small", "medium", "large", "stack-auto"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name == "stack-auto" ? std::string("StackAuto") : name;
                         });

TEST(EngineSymbols, ARecordOutOfRangeOrAClimbingSourcePathIsRefused) {
  debugger::DebugInfo info;
  info.Parse("M:m\nF:G$main$0_0$0({2}DF,SV:S),C,0,0,0,0,0\nL:G$main$0$0:10\nL:XG$main$0$0:20\n"
             "L:C$m.c$4294967295$0_0$0:10\nL:C$m.c$3$0_0$0:12\nL:C$../../etc/passwd$1$0_0$0:14\n",
             "/nonexistent");
  EXPECT_FALSE(info.LineAt(0x10).has_value());
  ASSERT_TRUE(info.LineAt(0x12).has_value());
  EXPECT_EQ(info.LineAt(0x12)->line, 3u);
  // Both a climbing relative path and an absolute path outside the search folders come back empty,
  // and SourceText gives empty text for such a file.
  EXPECT_EQ(debugger::FindSourceFile("../../etc/passwd", {"/tmp"}), "");
  EXPECT_EQ(debugger::FindSourceFile("/etc/passwd", {"/tmp"}), "");
  EXPECT_EQ(info.SourceText({"../../etc/passwd", 1}), "");
}

TEST(EngineSymbols, TypesOfTheRecords) {
  debugger::DebugInfo info;
  // Each S record's type must come out with the name and size listed below; p is a three-byte
  // pointer whose target, struct pt, is also three bytes.
  info.Parse("M:m\nT:Fm$pt[({0}S:S$x$0_0$0({1}SC:U),Z,0,0)({1}S:S$y$0_0$0({2}SI:S),Z,0,0)]\n"
             "S:G$grid$0_0$0({12}DA2d,DA3d,SI:S),F,0,0\nS:G$p$0_0$0({3}DG,STpt:S),E,0,0\n"
             "S:G$q$0_0$0({2}DX,SL:U),E,0,0\nL:G$grid$0_0$0:4\nL:G$p$0_0$0:8\nL:G$q$0_0$0:B\n",
             "/nonexistent");
  struct Case {
    const char* name;
    const char* type;
    uint32_t size;
  };
  for (const Case& c : {Case{"grid", "int [2][3]", 12}, Case{"p", "struct pt *", 3}, Case{"q", "unsigned long __xdata *", 2}}) {
    const debugger::Variable* v = info.FindVariable(c.name);
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(v->type->name, c.type);
    EXPECT_EQ(v->type->size, c.size);
  }
  EXPECT_EQ(info.FindVariable("p")->type->target->size, 3u);
}

}  // namespace
