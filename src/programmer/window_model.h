#pragma once
// The programmer's window without a toolkit: what every control of the main window and of its
// dialogs shows, when it is enabled, what a click does and in which order the adapter work
// runs. The Qt window and the Win32 window are views over it.
//
// Binding a view (the whole contract):
//  1. Implement WindowHost: modal dialogs (RunDialog), file choices (ChooseFile), running a
//     task on the user-interface thread (Post, from any thread; After, a one-shot timer),
//     pumping pending events (Pump, WaitUntil), closing the window (CloseWindow), a beep, and
//     printing / saving the project form as a picture (the drawing is the view's).
//  2. Build WindowServices (driver, carried firmware image, part records, ISP codes, clock,
//     Ui for messages, Registry for the settings, the start arguments) and construct
//     WindowModel(services, host); then call Start() once the window exists.
//  3. Create one native control per id of WindowModel::ControlIds() (ids and kinds below; the
//     ids are the dialog-template ids the rest of the programmer refers to). Read each
//     control's ControlState: text, enabled, checked, visible, items + selected (lists),
//     toolTip, isDefault. Title() is the window caption.
//  4. Forward what the person does: Click(id) for buttons, radios and check boxes (after the
//     box toggled; SetChecked(id, on) is the same with an explicit state), Select(id, index)
//     for a list, EditText(id, text) for every change of an edit. The hex view's edits go to
//     CodeEdited(bytes); window activation to Activated(); device arrival and removal to
//     OnDeviceEvent(); the close request to QueryClose() (false: keep the window open).
//  5. Subscribe(listener) (Unsubscribe(token) when the view goes first): the model calls listener(id) on the user-interface thread after
//     control `id` changed; kWholeWindow means "re-read everything" (part change, start-up).
//     ctl::kHexView means Code() changed; ctl::kStatusPath also carries Percent() (the bar).
//  6. Dialogs: RunDialog(DialogModel&) shows the dialog of d.TemplateId() modally, built from
//     d.ControlIds() the same way (Title(), Control(id), Click/EditText/Select/SetChecked,
//     Subscribe), and returns when d.Ended() turns true after an action or a notification;
//     closing the dialog by its frame is Click(kCancelId). The firmware dialog asks for a
//     tick every TickMilliseconds() while TickMilliseconds() > 0, and shows Frame() (0 ... 8)
//     of its animation.
// Everything here runs on the user-interface thread, except FirmwareWorker's thread, which
// talks back only through WindowHost::Post.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/event/wait_event.h"
#include "platform/hotplug/hotplug.h"
#include "platform/registry/registry.h"
#include "platform/ui/ui.h"
#include "programmer/detect.h"
#include "programmer/driver.h"
#include "programmer/flow.h"
#include "programmer/part_model.h"
#include "programmer/part_record.h"
#include "programmer/workspace.h"

