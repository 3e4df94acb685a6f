/*
 * Bridges the Win32 view to shared code: UTF-8/UTF-16 conversion through the platform helpers, a
 * message pump limited to paint and posted messages, and an error box for system codes.
 * PaintingClock::SleepFor reads its system clock and, until the deadline, alternates PumpPaint
 * with a wait that wakes early on paint, posted or timer messages.
 */
#include "win32_view.h"

#include <cstdio>

#include "platform/text/wide.h"

namespace chipforge::win32 {

std::wstring W(const std::string& utf8) { return platform::win32::Wide(utf8); }
std::string U(const std::wstring& text) { return platform::win32::Narrow(text); }

void PumpPaint() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT | PM_QS_POSTMESSAGE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void PaintingClock::SleepFor(Duration d) {
  const Duration end = system_.Now() + d;
  for (;;) {
    PumpPaint();
    const Duration now = system_.Now();
    if (now >= end) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD((end - now).count()), QS_PAINT | QS_POSTMESSAGE | QS_TIMER);
  }
}

void ShowSystemError(DWORD code, const std::string& detail) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // FormatMessageW leaves text null for a code the system cannot describe; then only the detail is
  // shown.
  std::wstring message = text != nullptr ? text : L"";
  if (text != nullptr) LocalFree(text);
  if (!detail.empty()) message += (message.empty() ? L"" : L"\n") + W(detail);
  wchar_t caption[40];
  swprintf(caption, 40, L"Error Code = 0x%08X", static_cast<unsigned>(code));
  MessageBoxW(nullptr, message.c_str(), caption, MB_OK | MB_ICONSTOP);
}

}  // namespace chipforge::win32
