// The register dialogs as modeless Win32 dialogs: one generic dialog made at run time from
// the catalogue, driven by the dialog model. The window only shows the model's texts and
// hands the person's typing, focus changes, Enter, Escape and activation to it.
#include <windows.h>

#include <string>

#include "periph/system_dialogs.h"
#include "platform/ui/win32_dialog.h"

namespace periph {
namespace {

using platform::win32::Control;
using platform::win32::DialogTemplate;
using platform::win32::Narrow;
using platform::win32::Wide;
using platform::win32::WindowText;

constexpr WORD kFirstEditId = 1000;
constexpr WORD kXramRadio = 5083;
constexpr WORD kExternalRadio = 5084;
// Rows per column: the longest dialogs become two or three columns instead of one tall one.
constexpr size_t kRowsPerColumn = 12;
constexpr short kRowHeight = 14, kColumnWidth = 96;

struct Attached {
  View* view = nullptr;  // null once the dialog is closing
  // Set while the view handles a field: its invalid-number message takes the focus from the
  // edit, and that focus change is the message's own, not the person's.
  bool busy = false;
};

class Busy {
 public:
  explicit Busy(Attached& a) : a_(a) { a_.busy = true; }
  ~Busy() { a_.busy = false; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  Attached& a_;
};

std::optional<size_t> EditField(const View& view, WORD id) {
  if (id < kFirstEditId || size_t(id - kFirstEditId) >= view.FieldCount()) return std::nullopt;
  return size_t(id - kFirstEditId);
}

void TakeText(HWND dialog, View& view, size_t field) {
  view.SetText(field, Narrow(WindowText(GetDlgItem(dialog, int(kFirstEditId + field)))));
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    return TRUE;
  }
  auto* attached = reinterpret_cast<Attached*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (message == WM_NCDESTROY) {
    delete attached;
    SetWindowLongPtrW(dialog, DWLP_USER, 0);
    return FALSE;
  }
  View* view = attached != nullptr ? attached->view : nullptr;
  if (view == nullptr) {
    // Closed by a thread other than the dialog's own: the window goes here.
    if (message == WM_CLOSE) DestroyWindow(dialog);
    return FALSE;
  }
  try {
    switch (message) {
      case WM_ACTIVATE:
        view->Activate(LOWORD(wParam) != WA_INACTIVE);
        return FALSE;
      case WM_CLOSE:
        view->Escape();  // the view and its window are gone after this
        return TRUE;
      case WM_COMMAND: {
        const WORD id = LOWORD(wParam);
        const WORD code = HIWORD(wParam);
        // A field that got the focus before the view was attached (the dialog manager's
        // first focus) counts as focused from its last shown text.
        auto focused = [&](size_t field) {
          if (view->Focused() != field) view->Focus(field);
        };
        if (const std::optional<size_t> field = EditField(*view, id)) {
          if (attached->busy) return TRUE;
          Busy busy(*attached);
          if (code == EN_SETFOCUS) {
            TakeText(dialog, *view, *field);
            focused(*field);
          } else if (code == EN_KILLFOCUS) {
            focused(*field);
            TakeText(dialog, *view, *field);
            view->Focus(std::nullopt);
          }
          return TRUE;
        }
        if (id == IDOK) {
          if (attached->busy) return TRUE;
          Busy busy(*attached);
          HWND focus = GetFocus();
          if (focus != nullptr && GetParent(focus) == dialog) {
            if (const std::optional<size_t> field = EditField(*view, WORD(GetDlgCtrlID(focus)))) {
              focused(*field);
              TakeText(dialog, *view, *field);
              view->Enter();
            }
          }
          return TRUE;
        }
        if (id == IDCANCEL) {
          view->Escape();
          return TRUE;
        }
        if ((id == kXramRadio || id == kExternalRadio) && code == BN_CLICKED && view->IsXdataSource()) {
          view->ChooseSource(id == kXramRadio ? 0 : 1);
          return TRUE;
        }
        return FALSE;
      }
      default:
        return FALSE;
    }
  } catch (...) {
    return FALSE;
  }
}

class Win32Dialogs final : public NativeWindows {
 public:
  void SetOwner(HWND owner) { owner_ = owner; }

