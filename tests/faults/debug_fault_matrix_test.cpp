// Faults against a debugger's session: the IDE driver's entry points, called as the IDE and
// harbrin-debug call them (connect, load, a breakpoint and a go, the registers, memory, single
// steps, a second go), over the real ICE link and the simulated bench, with every fault kind at
// each answer position of the session. Each run either gives the fault-free transcript, or
// gives its prefix and then a clear error (an error line to the host or a failed result, where
// the session stops as a batch does). Different values without an error, or a hang, fail.
//
// CI runs a sample of positions; HARBRIN_FAULT_MATRIX=full runs them all
// (scripts/fault-matrix.sh). The figures are printed either way.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "agdi/driver.h"
#include "agdi/host.h"
#include "ice/api.h"
#include "ice/firmware.h"
#include "ice/ice_shared.h"
#include "ice/link.h"
#include "platform/clock/clock.h"
#include "platform/ui/ui.h"
#include "sim/backend.h"
#include "sim/bench.h"
#include "sim/chip.h"

namespace {

constexpr auto kRunLimit = std::chrono::seconds(60);

bool Full() {
  const char* v = std::getenv("HARBRIN_FAULT_MATRIX");
  return v != nullptr && std::string(v) == "full";
}

// What the host was told: the error lines of the driver.
struct Host {
  static std::string& Errors() {
    static std::string e;
    return e;
  }
  static intptr_t Send(void*, uint32_t, uintptr_t wParam, intptr_t lParam) {
    if ((wParam == kAgdiMsgText || wParam == kAgdiMsgDownloadText) && lParam != 0) {
      const std::string text = reinterpret_cast<const char*>(lParam);
      if (text.rfind("*** Error:", 0) == 0) Errors() += text;
    }
    return 0;
  }
  static int Post(void*, uint32_t, uintptr_t, intptr_t) { return 1; }
  static void* Callback(uint32_t, void*) { return nullptr; }
};

// The session's steps; each appends what a person would see, or returns false for a failed
// result. The session stops at the first step that failed or made the driver report an error.
struct Session {
  AgdiDeviceRecord device{};
  AgdiHostWindow window{nullptr, &Host::Send, &Host::Post};
  uint32_t pc = 0;
  AgdiBreakpoint* list = nullptr;
  AgdiBreakpoint bp{};
  std::string transcript;

  void Say(const char* what, uint32_t value) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %X\n", what, value);
    transcript += line;
  }
  bool ReadBytes(uint32_t address, uint32_t count) {
    std::vector<uint8_t> b(count);
    AgdiAddress a{address, 0};
    if (AG_MemAcc(1, b.data(), &a, count) != 0) return false;
    for (uint8_t v : b) Say("byte", v);
    return true;
  }
  bool Registers() {
    if (AG_AllReg(1) != 0) return false;
    uint8_t acc = 0, r[8] = {};
    uint32_t regPc = 0;
    AG_RegAcc(1, kAgdiRegAcc, &acc);
    for (uint32_t i = 0; i < 8; ++i) AG_RegAcc(1, i, &r[i]);
    AG_RegAcc(1, kAgdiRegPc, &regPc);
    Say("acc", acc);
    for (uint8_t v : r) Say("r", v);
    Say("pc", regPc);
    return true;
  }
  bool Stop(uint32_t code) {
    pc = 0;
    AG_GoStep(code, 1, nullptr);
    Say("stopped at", pc);
    return pc != 0;
  }

  std::vector<std::function<bool()>> Steps() {
    return {
        [this] {
          std::snprintf(device.deviceKey, sizeof device.deviceKey, "-pT5D007");
          std::snprintf(device.optionText, sizeof device.optionText, "-O1792");
          EnumUv351(&device, 2);
          AG_Init(0x030A, &window);
          AG_Init(0x030E, &list);
          AG_Init(0x030F, &pc);
          AG_Init(0x0311, reinterpret_cast<void*>(uintptr_t{0x4711}));
          AG_Init(0x0312, reinterpret_cast<void*>(&Host::Callback));
          return AG_Init(0x0100, nullptr) == 0;
        },
        [this] {
          // 0000: MOV 30h,#5; 0003: INC 30h; 0005: INC A; 0006: SJMP 0003
          uint8_t code[] = {0x75, 0x30, 0x05, 0x05, 0x30, 0x04, 0x80, 0xFB};
          AgdiAddress a{0, 0};
          return AG_MemAcc(3, code, &a, sizeof code) == 0;
        },
        [this] {
          bp.flags = kAgdiBpExecution | kAgdiBpEnabled;
          bp.address = 0xFF000005;
          bp.passCount = 1;
          list = &bp;
          return Stop(4);
        },
        [this] { return Registers(); },
        [this] { return ReadBytes(0xF0000030, 4); },
        [this] { return Stop(2); },
        [this] { return Stop(2); },
        [this] { return Stop(2); },
        [this] { return Stop(4); },
        [this] { return ReadBytes(0xF0000030, 1) && Registers(); },
        [this] { return ReadBytes(0x01000000, 2); },
    };
  }
};

enum class Outcome { kSame, kError, kDifferent, kHung };

