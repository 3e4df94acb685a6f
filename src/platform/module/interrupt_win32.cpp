// Windows: the console's Ctrl-C handler already runs on a thread of its own, which is where
// the blocked call is stopped from.
#include <windows.h>

#include <mutex>

#include "platform/module/interrupt.h"

namespace platform {

namespace {
std::mutex gLock;
InterruptWatcher* gWatcher = nullptr;
std::function<void()>* gHandler = nullptr;

BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard<std::mutex> hold(gLock);
  if (gHandler != nullptr && *gHandler) (*gHandler)();
  return TRUE;
}
}  // namespace

InterruptWatcher::InterruptWatcher(std::function<void()> onInterrupt) : onInterrupt_(std::move(onInterrupt)) {
  std::lock_guard<std::mutex> hold(gLock);
  gWatcher = this;
  gHandler = &onInterrupt_;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

InterruptWatcher::~InterruptWatcher() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  std::lock_guard<std::mutex> hold(gLock);
  if (gWatcher == this) {
    gWatcher = nullptr;
    gHandler = nullptr;
  }
}

}  // namespace platform