  void* Create(View& view) override {
    const Dialog& d = view.dialog();
    const size_t fields = view.FieldCount();
    const size_t columns = fields == 0 ? 1 : (fields + kRowsPerColumn - 1) / kRowsPerColumn;
    const size_t perColumn = fields == 0 ? 1 : (fields + columns - 1) / columns;  // balanced
    const size_t rows = view.IsXdataSource() ? 2 : perColumn;
    const short width = view.IsXdataSource() ? 150 : short(7 + columns * kColumnWidth);
    const short height = short(7 + (rows < 1 ? 1 : rows) * kRowHeight + 4);
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
    if (view.NeverPositioned()) style |= DS_CENTER;
    DialogTemplate t(Wide(d.caption), style, width, height);
    if (view.IsXdataSource()) {
      t.Add(Control::kButton, Wide(kXdataSourceChoices[0]), kXramRadio,
            BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 7, 7, width - 14, 10);
      t.Add(Control::kButton, Wide(kXdataSourceChoices[1]), kExternalRadio,
            BS_AUTORADIOBUTTON | WS_VISIBLE, 7, 7 + kRowHeight, width - 14, 10);
    } else {
      for (size_t i = 0; i < fields; ++i) {
        const short x = short(7 + (i / perColumn) * kColumnWidth);
        const short y = short(7 + (i % perColumn) * kRowHeight);
        const bool wide = d.fields[i].Wide();
        t.Add(Control::kStatic, Wide(std::string(d.fields[i].name) + ":"), 0xFFFF,
              SS_RIGHT | WS_VISIBLE, x, short(y + 2), 44, 8);
        t.Add(Control::kStatic, L"0x", 0xFFFF, SS_LEFT | WS_VISIBLE, short(x + 47), short(y + 2), 10, 8);
        t.Add(Control::kEdit, L"", WORD(kFirstEditId + i),
              ES_UPPERCASE | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, short(x + 58),
              y, wide ? 26 : 18, 12);
      }
    }
    // Enter and Escape reach the dialog as IDOK and IDCANCEL through these, never seen.
    t.Add(Control::kButton, L"OK", IDOK, BS_DEFPUSHBUTTON, 0, 0, 1, 1);
    t.Add(Control::kButton, L"Cancel", IDCANCEL, BS_PUSHBUTTON, 0, 0, 1, 1);

    auto* attached = new Attached{nullptr};
    HWND window = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), t.Get(), owner_, &DialogProc,
                                             reinterpret_cast<LPARAM>(attached));
    if (window == nullptr) {
      delete attached;
      return nullptr;
    }
    for (size_t i = 0; i < fields; ++i) {
      SendDlgItemMessageW(window, int(kFirstEditId + i), EM_LIMITTEXT, d.fields[i].Wide() ? 4 : 2, 0);
    }
    if (!view.NeverPositioned()) {
      const Rect r = view.WindowRect();
      MoveWindow(window, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
    attached->view = &view;
    return window;
  }

  void Show(View& view) override {
    HWND window = static_cast<HWND>(view.WindowHandle());
    if (view.IsXdataSource()) {
      CheckRadioButton(window, kXramRadio, kExternalRadio, view.CheckedSource() == 0 ? kXramRadio : kExternalRadio);
      return;
    }
    for (size_t i = 0; i < view.FieldCount(); ++i) {
      HWND edit = GetDlgItem(window, int(kFirstEditId + i));
      const std::wstring text = Wide(view.Text(i));
      if (edit != nullptr && WindowText(edit) != text) SetWindowTextW(edit, text.c_str());
    }
  }

  void Destroy(View& view) override {
    HWND window = static_cast<HWND>(view.WindowHandle());
    RECT r;
    if (GetWindowRect(window, &r)) view.Move({r.left, r.top, r.right, r.bottom});
    if (auto* attached = reinterpret_cast<Attached*>(GetWindowLongPtrW(window, DWLP_USER))) attached->view = nullptr;
    // A window goes only on its own thread; from another one it is asked to close itself.
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
      DestroyWindow(window);
    } else {
      SendMessageW(window, WM_CLOSE, 0, 0);
    }
  }

 private:
  HWND owner_ = nullptr;
};

}  // namespace

NativeWindows* SystemDialogs(void* owner) {
  if (owner == nullptr) return nullptr;
  static Win32Dialogs dialogs;
  dialogs.SetOwner(static_cast<HWND>(owner));
  return &dialogs;
}

}  // namespace periph
