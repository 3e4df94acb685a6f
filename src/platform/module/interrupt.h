#pragma once
// Ctrl-C for a program that blocks in long calls: the interrupt is taken on a thread of its
// own, so the blocked call can be stopped from there (as the IDE's stop button does).
#include <atomic>
#include <functional>
#include <thread>

namespace platform {

class InterruptWatcher {
 public:
  // Create it before any other thread: from then on SIGINT reaches only `onInterrupt`.
  explicit InterruptWatcher(std::function<void()> onInterrupt);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  std::function<void()> onInterrupt_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace platform
