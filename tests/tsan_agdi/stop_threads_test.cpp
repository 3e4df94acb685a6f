// A go on one host thread, the stop call on another, many times over: every request keeps its
// answer, and the driver's state stays whole. Then stops between steps with a memory reader
// beside them, and an exit while a go runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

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

// A clock for the stop call's pause that many threads may read.
class AtomicClock : public platform::Clock {
 public:
  Duration Now() override { return Duration(now_.load()); }
  void SleepFor(Duration d) override { now_ += d.count(); }

 private:
  std::atomic<int64_t> now_{0};
};

TEST(StopFromAnotherThread, EveryGoEndsAndEveryAnswerMatches) {
  std::string pattern = (std::filesystem::temp_directory_path() / "harbrin-tsan-agdi-XXXXXX").string();
  const std::string dir = ::mkdtemp(pattern.data());
  auto bench = sim::Bench::Open(dir);
  ASSERT_TRUE(bench->SetChipType(0x5D007).ok);
  std::memset(&Ice, 0, sizeof Ice);
  agdi::ResetForTesting();
  ice::SetProgrammerForTesting(std::nullopt);
  ice::SetBackend(sim::MakeBackend(bench));
  platform::ScriptedUi ui;
  platform::SetCurrentUi(&ui);
  AtomicClock clock;
  platform::SetCurrentClock(&clock);

  AgdiDeviceRecord device{};
  std::snprintf(device.deviceKey, sizeof device.deviceKey, "-pT5D007");
  std::snprintf(device.optionText, sizeof device.optionText, "-O0");
  ASSERT_EQ(EnumUv351(&device, 2), 8051u);
  AgdiHostWindow window{nullptr, &Send, &Post};
  uint32_t pc = 0;
  AgdiBreakpoint* breakpoints = nullptr;
  AG_Init(0x030A, &window);
  AG_Init(0x030E, &breakpoints);
  AG_Init(0x030F, &pc);
  AG_Init(0x0312, reinterpret_cast<void*>(&Callback));
  ASSERT_EQ(AG_Init(0x0100, nullptr), 0u);

  // 0000: INC A; 0001: SJMP 0000, and a marker in internal RAM.
  uint8_t loop[] = {0x04, 0x80, 0xFD};
  AgdiAddress code{0, 0};
  ASSERT_EQ(AG_MemAcc(3, loop, &code, 3), 0u);
  uint8_t marker = 0x5A;
  AgdiAddress data{0xF0000040, 0};
  ASSERT_EQ(AG_MemAcc(2, &marker, &data, 1), 0u);

  constexpr int kRounds = 60;
  std::atomic<int> gosDone{0}, stopsDone{0};
  std::thread stopper([&] {
    for (int r = 0; r < kRounds; ++r) {
      // Wait for the go of this round to start, then stop it as the IDE's stop button does.
      while (gosDone.load() < r) std::this_thread::yield();
      while (gosDone.load() == r && !agdi::State().running.load()) std::this_thread::yield();
      AG_GoStep(1, 0, nullptr);
      stopsDone.store(r + 1);
    }
  });
  for (int r = 0; r < kRounds; ++r) {
    EXPECT_EQ(AG_GoStep(4, 0, nullptr), 0u);
    gosDone.store(r + 1);
    // The host looks at its PC variable once both of its calls have returned.
    while (stopsDone.load() < r + 1) std::this_thread::yield();
    EXPECT_LE(pc & 0xFFFF, 2u) << "round " << r;
    EXPECT_EQ(pc & 0xFF000000, 0xFF000000u);
    uint8_t seen = 0;
    data.address = 0xF0000040;
    EXPECT_EQ(AG_MemAcc(1, &seen, &data, 1), 0u);
    EXPECT_EQ(seen, 0x5A) << "round " << r;
  }
  stopper.join();
  EXPECT_FALSE(agdi::State().running.load());

  // The stop button pressed between two steps, while nothing runs, on a third thread reading
  // memory meanwhile: every step still moves the PC.
  std::atomic<int> stepped{0}, stopped{0}, stalled{0};
  std::atomic<bool> done{false};
  std::thread stopBetween([&] {
    for (int r = 0; r < kRounds; ++r) {
      while (stepped.load() <= r) std::this_thread::yield();
      AG_GoStep(1, 0, nullptr);
      stopped.store(r + 1);
    }
  });
  std::thread reader([&] {
    while (!done.load()) {
      uint8_t b = 0;
      AgdiAddress a{0xF0000040, 0};
      AG_MemAcc(1, &b, &a, 1);
    }
  });
  uint32_t before = pc;
  for (int r = 0; r < kRounds; ++r) {
    AG_GoStep(2, 1, nullptr);
    if (pc == before) ++stalled;
    before = pc;
    stepped.store(r + 1);
    while (stopped.load() <= r) std::this_thread::yield();
  }
  done = true;
  stopBetween.join();
  reader.join();
  EXPECT_EQ(stalled.load(), 0) << "steps that did not move";

  // Exit while a go runs on another thread stops the go and waits for it.
  std::thread go([] { AG_GoStep(4, 0, nullptr); });
  while (!agdi::State().running.load()) std::this_thread::yield();
  AG_Init(0x040C, nullptr);
  EXPECT_FALSE(agdi::State().running.load());
  go.join();

  ice::SetBackend(nullptr);
  platform::SetCurrentUi(nullptr);
  platform::SetCurrentClock(nullptr);
  agdi::ResetForTesting();
  bench.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