namespace programmer {

// Control ids: those of the dialog templates, which double as text ids for their labels.
namespace ctl {
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;  // also the main window's "Exit"
// Main window.
inline constexpr int kIsp = 1000, kIcp = 1001, kPartList = 1002, kHwNo = 1003, kHwYes = 1004;
inline constexpr int kUserDefine = 1005, kWholeChip = 1009, kStartAddress = 1097;
inline constexpr int kIspList = 1010, kIapList = 1038, kIaplb = 1012;
inline constexpr int kHwwidl = 1040, kHwps = 1041;
inline constexpr int kOptionBoxFirst = 1026;  // ... 1037
inline constexpr int kLoadFile = 1013, kSaveTpj = 1018, kUpdateTarget = 1016;
inline constexpr int kUpdateProgrammer = 1017, kInsertIsp = 1014, kExit = 2;
inline constexpr int kHexView = 1022, kAutoReload = 1149;
inline constexpr int kStatusPath = 1046, kStatusSize = 1047, kStatusChecksum = 1048;
// Group titles and labels of the main window.
inline constexpr int kGroupType = 1049, kGroupPart = 1050, kGroupHwUpdate = 1051, kGroupArea = 1052;
inline constexpr int kGroupOptions = 1053, kGroupIsp = 1054, kLabelIspSet = 1055, kGroupIap = 1056;
inline constexpr int kLabelIapSet = 1057, kLabelIaplb = 1058, kGroupCode = 1059;
inline constexpr int kLabelAddress = 1045, kGroupWatchdog = 1042, kLabelHwps = 1039;
// "Select AP/IAP area" (146).
inline constexpr int kAreaAp = 1043, kAreaIap = 1044, kAreaAddress = 1011;
// "Insert ISP Code" (162).
inline constexpr int kIspGroup = 1113, kIspProvided = 1114, kIspUser = 1115, kIspPath = 1011;
inline constexpr int kIspBrowse = 1116, kIspInsert = 1117;
// "Set Max Counter & Serial Number" (168); the labels carry their text ids.
inline constexpr int kMaxCount = 1066, kEnableSerial = 1136, kSerialString = 1069;
inline constexpr int kSerialNumber = 1075, kAutoIncrement = 1139, kSerialStart = 1074;
inline constexpr int kSerialEnd = 1076, kSerialOk = 1142, kSerialCancel = 1143;
inline constexpr int kLabelMaxCount = 1135, kLabelString = 1137, kLabelNumber = 1138;
inline constexpr int kLabelStart = 1140, kLabelEnd = 1141;
// Firmware-update dialog (169).
inline constexpr int kFwWarning = 1095, kFwMessage = 1089, kFwOk = 1086, kFwCancel = 1087;
inline constexpr int kFwPicture = 1096;
// "TPJ Form List" (170).
inline constexpr int kFormView = 1093, kFormLoad = 1090, kFormPrint = 1091, kFormPicture = 1088;
// About box (100).
inline constexpr int kAboutTitle = 1085;
}  // namespace ctl

// Dialog template ids.
namespace dlg {
inline constexpr int kAbout = 100, kMain = 102, kArea = 146, kIsp = 162, kSerial = 168;
inline constexpr int kFirmware = 169, kForm = 170;
}  // namespace dlg

inline constexpr int kWholeWindow = 0;
inline constexpr int kOptionBoxIds = 12;

enum class ControlKind {
  kButton,    // push button
  kRadio,
  kCheck,
  kList,      // drop-down list: items, selected
  kEdit,      // editable text; `hexDigits` > 0 takes only that many hexadecimal digits
  kField,     // read-only text (edit look)
  kStatus,    // sunken status field; the path field also draws the progress bar
  kLabel,     // static text
  kGroup,     // group box title
  kHexView,   // the code buffer
  kPicture,   // a picture (the firmware dialog's triangle, the form)
};

struct ControlState {
  ControlKind kind = ControlKind::kLabel;
  std::string text;
  bool enabled = true;
  bool checked = false;
  bool visible = true;
  bool isDefault = false;           // the default button
  std::string toolTip;
  std::vector<std::string> items;   // lists
  int selected = -1;                // lists
  int hexDigits = 0;                // edits that take hexadecimal digits only
  int maxLength = 0;                // edits: 0 = no limit
};

// What a view binds to: controls by id, actions in, change notifications out.
class ViewModel {
 public:
  using Listener = std::function<void(int id)>;
  virtual ~ViewModel() = default;

  const std::string& Title() const { return title_; }
  // The controls in tab order.
  const std::vector<int>& ControlIds() const { return order_; }
  bool Has(int id) const { return controls_.count(id) != 0; }
  // A control by id; an unknown id reads as an empty, disabled label.
  const ControlState& Control(int id) const;
  // Returns a token for Unsubscribe (a view that goes before its model).
  int Subscribe(Listener listener) {
    listeners_[++lastToken_] = std::move(listener);
    return lastToken_;
  }
  void Unsubscribe(int token) { listeners_.erase(token); }

  // What a person does. Actions on disabled or unknown controls are ignored.
  virtual void Click(int id) { (void)id; }
  virtual void SetChecked(int id, bool on);
  virtual void Select(int id, int index) { (void)id, (void)index; }
  virtual void EditText(int id, const std::string& text) { (void)id, (void)text; }

