/*
 * Turns view models into modal Win32 dialogs built at run time from in-memory templates. LayoutOf
 * places each control id in dialog units, and Binding::Build combines that with the model's
 * control states to make the template that Run shows. After WM_INITDIALOG, Init subscribes to the
 * model: each notification goes through Refresh, which copies model state into the controls, and
 * OnCommand sends user input back to the model. AfterAction then ends the dialog or starts and
 * stops its tick timer. Host provides nested dialogs, file choosers, posted tasks and one-shot
 * timers through a message-only window, and RunWindow wires these to the main WindowModel.
 */
#include "model_view_win32.h"

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hexedit_messages.h"
#include "platform/hotplug/hotplug.h"
#include "platform/ui/win32_dialog.h"
#include "programmer/texts.h"
#include "sim/bench.h"
#include "win32_view.h"

namespace chipforge::win32 {

using namespace programmer;
using platform::win32::Control;
using platform::win32::DialogTemplate;

namespace {

// ---- Layouts: where each control of a dialog template sits, in dialog units ------------------

struct Place {
  // Control id this place is for; the coordinates are dialog units.
  int id;
  short x, y, w, h;
};

struct Layout {
  short width = 0, height = 0;
  // A layout without a caption gets a thin border instead (see Build).
  bool caption = true;
  std::vector<Place> places;
};

constexpr int kBanner = 1150, kProgressBar = 1151;  // the main window's own, not the model's

Layout MainLayout() {
  // The main window is 375 by 314 dialog units and has a caption.
  Layout l{375, 314, true, {}};
  auto& p = l.places;
  p.push_back({kBanner, 0, 0, 375, 29});
  p.insert(p.end(), {{ctl::kGroupType, 6, 32, 112, 24},      {ctl::kIsp, 16, 42, 40, 10},
                     {ctl::kIcp, 64, 42, 40, 10},             {ctl::kGroupPart, 6, 58, 112, 28},
                     {ctl::kPartList, 12, 69, 100, 160},      {ctl::kGroupHwUpdate, 6, 88, 112, 24},
                     {ctl::kHwNo, 16, 98, 40, 10},            {ctl::kHwYes, 64, 98, 40, 10},
                     {ctl::kGroupArea, 6, 114, 112, 40},      {ctl::kUserDefine, 11, 124, 52, 10},
                     {ctl::kWholeChip, 63, 124, 53, 10},      {ctl::kLabelAddress, 12, 139, 48, 8},
                     {ctl::kStartAddress, 62, 137, 40, 12},   {ctl::kGroupOptions, 122, 32, 175, 122},
                     {ctl::kGroupIsp, 126, 42, 56, 30},       {ctl::kLabelIspSet, 130, 55, 16, 8},
                     {ctl::kIspList, 146, 53, 33, 120},       {ctl::kGroupIap, 185, 42, 108, 30},
                     {ctl::kLabelIapSet, 189, 55, 16, 8},     {ctl::kIapList, 205, 53, 34, 120},
                     {ctl::kLabelIaplb, 241, 55, 22, 8},      {ctl::kIaplb, 262, 53, 30, 12},
                     {ctl::kGroupWatchdog, 126, 74, 167, 24}, {ctl::kHwwidl, 132, 84, 46, 10},
                     {ctl::kLabelHwps, 186, 85, 24, 8},       {ctl::kHwps, 212, 83, 56, 120}});
  // Option boxes fill columns of six, 80 units apart, with 9 units per row. Box 7, for example,
  // sits in the second column and second row, at 212, 110.
  for (int i = 0; i < kOptionBoxIds; ++i) {
    p.push_back({ctl::kOptionBoxFirst + i, short(132 + (i / 6) * 80), short(101 + (i % 6) * 9), 76, 9});
  }
  const short bx = 301, bw = 68, bh = 16;
  // The progress bar shares the path status's rectangle; Refresh decides which of the two is seen.
  p.insert(p.end(), {{ctl::kLoadFile, bx, 34, bw, bh},       {ctl::kSaveTpj, bx, 54, bw, bh},
                     {ctl::kUpdateTarget, bx, 74, bw, bh},   {ctl::kUpdateProgrammer, bx, 94, bw, bh},
                     {ctl::kInsertIsp, bx, 114, bw, bh},     {ctl::kExit, bx, 138, bw, bh},
                     {ctl::kGroupCode, 6, 156, 363, 132},    {ctl::kHexView, 12, 166, 351, 104},
                     {ctl::kAutoReload, 12, 274, 100, 10},   {ctl::kStatusPath, 6, 292, 222, 12},
                     {ctl::kStatusSize, 231, 292, 66, 12},   {ctl::kStatusChecksum, 300, 292, 69, 12},
                     {kProgressBar, 6, 292, 222, 12}});
  return l;
}

// A template id without a case gets an empty 200 by 100 layout, so no controls are placed.
Layout LayoutOf(int templateId) {
  switch (templateId) {
    case dlg::kMain: return MainLayout();
    case dlg::kArea:
      return {170, 86, true,
              {{ctl::kAreaAp, 16, 12, 140, 10}, {ctl::kAreaIap, 16, 26, 140, 10}, {ctl::kLabelAddress, 16, 45, 50, 8},
               {ctl::kAreaAddress, 68, 43, 60, 12}, {ctl::kOk, 52, 66, 52, 14}, {ctl::kCancel, 111, 66, 52, 14}}};
    case dlg::kIsp:
      return {250, 94, true,
              {{ctl::kIspGroup, 7, 4, 236, 64}, {ctl::kIspProvided, 16, 16, 200, 10}, {ctl::kIspUser, 16, 30, 200, 10},
               {ctl::kIspPath, 16, 46, 160, 12}, {ctl::kIspBrowse, 182, 45, 52, 14}, {ctl::kIspInsert, 132, 74, 52, 14},
               {ctl::kCancel, 191, 74, 52, 14}}};
    case dlg::kSerial:
      return {210, 150, true,
              {{ctl::kLabelMaxCount, 10, 10, 86, 8}, {ctl::kMaxCount, 100, 8, 60, 12},
               {ctl::kEnableSerial, 14, 30, 160, 10}, {ctl::kLabelString, 14, 48, 84, 8},
               {ctl::kSerialString, 100, 46, 94, 12}, {ctl::kLabelNumber, 14, 64, 84, 8},
               {ctl::kSerialNumber, 100, 62, 60, 12}, {ctl::kAutoIncrement, 14, 78, 160, 10},
               {ctl::kLabelStart, 14, 96, 84, 8}, {ctl::kSerialStart, 100, 94, 60, 12},
               {ctl::kLabelEnd, 14, 112, 84, 8}, {ctl::kSerialEnd, 100, 110, 60, 12},
               {ctl::kSerialOk, 92, 130, 52, 14}, {ctl::kSerialCancel, 151, 130, 52, 14}}};
    case dlg::kFirmware:
      // The firmware dialog has no caption; its warning band runs along the top edge.
      return {297, 98, false,
              {{ctl::kFwWarning, 0, 0, 297, 32}, {ctl::kFwMessage, 60, 38, 228, 36}, {ctl::kFwOk, 160, 78, 60, 14},
               {ctl::kFwCancel, 228, 78, 60, 14}, {ctl::kFwPicture, 262, 40, 28, 28}}};
    case dlg::kForm:
      return {400, 337, true,
              {{ctl::kFormView, 7, 7, 386, 300}, {ctl::kFormLoad, 7, 315, 70, 15}, {ctl::kFormPrint, 85, 315, 70, 15},
               {ctl::kFormPicture, 163, 315, 70, 15}, {ctl::kCancel, 323, 315, 70, 15}}};
    case dlg::kAbout:
      return {220, 60, true, {{ctl::kAboutTitle, 10, 12, 200, 20}, {ctl::kOk, 84, 38, 52, 14}}};
    default: return {200, 100, true, {}};
  }
}

// ---- The firmware dialog's look ---------------------------------------------------------------

constexpr COLORREF kBandYellow = RGB(0xFB, 0xD1, 0x03);
// Resource ids of the animation frames, in the order the image list indexes them.
constexpr int kFrameBitmaps[9] = {175, 176, 177, 178, 179, 180, 181, 182, 184};
constexpr int kPictureBitmap = 188;
constexpr int kBannerBitmap = 151;
constexpr int kFrameSize = 41;
constexpr POINT kFrameAt{30, 111};

// Any match sets the flag, and returning 0 stops the enumeration at the first font found.
int CALLBACK FontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM data) {
  *reinterpret_cast<bool*>(data) = true;
  return 0;
}

bool FontExists(const std::string& face) {
  HDC dc = GetDC(nullptr);
  LOGFONTW want{};
  want.lfCharSet = DEFAULT_CHARSET;
  const std::wstring w = W(face);
  // Copies at most LF_FACESIZE-1 characters into the zeroed struct, so the terminator stays and a
  // long name is cut.
  wcsncpy(want.lfFaceName, w.c_str(), LF_FACESIZE - 1);
  bool found = false;
  EnumFontFamiliesExW(dc, &want, FontFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, dc);
  return found;
}

// Edits that take hexadecimal digits only (and backspace, and the control character 0x0C).
LRESULT CALLBACK HexDigitsOnly(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  // Characters that are filtered out are dropped by returning 0 before the edit sees them; every
  // other message passes on.
  if (message == WM_CHAR && !iswxdigit(wchar_t(wParam)) && wParam != VK_BACK && wParam != 0x0C) return 0;
  return DefSubclassProc(edit, message, wParam, lParam);
}

// ---- Messages through the system's boxes ------------------------------------------------------

class BoxUi : public platform::Ui {
 public:
  // Holds a pointer to the host's main handle, so the owner is looked up at each message, after
  // the main window exists.
  explicit BoxUi(HWND* main) : main_(main) {}
  void Message(const std::string& text, const std::string& caption, platform::Icon icon) override {
    MessageBoxW(Owner(), W(text).c_str(), W(caption).c_str(), MB_OK | Flag(icon));
  }
  bool Ask(const std::string& text, const std::string& caption, platform::Icon icon) override {
    return MessageBoxW(Owner(), W(text).c_str(), W(caption).c_str(), MB_YESNO | Flag(icon)) == IDYES;
  }
  bool Confirm(const std::string& text, const std::string& caption, platform::Icon icon) override {
    // The cautious answer is the default: a stray Enter never truncates or updates.
    return MessageBoxW(Owner(), W(text).c_str(), W(caption).c_str(), MB_OKCANCEL | MB_DEFBUTTON2 | Flag(icon)) == IDOK;
  }

