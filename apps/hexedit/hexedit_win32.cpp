// HexEdit.dll: the code buffer's hex view for the Windows build. Loading the library registers
// the window class "HEXEDIT10" for every module of the process, so the programmer's window
// creates the control by class name. Rows of sixteen bytes with their address, hex and ASCII
// columns; bytes are typed in hex (two digits per byte), the data grows by typing past its end
// up to the editable size. The parent hears of every change through EN_CHANGE.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "hexedit_messages.h"

namespace {

// Bytes per row for painting, hit-testing and cursor motion.
constexpr int kBytesPerRow = 16;
// Columns of a row, in character cells: address, two blanks, 16 x 3 hex (one more blank after
// the eighth), one blank, 16 ASCII.
constexpr int kHexColumn = 8;
// Evaluates to 8 + 48 + 2 = 58; kRowColumns is then 75, which bounds the horizontal scroll range.
constexpr int kAsciiColumn = kHexColumn + kBytesPerRow * 3 + 2;
constexpr int kRowColumns = kAsciiColumn + kBytesPerRow + 1;

// Per-window state, allocated at WM_NCCREATE and kept in the window's user data. firstRow and
// firstColumn are the scroll position in rows and character cells; cellWidth and cellHeight are
// replaced by the font's metrics when those can be read.
struct View {
  std::vector<uint8_t> data;
  // Editing may reach 65536 bytes until kSetEditableSize sets the part's size.
  size_t editable = 0x10000;
  size_t cursor = 0;
  bool lowNibble = false;
  int firstRow = 0;
  int firstColumn = 0;
  HFONT font = nullptr;
  int cellWidth = 8;
  int cellHeight = 14;
  COLORREF background = GetSysColor(COLOR_WINDOW);
};

// Returns null before WM_NCCREATE has stored the state and after WM_NCDESTROY has cleared it.
View* Get(HWND window) { return reinterpret_cast<View*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

// Character cell of a byte's first hex digit: column 0 at 8, 7 at 29, 8 at 33 after the extra
// blank, 15 at 54.
int HexX(int column) { return kHexColumn + column * 3 + (column >= 8 ? 1 : 0); }

// One cell past the data while the editable size allows growth: 10 bytes give 11 with editable
// 0x10000, and 10 with editable 10.
size_t ShownEnd(const View& v) { return std::max(v.data.size(), std::min(v.editable, v.data.size() + 1)); }

// Rounds up: 17 shown cells make 2 rows, and empty data with editable 0 makes 0 rows.
int RowCount(const View& v) { return static_cast<int>((ShownEnd(v) + kBytesPerRow - 1) / kBytesPerRow); }

// Sends EN_CHANGE with the control's id, the same notification an edit control uses, synchronously
// to the parent.
void Notify(HWND window) {
  HWND parent = GetParent(window);
  if (parent != nullptr) {
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), EN_CHANGE), reinterpret_cast<LPARAM>(window));
  }
}

// Clamps the scroll position to what the content allows before publishing it, so callers may set
// firstRow or firstColumn freely first. With nMax = rows - 1 and a page of pageRows, the largest
// thumb position Windows allows equals the clamp RowCount - pageRows. SIF_DISABLENOSCROLL keeps
// the vertical bar shown, disabled, when everything fits.
void UpdateScroll(HWND window, View& v) {
  RECT r;
  GetClientRect(window, &r);
  const int pageRows = std::max(1, static_cast<int>(r.bottom) / v.cellHeight);
  const int pageColumns = std::max(1, static_cast<int>(r.right) / v.cellWidth);
  v.firstRow = std::clamp(v.firstRow, 0, std::max(0, RowCount(v) - pageRows));
  v.firstColumn = std::clamp(v.firstColumn, 0, std::max(0, kRowColumns - pageColumns));
  SCROLLINFO si{sizeof si, SIF_ALL | SIF_DISABLENOSCROLL, 0, std::max(0, RowCount(v) - 1), UINT(pageRows),
                v.firstRow, 0};
  SetScrollInfo(window, SB_VERT, &si, TRUE);
  SCROLLINFO sh{sizeof sh, SIF_ALL, 0, kRowColumns - 1, UINT(pageColumns), v.firstColumn, 0};
  SetScrollInfo(window, SB_HORZ, &sh, TRUE);
}

// The path for data changes; unlike KeepCursorVisible it also tells the parent.
void Changed(HWND window, View& v) {
  UpdateScroll(window, v);
  InvalidateRect(window, nullptr, TRUE);
  Notify(window);
}