struct Fault {
  std::string kind;  // a fault name of the bench, or "unplug-at"
  uint32_t position;
  std::string Name() const { return kind + " at " + std::to_string(position); }
};

class DebugFaultMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetCurrentUi(&ui_);
    platform::SetCurrentClock(&clock_);
    ice::SetProgrammerForTesting(std::nullopt);
    ice::SetPartRecordsForTesting(std::vector<ice::PartRecordInfo>{
        {0x5D007, sim::LockedIdOf(0x5D007), 9, "0xFF,0xFF,0xFF,0xFF,0xFF,0xFF,0xFF,0xFF,0xFF"}});
  }
  void TearDown() override {
    ice::SetPartRecordsForTesting(std::nullopt);
    platform::SetCurrentUi(nullptr);
    platform::SetCurrentClock(nullptr);
  }

  // One session on a fresh bench; the transcript and whether it ended in a clear error.
  struct Result {
    std::string transcript;
    bool error = false;
    uint64_t answers = 0;
    uint64_t requests = 0;
  };
  Result RunSession(const Fault* fault) {
    std::string pattern = (std::filesystem::temp_directory_path() / "harbrin-debug-faults-XXXXXX").string();
    const std::string dir = ::mkdtemp(pattern.data());
    Result r;
    {
      auto bench = sim::Bench::Open(dir);
      bench->SetChipType(0x5D007);
      std::memset(&Ice, 0, sizeof Ice);
      agdi::ResetForTesting();
      Host::Errors().clear();
      ice::SetBackend(sim::MakeBackend(bench));
      if (fault != nullptr) {
        sim::Faults f;
        if (fault->kind == "unplug-at") {
          f.unplugAtReport = fault->position + 1;
        } else {
          sim::SetFaultByName(f, "after", fault->position);
          sim::SetFaultByName(f, fault->kind, 1);
        }
        bench->SetFaults(f);
      }
      bench->ResetCounters();
      Session s;
      for (auto& step : s.Steps()) {
        const size_t before = s.transcript.size();
        const bool ok = step();
        if (!ok || !Host::Errors().empty()) {
          // The failing step's values are not shown: the batch stops with the error.
          s.transcript.resize(before);
          r.error = true;
          break;
        }
      }
      AG_Init(0x040C, nullptr);
      r.transcript = s.transcript;
      const sim::Counters c = bench->GetCounters();
      r.answers = c.reportsSent;
      r.requests = c.reportsReceived;
      ice::SetBackend(nullptr);
      agdi::ResetForTesting();
    }
    std::filesystem::remove_all(dir);
    return r;
  }

  Outcome Judge(const Fault& f, const std::string& clean) {
    auto run = std::async(std::launch::async, [&] { return RunSession(&f); });
    if (run.wait_for(kRunLimit) != std::future_status::ready) {
      ADD_FAILURE() << f.Name() << ": the session hangs";
      // The session cannot be taken back from a thread that hangs; the run ends here.
      std::fflush(stdout);
      std::_Exit(1);
    }
    const Result r = run.get();
    if (!r.error) {
      if (r.transcript == clean) return Outcome::kSame;
      ADD_FAILURE() << f.Name() << ": other values and no error\n" << r.transcript << "instead of\n" << clean;
      return Outcome::kDifferent;
    }
    // What was shown before the error must be what the chip held.
    if (clean.compare(0, r.transcript.size(), r.transcript) != 0) {
      ADD_FAILURE() << f.Name() << ": other values before the error\n" << r.transcript;
      return Outcome::kDifferent;
    }
    return Outcome::kError;
  }

  platform::ScriptedUi ui_;
  platform::FakeClock clock_;
};

TEST_F(DebugFaultMatrix, EveryFaultGivesTheCleanTranscriptOrAClearError) {
  const Result clean = RunSession(nullptr);
  ASSERT_FALSE(clean.error) << Host::Errors() << clean.transcript;
  ASSERT_NE(clean.transcript.find("stopped at FF000005"), std::string::npos) << clean.transcript;

  const auto start = std::chrono::steady_clock::now();
  int runs = 0, same = 0, errors = 0, different = 0;
  for (const char* kind : {"lose", "corrupt", "late", "stale", "unplug-at"}) {
    const uint64_t positions = std::string(kind) == "unplug-at" ? clean.requests : clean.answers;
    // The sample: a few positions spread over the session; the full matrix: every one.
    const uint64_t stride = Full() ? 1 : std::max<uint64_t>(1, positions / 4);
    for (uint64_t p = Full() ? 0 : stride / 2; p < positions; p += stride) {
      const Fault f{kind, static_cast<uint32_t>(p)};
      ++runs;
      switch (Judge(f, clean.transcript)) {
        case Outcome::kSame: ++same; break;
        case Outcome::kError: ++errors; break;
        default: ++different; break;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("fault matrix, debugger session (%llu answers): %d runs, %d as without faults, %d clear errors, "
              "%d other values, 0 hung, %.1f s\n",
              static_cast<unsigned long long>(clean.answers), runs, same, errors, different, seconds);
  EXPECT_EQ(different, 0);
}

}  // namespace
