#include "platform/clock/clock.h"

#include <thread>

namespace platform {

Clock::Duration SystemClock::Now() {
  return std::chrono::duration_cast<Duration>(
      std::chrono::steady_clock::now().time_since_epoch());
}

void SystemClock::SleepFor(Duration d) { std::this_thread::sleep_for(d); }

namespace {
Clock* gClock = nullptr;
}

Clock& CurrentClock() {
  if (gClock != nullptr) return *gClock;
  static SystemClock system;
  return system;
}

void SetCurrentClock(Clock* clock) { gClock = clock; }

}  // namespace platform