// Scrolls just enough to show the cursor's row, then lets UpdateScroll clamp the position; it does
// not notify the parent.
void KeepCursorVisible(HWND window, View& v) {
  RECT r;
  GetClientRect(window, &r);
  const int pageRows = std::max(1, static_cast<int>(r.bottom) / v.cellHeight);
  const int row = static_cast<int>(v.cursor / kBytesPerRow);
  if (row < v.firstRow) v.firstRow = row;
  if (row >= v.firstRow + pageRows) v.firstRow = row - pageRows + 1;
  UpdateScroll(window, v);
  InvalidateRect(window, nullptr, TRUE);
}

// Fills the whole client area itself, which is why WM_ERASEBKGND does nothing.
void Paint(HWND window, View& v) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(window, &ps);
  RECT client;
  GetClientRect(window, &client);
  HBRUSH back = CreateSolidBrush(v.background);
  FillRect(dc, &client, back);
  DeleteObject(back);
  HGDIOBJ oldFont = SelectObject(dc, v.font);
  SetBkMode(dc, TRANSPARENT);
  const bool focused = GetFocus() == window;
  // One row more than fits fully, so a partly visible last row is drawn too.
  const int rows = static_cast<int>(client.bottom) / v.cellHeight + 1;
  const size_t end = ShownEnd(v);
  const int x0 = -v.firstColumn * v.cellWidth;
  wchar_t text[16];
  for (int r = 0; r < rows; ++r) {
    const size_t rowStart = static_cast<size_t>(v.firstRow + r) * kBytesPerRow;
    // Row 0 is always drawn, so empty data still shows its address.
    if (rowStart >= end && rowStart != 0) break;
    const int y = r * v.cellHeight;
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    const int n = swprintf(text, 16, L"%06X", static_cast<unsigned>(rowStart));
    TextOutW(dc, x0, y, text, n);
    for (int c = 0; c < kBytesPerRow; ++c) {
      const size_t i = rowStart + static_cast<size_t>(c);
      // Cells past ShownEnd stay blank; the one between the data's end and ShownEnd shows "__" as
      // the cell that typing would fill.
      if (i >= end) break;
      const int hx = x0 + HexX(c) * v.cellWidth;
      const int ax = x0 + (kAsciiColumn + c) * v.cellWidth;
      // The mark covers both hex digits and one pixel on either side, whichever digit is being
      // typed; the ASCII cell is not marked.
      if (i == v.cursor && focused) {
        RECT mark{hx - 1, y, hx + 2 * v.cellWidth + 1, y + v.cellHeight};
        FillRect(dc, &mark, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
      } else {
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      }
      if (i < v.data.size()) {
        const uint8_t b = v.data[i];
        swprintf(text, 16, L"%02X", b);
        TextOutW(dc, hx, y, text, 2);
        // Resets the colour so the cursor byte's ASCII character is drawn in the normal text
        // colour.
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        wchar_t ch = (b >= 0x20 && b < 0x7F) ? wchar_t(b) : L'.';
        TextOutW(dc, ax, y, &ch, 1);
      } else {
        TextOutW(dc, hx, y, L"__", 2);
      }
    }
  }
  SelectObject(dc, oldFont);
  EndPaint(window, &ps);
}

// Computes the new position from the bar's current info and stores it in firstRow or firstColumn.
// UpdateScroll then clamps it, so SB_BOTTOM's nMax or a page past the end settles on the last full
// page. Other codes, such as SB_ENDSCROLL, change nothing.
void Scroll(HWND window, View& v, int bar, WPARAM code) {
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(window, bar, &si);
  int pos = si.nPos;
  switch (LOWORD(code)) {
    case SB_LINEUP: pos -= 1; break;
    case SB_LINEDOWN: pos += 1; break;
    case SB_PAGEUP: pos -= static_cast<int>(si.nPage); break;
    case SB_PAGEDOWN: pos += static_cast<int>(si.nPage); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: pos = si.nTrackPos; break;
    case SB_TOP: pos = si.nMin; break;
    case SB_BOTTOM: pos = si.nMax; break;
    default: return;
  }
  (bar == SB_VERT ? v.firstRow : v.firstColumn) = pos;
  UpdateScroll(window, v);
  InvalidateRect(window, nullptr, TRUE);
}

