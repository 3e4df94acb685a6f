/*
 * Passes SIGINT to a callback on a dedicated thread that waits with sigwait. The destructor stops
 * that thread by setting stop_ and waking it with SIGUSR2.
 */
#include "platform/module/interrupt.h"

#include <pthread.h>
#include <signal.h>

namespace platform {

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt) : onInterrupt_(std::move(onInterrupt)) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR2);
  // Blocked here, before the thread is created, so the thread inherits the mask, which sigwait
  // needs in order to receive these signals.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread([this, set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (stop_) return;
      if (signal == SIGINT && onInterrupt_) onInterrupt_();
    }
  });
}

InterruptWatcher::~InterruptWatcher() {
  stop_ = true;
  pthread_kill(thread_.native_handle(), SIGUSR2);
  thread_.join();
}

}  // namespace platform
