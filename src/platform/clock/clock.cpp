/*
 * Supplies the steady system clock and a process-wide override that tests install with
 * SetCurrentClock.
 */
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

// Each platform's reentrant localtime form is used, so no shared static result is handed out.
std::tm LocalTime(std::time_t t) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  return local;
}

}  // namespace platform
