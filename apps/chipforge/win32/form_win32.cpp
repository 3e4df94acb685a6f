// "TPJ Form List": the release form of a project file on screen, on the printer and as a BMP
// picture. All three draw the same text and rules, scaled by the form font's "0" cell.
#include <windows.h>
#include <commdlg.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "model_view_win32.h"
#include "win32_view.h"
#include "programmer/project_form.h"

namespace chipforge::win32 {

namespace {

// The height is negative, so it sets the character height rather than the cell height: points
// times the device's vertical dots per inch over 72. At 96 dpi, 9 points asks for 12 pixels; on a
// printer the same call gives a much larger font.
HFONT FormFont(HDC dc, int points) {
  return CreateFontW(-MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
}

// Measures the digit "0" in the font currently selected into dc. Every form coordinate is a
// multiple of this cell, so screen, printer and picture keep the same proportions.
SIZE ZeroCell(HDC dc) {
  SIZE cell{8, 16};
  GetTextExtentPoint32W(dc, L"0", 1, &cell);
  return cell;
}

// The text and rules at the origin of `dc`, whose form font is selected; `rows` is the height
// of the text's rectangle in cells.
void DrawForm(HDC dc, const std::wstring& text, int rows) {
  const SIZE c = ZeroCell(dc);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  // Text is centred across kFormColumns cells and bounded by `rows` cells down; the rules below
  // use the same cell scale.
  RECT r{0, 0, programmer::kFormColumns * c.cx, rows * c.cy};
  DrawTextW(dc, text.c_str(), int(text.size()), &r, DT_CENTER | DT_EXPANDTABS | DT_NOPREFIX);
  HGDIOBJ old = SelectObject(dc, GetStockObject(BLACK_PEN));
  for (const programmer::FormLine& l : programmer::FormRules()) {
    // Rule ends are given in cells; multiplying by the cell size and truncating to int gives
    // device pixels.
    MoveToEx(dc, int(l.x1 * c.cx), int(l.y1 * c.cy), nullptr);
    LineTo(dc, int(l.x2 * c.cx), int(l.y2 * c.cy));
  }
  // Restores the caller's pen, so the DC leaves as it came.
  SelectObject(dc, old);
}

std::wstring FormText(const std::string& utf8) {
  // The template's lines end in LF; the system's text drawing wants CR LF.
  std::wstring out;
  for (wchar_t ch : W(utf8)) {
    // An LF that already follows a CR still gains another CR.
    if (ch == L'\n') out.push_back(L'\r');
    out.push_back(ch);
  }
  return out;
}

// A white memory bitmap with the form drawn at `points`; its size in `size`.
HBITMAP RenderForm(HDC reference, const std::wstring& text, int points, int rows, SIZE* size) {
  HDC memory = CreateCompatibleDC(reference);
  // The font is selected into the memory DC before measuring, so the cell, and with it the bitmap
  // size, follow that DC's resolution.
  HFONT font = FormFont(memory, points);
  HGDIOBJ oldFont = SelectObject(memory, font);
  const SIZE c = ZeroCell(memory);
  // The bitmap always covers the full kFormColumns by kFormRows cells, whatever `rows` the text is
  // bounded by.
  size->cx = programmer::kFormColumns * c.cx;
  size->cy = programmer::kFormRows * c.cy;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size->cx;
  // A positive height makes a bottom-up DIB; SaveFormPictureFile writes the rows in that order.
  info.bmiHeader.biHeight = size->cy;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
  RECT all{0, 0, size->cx, size->cy};
  FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  DrawForm(memory, text, rows);
  // The bitmap is deselected before the DC is deleted so that it survives; the caller owns the
  // returned handle.
  SelectObject(memory, oldBitmap);
  SelectObject(memory, oldFont);
  DeleteObject(font);
  DeleteDC(memory);
  return bitmap;
}

// The screen view: the form drawn into a memory bitmap, copied with the scroll offsets.
struct ViewState {
  // Owned bitmap, replaced in Rerender and deleted on WM_NCDESTROY; null while the text is empty.
  HBITMAP screen = nullptr;
  SIZE size{0, 0};
  // Cell of the 9-point form font, used as the step of a line scroll.
  SIZE cell{8, 16};
  // Scroll offsets, in bitmap pixels.
  int x = 0;
  int y = 0;
};

void UpdateViewScroll(HWND view, ViewState& s) {
  RECT r;
  GetClientRect(view, &r);
  // Offsets are clamped so the client area stays inside the bitmap. An 800-pixel bitmap in a
  // 500-pixel client allows 0 to 300; a client wider than the bitmap pins the offset at 0.
  s.x = std::max(0, std::min(s.x, int(s.size.cx - r.right)));
  s.y = std::max(0, std::min(s.y, int(s.size.cy - r.bottom)));
  // The range runs from 0 to size minus one with the client size as the page, so the thumb shows
  // the visible fraction.
  SCROLLINFO v{sizeof v, SIF_ALL, 0, std::max(0, int(s.size.cy) - 1), UINT(r.bottom), s.y, 0};
  SetScrollInfo(view, SB_VERT, &v, TRUE);
  SCROLLINFO h{sizeof h, SIF_ALL, 0, std::max(0, int(s.size.cx) - 1), UINT(r.right), s.x, 0};
  SetScrollInfo(view, SB_HORZ, &h, TRUE);
  InvalidateRect(view, nullptr, FALSE);
}

void Rerender(HWND view, ViewState& s) {
  // Reads the text that WM_SETTEXT stored. The buffer has room for the terminator, then shrinks to
  // the count actually copied.
  const int n = GetWindowTextLengthW(view);
  std::wstring text(size_t(std::max(n, 0)) + 1, L'\0');
  text.resize(size_t(std::max(GetWindowTextW(view, text.data(), int(text.size())), 0)));
  if (s.screen != nullptr) DeleteObject(s.screen);
  s.screen = nullptr;
  s.size = SIZE{0, 0};
  HDC dc = GetDC(view);
  HDC memory = CreateCompatibleDC(dc);
  HFONT font = FormFont(memory, 9);
  HGDIOBJ old = SelectObject(memory, font);
  // The cell is measured even for empty text, so scroll steps stay valid.
  s.cell = ZeroCell(memory);
  SelectObject(memory, old);
  DeleteObject(font);
  DeleteDC(memory);
  // Empty text leaves no bitmap, and the view paints plain white.
  if (!text.empty()) s.screen = RenderForm(dc, FormText(U(text)), 9, 100, &s.size);
  ReleaseDC(view, dc);
  UpdateViewScroll(view, s);
}

LRESULT CALLBACK ViewProc(HWND view, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* s = reinterpret_cast<ViewState*>(GetWindowLongPtrW(view, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE:
      // The state exists before creation finishes; falling through to DefWindowProcW lets creation
      // continue.
      SetWindowLongPtrW(view, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new ViewState));
      break;
    case WM_NCDESTROY:
      if (s != nullptr) {
        if (s->screen != nullptr) DeleteObject(s->screen);
        delete s;
        SetWindowLongPtrW(view, GWLP_USERDATA, 0);
      }
      break;
    case WM_SETTEXT: {
      // Default handling stores the text first, so Rerender reads the new value.
      const LRESULT r = DefWindowProcW(view, message, wParam, lParam);
      if (s != nullptr) Rerender(view, *s);
      return r;
    }
    case WM_SIZE:
      if (s != nullptr) UpdateViewScroll(view, *s);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(view, &ps);
      RECT r;
      GetClientRect(view, &r);
      FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      if (s != nullptr && s->screen != nullptr) {
        HDC memory = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(memory, s->screen);
        // Copies from the scroll offset, so scrolling only changes s->x and s->y and repaints.
        BitBlt(dc, 0, 0, r.right, r.bottom, memory, s->x, s->y, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
      }
      EndPaint(view, &ps);
      return 0;
    }
    case WM_VSCROLL:
    case WM_HSCROLL: {
      if (s == nullptr) break;
      const bool vertical = message == WM_VSCROLL;
      int& pos = vertical ? s->y : s->x;
      const int line = vertical ? s->cell.cy : s->cell.cx;
      SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
      GetScrollInfo(view, vertical ? SB_VERT : SB_HORZ, &si);
      switch (LOWORD(wParam)) {
        case SB_LINEUP: pos -= line; break;
        case SB_LINEDOWN: pos += line; break;
        // Page steps are a fixed 30 pixels, not a client height.
        case SB_PAGEUP: pos -= 30; break;
        case SB_PAGEDOWN: pos += 30; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: pos = si.nTrackPos; break;
        // Any other code, such as SB_ENDSCROLL, leaves the position and the bars as they are.
        default: return 0;
      }
      UpdateViewScroll(view, *s);
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(view, message, wParam, lParam);
}

}  // namespace

void RegisterFormView() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ViewProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = kFormViewClass;
  RegisterClassExW(&wc);
}

bool PrintFormText(const std::string& formText) {
  PRINTDLGW pd{};
  pd.lStructSize = sizeof pd;
  pd.hwndOwner = GetActiveWindow();
  // PD_RETURNDC makes the dialog hand back a printer DC in pd.hDC.
  pd.Flags = PD_RETURNDC | PD_NOPAGENUMS | PD_NOSELECTION;
  pd.nCopies = 1;
  // Cancel, or a missing DC, returns false without printing.
  if (!PrintDlgW(&pd) || pd.hDC == nullptr) return false;
  DOCINFOW doc{};
  doc.cbSize = sizeof doc;
  doc.lpszDocName = L"TPJ";
  bool ok = false;
  if (StartDocW(pd.hDC, &doc) > 0) {
    StartPage(pd.hDC);
    // The 10-point font is scaled by the printer's own dots per inch, so the whole form scales
    // with it.
    HFONT font = FormFont(pd.hDC, 10);
    HGDIOBJ old = SelectObject(pd.hDC, font);
    DrawForm(pd.hDC, FormText(formText), programmer::kFormRows);
    SelectObject(pd.hDC, old);
    DeleteObject(font);
    EndPage(pd.hDC);
    ok = EndDoc(pd.hDC) > 0;
  }
  // Freed whether or not the document printed.
  DeleteDC(pd.hDC);
  if (pd.hDevMode != nullptr) GlobalFree(pd.hDevMode);
  if (pd.hDevNames != nullptr) GlobalFree(pd.hDevNames);
  return ok;
}

bool SaveFormPictureFile(const std::string& formText, const std::string& utf8Path) {
  const std::wstring path = W(utf8Path);
  HDC screen = GetDC(nullptr);
  SIZE size{0, 0};
  HBITMAP bitmap = RenderForm(screen, FormText(formText), 10, programmer::kFormRows, &size);
  ReleaseDC(nullptr, screen);
  if (bitmap == nullptr) return false;
  DIBSECTION dib{};
  GetObjectW(bitmap, sizeof dib, &dib);
  // Rows of a 24-bit DIB are padded to four bytes: 601 pixels need 1803 bytes and take 1804.
  const size_t stride = (size_t(size.cx) * 3 + 3) & ~size_t(3);
  const size_t bytes = stride * size_t(size.cy);
  BITMAPFILEHEADER file{};
  // The BMP file signature.
  file.bfType = 0x4D42;
  // Pixel data follows the file header and one info header; a 24-bit image has no colour table.
  file.bfOffBits = sizeof file + sizeof(BITMAPINFOHEADER);
  file.bfSize = DWORD(file.bfOffBits + bytes);
  // Reuses the section's own header (size, planes, 24 bits) and fills in the image size.
  BITMAPINFOHEADER head = dib.dsBmih;
  head.biSizeImage = DWORD(bytes);
  // Written beside the target and renamed over it, so a failed write never leaves half a file.
  const std::wstring temporary = path + L".tmp";
  bool ok = false;
  {
    std::ofstream out(std::filesystem::path(temporary), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&head), sizeof head);
    out.write(static_cast<const char*>(dib.dsBm.bmBits), std::streamsize(bytes));
    ok = bool(out);
  }
  // Deleted only after the write, because dsBm.bmBits points into the section's memory.
  DeleteObject(bitmap);
  // The rename is tried only after a good write; on any failure the temporary file is removed.
  ok = ok && MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!ok) DeleteFileW(temporary.c_str());
  return ok;
}

}  // namespace chipforge::win32
