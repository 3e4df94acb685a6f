#pragma once
// Small pieces the Win32 view of chipforge shares: UTF-8 and UTF-16, a clock whose waits keep
// the window painted, and the system-error box of the start-up.
#include <windows.h>

#include <string>

#include "platform/clock/clock.h"

namespace chipforge::win32 {

std::wstring W(const std::string& utf8);
std::string U(const std::wstring& text);

// Handles the waiting paint, timer and posted messages of the thread, but no input: the
// window repaints and hears from the firmware worker while a transfer runs, without taking a
// second click.
void PumpPaint();

class PaintingClock : public platform::Clock {
 public:
  Duration Now() override { return system_.Now(); }
  void SleepFor(Duration d) override;

 private:
  platform::SystemClock system_;
};

// The system's text for an error code in a box captioned "Error Code = 0x%08X", stop icon;
// `detail` (which file, which name) follows on its own line.
void ShowSystemError(DWORD code, const std::string& detail = {});

}  // namespace chipforge::win32
