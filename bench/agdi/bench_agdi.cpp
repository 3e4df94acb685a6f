// How many adapter reports a debugger's single step and go/halt cost, against the least the
// protocol allows: a Step (or Run and one Query halted) and its answer, then Read PC. The
// registers (internal RAM 0x00-0x1F, the SFRs 0x80-0xFF) are read only when the host asks for
// them, each read confirmed by a second one.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "agdi/driver.h"
#include "agdi/host.h"
#include "ice/firmware.h"
#include "ice/ice_shared.h"
#include "ice/link.h"
#include "platform/clock/clock.h"
#include "platform/ui/ui.h"
#include "sim/backend.h"
#include "sim/bench.h"

namespace {

intptr_t Send(void*, uint32_t, uintptr_t, intptr_t) { return 0; }
int Post(void*, uint32_t, uintptr_t, intptr_t) { return 1; }
void* Callback(uint32_t, void*) { return nullptr; }

// Output and input reports of one register refresh: Read PC (1 + 1), Read data of 32 bytes
// (1 + 1), Read SFR of 128 bytes (1 + 3), the two data reads twice.
constexpr double kRefreshReports = 14;
constexpr double kPcReports = 2;

struct Figures {
  uint64_t reports = 0;
  double seconds = 0;
};

template <typename F>
Figures Measure(sim::Bench& bench, F&& f) {
  bench.ResetCounters();
  const auto start = std::chrono::steady_clock::now();
  f();
  const auto stop = std::chrono::steady_clock::now();
  const sim::Counters c = bench.GetCounters();
  return {c.reportsReceived + c.reportsSent, std::chrono::duration<double>(stop - start).count()};
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "harbrin-bench-agdi-XXXXXX").string();
  const std::string dir = ::mkdtemp(pattern.data());
  auto bench = sim::Bench::Open(dir);
  if (!bench->SetChipType(0x5D007).ok) return std::puts("bench: cannot make the chip"), 0;
  std::memset(&Ice, 0, sizeof Ice);
  ice::SetProgrammerForTesting(std::nullopt);
  ice::SetBackend(sim::MakeBackend(bench));
  platform::ScriptedUi ui;
  platform::SetCurrentUi(&ui);
  platform::FakeClock clock;
  platform::SetCurrentClock(&clock);

  AgdiDeviceRecord device{};
  std::snprintf(device.deviceKey, sizeof device.deviceKey, "-pT5D007");
  EnumUv351(&device, 2);
  AgdiHostWindow window{nullptr, &Send, &Post};
  uint32_t pc = 0;
  AgdiBreakpoint* list = nullptr;
  AG_Init(0x030A, &window);
  AG_Init(0x030E, &list);
  AG_Init(0x030F, &pc);
  AG_Init(0x0312, reinterpret_cast<void*>(&Callback));
  if (AG_Init(0x0100, nullptr) != 0) return std::puts("bench: connect failed"), 0;
  const size_t sessionBytes = agdi::ShadowBytesAllocated();

  // 0000: INC A; 0001: INC R0; 0002: SJMP 0000 - a breakpoint at 0002 ends every go.
  uint8_t loop[] = {0x04, 0x08, 0x80, 0xFC};
  AgdiAddress code{0, 0};
  AG_MemAcc(3, loop, &code, sizeof loop);
  AG_GoStep(5, 0, nullptr);

  constexpr int kSteps = 10000;
  const Figures steps = Measure(*bench, [&] {
    for (int i = 0; i < kSteps; ++i) AG_GoStep(2, 1, nullptr);
  });
  const Figures stepsAndRegisters = Measure(*bench, [&] {
    for (int i = 0; i < kSteps; ++i) {
      AG_GoStep(2, 1, nullptr);
      AG_AllReg(1);
    }
  });
  AgdiBreakpoint bp{};
  bp.flags = kAgdiBpExecution | kAgdiBpEnabled;
  bp.address = 0xFF000002;
  bp.passCount = 1;
  list = &bp;
  constexpr int kGos = 100;
  const Figures gos = Measure(*bench, [&] {
    for (int i = 0; i < kGos; ++i) AG_GoStep(4, 0, nullptr);
  });

  const double perStep = double(steps.reports) / kSteps;
  const double perGo = double(gos.reports) / kGos;
  // A go that resumes from its breakpoint steps off it first, and arms and clears the
  // breakpoint around the run: Step, Read PC, Set and Clear breakpoint, Run, one poll.
  const double stepMinimum = 2 + kPcReports;
  std::printf("debug session of a 64 KiB part: %zu bytes of memory shadow\n", sessionBytes);
  std::printf("single steps: %d, %.2f reports each (minimum %.0f: Step and answer, Read PC and answer), %.2f ms host CPU each\n",
              kSteps, perStep, stepMinimum, steps.seconds * 1000 / kSteps);
  std::printf("single steps with the registers read after each: %.2f reports each (minimum %.0f), %.2f ms host CPU each\n",
              double(stepsAndRegisters.reports) / kSteps, 2 + kRefreshReports, stepsAndRegisters.seconds * 1000 / kSteps);
  std::printf("go/halt cycles: %d, %.2f reports each, %.2f ms host CPU each\n", kGos, perGo, gos.seconds * 1000 / kGos);
  std::printf("at 1 ms per report: %.1f ms per step, %.1f ms per go\n", perStep, perGo);

  AG_Init(0x040C, nullptr);
  ice::SetBackend(nullptr);
  bench.reset();
  std::filesystem::remove_all(dir);
  return 0;
}
