// AG_GoStep, AG_BpInfo, AG_BreakFunc, AG_HistFunc, AG_Serial and the flash download over a
// scripted host and the simulated chip, command by command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agdi_fixture.h"
#include "ice/protocol.h"
#include "platform/registry/registry.h"
#include "platform/registry/tools_menu.h"

namespace agdi::testing {
namespace {

namespace cmd = ice::cmd;

// 0000: INC A; 0001: SJMP 0000. A counts the passes through the loop.
const std::vector<uint8_t> kLoop = {0x04, 0x80, 0xFD};

// Each test starts connected, with kLoop written at 0xFF000000 and the IDE's first refresh already
// done, so the tests that follow see only their own adapter commands.
class RunControl : public AgdiTest {
 protected:
  void SetUp() override {
    AgdiTest::SetUp();
    Connected();
    ASSERT_EQ(Write(0xFF000000, kLoop), 0u);
    AG_GoStep(5, 0, nullptr);  // the IDE's first register refresh
    // The refresh above sends commands of its own, and clearing sent_ here keeps them out of every
    // Count in the test bodies.
    sent_.clear();
  }
  // Builds a breakpoint record and appends it at the tail of host_.breakpoints, so the list keeps
  // the order the test added them in; Add(0x0001) gives address 0xFF000001. records_ holds each
  // record through a unique_ptr, so the returned pointer and the list links stay valid when the
  // vector grows.
  AgdiBreakpoint* Add(uint32_t address, uint32_t type = kAgdiBpExecution, uint32_t pass = 1,
                      const char* command = nullptr, bool enabled = true) {
    auto& b = records_.emplace_back(std::make_unique<AgdiBreakpoint>());
    *b = {};
    b->flags = type | (enabled ? kAgdiBpEnabled : 0);
    b->address = 0xFF000000 | address;
    b->passCount = pass;
    b->command = command;
    // Walks pointer-to-pointer to the last next field; on an empty list tail stays at
    // host_.breakpoints itself, and the record becomes the head.
    AgdiBreakpoint** tail = &host_.breakpoints;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = b.get();
    return b.get();
  }
  // Counts the adapter commands with this code that were recorded in sent_ since it was last
  // cleared.
  size_t Count(uint8_t code) const {
    return static_cast<size_t>(std::count_if(sent_.begin(), sent_.end(), [&](const Sent& s) { return s.code == code; }));
  }
  // Reads the accumulator, which kLoop increments once per pass; a starts at 0, so nothing written
  // reads as 0.
  uint8_t Acc() {
    uint8_t a = 0;
    AG_RegAcc(1, kAgdiRegAcc, &a);
    return a;
  }
  std::vector<std::unique_ptr<AgdiBreakpoint>> records_;
};

// With pass count 3 on the SJMP at 0x0001, there are three runs: run 1 executes INC (A=1) and
// halts at 0x0001; runs 2 and 3 execute SJMP and INC (A=2, then A=3) and halt there again. The go
// ends only at the third halt.
TEST_F(RunControl, PassCountThreeEndsTheGoAtTheThirdHalt) {
  AgdiBreakpoint* b = Add(0x0001, kAgdiBpExecution, 3);
  EXPECT_EQ(AG_GoStep(4, 0, nullptr), 0u);
  EXPECT_EQ(Count(cmd::kRun), 3u);
  // The record's pass count reads 1 again once the go has ended.
  EXPECT_EQ(b->passCount, 1u);
  EXPECT_EQ(host_.pc, 0xFF000001u);
  EXPECT_EQ(Acc(), 3);
  // Armed once for the go and cleared once after it.
  EXPECT_EQ(Count(cmd::kSetBreak), 1u);
  EXPECT_EQ(Count(cmd::kClearBreak), 1u);
}

// A breakpoint carrying a command hands "echo here" to the host at each halt and resumes, so the
// go goes on. Only the stop that the callback issues on the third command ends it, with one kHalt.
TEST_F(RunControl, ACommandBreakpointNeverEndsTheGo) {
  Add(0x0001, kAgdiBpExecution, 1, "echo here");
  // Static because the lambda captures nothing, which lets it convert to a plain function pointer;
  // it is reset in case the test runs more than once.
  static int commands;
  commands = 0;
  // The host stops the go from its command handler after the third halt.
  auto stopper = [](uint32_t code, void* arg) -> void* {
    HostRecorder::OnCallback(code, arg);
    if (code == kAgdiCbCommand && std::string(static_cast<const char*>(arg)) == "echo here" && ++commands == 3)
      AG_GoStep(1, 0, nullptr);
    return nullptr;
  };
  // The unary plus turns the captureless lambda into a function pointer, which AG_Init 0x0312
  // takes as the host callback, as the download tests below also do.
  AG_Init(0x0312, reinterpret_cast<void*>(+stopper));
  EXPECT_EQ(AG_GoStep(4, 0, nullptr), 0u);
  EXPECT_EQ(commands, 3);
  EXPECT_EQ(Count(cmd::kHalt), 1u);
}

// A clock whose pause lasts until the test lets it end.
class GatedClock : public platform::Clock {
 public:
  // Time never advances, so only SleepFor's gate decides how long a pause lasts.
  Duration Now() override { return Duration(0); }
  // Blocks whatever duration is asked for, until Release; the predicate covers spurious wakeups
  // and also a Release that came before the wait.
  void SleepFor(Duration) override {
    std::unique_lock lock(mutex_);
    open_.wait(lock, [this] { return released_; });
  }
  // Sets the flag under the lock before notifying, so a sleeper cannot miss it; released_ stays
  // true, so every later SleepFor returns at once.
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    open_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  bool released_ = false;
};

TEST_F(RunControl, AGoEndedByAStopRequestHaltsTheChipItself) {
  GatedClock gate;
  platform::SetCurrentClock(&gate);
  // Spins until the driver reports a running go, so the stop request lands during the go rather
  // than before it.
  std::thread stopper([] {
    while (!State().running) std::this_thread::yield();
    AG_GoStep(1, 0, nullptr);
  });
  // The stop request ends the go while the stop call still pauses.
  EXPECT_EQ(AG_GoStep(4, 0, nullptr), 0u);
  EXPECT_EQ(Count(cmd::kHalt), 1u);
  // Releasing the gate lets the stop call return; the join has to follow before the clock is
  // swapped back, or the thread could still be inside gate.
  gate.Release();
  stopper.join();
  EXPECT_EQ(Count(cmd::kHalt), 1u);  // the stop call sends no second one
  // Restores the fixture's clock; gate is local and would dangle after the test.
  platform::SetCurrentClock(&clock_);
  bool running = true;
  // Asks the simulated chip directly, not the driver, whether it still runs.
  ASSERT_TRUE(bench_->WithChip([&](sim::Chip& chip) { running = chip.Running(); }).ok);
  EXPECT_FALSE(running);
}

// Go-till to 0xFF000001 with no user breakpoint there: exactly one set and one clear, and the set
// carries 0x0001 in its low 16 bits.
TEST_F(RunControl, GoTillArmsAndRemovesOneTemporaryBreakpoint) {
  uint32_t target = 0xFF000001;
  EXPECT_EQ(AG_GoStep(3, 0, &target), 0u);
  ASSERT_EQ(Count(cmd::kSetBreak), 1u);
  ASSERT_EQ(Count(cmd::kClearBreak), 1u);
  const auto set = std::find_if(sent_.begin(), sent_.end(), [](const Sent& s) { return s.code == cmd::kSetBreak; });
  EXPECT_EQ(set->address & 0xFFFF, 0x0001u);
  EXPECT_EQ(host_.pc, 0xFF000001u);
  EXPECT_EQ(Ice.breakSlots[0].state, 0xFF);  // the slot is free again
}

// The target already has an enabled user breakpoint, so the go arms that one and no second set is
// sent.
TEST_F(RunControl, GoTillOntoAUserBreakpointUsesThatOne) {
  Add(0x0001);
  uint32_t target = 0xFF000001;
  AG_GoStep(3, 0, &target);
  EXPECT_EQ(Count(cmd::kSetBreak), 1u);  // the user's, armed once; no temporary one
}

// From 0x0000, five steps run INC, SJMP, INC, SJMP, INC and stop at 0x0001.
TEST_F(RunControl, StepFiveSendsFiveStepsUnlessStopped) {
  EXPECT_EQ(AG_GoStep(2, 5, nullptr), 0u);
  EXPECT_EQ(Count(cmd::kStep), 5u);
  EXPECT_EQ(host_.pc, 0xFF000001u);  // INC, SJMP, INC, SJMP, INC
  sent_.clear();
  // A stop while nothing runs stops nothing: the next step runs in full.
  EXPECT_EQ(AG_GoStep(1, 0, nullptr), 0u);
  EXPECT_EQ(AG_GoStep(2, 5, nullptr), 0u);
  EXPECT_EQ(Count(cmd::kStep), 5u);
  EXPECT_EQ(Count(cmd::kHalt), 0u);
  // The second five steps start at 0x0001 and run SJMP, INC, SJMP, INC, SJMP, ending at 0x0000.
  EXPECT_EQ(host_.pc, 0xFF000000u);
}

// A conditional breakpoint at 0x0000 beside a pass-count-2 one at 0x0001.
TEST_F(RunControl, ConditionalBreakpointsSingleStepWithTheRealTimeWarning) {
  Add(0x0000, kAgdiBpConditional);
  Add(0x0001, kAgdiBpExecution, 2);
  AG_GoStep(4, 0, nullptr);  // the first go only learns of the conditional breakpoint
  EXPECT_EQ(host_.Texts(), "");
  sent_.clear();
  // This go sends no kRun and arms nothing; it single-steps, prints the warning once and stops at
  // 0x0001.
  AG_GoStep(4, 0, nullptr);
  EXPECT_EQ(host_.Texts(), "Application does not run in real time because of conditional breakpoint(s) !\n");
  EXPECT_EQ(Count(cmd::kRun), 0u);
  EXPECT_EQ(Count(cmd::kSetBreak), 0u);
  EXPECT_GT(Count(cmd::kStep), 0u);
  EXPECT_EQ(host_.pc, 0xFF000001u);
}

// Four breakpoints are accepted and the fifth is refused; removing one lets the fifth in.
TEST_F(RunControl, ABreakpointBeyondTheBudgetIsRefusedWithBk4) {
  AG_BpInfo(6, nullptr);
  // Each of 0x10 to 0x13 is accepted by code 11, and after that code 1 reports mark 0x08 for it.
  for (uint32_t a = 0x10; a < 0x14; ++a) {
    uint32_t address = 0xFF000000 | a;
    EXPECT_EQ(AG_BpInfo(11, &address), 0u) << a;
    EXPECT_EQ(AG_BpInfo(1, &address), 0x08u);
  }
  // The fifth also sits in the host's list. Callbacks are cleared so that the refusal's single "bk
  // 4" text is the only one checked.
  Add(0x20);
  uint32_t fifth = 0xFF000020;
  host_.callbacks.clear();
  EXPECT_EQ(AG_BpInfo(11, &fifth), 0x80000000u);
  ASSERT_EQ(host_.callbacks.size(), 1u);
  EXPECT_EQ(host_.callbacks[0].text, "bk 4");
  // The refused address carries no mark.
  EXPECT_EQ(AG_BpInfo(1, &fifth), 0u);
  // Removing one gives its hardware breakpoint back.
  uint32_t first = 0xFF000010;
  EXPECT_EQ(AG_BpInfo(10, &first), 0u);
  EXPECT_EQ(AG_BpInfo(11, &fifth), 0u);
}

// Marks read by code 1 at one address: 0x08 while an enabled breakpoint is armed, 0x40 after
// AG_BreakFunc 4 with a disabled record, 0 after AG_BreakFunc 2. An access record and XDATA bank 5
// both get null back.
TEST_F(RunControl, AttributeMarksOfBreakpoints) {
  uint32_t a = 0xFF000040;
  AG_BpInfo(6, nullptr);
  AG_BpInfo(11, &a);
  EXPECT_EQ(AG_BpInfo(9, &a), 0u);
  EXPECT_EQ(AG_BpInfo(7, &a), 0x40u);
  EXPECT_EQ(AG_BpInfo(8, &a), 0u);
  EXPECT_EQ(AG_BpInfo(1, &a), 0x08u);
  AgdiBreakpoint record{};
  record.flags = kAgdiBpExecution;  // disabled
  EXPECT_EQ(AG_BreakFunc(4, 0, &a, &record), &record);
  EXPECT_EQ(AG_BpInfo(1, &a), 0x40u);
  EXPECT_EQ(AG_BreakFunc(2, 0, &a, &record), &record);
  EXPECT_EQ(AG_BpInfo(1, &a), 0u);
  record.flags = kAgdiBpAccess | kAgdiBpEnabled;
  EXPECT_EQ(AG_BreakFunc(5, 0, nullptr, &record), nullptr);
  uint32_t nowhere = 0x01050000;  // XDATA bank 5 has no attributes
  EXPECT_EQ(AG_BpInfo(1, &nowhere), 0x80000000u);
  EXPECT_EQ(AG_BreakFunc(1, 0, &nowhere, &record), nullptr);
}

// Code 3 reports 10 entries. Entry 1 is 0xFF000047 and entry 10, nine further on, is 0xFF000050.
TEST_F(RunControl, HistoryIsTheFixedList) {
  EXPECT_EQ(AG_HistFunc(1, 256, 0), 0u);
  EXPECT_EQ(AG_HistFunc(0, 3, 1), 0u);  // empty history
  EXPECT_EQ(AG_HistFunc(3, 0, 0), 10u);
  EXPECT_EQ(AG_HistFunc(1, 1, 0), 0xFF000047u);
  EXPECT_EQ(AG_HistFunc(1, 10, 0), 0xFF000050u);
  // Code 0 from index 9 returns 10, and from index 10 returns 0.
  EXPECT_EQ(AG_HistFunc(0, 9, 1), 10u);
  EXPECT_EQ(AG_HistFunc(0, 10, 1), 0u);
  EXPECT_EQ(AG_HistFunc(0, 0, 0), 0u);
  AG_GoStep(2, 1, nullptr);
  EXPECT_EQ(AG_HistFunc(0, 3, 1), 0u);  // a step empties it
}

// A serial report becomes one kAgdiMsgSerial message and sends nothing to the adapter. After
// AG_Init 0x040C with null, a further report adds no message, and a go still returns 0.
TEST_F(RunControl, SerialHandsTheValuesToTheHostWithoutAdapterTraffic) {
  EXPECT_EQ(AG_Serial(1, 11, 22, 33), 0u);
  EXPECT_EQ(host_.Count(kAgdiMsgSerial), 1u);
  EXPECT_TRUE(sent_.empty());
  AG_Init(0x040C, nullptr);
  EXPECT_EQ(AG_Serial(1, 1, 2, 3), 0u);
  EXPECT_EQ(host_.Count(kAgdiMsgSerial), 1u);
  EXPECT_EQ(AG_GoStep(4, 0, nullptr), 0u);
}

// The host's download list for the flash-download tests.
std::vector<AgdiLoadRecord> gLoads;
// Copies of every progress report the driver makes, in order.
std::vector<AgdiProgress> gProgress;
// Each report's label kept as an owned string, so it can be compared after the callback has
// returned.
std::vector<std::string> gLabels;
// Records every callback and copies progress reports. It answers kAgdiCbNextLoad by walking
// gLoads: a null arg gets the first record, and a record gets the one after it. With three
// records, &gLoads[1] gives &gLoads[2], and &gLoads[2] gives null, as does an empty list.
void* DownloadCallback(uint32_t code, void* arg) {
  HostRecorder::OnCallback(code, arg);
  if (code == kAgdiCbProgress) {
    gProgress.push_back(*static_cast<AgdiProgress*>(arg));
    gLabels.push_back(static_cast<AgdiProgress*>(arg)->label);
  }
  if (code != kAgdiCbNextLoad) return nullptr;
  if (gLoads.empty()) return nullptr;
  if (arg == nullptr) return gLoads.data();
  auto* r = static_cast<AgdiLoadRecord*>(arg);
  // The index comes from pointer subtraction, so arg must be a record this callback handed out
  // earlier.
  const size_t i = static_cast<size_t>(r - gLoads.data()) + 1;
  return i < gLoads.size() ? &gLoads[i] : nullptr;
}

// Three load records, each with 300 in its last field, which matches the 300 bytes named in the
// write and verify lines.
TEST_F(RunControl, FlashDownloadReportsItsLinesAndProgress) {
  gLoads = {{0, 100, 0, 300}, {0, 200, 0, 300}, {0, 0, 0, 300}};
  gProgress.clear();
  // 0x0312 installs the callback; 0x0313 and 0x0314 then each return 0, and the three done lines
  // are there afterwards.
  AG_Init(0x0312, reinterpret_cast<void*>(&DownloadCallback));
  EXPECT_EQ(AG_Init(0x0313, nullptr), 0u);
  EXPECT_EQ(AG_Init(0x0314, nullptr), 0u);
  EXPECT_EQ(host_.Texts(), "Flash Erase Done.\nFlash Write Done: 300 bytes programmed.\n"
                           "Flash Verify Done: 300 bytes verified.\n");
  // Those three lines went out as download text while the download ran.
  EXPECT_EQ(host_.Count(kAgdiMsgDownloadText), 3u);  // while the download runs
  ASSERT_GE(gProgress.size(), 4u);
  EXPECT_EQ(gProgress[0].operation, 1u);
  EXPECT_EQ(gLabels[0], "Loading...");
  EXPECT_EQ(gProgress[1].percent, 33u);
  EXPECT_EQ(gProgress[2].percent, 100u);
  SendText("after\n");
  // Text sent after the download goes out as plain kAgdiMsgText again.
  EXPECT_EQ(host_.messages.back().wParam, uintptr_t{kAgdiMsgText});
}

// With an empty gLoads, the first next-load request already gets null, and with kProgramFlash set
// only the write line appears, naming 0 bytes.
TEST_F(RunControl, AZeroByteDownloadStillReportsItsDoneLine) {
  gLoads.clear();
  AG_Init(0x0312, reinterpret_cast<void*>(&DownloadCallback));
  Options().o = kProgramFlash;
  EXPECT_EQ(AG_Init(0x0313, nullptr), 0u);
  EXPECT_EQ(AG_Init(0x0314, nullptr), 0u);
  EXPECT_EQ(host_.Texts(), "Flash Write Done: 0 bytes programmed.\n");
}

// One host executable: name labels the case, program is the path handed to ProgrammerPath, and key
// is the version key expected back, 0 for none.
struct HostCase {
  const char* name;
  const char* program;
  int key;
};
class LaunchSearch : public ::testing::TestWithParam<HostCase> {};

// The registry holds a Tools menu entry at key n: the expected key, or 4 when none is expected. A
// recognised program gets that key and the entry's Mex0 path; any other gets key 0 and the path
// set by SetProgrammerForTesting.
TEST_P(LaunchSearch, TheIdesExecutableNamesItsVersionKey) {
  platform::MemoryRegistry registry;
  const int n = GetParam().key == 0 ? 4 : GetParam().key;
  ASSERT_TRUE(registry.Write(platform::toolsmenu::KeyPath(n), "Mfg0", platform::RegValue::Dword(0x100)).Ok());
  ASSERT_TRUE(registry.Write(platform::toolsmenu::KeyPath(n), "Mtx0", platform::RegValue::String("TALBREX icp")).Ok());
  ASSERT_TRUE(registry.Write(platform::toolsmenu::KeyPath(n), "Mex0", platform::RegValue::String("C:\\Keil\\C51\\INC\\Talbrex\\Chipforge.exe")).Ok());
  SetLaunchRegistry(&registry);
  ice::SetProgrammerForTesting(std::filesystem::path("/opt/talbrex/bin/chipforge"));
  int key = -1;
  const std::string path = ProgrammerPath(GetParam().program, &key);
  EXPECT_EQ(key, GetParam().key);
  EXPECT_EQ(path, GetParam().key != 0 ? "C:\\Keil\\C51\\INC\\Talbrex\\Chipforge.exe" : "/opt/talbrex/bin/chipforge");
  // Both overrides are process-wide, so they are reset for the tests that follow.
  SetLaunchRegistry(nullptr);
  ice::SetProgrammerForTesting(std::nullopt);
}

#ifdef _WIN32
// Without a registry from the host, the driver reads the Tools menu the installer wrote into
// the system's registry.
TEST(LaunchSearchWindows, TheSystemsToolsMenuNamesTheProgrammer) {
  // Writes to the machine's real registry under key 8, and SetLaunchRegistry(nullptr) makes the
  // driver read from there.
  auto reg = platform::MakeSystemRegistry();
  ASSERT_NE(reg, nullptr);
  const std::string key = platform::toolsmenu::KeyPath(8);
  ASSERT_TRUE(reg->Write(key, "Mfg0", platform::RegValue::Dword(0x100)).Ok());
  ASSERT_TRUE(reg->Write(key, "Mtx0", platform::RegValue::String("Talbrex ICP")).Ok());
  ASSERT_TRUE(reg->Write(key, "Mex0", platform::RegValue::String("D:\\Tools\\Chipforge.exe")).Ok());
  SetLaunchRegistry(nullptr);
  int keyNumber = 0;
  EXPECT_EQ(ProgrammerPath("C:\\Keil\\UV8\\Uv8.exe", &keyNumber), "D:\\Tools\\Chipforge.exe");
  EXPECT_EQ(keyNumber, 8);
  // Removes the three values this test wrote.
  for (const char* name : {"Mfg0", "Mtx0", "Mex0"}) EXPECT_TRUE(reg->DeleteValue(key, name).Ok());
}
#endif

// UV4 in three letter cases maps to key 4, and Uv3.Exe to key 3. Uv10.exe, Uv1.exe and a non-IDE
// path expect 0; for these the entry sits at key 4, since n falls back to 4.
INSTANTIATE_TEST_SUITE_P(
    Hosts, LaunchSearch,
    ::testing::Values(HostCase{"Upper", "C:\\Keil\\UV4\\UV4.EXE", 4}, HostCase{"Lower", "uv4.exe", 4},
                      HostCase{"Mixed", "C:\\Keil\\UV3\\Uv3.Exe", 3},
                      HostCase{"NotTheIde", "/usr/bin/harbrin-debug", 0}, HostCase{"Uv10", "Uv10.exe", 0},
                      HostCase{"UvOne", "Uv1.exe", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace agdi::testing
