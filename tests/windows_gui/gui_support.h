#pragma once
// What the Wine dialog tests share: the runner's variables, waiting for windows while the
// calling thread's messages are handled, reading and clicking controls, and screenshots.
#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

namespace gui {

constexpr auto kPatience = std::chrono::seconds(10);

// A variable of the environment as UTF-16 (ASCII values), empty when unset.
std::wstring Env(const char* name);
// The text of a window of this or another process.
std::wstring Text(HWND window);
// Handles the calling thread's messages for up to `ms` milliseconds.
void Pump(DWORD ms);
// Polls for a window until found or the time limit (`patience`); pumps meanwhile.
HWND WaitFor(const std::function<HWND()>& find, std::chrono::milliseconds patience = kPatience);
// A visible top-level dialog-class window of this or another process, by caption (and not
// `except`).
HWND FindDialog(const wchar_t* caption, HWND except = nullptr);
// The screen under a window as a 24-bit BMP named NAME.bmp in the pictures folder.
void Screenshot(HWND window, const char* name);
void Click(HWND dialog, int id);
bool Checked(HWND dialog, int id);

}  // namespace gui
