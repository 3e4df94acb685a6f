// Setup.exe's dialog: the Keil folder, Browse, Install/Reinstall, Uninstall, Exit, a status
// bar of two panes and About in the system menu. Everything it shows goes through the
// system's message boxes (the native Ui), so the texts are the installer core's own.
#include "dialog_win32.h"

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <string>

#include "installer/installation.h"
#include "installer/installer.h"
#include "installer/registry_choice.h"
#include "installer/texts.h"
#include "platform/resources/module.h"
#include "platform/ui/native.h"
#include "platform/ui/win32_dialog.h"

namespace setup {
namespace {

using platform::win32::Control;
using platform::win32::Narrow;
using platform::win32::Wide;
using platform::win32::WindowText;

// WM_SYSCOMMAND keeps its low four bits for the system, so Handle compares wParam & 0xFFF0; this
// ID has those bits zero and still matches after masking.
constexpr UINT kAboutCommand = 0x0010;  // system-menu IDs stay below 0xF000
constexpr int kSecondPaneWidth = 150;

// Owns the installer and the dialog's handles; the dialog comes from an in-memory template, and
// the status bar and the system-menu item are added in Init once the window exists.
class SetupWindow {
 public:
  explicit SetupWindow(platform::Ui& ui) : ui_(ui), installer_(ui) {}

  int Run() {
    // Template sizes and positions are dialog units, not pixels.
    platform::win32::DialogTemplate t(Wide(installer::text::kCaption),
                                      WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_CENTER,
                                      262, 74);
    t.Add(Control::kStatic, Wide(installer::text::kPrompt), 0xFFFF, SS_LEFT | WS_VISIBLE, 7, 7, 248, 8);
    t.Add(Control::kEdit, L"", kFolderEdit, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE, 7, 19, 192, 12);
    t.Add(Control::kButton, L"&Browse", kBrowseButton, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 205, 18, 50, 14);
    t.Add(Control::kButton, L"&Install", kInstallButton, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE | WS_DISABLED,
          95, 39, 50, 14);
    t.Add(Control::kButton, L"&Uninstall", kUninstallButton,
          BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE | WS_DISABLED, 150, 39, 50, 14);
    t.Add(Control::kButton, L"E&xit", kExitButton, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 205, 39, 50, 14);
    // Modal: returns the value given to EndDialog, always 0 here, or -1 if the dialog could not be
    // created.
    return int(DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.Get(), nullptr, &Proc,
                                       reinterpret_cast<LPARAM>(this)));
  }

