// The system's message boxes and the checklist dialog, and the host's real window.
#include <windows.h>

#include <algorithm>
#include <exception>

#include "platform/ui/native.h"
#include "platform/ui/win32_dialog.h"

namespace platform {
namespace {

using win32::Wide;

UINT IconFlag(Icon icon) {
  switch (icon) {
    case Icon::kInfo: return MB_ICONINFORMATION;
    case Icon::kWarning: return MB_ICONWARNING;
    case Icon::kError:
    case Icon::kStop: return MB_ICONERROR;
    case Icon::kQuestion: return MB_ICONQUESTION;
    case Icon::kNone: break;
  }
  return 0;
}

HWND gOwner = nullptr;

// A box belongs to the window the person is looking at (a register dialog, the setup
// dialog), else to the host's window.
HWND Owner() {
  HWND active = GetActiveWindow();
  return active != nullptr ? active : gOwner;
}

struct ChecklistState {
  std::vector<CheckItem> items;
  const CheckClick* click = nullptr;
  HBITMAP picture = nullptr;
};

constexpr WORD kFirstBoxId = 100;
// The picture's static control: no box or button uses this number.
constexpr WORD kPictureId = 99;

// The module that holds this code (the driver library, a program): its resources are the
// pictures its dialogs show.
HMODULE OwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OwnModule), &module);
  return module;
}

WORD BoxId(const std::vector<CheckItem>& items, size_t i) {
  return items[i].controlId > 0 ? WORD(items[i].controlId) : WORD(kFirstBoxId + i);
}

void ShowBoxes(HWND dialog, const std::vector<CheckItem>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    HWND box = GetDlgItem(dialog, BoxId(items, i));
    if (box == nullptr) continue;
    CheckDlgButton(dialog, BoxId(items, i), items[i].checked ? BST_CHECKED : BST_UNCHECKED);
    ShowWindow(box, items[i].visible ? SW_SHOWNA : SW_HIDE);
  }
}

INT_PTR CALLBACK ChecklistProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      auto* state = reinterpret_cast<ChecklistState*>(lParam);
      ShowBoxes(dialog, state->items);
      if (state->picture != nullptr)
        SendDlgItemMessageW(dialog, kPictureId, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(state->picture));
      return TRUE;
    }
    auto* state = reinterpret_cast<ChecklistState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (message != WM_COMMAND || state == nullptr) return FALSE;
    const WORD id = LOWORD(wParam);
    if (id == IDOK || id == IDCANCEL) {
      EndDialog(dialog, id);
      return TRUE;
    }
    for (size_t i = 0; i < state->items.size(); ++i) {
      if (id != BoxId(state->items, i) || HIWORD(wParam) != BN_CLICKED) continue;
      const bool ticked = IsDlgButtonChecked(dialog, id) == BST_CHECKED;
      state->items = (*state->click)(i, ticked);
      ShowBoxes(dialog, state->items);
      return TRUE;
    }
  } catch (const std::exception&) {
    // The model refused the click; the boxes keep what they show.
  }
  return FALSE;
}

class Win32Ui final : public Ui {
 public:
  void Message(const std::string& text, const std::string& caption, Icon icon) override {
    MessageBoxW(Owner(), Wide(text).c_str(), Wide(caption).c_str(), MB_OK | IconFlag(icon));
  }
  bool Ask(const std::string& text, const std::string& caption, Icon icon) override {
    return MessageBoxW(Owner(), Wide(text).c_str(), Wide(caption).c_str(), MB_YESNO | IconFlag(icon)) == IDYES;
  }
  bool Confirm(const std::string& text, const std::string& caption, Icon icon) override {
    return MessageBoxW(Owner(), Wide(text).c_str(), Wide(caption).c_str(), MB_OKCANCEL | IconFlag(icon)) == IDOK;
  }

  // A modal dialog: the picture, the group box with its check boxes beside it, OK and Cancel.
  // Layout in dialog units; hidden boxes take no row. The picture is a bitmap resource of the
  // module that shows the dialog; its static control takes the bitmap's own size.
  bool Checklist(const std::string& caption, const std::string& group, const Picture& picture,
                 std::vector<CheckItem> items, const CheckClick& click) override {
    constexpr short kRow = 14, kGroupWidth = 176, kBoxTop = 22, kPictureWidth = 34, kPictureHeight = 44;
    HBITMAP bitmap = nullptr;
    if (picture.resourceId != 0) {
      bitmap = static_cast<HBITMAP>(LoadImageW(OwnModule(), MAKEINTRESOURCEW(picture.resourceId), IMAGE_BITMAP, 0,
                                               0, LR_DEFAULTCOLOR));
    }
    const short left = bitmap != nullptr ? short(7 + kPictureWidth + 6) : short(7);
    const short width = short(left + kGroupWidth + 7);
    short rows = 0;
    for (const CheckItem& item : items) rows = short(rows + (item.visible ? 1 : 0));
    short groupHeight = short(kBoxTop - 7 + rows * kRow + 4);
    if (bitmap != nullptr) groupHeight = std::max(groupHeight, kPictureHeight);
    const short buttonsTop = short(7 + groupHeight + 7);
    win32::DialogTemplate t(Wide(caption),
                            WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, width,
                            short(buttonsTop + 14 + 7));
    if (bitmap != nullptr)
      t.Add(win32::Control::kStatic, L"", kPictureId, SS_BITMAP | WS_VISIBLE, 7, 8, kPictureWidth, kPictureHeight);
    t.Add(win32::Control::kButton, Wide(group), 0xFFFF, BS_GROUPBOX | WS_VISIBLE, left, 7, kGroupWidth,
          groupHeight);
    short row = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      const short y = short(kBoxTop + (items[i].visible ? row : 0) * kRow);
      t.Add(win32::Control::kButton, Wide(items[i].label), BoxId(items, i),
            BS_AUTOCHECKBOX | WS_TABSTOP | (items[i].visible ? WS_VISIBLE : 0), short(left + 9), y,
            kGroupWidth - 18, 10);
      if (items[i].visible) ++row;
    }
    t.Add(win32::Control::kButton, L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE,
          short(width - 7 - 50 - 4 - 50), buttonsTop, 50, 14);
    t.Add(win32::Control::kButton, L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE,
          short(width - 7 - 50), buttonsTop, 50, 14);
    ChecklistState state{std::move(items), &click, bitmap};
    const INT_PTR r = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.Get(), Owner(), &ChecklistProc,
                                              reinterpret_cast<LPARAM>(&state));
    // A picture set on a static control stays the caller's to free.
    if (bitmap != nullptr) DeleteObject(bitmap);
    return r == IDOK;
  }
};

}  // namespace

bool IsNativeWindow(const void* handle) {
  return handle != nullptr && IsWindow(static_cast<HWND>(const_cast<void*>(handle))) != FALSE;
}

intptr_t SendToWindow(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return SendMessageW(static_cast<HWND>(window), message, wParam, lParam);
}

bool PostToWindow(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return PostMessageW(static_cast<HWND>(window), message, wParam, lParam) != FALSE;
}

Ui* NativeUi() {
  static Win32Ui ui;
  return &ui;
}

void SetNativeUiOwner(void* window) { gOwner = static_cast<HWND>(window); }
void* NativeUiOwner() { return gOwner; }

bool IsWindowedProcess() {
  const auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
  if (base == nullptr) return false;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return nt->Signature == IMAGE_NT_SIGNATURE &&
         nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

}  // namespace platform