 protected:
  ControlState& Add(int id, ControlKind kind, std::string text = {});
  ControlState& Mut(int id) { return controls_[id]; }
  void SetText(int id, std::string text);
  void SetEnabled(int id, bool on);
  void SetCheckedState(int id, bool on);
  void Changed(int id);
  bool Usable(int id) const;
  std::string title_;

 private:
  std::map<int, ControlState> controls_;
  std::vector<int> order_;
  std::map<int, Listener> listeners_;
  int lastToken_ = 0;
};

class DialogModel : public ViewModel {
 public:
  enum class End { kOpen, kOk, kCancel };
  explicit DialogModel(int templateId) : template_(templateId) {}
  int TemplateId() const { return template_; }
  bool Ended() const { return end_ != End::kOpen; }
  bool Accepted() const { return end_ == End::kOk; }
  // > 0: the view calls Tick() that often while the dialog is open.
  virtual int TickMilliseconds() const { return 0; }
  virtual void Tick() {}

 protected:
  void Finish(End end);

 private:
  int template_;
  End end_ = End::kOpen;
};

// A file the person is asked to choose.
struct FileFilter {
  std::string label;     // "Hex Format(*.hex;*.ihx;*.ihex)"
  std::string patterns;  // "*.hex;*.ihx;*.ihex"
};
struct FileRequest {
  bool save = false;               // a save dialog (overwrite prompt) instead of an open one
  std::string title;
  std::string folder;              // where the dialog opens
  std::string fileName;            // pre-filled name (no folder), may be empty
  std::vector<FileFilter> filters;
  std::string defaultSuffix;       // save dialogs: appended when the name has none
};

// The view's side: everything the model needs from a toolkit.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Shows `dialog` modally; returns dialog.Accepted() once it ended.
  virtual bool RunDialog(DialogModel& dialog) = 0;
  virtual std::optional<std::string> ChooseFile(const FileRequest& request) = 0;
  // Runs `task` on the user-interface thread; callable from any thread.
  virtual void Post(std::function<void()> task) = 0;
  // Runs `task` once, `milliseconds` from now, on the user-interface thread.
  virtual void After(int milliseconds, std::function<void()> task) = 0;
  // Handles the pending events (the window stays painted and answers between blocks).
  virtual void Pump() {}
  // Handles events until `done` holds.
  virtual void WaitUntil(const std::function<bool()>& done) = 0;
  // Ends the window: the view closes it, which asks QueryClose() as any close does.
  virtual void CloseWindow() = 0;
  virtual void Beep(platform::Icon icon) { (void)icon; }
  // The project form on the system's printer (one page) or as a BMP picture file.
  virtual bool PrintForm(const std::string& formText) = 0;
  virtual bool SaveFormPicture(const std::string& formText, const std::string& path) = 0;
  // Opens a file with its associated program (a saved picture).
  virtual void OpenDocument(const std::string& path) { (void)path; }
};

// The start-up arguments: the IDE's part and file, or the driver's one argument.
struct WindowStart {
  std::string partString;       // first argument of two or more
  std::string filePath;         // the remaining arguments joined by single blanks
  bool autoUpdateMode = false;  // exactly one argument: the firmware-update start
};
WindowStart ParseWindowStart(const std::vector<std::string>& args);
// The list entry a part string names (first entry beginning with it, any case; then the forms
// around "(...)"); -1 when none matches.
int MatchPartString(const std::vector<PartListItem>& list, const std::string& part);

// The settings "BodyID", "pOR", "LoadPath", "IspPath", "TpjSavePath", under this key of the
// registry (HKEY_CURRENT_USER).
inline constexpr const char* kSettingsKey =
    "Software\\Local AppWizard-Generated Applications\\Chipforge\\Settings";

struct WindowServices {
  Driver* driver = nullptr;
  std::vector<uint8_t> firmware;  // the image the driver carries ("FW" 5096), may be empty
  const PartRecordProvider* records = nullptr;
  const IspCodeContainerSource* ispContainer = nullptr;
  platform::Clock* clock = nullptr;
  platform::Ui* ui = nullptr;
  platform::Registry* settings = nullptr;
  bool countWaits = false;  // the firmware worker counts its waits instead of sleeping
  WindowStart start;
  std::string programFolder;  // where "Save *.TPJ" opens when nothing else says
};