 private:
  HWND Owner() const {
    HWND active = GetActiveWindow();
    // The active window owns the box, so the box is modal over the top dialog; the main window
    // serves when nothing is active.
    return active != nullptr ? active : *main_;
  }
  static UINT Flag(platform::Icon icon) {
    switch (icon) {
      case platform::Icon::kInfo: return MB_ICONINFORMATION;
      case platform::Icon::kWarning: return MB_ICONEXCLAMATION;
      case platform::Icon::kError:
      // Error and stop share the stop icon; kNone adds no icon flag.
      case platform::Icon::kStop: return MB_ICONSTOP;
      case platform::Icon::kQuestion: return MB_ICONQUESTION;
      case platform::Icon::kNone: break;
    }
    return 0;
  }
  HWND* main_;
};

// ---- The host: dialogs, files, tasks and timers on the user-interface thread ------------------

constexpr UINT kTaskMessage = WM_APP + 1;
constexpr const wchar_t* kSinkClass = L"ChipforgeTasks";

class Host : public WindowHost {
 public:
  Host();
  ~Host() override;
  bool RunDialog(DialogModel& dialog) override;
  std::optional<std::string> ChooseFile(const FileRequest& request) override;
  void Post(std::function<void()> task) override {
    // The task moves to the heap and its pointer travels in lParam; SinkProc takes ownership and
    // runs it on this thread.
    PostMessageW(sink_, kTaskMessage, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
  }
  void After(int milliseconds, std::function<void()> task) override {
    // Ids count up from 1, so each call gets its own timer and map entry.
    const UINT_PTR id = ++lastTimer_;
    timers_[id] = std::move(task);
    // A negative delay becomes 0.
    SetTimer(sink_, id, UINT(std::max(milliseconds, 0)), nullptr);
  }
  void Pump() override { PumpPaint(); }
  void WaitUntil(const std::function<bool()>& done) override;
  // Posting WM_CLOSE sends the main window through its QueryClose path in Binding::Handle.
  void CloseWindow() override { PostMessageW(main, WM_CLOSE, 0, 0); }
  // Only the stop icon gives the hand sound; every other icon gives the default beep.
  void Beep(platform::Icon icon) override { MessageBeep(icon == platform::Icon::kStop ? MB_ICONHAND : MB_OK); }
  bool PrintForm(const std::string& formText) override { return PrintFormText(formText); }
  bool SaveFormPicture(const std::string& formText, const std::string& path) override {
    return SaveFormPictureFile(formText, path);
  }
  void OpenDocument(const std::string& path) override {
    // HARBRIN_NO_OPEN=1 (the tests): the saved picture is not handed to a viewer.
    const char* noOpen = std::getenv("HARBRIN_NO_OPEN");
    if (noOpen != nullptr && std::string(noOpen) == "1") return;
    ShellExecuteW(main, L"open", W(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }

  HWND main = nullptr;
  HWND active = nullptr;  // the dialog on top, for keyboard handling in WaitUntil

 private:
  static LRESULT CALLBACK SinkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  HWND sink_ = nullptr;
  UINT_PTR lastTimer_ = 0;
  std::map<UINT_PTR, std::function<void()>> timers_;
};

// ---- One dialog bound to its model --------------------------------------------------------------

class Binding {
 public:
  // The model is probed once for its richer interfaces, and each pointer stays null when the model
  // is not of that kind. Code for the main window uses window_ without checking, so the main
  // binding needs a WindowModel.
  Binding(ViewModel& model, int templateId, Host& host, bool main)
      : m_(model), layout_(LayoutOf(templateId)), host_(host), main_(main) {
    dialog_ = dynamic_cast<DialogModel*>(&model);
    window_ = dynamic_cast<WindowModel*>(&model);
    firmware_ = dynamic_cast<FirmwareDialogModel*>(&model);
  }
  INT_PTR Run(HWND owner);

 private:
  static INT_PTR CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
  DialogTemplate Build() const;
  void Init();
  void Refresh(int id);
  void RefreshAll();
  void AfterAction();
  void OnCommand(int id, int code, HWND control);
  void OnDeviceChange(WPARAM event, LPARAM data);
  HWND Item(int id) const { return GetDlgItem(hwnd_, id); }

  ViewModel& m_;
  Layout layout_;
  Host& host_;
  bool main_;
  DialogModel* dialog_ = nullptr;
  WindowModel* window_ = nullptr;
  FirmwareDialogModel* firmware_ = nullptr;
  HWND hwnd_ = nullptr;
  HWND previousActive_ = nullptr;
  // Subscription handle from m_.Subscribe, released on WM_DESTROY.
  int token_ = 0;
  // Set while Refresh changes controls, so OnCommand ignores the notifications those changes
  // raise.
  bool refreshing_ = false;
  // Ensures EndDialog runs once, even if the model reports the end again.
  bool ended_ = false;
  // Whether the tick timer is currently set.
  bool ticking_ = false;
  // The list items last put into each combo box, so an unchanged list is not rebuilt.
  std::map<int, std::vector<std::string>> shownItems_;
  // Main window.
  HBITMAP banner_ = nullptr;
  HFONT bannerFont_ = nullptr;
  HDEVNOTIFY notify_ = nullptr;
  HHOOK escapeHook_ = nullptr;
  std::unique_ptr<platform::hotplug::Monitor> simMonitor_;
  // Firmware dialog.
  HIMAGELIST frames_ = nullptr;
  HBITMAP picture_ = nullptr;
  HFONT warningFont_ = nullptr;
  HFONT messageFont_ = nullptr;
  HBRUSH yellow_ = nullptr;
  HBRUSH black_ = nullptr;
};

// Timer ids on the dialog's window. Host's timers live on its sink window, so the two sets of ids
// cannot clash.
constexpr UINT_PTR kTickTimer = 1, kPollTimer = 2;

// Escape never reaches the main window's dialog handling (it would be taken for "Exit"): the
// key is swallowed in the dialog loop, before IsDialogMessage sees it.
HWND gEscapeProof = nullptr;
// Filter hook for the thread's dialog loops; returning TRUE drops the message.
LRESULT CALLBACK SwallowEscape(int code, WPARAM wParam, LPARAM lParam) {
  const auto* msg = reinterpret_cast<const MSG*>(lParam);
  if (code == MSGF_DIALOGBOX && msg != nullptr && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE &&
      gEscapeProof != nullptr && (msg->hwnd == gEscapeProof || IsChild(gEscapeProof, msg->hwnd))) {
    return TRUE;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
constexpr UINT kPollMs = 250;
constexpr UINT kAboutCommand = 0x0010;  // system-menu entry; its low four bits stay clear
// The HID device-interface class the adapter appears under.
constexpr GUID kHidClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

DialogTemplate Binding::Build() const {
  // Every dialog has a modal frame, is centred and is a popup; a layout without a caption gets a
  // thin border.
  DWORD style = DS_MODALFRAME | DS_CENTER | WS_POPUP;
  style |= layout_.caption ? WS_CAPTION | WS_SYSMENU : WS_BORDER;
  if (main_) style |= WS_MINIMIZEBOX;
  DialogTemplate t(W(m_.Title()), style, layout_.width, layout_.height, 8);
  // The first radio button at the start, or after any button, check, list, edit or group box,
  // begins a new WS_GROUP, so arrow keys move only within one run of radios. Labels, fields,
  // status texts, hex views and pictures do not break a run.
  bool firstOfGroup = true;
  for (const Place& p : layout_.places) {
    // The banner and the progress bar belong to the window itself and have no model state.
    if (p.id == kBanner) {
      t.Add(Control::kStatic, L"", WORD(p.id), SS_OWNERDRAW | WS_VISIBLE, p.x, p.y, p.w, p.h);
      continue;
    }
    if (p.id == kProgressBar) {
      t.Add(PROGRESS_CLASSW, L"", WORD(p.id), PBS_SMOOTH, p.x, p.y, p.w, p.h);
      continue;
    }
    // Places whose id the model lacks are skipped, so a layout may list controls that a given
    // model doesn't have.
    if (!m_.Has(p.id)) continue;
    const ControlState& c = m_.Control(p.id);
    DWORD common = (c.visible ? WS_VISIBLE : 0) | (c.enabled ? 0 : WS_DISABLED);
    const std::wstring text = W(c.text);
    switch (c.kind) {
      case ControlKind::kButton:
        t.Add(Control::kButton, text, WORD(p.id), common | WS_TABSTOP | WS_GROUP |
              (c.isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), p.x, p.y, p.w, p.h);
        firstOfGroup = true;
        break;
      case ControlKind::kRadio:
        t.Add(Control::kButton, text, WORD(p.id), common | WS_TABSTOP | BS_RADIOBUTTON | (firstOfGroup ? WS_GROUP : 0),
              p.x, p.y, p.w, p.h);
        firstOfGroup = false;
        break;
      case ControlKind::kCheck:
        // A plain BS_CHECKBOX, not an automatic one: the check mark changes only through Refresh,
        // from the model's state.
        t.Add(Control::kButton, text, WORD(p.id), common | WS_TABSTOP | WS_GROUP | BS_CHECKBOX, p.x, p.y, p.w, p.h);
        firstOfGroup = true;
        break;
      case ControlKind::kList:
        t.Add(Control::kComboBox, L"", WORD(p.id), common | WS_TABSTOP | WS_GROUP | CBS_DROPDOWNLIST | WS_VSCROLL, p.x,
              p.y, p.w, p.h);
        firstOfGroup = true;
        break;
      case ControlKind::kEdit:
        t.Add(Control::kEdit, text, WORD(p.id), common | WS_TABSTOP | WS_GROUP | WS_BORDER | ES_AUTOHSCROLL, p.x, p.y,
              p.w, p.h);
        firstOfGroup = true;
        break;
      case ControlKind::kField:
        // A read-only edit that shows a value; it has no tab stop.
        t.Add(Control::kEdit, text, WORD(p.id), common | WS_BORDER | ES_READONLY | ES_AUTOHSCROLL, p.x, p.y, p.w, p.h);
        break;
      case ControlKind::kStatus:
        t.Add(Control::kStatic, text, WORD(p.id), common | SS_LEFTNOWORDWRAP | SS_SUNKEN | SS_CENTERIMAGE, p.x, p.y,
              p.w, p.h);
        break;
      case ControlKind::kLabel:
        t.Add(Control::kStatic, text, WORD(p.id),
              common | (p.id == ctl::kFwWarning ? SS_CENTER | SS_CENTERIMAGE : SS_LEFT), p.x, p.y, p.w, p.h);
        break;
      case ControlKind::kGroup:
        t.Add(Control::kButton, text, WORD(p.id), common | BS_GROUPBOX, p.x, p.y, p.w, p.h);
        firstOfGroup = true;
        break;
      case ControlKind::kHexView:
        t.Add(hexedit::kClassName, L"", WORD(p.id), common | WS_TABSTOP | WS_GROUP | WS_VSCROLL | WS_HSCROLL, p.x, p.y,
              p.w, p.h, WS_EX_CLIENTEDGE);
        break;
      case ControlKind::kPicture:
        // The form view uses the class that RegisterFormView registers; every other picture is a
        // bitmap static.
        if (p.id == ctl::kFormView) {
          t.Add(kFormViewClass, L"", WORD(p.id), common | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL, p.x, p.y, p.w, p.h,
                WS_EX_CLIENTEDGE);
        } else {
          t.Add(Control::kStatic, L"", WORD(p.id), common | SS_BITMAP, p.x, p.y, p.w, p.h);
        }
        break;
    }
  }
  return t;
}

INT_PTR Binding::Run(HWND owner) {
  const DialogTemplate t = Build();
  // `this` travels as the init parameter and is picked up in WM_INITDIALOG; the call returns when
  // EndDialog runs.
  return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.Get(), owner, Proc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK Binding::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // Stored before Init, so later messages find the binding; messages that arrive before
    // WM_INITDIALOG see null and get FALSE.
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    auto* self = reinterpret_cast<Binding*>(lParam);
    self->hwnd_ = window;
    self->Init();
    return TRUE;
  }
  auto* self = reinterpret_cast<Binding*>(GetWindowLongPtrW(window, DWLP_USER));
  if (self == nullptr) return FALSE;
  if (message == WM_DESTROY) {
    // Unsubscribing first stops model notifications from reaching a closing window, and the dialog
    // underneath becomes the active one again.
    self->m_.Unsubscribe(self->token_);
    self->host_.active = self->previousActive_;
  }
  return self->Handle(message, wParam, lParam);
}

void Binding::Init() {
  // Active dialogs form a stack: the previous one is kept here and restored on WM_DESTROY.
  previousActive_ = host_.active;
  host_.active = hwnd_;
  HINSTANCE self = GetModuleHandleW(nullptr);
  // Edits that take hexadecimal digits only, and their lengths.
  for (int id : m_.ControlIds()) {
    const ControlState& c = m_.Control(id);
    HWND w = Item(id);
    if (w == nullptr || c.kind != ControlKind::kEdit) continue;
    // Hex-digit edits get the filter and a limit of that many characters; any other edit gets a
    // limit only when maxLength is set.
    if (c.hexDigits > 0) {
      SetWindowSubclass(w, HexDigitsOnly, 1, 0);
      SendMessageW(w, EM_LIMITTEXT, WPARAM(c.hexDigits), 0);
    } else if (c.maxLength > 0) {
      SendMessageW(w, EM_LIMITTEXT, WPARAM(c.maxLength), 0);
    }
  }
  if (main_) {
    host_.main = hwnd_;
    gEscapeProof = hwnd_;
    // Hooks only this thread, so only its dialog loops pass through SwallowEscape.
    escapeHook_ = SetWindowsHookExW(WH_MSGFILTER, SwallowEscape, nullptr, GetCurrentThreadId());
    banner_ = LoadBitmapW(self, MAKEINTRESOURCEW(kBannerBitmap));
    bannerFont_ = CreateFontW(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Arial");
    SendDlgItemMessageW(hwnd_, kProgressBar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    if (HMENU system = GetSystemMenu(hwnd_, FALSE)) {
      AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(system, MF_STRING, kAboutCommand, L"About Chipforge...");
    }
    // The hex view's set-up, as the control expects it once.
    HWND hex = Item(ctl::kHexView);
    const uint32_t colours[9] = {85, 0xC8C8C8, 0, 0xC8C8C8, 0, 0xC8C8C8, 0, 0xC8C8C8, 0};
    SendMessageW(hex, hexedit::kSetColours, reinterpret_cast<WPARAM>(colours), 0);
    SendMessageW(hex, hexedit::kSetUp, 14, 0);
    SendMessageW(hex, hexedit::kSetRange, 0x40000, 0);
  }
  if (firmware_ != nullptr) {
    // White is the mask colour. A frame that fails to load is skipped, which shifts the indices of
    // the frames after it.
    frames_ = ImageList_Create(kFrameSize, kFrameSize, ILC_COLOR24 | ILC_MASK, 9, 0);
    for (int id : kFrameBitmaps) {
      if (HBITMAP frame = LoadBitmapW(self, MAKEINTRESOURCEW(id))) {
        ImageList_AddMasked(frames_, frame, RGB(255, 255, 255));
        DeleteObject(frame);
      }
    }
    picture_ = LoadBitmapW(self, MAKEINTRESOURCEW(kPictureBitmap));
    SendDlgItemMessageW(hwnd_, ctl::kFwPicture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture_));
    // The first installed face from WarningFonts wins; Impact is used when none is found.
    std::wstring face = L"Impact";
    for (const std::string& f : FirmwareDialogModel::WarningFonts()) {
      if (FontExists(f)) {
        face = W(f);
        break;
      }
    }
    warningFont_ = CreateFontW(48, 0, 0, 0, 600, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face.c_str());
    messageFont_ = CreateFontW(16, 0, 0, 0, 600, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Arial");
    SendDlgItemMessageW(hwnd_, ctl::kFwWarning, WM_SETFONT, WPARAM(warningFont_), FALSE);
    SendDlgItemMessageW(hwnd_, ctl::kFwMessage, WM_SETFONT, WPARAM(messageFont_), FALSE);
    yellow_ = CreateSolidBrush(kBandYellow);
    black_ = CreateSolidBrush(RGB(0, 0, 0));
  }
  // Each notification refreshes one control or the whole window, then checks whether the dialog
  // has ended or its tick has changed.
  token_ = m_.Subscribe([this](int id) {
    if (id == kWholeWindow) {
      RefreshAll();
    } else {
      Refresh(id);
    }
    AfterAction();
  });
  // Syncs the controls built from the template once, so list contents, selections and check marks
  // appear.
  RefreshAll();
  if (main_) {
    // Started only after subscribing, so the model's first notifications reach the controls.
    window_->Start();
    // Device arrival and removal: the system's notifications for real adapters; the simulated
    // bench keeps its plug state in its folder, which is looked at on a timer.
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kHidClass;
    notify_ = RegisterDeviceNotificationW(hwnd_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    // A failed registration only shows a warning; the window still runs.
    if (notify_ == nullptr) {
      MessageBoxW(hwnd_, W(WindowModel::kDeviceNotificationText).c_str(), L"Talbrex 8051 ICP Programmer",
                  MB_OK | MB_ICONEXCLAMATION);
    }
    const char* adapter = std::getenv("HARBRIN_ADAPTER");
    const std::string name = adapter != nullptr ? adapter : "";
    // "sim" alone uses the bench's default folder; "sim:" followed by a folder uses the text after
    // the colon.
    if (name == "sim" || name.rfind("sim:", 0) == 0) {
      const std::string dir = name.size() > 4 ? name.substr(4) : sim::Bench::DefaultDir();
      std::shared_ptr<sim::Bench> bench = sim::Bench::Open(dir);
      simMonitor_ = platform::hotplug::MakePresenceMonitor([bench] { return bench->Enumerate(); });
      SetTimer(hwnd_, kPollTimer, kPollMs, nullptr);
    }
  }
  AfterAction();
}

void Binding::RefreshAll() {
  SetWindowTextW(hwnd_, W(m_.Title()).c_str());
  for (int id : m_.ControlIds()) Refresh(id);
}

void Binding::Refresh(int id) {
  HWND w = Item(id);
  if (w == nullptr) return;
  const ControlState& c = m_.Control(id);
  refreshing_ = true;
  switch (c.kind) {
    case ControlKind::kList: {
      // operator[] creates an empty entry, so the first refresh of a non-empty list fills the
      // combo box.
      std::vector<std::string>& shown = shownItems_[id];
      if (shown != c.items) {
        SendMessageW(w, CB_RESETCONTENT, 0, 0);
        for (const std::string& item : c.items) SendMessageW(w, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(item).c_str()));
        shown = c.items;
      }
      // The selection is set on every refresh, even when the items did not change.
      SendMessageW(w, CB_SETCURSEL, WPARAM(c.selected), 0);
      break;
    }
    case ControlKind::kHexView: {
      const std::vector<uint8_t>& code = window_->Code();
      // kGetData with no buffer returns the size; a second call fills the vector.
      std::vector<uint8_t> shown(size_t(SendMessageW(w, hexedit::kGetData, 0, 0)));
      if (!shown.empty()) SendMessageW(w, hexedit::kGetData, reinterpret_cast<WPARAM>(shown.data()), LPARAM(shown.size()));
      SendMessageW(w, hexedit::kSetEditableSize, window_->EditableSize(), 0);
      // The data is replaced only when it differs, so a refresh that follows the user's own edit
      // leaves the view alone.
      if (shown != code) {
        SendMessageW(w, WM_COMMAND, hexedit::kClearCommand, 0);
        SendMessageW(w, hexedit::kSetData, reinterpret_cast<WPARAM>(code.data()), LPARAM(code.size()));
      }
      break;
    }
    case ControlKind::kPicture:
      // The form view renders on WM_SETTEXT, so setting its text is what redraws it.
      if (id == ctl::kFormView) SetWindowTextW(w, W(c.text).c_str());
      break;
    case ControlKind::kRadio:
    case ControlKind::kCheck:
      SetWindowTextW(w, W(c.text).c_str());
      SendMessageW(w, BM_SETCHECK, c.checked ? BST_CHECKED : BST_UNCHECKED, 0);
      break;
    default:
      // Text is set only when it differs, which avoids change notifications and a reset caret
      // while typing.
      if (platform::win32::WindowText(w) != W(c.text)) SetWindowTextW(w, W(c.text).c_str());
      break;
  }
  EnableWindow(w, c.enabled);
  // SW_SHOWNA shows the control without activating it, so focus stays where it was.
  ShowWindow(w, c.visible ? SW_SHOWNA : SW_HIDE);
  if (firmware_ != nullptr) {
    // The animation's frame follows every change of the dialog (a tick, the end, a failure).
    RECT r{kFrameAt.x, kFrameAt.y, kFrameAt.x + kFrameSize, kFrameAt.y + kFrameSize};
    InvalidateRect(hwnd_, &r, TRUE);
  }
  if (c.kind == ControlKind::kButton && c.isDefault) SendMessageW(hwnd_, DM_SETDEFID, WPARAM(id), 0);
  if (main_ && id == ctl::kStatusPath) {
    HWND bar = Item(kProgressBar);
    const int percent = window_->Percent();
    // A negative percent hides the bar and shows the path again; values above 100 are capped.
    if (percent >= 0) {
      SendMessageW(bar, PBM_SETPOS, WPARAM(std::min(percent, 100)), 0);
      // Over the path field, which comes first in the tab order and so lies above it.
      SetWindowPos(bar, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    } else {
      ShowWindow(bar, SW_HIDE);
    }
    // Paints the bar at once instead of waiting for the next WM_PAINT.
    UpdateWindow(bar);
  }
  refreshing_ = false;
}

void Binding::AfterAction() {
  if (dialog_ == nullptr) return;
  if (dialog_->Ended() && !ended_) {
    ended_ = true;
    KillTimer(hwnd_, kTickTimer);
    EndDialog(hwnd_, dialog_->Accepted() ? IDOK : IDCANCEL);
    return;
  }
  const int tick = dialog_->TickMilliseconds();
  // The timer starts on the change from no tick to a positive tick and is killed on the change
  // back.
  if (tick > 0 && !ticking_) SetTimer(hwnd_, kTickTimer, UINT(tick), nullptr);
  if (tick <= 0 && ticking_) KillTimer(hwnd_, kTickTimer);
  ticking_ = tick > 0;
}

void Binding::OnCommand(int id, int code, HWND control) {
  if (refreshing_) return;
  // IsDialogMessage sends IDCANCEL with no control handle when Escape is pressed.
  if (id == IDCANCEL && control == nullptr) {
    // Escape: the main window stays; a dialog is closed as by its frame.
    if (!main_) m_.Click(ctl::kCancel);
    AfterAction();
    return;
  }
  // Commands for ids the model lacks, such as the banner's, are ignored.
  if (!m_.Has(id)) return;
  const ControlState& c = m_.Control(id);
  switch (code) {
    case BN_CLICKED:
      if (c.kind == ControlKind::kRadio) {
        m_.SetChecked(id, true);
      } else if (c.kind == ControlKind::kCheck) {
        // Check boxes toggle from the model's state, because the control does not check itself.
        m_.SetChecked(id, !c.checked);
      } else if (c.kind == ControlKind::kButton) {
        m_.Click(id);
      }
      break;
    // CB_GETCURSEL gives -1 when nothing is selected, and that value is passed on as it is.
    case CBN_SELCHANGE: m_.Select(id, int(SendMessageW(control, CB_GETCURSEL, 0, 0))); break;
    case EN_CHANGE:
      if (c.kind == ControlKind::kHexView && window_ != nullptr) {
        // The same two-call size-then-data read as in Refresh; the model receives the whole
        // buffer.
        std::vector<uint8_t> data(size_t(SendMessageW(control, hexedit::kGetData, 0, 0)));
        if (!data.empty()) SendMessageW(control, hexedit::kGetData, reinterpret_cast<WPARAM>(data.data()), LPARAM(data.size()));
        window_->CodeEdited(std::move(data));
      } else if (c.kind == ControlKind::kEdit) {
        m_.EditText(id, U(platform::win32::WindowText(control)));
      }
      break;
    default: break;
  }
  // A click may have closed this dialog already (its window is gone then).
  if (IsWindow(hwnd_)) AfterAction();
}

void Binding::OnDeviceChange(WPARAM event, LPARAM data) {
  // Only arrivals and completed removals are handled, and only for device interfaces.
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return;
  const auto* head = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (head == nullptr || head->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return;
  const std::wstring path = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data)->dbcc_name;
  auto begins = [&path](const wchar_t* prefix) {
    const size_t n = wcslen(prefix);
    // A case-insensitive prefix test on the interface path.
    return path.size() >= n && _wcsnicmp(path.c_str(), prefix, n) == 0;
  };
  platform::hotplug::Event e;
  e.arrived = event == DBT_DEVICEARRIVAL;
  if (begins(L"\\\\?\\HID#Vid_0e6a&Pid_030a#")) e.device.productId = kIceProductId;
  if (begins(L"\\\\?\\HID#Vid_0e6a&Pid_030b#")) e.device.productId = kIceLoaderProductId;
  // The vendor id is set only when a prefix gave a product id. An unknown path still reaches the
  // model with the event's ids as they were.
  if (e.device.productId != 0) e.device.vendorId = kIceVendorId;
  window_->OnDeviceEvent(e);
}

INT_PTR Binding::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)); return TRUE;
    case WM_CLOSE:
      if (main_) {
        // QueryClose may refuse, leaving the window open. If it agrees, the poll timer and the
        // device notification are released before EndDialog.
        if (window_->QueryClose()) {
          KillTimer(hwnd_, kPollTimer);
          if (notify_ != nullptr) UnregisterDeviceNotification(notify_);
          notify_ = nullptr;
          EndDialog(hwnd_, 0);
        }
      } else {
        // The frame's close box acts as Cancel; the model decides whether the dialog ends.
        m_.Click(ctl::kCancel);
        if (IsWindow(hwnd_)) AfterAction();
      }
      return TRUE;
    case WM_TIMER:
      if (wParam == kTickTimer && dialog_ != nullptr) {
        dialog_->Tick();
        if (IsWindow(hwnd_)) AfterAction();
      } else if (wParam == kPollTimer && simMonitor_) {
        for (const platform::hotplug::Event& e : simMonitor_->Poll()) window_->OnDeviceEvent(e);
      }
      return TRUE;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of wParam, so they are masked off before comparing.
      if (main_ && (wParam & 0xFFF0) == kAboutCommand) {
        window_->About();
        return TRUE;
      }
      return FALSE;
    case WM_ACTIVATE:
      // Only activation, not deactivation, is reported to the model.
      if (main_ && LOWORD(wParam) != WA_INACTIVE) window_->Activated();
      return FALSE;
    case WM_DEVICECHANGE:
      if (main_) OnDeviceChange(wParam, lParam);
      return TRUE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item->CtlID != kBanner || banner_ == nullptr) return FALSE;
      HDC memory = CreateCompatibleDC(item->hDC);
      HGDIOBJ old = SelectObject(memory, banner_);
      BITMAP bm;
      GetObjectW(banner_, sizeof bm, &bm);
      const RECT& r = item->rcItem;
      // HALFTONE keeps the bitmap smooth when it is scaled.
      SetStretchBltMode(item->hDC, HALFTONE);
      StretchBlt(item->hDC, r.left, r.top, r.right - r.left, r.bottom - r.top, memory, 0, 0, bm.bmWidth, bm.bmHeight,
                 SRCCOPY);
      SelectObject(memory, old);
      DeleteDC(memory);
      // The product's name beside its mark; the text follows the language.
      HGDIOBJ oldFont = SelectObject(item->hDC, bannerFont_);
      SetBkMode(item->hDC, TRANSPARENT);
      SetTextColor(item->hDC, RGB(0xFF, 0xFF, 0xFF));
      // The text starts one and a half banner heights from the left, 60 pixels on a 40-pixel
      // banner, and stops 8 pixels short of the right edge.
      RECT area{r.left + (r.bottom - r.top) * 3 / 2, r.top, r.right - 8, r.bottom};
      const std::wstring name = W(Text(text::kAppName));
      // Everything from " (v" onwards is cut; without that substring, the whole name is shown.
      const std::wstring shown = name.substr(0, name.find(L" (v"));
      DrawTextW(item->hDC, shown.c_str(), -1, &area, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
      SelectObject(item->hDC, oldFont);
      return TRUE;
    }
    case WM_CTLCOLORDLG:
      // The firmware dialog's background is the yellow band.
      if (firmware_ != nullptr) return reinterpret_cast<INT_PTR>(yellow_);
      return FALSE;
    case WM_CTLCOLORSTATIC:
      if (firmware_ != nullptr) {
        HDC dc = HDC(wParam);
        // The warning is red on black; every other static is black on the yellow band.
        if (GetDlgCtrlID(HWND(lParam)) == ctl::kFwWarning) {
          SetTextColor(dc, RGB(0xFF, 0, 0));
          SetBkColor(dc, RGB(0, 0, 0));
          return reinterpret_cast<INT_PTR>(black_);
        }
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, kBandYellow);
        return reinterpret_cast<INT_PTR>(yellow_);
      }
      return FALSE;
    case WM_PAINT:
      if (firmware_ != nullptr && frames_ != nullptr) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd_, &ps);
        // Draws the frame index the model gives; Refresh invalidates this rectangle after each
        // change.
        ImageList_Draw(frames_, firmware_->Frame(), dc, kFrameAt.x, kFrameAt.y, ILD_TRANSPARENT);
        EndPaint(hwnd_, &ps);
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      // Releases everything Init created; handles that were never made are null and are skipped.
      KillTimer(hwnd_, kTickTimer);
      if (escapeHook_ != nullptr) UnhookWindowsHookEx(escapeHook_);
      escapeHook_ = nullptr;
      if (frames_ != nullptr) ImageList_Destroy(frames_);
      for (HGDIOBJ o : {HGDIOBJ(banner_), HGDIOBJ(bannerFont_), HGDIOBJ(picture_), HGDIOBJ(warningFont_),
                        HGDIOBJ(messageFont_), HGDIOBJ(yellow_), HGDIOBJ(black_)}) {
        if (o != nullptr) DeleteObject(o);
      }
      frames_ = nullptr;
      banner_ = nullptr;
      return FALSE;
    default: return FALSE;
  }
}

// ---- Host --------------------------------------------------------------------------------------

Host::Host() {
  // Registered once per process by a static initialiser; every later Host reuses the class.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = SinkProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kSinkClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  // A message-only window: it receives posted tasks and timers but is never shown.
  sink_ = CreateWindowExW(0, kSinkClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), this);
  // Set after creation, so messages sent during creation see null; SinkProc checks for that before
  // touching timers.
  SetWindowLongPtrW(sink_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Host::~Host() {
  if (sink_ != nullptr) DestroyWindow(sink_);
}

LRESULT CALLBACK Host::SinkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<Host*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == kTaskMessage) {
    // Ownership is taken first, so the task is freed even when it is empty.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
    if (task && *task) (*task)();
    return 0;
  }
  if (message == WM_TIMER && self != nullptr) {
    // Killing the timer on its first firing makes After one-shot. The entry is removed before the
    // task runs, so the task may schedule another.
    KillTimer(window, wParam);
    auto it = self->timers_.find(wParam);
    if (it == self->timers_.end()) return 0;
    std::function<void()> task = std::move(it->second);
    self->timers_.erase(it);
    if (task) task();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool Host::RunDialog(DialogModel& dialog) {
  Binding binding(dialog, dialog.TemplateId(), *this, false);
  // The owner is the top dialog, or the main window when none is open.
  binding.Run(active != nullptr ? active : main);
  return dialog.Accepted();
}

void Host::WaitUntil(const std::function<bool()>& done) {
  MSG msg;
  // A nested loop that ends when done() holds, on WM_QUIT, or on a GetMessage error. done() is
  // checked before each wait, so it is re-evaluated only after a message arrives.
  while (!done() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Messages go through the top dialog first, so Tab, Enter and Escape work in it.
    if (active != nullptr && IsDialogMessageW(active, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

std::optional<std::string> Host::ChooseFile(const FileRequest& request) {
  std::wstring filter;
  for (const FileFilter& f : request.filters) {
    filter += W(f.label);
    filter.push_back(L'\0');
    filter += W(f.patterns);
    filter.push_back(L'\0');
  }
  // The filter list is a series of null-terminated strings ended by an extra null.
  filter.push_back(L'\0');
  std::wstring file(MAX_PATH, L'\0');
  const std::wstring initial = W(request.fileName);
  // The initial name is cut to MAX_PATH-1 characters, so the buffer keeps a terminator.
  std::copy_n(initial.begin(), std::min<size_t>(initial.size(), MAX_PATH - 1), file.begin());
  const std::wstring folder = W(request.folder);
  const std::wstring title = W(request.title);
  const std::wstring suffix = W(request.defaultSuffix);
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = active != nullptr ? active : main;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.lpstrTitle = nullptr;  // the system's own title ("Open", "Save As")
  ofn.lpstrDefExt = suffix.empty() ? nullptr : suffix.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST |
              (request.save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  const BOOL ok = request.save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (!ok) return std::nullopt;
  // The result is cut at its first null.
  file.resize(wcslen(file.c_str()));
  return U(file);
}

}  // namespace

int RunWindow(WindowServices& services) {
  // Loads the progress-bar class that the main template's progress bar needs.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  RegisterFormView();
  Host host;
  BoxUi ui(&host.main);
  PaintingClock paintingClock;
  platform::FakeClock countingClock;
  services.ui = &ui;
  // countWaits selects the FakeClock; otherwise the PaintingClock is used.
  services.clock = services.countWaits ? static_cast<platform::Clock*>(&countingClock) : &paintingClock;
  WindowModel model(services, host);
  Binding main(model, dlg::kMain, host, true);
  // -1 means the main dialog could not be created; any other end returns 0.
  return main.Run(nullptr) == -1 ? 1 : 0;
}

}  // namespace chipforge::win32