// Maps '0'-'9', 'a'-'f' and 'A'-'F' to 0 to 15 and anything else to -1.
int HexDigit(WPARAM c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  return -1;
}

// Bytes created by typing start as 0xFF, so a lone high digit '3' gives 0x3F. Whether to advance
// is decided from the old nibble before it flips: after the low digit the cursor moves on, except
// at the last editable byte, where it stays and the next digit rewrites that byte's high half.
void Type(HWND window, View& v, int digit) {
  if (v.cursor >= v.editable) return;
  if (v.cursor >= v.data.size()) v.data.resize(v.cursor + 1, 0xFF);
  uint8_t& b = v.data[v.cursor];
  b = v.lowNibble ? uint8_t((b & 0xF0) | digit) : uint8_t((b & 0x0F) | (digit << 4));
  if (v.lowNibble && v.cursor + 1 < v.editable) ++v.cursor;
  v.lowNibble = !v.lowNibble;
  KeepCursorVisible(window, v);
  Notify(window);
}

// The furthest cursor is the last shown cell below the editable size: 10 bytes give 10 (the growth
// cell) with editable 0x10000, and 9 with editable 10. Empty data with editable 0 gives -1, which
// the clamp raises to 0.
void Move(HWND window, View& v, long delta) {
  const long last = static_cast<long>(std::min(ShownEnd(v), v.editable)) - 1;
  v.cursor = static_cast<size_t>(std::clamp(static_cast<long>(v.cursor) + delta, 0L, std::max(0L, last)));
  v.lowNibble = false;
  KeepCursorVisible(window, v);
}

// Takes focus first, so the cursor mark is painted and keys arrive here even when the click misses
// every byte.
void Click(HWND window, View& v, int x, int y) {
  SetFocus(window);
  const int column = x / v.cellWidth + v.firstColumn;
  const int row = y / v.cellHeight + v.firstRow;
  int c = -1;
  for (int i = 0; i < kBytesPerRow; ++i) {
    // A hex cell spans two character cells and the ASCII cell one; both select the same byte.
    if (column >= HexX(i) && column < HexX(i) + 2) c = i;
    if (column == kAsciiColumn + i) c = i;
  }
  if (c < 0) return;
  const size_t at = static_cast<size_t>(row) * kBytesPerRow + static_cast<size_t>(c);
  // Accepts only existing bytes or the growth cell, and nothing at or past the editable size.
  if (at < ShownEnd(v) && at < v.editable) {
    v.cursor = at;
    v.lowNibble = false;
    InvalidateRect(window, nullptr, TRUE);
  }
}

uint16_t Checksum(const View& v) {
  uint32_t sum = 0;
  for (uint8_t b : v.data) sum += b;
  return static_cast<uint16_t>(sum);
}

