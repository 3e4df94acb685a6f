/*
 * Builds a dialog template in memory as a vector of WORDs. The constructor writes the header, the
 * empty menu and class, the title and the font. Each Add appends a control entry, then its class
 * and text, and raises the header's count of controls. Get hands the finished buffer to the dialog
 * manager; an Add after Get may move that buffer.
 */
#include "platform/ui/win32_dialog.h"

#include <cstring>

namespace platform::win32 {

std::wstring WindowText(HWND window) {
  const int n = GetWindowTextLengthW(window);
  // One more than the length leaves room for the terminating null; a length of 0 or less still
  // gives a one-character buffer.
  std::wstring out(size_t(n > 0 ? n : 0) + 1, L'\0');
  const int got = GetWindowTextW(window, out.data(), int(out.size()));
  out.resize(size_t(got > 0 ? got : 0));
  return out;
}

DialogTemplate::DialogTemplate(std::wstring_view title, DWORD style, short width, short height,
                               WORD points) {
  DLGTEMPLATE head{};
  // The font size and face are always written after the title, and DS_SETFONT is what tells the
  // dialog manager to read them.
  head.style = style | DS_SETFONT;
  head.cx = width;
  head.cy = height;
  data_.resize(sizeof head / sizeof(WORD));
  std::memcpy(data_.data(), &head, sizeof head);
  data_.push_back(0);  // no menu
  data_.push_back(0);  // the dialog class
  Text(title);
  data_.push_back(points);
  Text(L"MS Shell Dlg");
}

void DialogTemplate::Text(std::wstring_view text) {
  for (wchar_t c : text) data_.push_back(WORD(c));
  data_.push_back(0);
}

void DialogTemplate::Align() {
  // Each control entry must start on a DWORD boundary; with WORD elements, an odd count means the
  // next entry would be misaligned by 2 bytes.
  if (data_.size() % 2 != 0) data_.push_back(0);
}

void DialogTemplate::Item(WORD id, DWORD style, short x, short y, short width, short height,
                          DWORD exStyle) {
  Align();
  DLGITEMTEMPLATE item{};
  item.style = style | WS_CHILD;
  item.dwExtendedStyle = exStyle;
  item.x = x;
  item.y = y;
  item.cx = width;
  item.cy = height;
  item.id = id;
  const size_t at = data_.size();
  data_.resize(at + sizeof item / sizeof(WORD));
  std::memcpy(data_.data() + at, &item, sizeof item);
  // The header is fetched again after the resize, because the resize may have moved the buffer.
  auto* head = reinterpret_cast<DLGTEMPLATE*>(data_.data());
  head->cdit = WORD(head->cdit + 1);
}

void DialogTemplate::Add(Control kind, std::wstring_view text, WORD id, DWORD style, short x,
                         short y, short width, short height, DWORD exStyle) {
  Item(id, style, x, y, width, height, exStyle);
  // 0xFFFF followed by a number names a predefined class by its ordinal instead of by a class-name
  // string.
  data_.push_back(0xFFFF);
  data_.push_back(WORD(kind));
  Text(text);
  data_.push_back(0);  // no creation data
}

void DialogTemplate::Add(std::wstring_view className, std::wstring_view text, WORD id, DWORD style,
                         short x, short y, short width, short height, DWORD exStyle) {
  Item(id, style, x, y, width, height, exStyle);
  Text(className);
  Text(text);
  data_.push_back(0);  // no creation data
}

}  // namespace platform::win32