// The firmware-update dialog (169).
class FirmwareDialogModel : public DialogModel {
 public:
  explicit FirmwareDialogModel(bool autoUpdateMode);
  void Click(int id) override;
  int TickMilliseconds() const override { return ticking_ ? 100 : 0; }
  void Tick() override;
  int Frame() const { return frame_; }
  // The fonts of the warning band: the first that exists; bold and condensed.
  static const std::vector<std::string>& WarningFonts();
  // The worker's reports.
  void Written();
  void Failed(const std::string& why);
  std::function<void()> onStart;      // Ok, once
  std::function<void()> onEndPending; // a short pause, then the dialog ends (the view's timer)

 private:
  bool started_ = false;
  bool ticking_ = false;
  int frame_ = 0;
  int dots_ = 0;
};

// The firmware transfer on its own thread; every report goes through host.Post.
class FirmwareWorker {
 public:
  struct Events {
    std::function<void(int percent)> progress;  // 0 ... 100, -1 removes the bar
    std::function<void()> written;
    std::function<void(bool closed)> done;
    std::function<void(const std::string& why)> failed;
  };
  ~FirmwareWorker() { Join(); }
  void Start(Driver& driver, const std::vector<uint8_t>& image, bool inLoader, bool countWaits,
             WindowHost& host, Events events);
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool Running() const { return running_; }
  // The device-change handling's part: the first removal while the mark is set clears it, and
  // sets the event when it was the loader that left.
  void OnRemoval(uint16_t productId);

 private:
  void Run(Driver& driver, const std::vector<uint8_t>& image, bool inLoader, bool countWaits);
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> waitMark_{false};
  platform::WaitEvent leftLoader_;
  WindowHost* host_ = nullptr;
  Events events_;
};

class WindowModel : public ViewModel {
 public:
  WindowModel(WindowServices& services, WindowHost& host);
  ~WindowModel() override;
  // Fills the controls, restores the settings, loads the command line's file and schedules
  // the first adapter detection (200 ms later).
  void Start();

  void Click(int id) override;
  void SetChecked(int id, bool on) override;
  void Select(int id, int index) override;
  void EditText(int id, const std::string& text) override { (void)id, (void)text; }

  // The code buffer the hex view shows, and the size it may be edited up to.
  const std::vector<uint8_t>& Code() const { return ws_.buffer.data; }
  uint32_t EditableSize() const { return ws_.part.FlashSize(); }
  void CodeEdited(std::vector<uint8_t> data);
  // The progress bar in the path field: 0 ... 100, or -1 for none.
  int Percent() const { return percent_; }
  // The highest percentage drawn since the last operation began (tests look at it).
  int HighestPercent() const { return highestPercent_; }

  void Activated();
  void OnDeviceEvent(const platform::hotplug::Event& e);
  // Whether the window may close now; when it may, the settings are stored.
  bool QueryClose();

  // The operations behind the buttons (Click reaches them too).
  void LoadFile();
  bool LoadPath(const std::string& path);
  void SaveTpj();
  void UpdateTarget();
  void UpdateProgrammer();
  void InsertIsp();
  void ShowForm(const std::string& projectPath);
  void About();
  int Detect(bool autoUpdate);
  bool RunFirmwareUpdate(bool inLoader);

  // State a view or a test reads.
  Workspace& Work() { return ws_; }
  FlowContext& Flow() { return *ctx_; }
  const std::string& CurrentPath() const { return currentPath_; }
  const std::optional<Detection>& LastDetection() const { return lastDetection_; }
  void ForgetDetection() { lastDetection_.reset(); }
  bool AutoUpdateMode() const { return services_.start.autoUpdateMode; }
  FirmwareDialogModel* OpenFirmwareDialog() { return firmwareDialog_; }
  // Whether the option boxes show LOCK on (it read-protects the chip).
  bool LockOn() const;
  void SetOpenSavedPictures(bool open) { openSavedPictures_ = open; }