// Creation and destruction are handled first, with v read before them. At WM_NCCREATE v is still
// null, so the message goes on to DefWindowProcW, whose non-zero result lets creation continue;
// returning FALSE when allocation fails cancels the window.
LRESULT CALLBACK HexProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  View* v = Get(window);
  switch (message) {
    case WM_NCCREATE: {
      auto* created = new (std::nothrow) View;
      if (created == nullptr) return FALSE;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
      // A fixed-pitch font gives every character the same advance, so a cell width taken from the
      // average character width fits all text; the height -12 asks for a character height of 12
      // logical units.
      created->font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
      HDC dc = GetDC(window);
      HGDIOBJ old = SelectObject(dc, created->font);
      TEXTMETRICW tm;
      // The 8 by 14 defaults stay if the metrics cannot be read; max keeps the divisions by cell
      // size from dividing by zero.
      if (GetTextMetricsW(dc, &tm)) {
        created->cellWidth = std::max<int>(1, tm.tmAveCharWidth);
        created->cellHeight = std::max<int>(1, tm.tmHeight);
      }
      SelectObject(dc, old);
      ReleaseDC(window, dc);
      break;
    }
    // The state and the font are freed last. The message still reaches DefWindowProcW, because the
    // second switch has no case for it.
    case WM_NCDESTROY:
      if (v != nullptr) {
        DeleteObject(v->font);
        delete v;
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      }
      break;
    default: break;
  }
  if (v == nullptr) return DefWindowProcW(window, message, wParam, lParam);

  switch (message) {
    case hexedit::kSetData: {
      const auto* bytes = reinterpret_cast<const uint8_t*>(wParam);
      const size_t length = static_cast<size_t>(lParam);
      // A null pointer with length 0 is allowed and empties the data; a null pointer with a
      // non-zero length is refused with 0.
      if (bytes == nullptr && length != 0) return 0;
      v->data.assign(bytes, bytes + length);
      v->cursor = 0;
      v->lowNibble = false;
      // Scrolls back to the top as well as resetting the cursor; Changed notifies the parent even
      // though the parent made the change.
      v->firstRow = 0;
      Changed(window, *v);
      return 1;
    }
    case hexedit::kGetData: {
      // A null buffer asks for the length, so the caller can size a buffer and send the message
      // again.
      if (wParam == 0) return static_cast<LRESULT>(v->data.size());
      const size_t n = std::min(static_cast<size_t>(lParam), v->data.size());
      std::copy_n(v->data.begin(), n, reinterpret_cast<uint8_t*>(wParam));
      return static_cast<LRESULT>(n);
    }
    case hexedit::kChecksum: return Checksum(*v);
    case hexedit::kSetEditableSize:
      // Only rescales and repaints; the data is kept as it is and the parent is not notified.
      v->editable = static_cast<size_t>(wParam);
      UpdateScroll(window, *v);
      InvalidateRect(window, nullptr, TRUE);
      return 1;
    case hexedit::kSetColours: {
      // 85, then four (colour, 0) pairs: the first colour is the unused area's background.
      const auto* words = reinterpret_cast<const uint32_t*>(wParam);
      if (words != nullptr && words[0] == 85) v->background = GetSysColor(COLOR_WINDOW);
      return 1;
    }
    // Accepted and ignored; the sender gets success.
    case hexedit::kSetUp:
    case hexedit::kSetRange: return 1;
    case WM_COMMAND:
      // Only the clear command is handled here; other commands go to DefWindowProcW.
      if (LOWORD(wParam) == hexedit::kClearCommand) {
        v->data.clear();
        v->cursor = 0;
        v->lowNibble = false;
        v->firstRow = 0;
        Changed(window, *v);
        return 0;
      }
      break;
    case WM_SIZE: UpdateScroll(window, *v); return 0;
    case WM_PAINT: Paint(window, *v); return 0;
    // Non-zero tells Windows the background is taken care of; Paint fills it.
    case WM_ERASEBKGND: return 1;
    case WM_VSCROLL: Scroll(window, *v, SB_VERT, wParam); return 0;
    case WM_HSCROLL: Scroll(window, *v, SB_HORZ, wParam); return 0;
    case WM_MOUSEWHEEL:
      // One notch of 120 scrolls 3 rows, up when the wheel turns forward; deltas smaller than 120
      // truncate to 0 rows.
      v->firstRow -= GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA * 3;
      UpdateScroll(window, *v);
      InvalidateRect(window, nullptr, TRUE);
      return 0;
    // Coordinates are signed 16-bit client positions.
    case WM_LBUTTONDOWN: Click(window, *v, short(LOWORD(lParam)), short(HIWORD(lParam))); return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: InvalidateRect(window, nullptr, TRUE); return 0;
    // Makes a dialog pass arrow keys and characters to the control instead of using them for its
    // own navigation.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN:
      switch (wParam) {
        case VK_LEFT: Move(window, *v, -1); return 0;
        case VK_RIGHT: Move(window, *v, 1); return 0;
        case VK_UP: Move(window, *v, -kBytesPerRow); return 0;
        case VK_DOWN: Move(window, *v, kBytesPerRow); return 0;
        // Page keys move 16 rows, 256 bytes.
        case VK_PRIOR: Move(window, *v, -kBytesPerRow * 16); return 0;
        case VK_NEXT: Move(window, *v, kBytesPerRow * 16); return 0;
        default: break;
      }
      break;
    case WM_CHAR: {
      const int digit = HexDigit(wParam);
      // Every other character is swallowed.
      if (digit >= 0) Type(window, *v, digit);
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// Registers the class when the library loads and unregisters it on unload. A class of this name
// that is already registered is accepted; any other registration failure returns FALSE, which
// fails the load.
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // Global: the dialog manager of any module in the process finds the class by name.
    wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
    wc.lpfnWndProc = HexProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_IBEAM);
    wc.lpszClassName = hexedit::kClassName;
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return FALSE;
  } else if (reason == DLL_PROCESS_DETACH) {
    UnregisterClassW(hexedit::kClassName, instance);
  }
  return TRUE;
}
