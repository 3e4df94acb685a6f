#pragma once
// Dialogs of the Windows build made at run time: an in-memory dialog template (the form a
// resource compiler writes), so the dialog manager gives them its keyboard handling, font and
// modal frame without a resource file.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/text/wide.h"

namespace platform::win32 {

// Predefined control classes of the dialog manager.
enum class Control : WORD { kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082, kComboBox = 0x0085 };

class DialogTemplate {
 public:
  // Size in dialog units; the font is the dialog font at `points`.
  DialogTemplate(std::wstring_view title, DWORD style, short width, short height, WORD points = 9);
  void Add(Control kind, std::wstring_view text, WORD id, DWORD style, short x, short y,
           short width, short height, DWORD exStyle = 0);
  // A control of a class registered by name (a common control, a library's own class).
  void Add(std::wstring_view className, std::wstring_view text, WORD id, DWORD style, short x,
           short y, short width, short height, DWORD exStyle = 0);
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(data_.data()); }

 private:
  void Text(std::wstring_view text);
  void Align();
  void Item(WORD id, DWORD style, short x, short y, short width, short height, DWORD exStyle);
  std::vector<WORD> data_;
};

// The text of a window (a control), whole.
std::wstring WindowText(HWND window);

}  // namespace platform::win32