  // Texts the window shows that the language table has no id for.
  static constexpr const char* kLockWarningText =
      "LOCK is on: the chip will be read-protected, and reading, verifying or debugging it "
      "needs a chip erase first. Program it locked ?";
  static constexpr const char* kDeviceNotificationText = "Error for RegisterDeviceNotification";

 private:
  class WindowUi;
  class StatusProgress;
  void BuildControls();
  void InitControls();
  void ApplyPart(int partIndex);
  void RefreshOptionControls();
  void RefreshArea();
  void RefreshBuffer();
  void ShowPath();
  void SetStatus(int id, std::string text);
  void SetPercent(int percent);
  void SetUpdateProgrammer(bool enabled);
  void SaveSettings();
  void ShowError(const Error& e, const std::string& caption);
  std::optional<std::string> ReadPath(const char* name);
  void WritePath(const char* name, const std::string& path);

  WindowServices& services_;
  WindowHost& host_;
  std::unique_ptr<WindowUi> ui_;
  std::unique_ptr<StatusProgress> progress_;
  Workspace ws_;
  std::optional<FlowContext> ctx_;
  std::vector<PartListItem> parts_;
  std::optional<Detection> lastDetection_;
  FirmwareWorker worker_;
  FirmwareDialogModel* firmwareDialog_ = nullptr;
  int percent_ = -1;
  int highestPercent_ = -1;
  bool restoreOptions_ = false;
  bool loadedFromProject_ = false;
  bool openSavedPictures_ = true;
  std::string currentPath_;
  std::string projectCodeName_;
};

// "Select AP/IAP area" (146): where the next file lands.
class AreaDialogModel : public DialogModel {
 public:
  explicit AreaDialogModel(uint32_t iapDefault);
  void Click(int id) override;
  void EditText(int id, const std::string& text) override;
  uint32_t LoadAddress() const;
};

// "Insert ISP Code" (162): the part's own code or a user file.
class IspDialogModel : public DialogModel {
 public:
  IspDialogModel(WindowHost& host, platform::Ui& ui, platform::Registry* settings);
  void Click(int id) override;
  bool UserFile() const { return Control(ctl::kIspUser).checked; }
  const std::string& Path() const { return Control(ctl::kIspPath).text; }

 private:
  WindowHost& host_;
  platform::Ui& ui_;
  platform::Registry* settings_;
};

// "Set Max Counter & Serial Number" (168): edits the serial settings in place.
class SerialDialogModel : public DialogModel {
 public:
  SerialDialogModel(WindowHost& host, SerialSettings& settings, uint32_t flashSize);
  void Click(int id) override;
  void EditText(int id, const std::string& text) override;

 private:
  void EnableSerial(bool on);
  WindowHost& host_;
  SerialSettings& s_;
  uint32_t flashSize_;
};

// "TPJ Form List" (170): the release form of a project file; print and save as a picture.
class FormDialogModel : public DialogModel {
 public:
  FormDialogModel(WindowHost& host, platform::Ui& ui, const PartRecordProvider& records,
                  std::string partName);
  // Builds the form of a project file; a damaged file is said and the form stays as it was.
  bool Show(const std::string& projectPath);
  const std::string& FormText() const { return Control(ctl::kFormView).text; }
  void Click(int id) override;
  void SetOpenSavedPictures(bool open) { openSaved_ = open; }
  std::string lastPicturePath;

 private:
  WindowHost& host_;
  platform::Ui& ui_;
  const PartRecordProvider& records_;
  std::string partName_;
  bool openSaved_ = true;
};

// The about box (100).
class AboutDialogModel : public DialogModel {
 public:
  AboutDialogModel();
  void Click(int id) override;
};

// The window title: text 102 with " FW = vX.YY" of the carried firmware inside its closing
// parenthesis.
std::string WindowTitle(const std::vector<uint8_t>& firmwareImage);

// The file-dialog filters of "Load File", the ISP file and "Save *.TPJ".
std::vector<FileFilter> LoadFileFilters();
std::vector<FileFilter> IspFileFilters();
std::vector<FileFilter> ProjectFileFilters();

}  // namespace programmer
