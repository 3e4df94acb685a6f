/*
 * Provides the helpers the Wine dialog tests share: reading the environment, reading and clicking
 * controls, finding top-level dialogs and saving screenshots. Pump handles the calling thread's
 * queued messages while it waits. WaitFor uses Pump between polls, so windows owned by the calling
 * thread keep responding while a test waits for them. Screenshot also calls Pump first, so the
 * window can paint before the screen is copied.
 */
#include "gui_support.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace gui {

std::wstring Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return {};
  // Each byte becomes one wchar_t, so only ASCII values come through unchanged.
  return std::wstring(v, v + std::strlen(v));
}

std::wstring Text(HWND window) {
  DWORD_PTR length = 0;
  // The 2000 ms timeout with SMTO_ABORTIFHUNG keeps a hung window in another process from stalling
  // the test; a failure gives an empty string.
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length)) return {};
  std::wstring out(length + 1, L'\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, out.size(), reinterpret_cast<LPARAM>(out.data()), SMTO_ABORTIFHUNG,
                      2000, &got);
  // WM_GETTEXT reports the copied count without the terminator; if that call fails, got stays 0
  // and the result is empty.
  out.resize(got);
  return out;
}

// Handles the calling thread's messages for up to `ms` milliseconds.
void Pump(DWORD ms) {
  const DWORD end = GetTickCount() + ms;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    const DWORD now = GetTickCount();
    // The signed difference survives tick-count wraparound: with end 5 and now 0xFFFFFFF0, end -
    // now is 21, which is positive.
    if (int32_t(end - now) <= 0) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
  }
}

// Polls for a window until found or the time limit; pumps the calling thread meanwhile.
HWND WaitFor(const std::function<HWND()>& find, std::chrono::milliseconds patience) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < end) {
    if (HWND w = find()) return w;
    Pump(20);
  }
  return nullptr;
}

// A top-level dialog-class window of this or another process, by caption (and not `except`).
HWND FindDialog(const wchar_t* caption, HWND except) {
  for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", caption); w != nullptr;
       w = FindWindowExW(nullptr, w, L"#32770", caption)) {
    // Skipping `except` lets a caller find a second dialog with the same caption.
    if (w != except && IsWindowVisible(w)) return w;
  }
  return nullptr;
}

// The screen under a window as a 24-bit BMP in the pictures folder.
void Screenshot(HWND window, const char* name) {
  const std::wstring folder = Env("HARBRIN_TEST_SHOTS");
  if (folder.empty() || window == nullptr) return;
  Pump(150);  // let the window paint
  RECT r;
  GetWindowRect(window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  // The bitmap is deselected first because GetDIBits needs a bitmap that is not selected into a
  // device context.
  SelectObject(memory, old);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  // A positive height gives bottom-up rows, the order a BMP file stores.
  info.bmiHeader.biHeight = h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  // Each row is padded to 4 bytes: a width of 5 needs 15 bytes, which pads to 16.
  const DWORD stride = DWORD((w * 3 + 3) & ~3);
  std::vector<char> bits(size_t(stride) * size_t(h));
  GetDIBits(memory, bitmap, 0, UINT(h), bits.data(), &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  // A 24-bit BMP has no colour table, so the pixels follow the two headers directly.
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = DWORD(file.bfOffBits + bits.size());
  std::ofstream out(std::filesystem::path(folder + L"\\" + std::wstring(name, name + std::strlen(name)) + L".bmp"),
                    std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  out.write(bits.data(), std::streamsize(bits.size()));
}

void Click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
bool Checked(HWND dialog, int id) { return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

}  // namespace gui
