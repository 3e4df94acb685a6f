#pragma once
// The messages of the hex-view control of the Windows build (HexEdit.dll, window class
// "HEXEDIT10"): what the programmer's window sends to its code buffer.
#include <cstdint>

namespace hexedit {

inline constexpr const wchar_t* kClassName = L"HEXEDIT10";
inline constexpr const wchar_t* kDllName = L"HexEdit.dll";

// wParam = bytes, lParam = length: the data becomes a copy of them.
inline constexpr unsigned kSetData = 0x0401;
// wParam = 0: returns the data length; wParam = buffer, lParam = length: copies the data.
inline constexpr unsigned kGetData = 0x0402;
// Set-up messages the programmer sends once: the shown range, the layout, the colours.
inline constexpr unsigned kSetRange = 0x0408;
inline constexpr unsigned kSetColours = 0x0409;
inline constexpr unsigned kSetUp = 0x040B;
// Returns the low 16 bits of the plain byte sum of the data.
inline constexpr unsigned kChecksum = 0x040D;
// wParam = the editable size (the part's flash size).
inline constexpr unsigned kSetEditableSize = 0x040E;
// WM_COMMAND with this id clears the data.
inline constexpr unsigned kClearCommand = 0xE121;

}  // namespace hexedit