 private:
  static INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // The this pointer arrives as WM_INITDIALOG's lParam and is kept in DWLP_USER for every later
    // message.
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      reinterpret_cast<SetupWindow*>(lParam)->Init(dialog);
      return TRUE;
    }
    auto* self = reinterpret_cast<SetupWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
    // Messages that arrive before WM_INITDIALOG find no pointer and get default handling.
    if (self == nullptr) return FALSE;
    // No exception may unwind through the system's callback; a thrown one is treated as an
    // unhandled message.
    try {
      return self->Handle(message, wParam);
    } catch (...) {
      return FALSE;
    }
  }

  void Init(HWND dialog) {
    dialog_ = dialog;
    // Registers the status-bar class before the window below is created from it.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    status_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, dialog,
                              reinterpret_cast<HMENU>(intptr_t{kStatusBar}), GetModuleHandleW(nullptr), nullptr);
    RECT client;
    GetClientRect(dialog, &client);
    // The first pane is the client area less the second's 150 pixels.
    int parts[2] = {client.right - kSecondPaneWidth, -1};
    SendMessageW(status_, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
    if (HMENU menu = GetSystemMenu(dialog, FALSE)) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(menu, MF_STRING, kAboutCommand, L"&About Setup...");
    }
    // Installer status goes to the left pane, trimmed by SetPane.
    installer_.onStatus = [this](const std::string& text) { SetPane(0, text); };
    // Loaded once, here, after onStatus is set so its status reaches the pane.
    installer_.LoadScript(installer::DefaultScript(platform::res::OwnModulePath()));
    // The usual places of the IDE, when one is there.
    for (const char* root : {"C:\\Keil_v5", "C:\\Keil", "C:\\Keil_v4"}) {
      if (installer::DetectGeneration(root) != 0) {
        ChooseFolder(root);
        break;
      }
    }
  }

  BOOL Handle(UINT message, WPARAM wParam) {
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == kAboutCommand) {
      About();
      return TRUE;
    }
    if (message == WM_CLOSE) {
      EndDialog(dialog_, 0);
      return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
      case kBrowseButton: Browse(); return TRUE;
      case kInstallButton: Run(true); return TRUE;
      case kUninstallButton: Run(false); return TRUE;
      case kExitButton:
      // IDCANCEL comes from Escape, so Escape exits like the Exit button.
      case IDCANCEL:
        EndDialog(dialog_, 0);
        return TRUE;
      case kFolderEdit:
        // A folder typed in is taken as if it had been picked, once the field is left.
        if (HIWORD(wParam) == EN_KILLFOCUS) {
          const std::string typed = Narrow(WindowText(Item(kFolderEdit)));
          // An empty field is ignored, and text equal to chosen_, including what SetFolder itself
          // wrote, does not run the check again.
          if (!typed.empty() && typed != chosen_) ChooseFolder(typed);
        }
        return TRUE;
      default:
        return FALSE;
    }
  }

  HWND Item(int id) const { return GetDlgItem(dialog_, id); }

  // Trailing newlines and spaces are dropped, so "Done.\n" shows as "Done."; pane 0 holds status,
  // pane 1 the generation name.
  void SetPane(int pane, const std::string& text) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    const std::wstring w = Wide(t);
    // w outlives the synchronous SendMessageW that reads it.
    SendMessageW(status_, SB_SETTEXTW, WPARAM(pane), reinterpret_cast<LPARAM>(w.c_str()));
  }

  void Browse() {
    const std::wstring title = Wide(installer::text::kBrowseTitle);
    BROWSEINFOW info{};
    info.hwndOwner = dialog_;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    // The folder browser needs COM, which RunWin32Dialog initialises on this thread.
    PIDLIST_ABSOLUTE picked = SHBrowseForFolderW(&info);
    if (picked == nullptr) return;  // cancelled
    wchar_t path[MAX_PATH] = {};
    // Fails for folders with no file-system path; the empty string then reaches ChooseFolder,
    // which shows the no-directory message.
    const bool ok = SHGetPathFromIDListW(picked, path) != FALSE;
    // The item list is freed whether or not a path came out of it.
    CoTaskMemFree(picked);
    ChooseFolder(ok ? Narrow(path) : std::string());
  }

  void ChooseFolder(const std::string& path) {
    if (path.empty()) {
      ui_.Message(installer::text::kNoDirectory, installer::text::kCaption, platform::Icon::kError);
      SetFolder("");
      return;
    }
    // Install is enabled first and taken back below if no generation is found.
    SetFolder(path);
    EnableWindow(Item(kInstallButton), TRUE);
    const int generation = installer::DetectGeneration(path);
    // Generation 0: nothing recognised, so the folder, both run buttons and the generation pane
    // are all cleared before the message.
    if (generation == 0) {
      SetFolder("");
      EnableWindow(Item(kInstallButton), FALSE);
      EnableWindow(Item(kUninstallButton), FALSE);
      SetPane(1, "");
      ui_.Message(installer::text::kKeilNotFound, installer::text::kCaption, platform::Icon::kError);
      return;
    }
    SetPane(1, installer::FindGeneration(generation)->name);
    Refresh();
  }

  void SetFolder(const std::string& path) {
    // chosen_ is the folder Refresh and Run use and the one typed text is compared with; it is
    // emptied whenever a folder is rejected.
    chosen_ = path;
    SetWindowTextW(Item(kFolderEdit), Wide(path).c_str());
  }

  void Refresh() {
    const installer::InstallState state = installer_.RefreshState(chosen_);
    // An unknown state leaves the label and Uninstall as they were.
    if (state == installer::InstallState::kUnknown) return;
    const bool installed = state == installer::InstallState::kInstalled;
    SetWindowTextW(Item(kInstallButton), installed ? L"&Reinstall" : L"&Install");
    EnableWindow(Item(kUninstallButton), installed ? TRUE : FALSE);
  }

  void Run(bool install) {
    const std::string root = chosen_;
    // The empty file name leaves the registry to ChooseRegistry's default.
    installer::RegistryChoice reg = installer::ChooseRegistry(root, "");
    // SetCursor returns the previous cursor, put back once the synchronous run returns.
    HCURSOR before = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    installer::RunResult r = install ? installer_.Install(root, reg.registry.get(), reg.programRoot)
                                     : installer_.Uninstall(root, reg.registry.get());
    SetCursor(before);
    // A run that stopped shows no registry message and does not refresh.
    if (!r.completed) return;
    // With no registry, ChooseRegistry's reason replaces the run's list; a failed save after a
    // completed run adds its own message.
    if (!reg.registry && !reg.problem.empty()) r.registryProblems = {reg.problem};
    if (platform::RegStatus s = reg.Save(); !s.Ok()) r.registryProblems.push_back(s.message);
    if (!r.registryProblems.empty()) {
      std::string text = std::string("The Tools-menu entry was not ") + (install ? "written" : "removed") + ":";
      for (const std::string& p : r.registryProblems) text += "\n" + p;
      ui_.Message(text, installer::text::kCaption, platform::Icon::kWarning);
    }
    // Switches the label between Install and Reinstall for the new state.
    Refresh();
  }

  void About() {
    ui_.Message(std::string("Talbrex 8051 database installer, version ") + HARBRIN_VERSION +
                    "\n\nInstalls the ICE driver, the programmer and the header files into a Keil "
                    "installation and registers them.",
                "About Setup", platform::Icon::kInfo);
  }

  platform::Ui& ui_;
  installer::Installer installer_;
  HWND dialog_ = nullptr;
  HWND status_ = nullptr;
  std::string chosen_;
};

}  // namespace

int RunWin32Dialog() {
  // Started from the desktop, a console program gets a console of its own: not wanted
  // behind a dialog. A console it shares with its starter stays.
  DWORD processes[2];
  // A count of 1 means this process alone is attached; a console shared with a shell counts at
  // least 2 and is kept.
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
  // Apartment-threaded COM for the shell's folder browser.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  SetupWindow window(*platform::NativeUi());
  const int result = window.Run();
  CoUninitialize();
  // -1 from Run, a dialog that could not be created, gives 1; the normal end gives 0.
  return result < 0 ? 1 : 0;
}

}  // namespace setup
