#pragma once
// Waits (500 ms pauses, 1 s retries, 20 s time-outs) go through Clock, so tests don't sleep.
#include <chrono>
#include <ctime>

namespace platform {

class Clock {
 public:
  using Duration = std::chrono::milliseconds;
  virtual ~Clock() = default;
  virtual Duration Now() = 0;  // monotonic
  virtual void SleepFor(Duration d) = 0;
};

class SystemClock : public Clock {
 public:
  Duration Now() override;
  void SleepFor(Duration d) override;
};

// Time moves only when someone sleeps; tests read how long a flow would have waited.
class FakeClock : public Clock {
 public:
  Duration Now() override { return now_; }
  void SleepFor(Duration d) override { now_ += d; slept_ += d; }
  Duration Slept() const { return slept_; }

 private:
  Duration now_{0};
  Duration slept_{0};
};

// The calendar time `t` in the local time zone.
std::tm LocalTime(std::time_t t);

Clock& CurrentClock();
void SetCurrentClock(Clock* clock);  // nullptr restores the system clock

}  // namespace platform
