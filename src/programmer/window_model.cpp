/*
 * Holds the main window as a model. ViewModel keeps each control's state by id, in the order the
 * controls were added, and each setter that changes something calls Changed, which tells the
 * registered listeners. WindowModel builds the controls, then restores the part and its option
 * bytes from the settings and the start arguments, and detects the adapter a moment after the
 * window shows. Button clicks run flows on the shared FlowContext ctx_ and the workspace ws_;
 * WindowUi and StatusProgress route the flows' questions and progress back into the window,
 * pumping the host after each event. A firmware update runs on FirmwareWorker, whose posted events
 * become dialog and status changes, and while ctx_->busy is set no second flow, detection or close
 * starts.
 */
#include "programmer/window_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <strings.h>

#include "programmer/code_buffer.h"
#include "programmer/flow_jobs.h"
#include "programmer/flow_texts.h"
#include "programmer/isp_serial.h"
#include "programmer/offline_download.h"
#include "programmer/project_file.h"
#include "programmer/texts.h"
#include "programmer/update_target.h"

namespace programmer {

namespace {

std::string Label(uint16_t id) { return std::string(TextLabel(Text(id))); }

bool EqualNoCase(const std::string& a, const std::string& b) {
  // Sizes are compared first, so strncasecmp only has to cover the whole of both strings: "t5d0x"
  // equals "T5D0X" but not "T5D0XA".
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Only the low 16 bits are shown, as four upper-case hex digits: 0x12345 gives "2345", 0x3F gives
// "003F".
std::string Hex4(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
  return buf;
}

// The folder part of a path; a bare file name gives an empty folder.
std::string FolderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The view contract.

const ControlState& ViewModel::Control(int id) const {
  // Unknown ids read as one shared, disabled default control, so a lookup never adds a control and
  // checks of an unknown id see it disabled.
  static const ControlState kNone = [] {
    ControlState c;
    c.enabled = false;
    return c;
  }();
  auto it = controls_.find(id);
  return it == controls_.end() ? kNone : it->second;
}

// A new id is appended to order_ once; adding an existing id again keeps its place and its other
// flags, replacing only kind and text. Nothing is announced, so the caller can set further flags
// on the returned reference first.
ControlState& ViewModel::Add(int id, ControlKind kind, std::string text) {
  if (controls_.count(id) == 0) order_.push_back(id);
  ControlState& c = controls_[id];
  c.kind = kind;
  c.text = std::move(text);
  return c;
}

// This and the two setters below announce only a real change, so setting the same value twice
// raises no second Changed.
void ViewModel::SetText(int id, std::string text) {
  ControlState& c = Mut(id);
  if (c.text == text) return;
  c.text = std::move(text);
  Changed(id);
}

void ViewModel::SetEnabled(int id, bool on) {
  ControlState& c = Mut(id);
  if (c.enabled == on) return;
  c.enabled = on;
  Changed(id);
}

void ViewModel::SetCheckedState(int id, bool on) {
  ControlState& c = Mut(id);
  if (c.checked == on) return;
  c.checked = on;
  Changed(id);
}

// Ignored for a disabled or hidden control; otherwise the state is set before Click runs, so Click
// reads the new state.
void ViewModel::SetChecked(int id, bool on) {
  if (!Usable(id)) return;
  // A radio or a box that already shows the state: a click is still a click (radios
  // re-select), so the model's rules run the same way.
  Mut(id).checked = on;
  Click(id);
}

void ViewModel::Changed(int id) {
  // A listener may unsubscribe while it runs (a dialog view closing): walk a copy.
  const auto listeners = listeners_;
  for (const auto& [token, l] : listeners) l(id);
}

// A control must exist, be enabled and be visible; a hidden control is unusable even when enabled.
bool ViewModel::Usable(int id) const {
  auto it = controls_.find(id);
  return it != controls_.end() && it->second.enabled && it->second.visible;
}

// Only the first end counts, so a later timer OK after Cancel changes nothing; kWholeWindow
// announces that the dialog has ended.
void DialogModel::Finish(End end) {
  if (end_ != End::kOpen) return;
  end_ = end;
  Changed(kWholeWindow);
}

// ---------------------------------------------------------------------------------------------
// Start-up arguments.

WindowStart ParseWindowStart(const std::vector<std::string>& args) {
  // One argument alone only switches on autoUpdateMode, and no argument leaves everything empty.
  // With two or more, the first names the part and the rest form the path: {"T5D0", "My",
  // "Code.hex"} gives part "T5D0" and path "My Code.hex".
  WindowStart s;
  if (args.size() == 1) {
    s.autoUpdateMode = true;
    return s;
  }
  if (args.size() < 2) return s;
  s.partString = args[0];
  // The IDE's "#H" may arrive split at blanks; the pieces are joined with one blank each.
  for (size_t i = 1; i < args.size(); ++i) {
    if (!s.filePath.empty()) s.filePath += ' ';
    s.filePath += args[i];
  }
  return s;
}

// First pass: the first name in list order that starts with the part string, ignoring case, wins,
// so "t5d0" picks the first "T5D0..." row. Only if none does, the second pass tries each name
// without its parentheses and what they hold, then with what they hold in place of everything from
// "(" on. An empty part string matches nothing (-1).
int MatchPartString(const std::vector<PartListItem>& list, const std::string& part) {
  if (part.empty()) return -1;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& name = list[i].name;
    if (name.size() >= part.size() && strncasecmp(name.c_str(), part.c_str(), part.size()) == 0) {
      return static_cast<int>(i);
    }
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& name = list[i].name;
    const size_t open = name.find('(');
    if (open == std::string::npos) continue;
    const size_t close = name.find(')', open);
    if (close == std::string::npos) continue;  // an unclosed "(" names no form
    const std::string before = name.substr(0, open);
    const std::string inside = name.substr(open + 1, close - open - 1);
    const std::string after = name.substr(close + 1);
    // "T5D0(07)X": "T5D0X" first, then "T5D007".
    if (EqualNoCase(before + after, part) || EqualNoCase(before + inside, part)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string WindowTitle(const std::vector<uint8_t>& image) {
  // The carried firmware's version sits in the image's last two bytes.
  unsigned major = 0, minor = 0;
  // An image shorter than two bytes shows version 0.00.
  if (image.size() >= 2) {
    major = image[image.size() - 2];
    minor = image[image.size() - 1];
  }
  char fw[32];
  // The major number is unpadded hex and the minor is two hex digits: last bytes 0x01, 0x23 give "
  // FW = v1.23".
  std::snprintf(fw, sizeof fw, " FW = v%X.%02X", major, minor);
  std::string title = Text(text::kAppName) + " ";
  // Two characters from the end: inside the closing parenthesis of the version text.
  title.insert(title.size() >= 2 ? title.size() - 2 : 0, fw);
  return title;
}

std::vector<FileFilter> LoadFileFilters() {
  return {{"Support Format(*.bin;*.hex;*.ihx;*.ihex;*.tpj)", "*.bin;*.hex;*.ihx;*.ihex;*.tpj"},
          {"Bin Format(*.bin)", "*.bin"},
          {"Hex Format(*.hex;*.ihx;*.ihex)", "*.hex;*.ihx;*.ihex"},
          {"Project Format(*.tpj)", "*.tpj"},
          {"all Format(*.*)", "*"}};
}

std::vector<FileFilter> IspFileFilters() {
  return {{"Support Format(*.bin;*.hex;*.ihx;*.ihex)", "*.bin;*.hex;*.ihx;*.ihex"},
          {"Bin Format(*.bin)", "*.bin"},
          {"Hex Format(*.hex;*.ihx;*.ihex)", "*.hex;*.ihx;*.ihex"},
          {"all Format(*.*)", "*"}};
}

std::vector<FileFilter> ProjectFileFilters() {
  return {{"Talbrex Project Format(*.tpj)", "*.tpj"}, {"All Format(*.*)", "*"}};
}

// ---------------------------------------------------------------------------------------------
// The window's Ui: messages go to the view's Ui, except the firmware question, which the
// window answers with its own dialog.

class WindowModel::WindowUi : public platform::Ui {
 public:
  WindowUi(platform::Ui& inner, WindowModel& window) : inner_(inner), window_(window) {}
  // Plain messages and questions pass straight through to the view's Ui.
  void Message(const std::string& text, const std::string& caption, platform::Icon icon) override {
    inner_.Message(text, caption, icon);
  }
  bool Ask(const std::string& text, const std::string& caption, platform::Icon icon) override {
    return inner_.Ask(text, caption, icon);
  }
  bool Confirm(const std::string& text, const std::string& caption, platform::Icon icon) override {
    // A prefix test: any confirmation whose text starts with the firmware-mismatch text opens the
    // window's own firmware dialog instead. The asking flow gets false, as if the person had
    // declined.
    if (text.rfind(FlowText(kTextFirmwareMismatch), 0) == 0) {
      window_.RunFirmwareUpdate(false);
      return false;
    }
    return inner_.Confirm(text, caption, icon);
  }

 private:
  platform::Ui& inner_;
  WindowModel& window_;
};

// The flows' events drawn into the path field; the window answers between blocks.
class WindowModel::StatusProgress : public ProgressObserver {
 public:
  explicit StatusProgress(WindowModel& w) : w_(w) {}
  // Each event becomes the window's percent or path status; -1 ends the progress display.
  void OnProgress(const ProgressEvent& e) override {
    switch (e.kind) {
      case ProgressKind::kStarted: w_.SetPercent(0); break;
      case ProgressKind::kProgress: w_.SetPercent(e.percent); break;
      case ProgressKind::kStatus: w_.SetStatus(ctl::kStatusPath, e.text); break;
      case ProgressKind::kFinished:
      case ProgressKind::kFailed: w_.SetPercent(-1); break;
    }
    // Pumping after every event lets the window handle input between blocks of a transfer;
    // ctx_->busy is what keeps that input from starting a second flow.
    w_.host_.Pump();
  }

 private:
  WindowModel& w_;
};

// ---------------------------------------------------------------------------------------------
// The main window.

WindowModel::WindowModel(WindowServices& services, WindowHost& host)
    : services_(services),
      host_(host),
      ui_(std::make_unique<WindowUi>(*services.ui, *this)),
      progress_(std::make_unique<StatusProgress>(*this)),
      ws_(*services.records, *services.ispContainer, *ui_) {
  // ctx_ is built here, once ui_ and progress_ exist. ws_ already took *ui_ in the list above,
  // which member initialisation order allows only when ui_ is declared before ws_.
  ctx_.emplace(FlowContext{*services_.driver, *ui_, *services_.clock, *progress_});
  ctx_->firmwareImage = &services_.firmware;
  BuildControls();
}

// Joins the worker so that its thread, which posts into this model, ends before the model does.
WindowModel::~WindowModel() { worker_.Join(); }

void WindowModel::BuildControls() {
  title_ = WindowTitle(services_.firmware);
  Add(ctl::kGroupType, ControlKind::kGroup, Label(1049));
  // The ISP/ICP and hardware-update radios are fixed: disabled, with ICP and yes checked.
  Add(ctl::kIsp, ControlKind::kRadio, "ISP").enabled = false;
  ControlState& icp = Add(ctl::kIcp, ControlKind::kRadio, "ICP");
  icp.enabled = false;
  icp.checked = true;
  Add(ctl::kGroupPart, ControlKind::kGroup, Label(1050));
  Add(ctl::kPartList, ControlKind::kList);
  Add(ctl::kGroupHwUpdate, ControlKind::kGroup, Label(1051));
  Add(ctl::kHwNo, ControlKind::kRadio, Label(1003)).enabled = false;
  ControlState& yes = Add(ctl::kHwYes, ControlKind::kRadio, Label(1004));
  yes.enabled = false;
  yes.checked = true;
  Add(ctl::kGroupArea, ControlKind::kGroup, Label(1052));
  Add(ctl::kUserDefine, ControlKind::kRadio, "User Define");
  Add(ctl::kWholeChip, ControlKind::kRadio, "Whole-chip").checked = true;
  Add(ctl::kLabelAddress, ControlKind::kLabel, Label(1045));
  Add(ctl::kStartAddress, ControlKind::kField);

  Add(ctl::kGroupOptions, ControlKind::kGroup, Label(1053));
  Add(ctl::kGroupIsp, ControlKind::kGroup, Label(1054));
  Add(ctl::kLabelIspSet, ControlKind::kLabel, Label(1055));
  Add(ctl::kIspList, ControlKind::kList);
  Add(ctl::kGroupIap, ControlKind::kGroup, Label(1056));
  Add(ctl::kLabelIapSet, ControlKind::kLabel, Label(1057));
  Add(ctl::kIapList, ControlKind::kList);
  Add(ctl::kLabelIaplb, ControlKind::kLabel, Label(1058));
  Add(ctl::kIaplb, ControlKind::kField);
  Add(ctl::kGroupWatchdog, ControlKind::kGroup, "HWENW");
  Add(ctl::kHwwidl, ControlKind::kCheck, "HWWIDL");
  Add(ctl::kLabelHwps, ControlKind::kLabel, "HWPSx");
  Add(ctl::kHwps, ControlKind::kList);
  // One check box per option bit; RefreshOptionControls later names them and shows or hides them.
  for (int i = 0; i < kOptionBoxIds; ++i) Add(ctl::kOptionBoxFirst + i, ControlKind::kCheck);

  Add(ctl::kLoadFile, ControlKind::kButton, Label(1013));
  Add(ctl::kSaveTpj, ControlKind::kButton, Label(1018));
  Add(ctl::kUpdateTarget, ControlKind::kButton, Label(1016));
  // Stays disabled until detection or a flow reports that the adapter can take an offline job.
  Add(ctl::kUpdateProgrammer, ControlKind::kButton, Label(1017)).enabled = false;
  Add(ctl::kInsertIsp, ControlKind::kButton, Label(1014));
  Add(ctl::kExit, ControlKind::kButton, Label(2));
  Add(ctl::kGroupCode, ControlKind::kGroup, Label(1059));
  Add(ctl::kHexView, ControlKind::kHexView);
  Add(ctl::kAutoReload, ControlKind::kCheck, Label(1149));
  Add(ctl::kStatusPath, ControlKind::kStatus);
  Add(ctl::kStatusSize, ControlKind::kStatus);
  Add(ctl::kStatusChecksum, ControlKind::kStatus);
}

void WindowModel::Start() {
  InitControls();
  // Detection runs once the window is up, so that its status text is seen.
  host_.After(200, [this] { Detect(services_.start.autoUpdateMode); });
}

void WindowModel::InitControls() {
  parts_ = FillPartList(*services_.records);
  ControlState& list = Mut(ctl::kPartList);
  list.items.clear();
  for (const PartListItem& item : parts_) list.items.push_back(item.name);

  // BodyID holds the part index last written by SaveSettings.
  std::optional<int> storedBody;
  if (services_.settings != nullptr) {
    platform::RegValue v;
    if (services_.settings->Read(kSettingsKey, "BodyID", v).Ok() && v.AsDword()) {
      storedBody = static_cast<int>(*v.AsDword());
    }
  }
  int row = -1;
  // A part string from the start arguments takes precedence over the stored part.
  if (!services_.start.partString.empty()) {
    row = MatchPartString(parts_, services_.start.partString);
    // The caller fixed the part.
    if (row >= 0) list.enabled = false;
    // Update Target becomes the default button even when the part string matched no row.
    Mut(ctl::kUpdateTarget).isDefault = true;
    // The stored options belong to the stored part; the IDE naming that same part must not
    // bring its defaults (LOCK among them) back over what the person chose.
    if (row >= 0 && storedBody && parts_[static_cast<size_t>(row)].partIndex == *storedBody) {
      restoreOptions_ = true;
    }
  } else {
    Mut(ctl::kLoadFile).isDefault = true;
    // The loop runs to the end, so when several rows carry the stored index, the last one is
    // selected.
    for (size_t i = 0; storedBody && i < parts_.size(); ++i) {
      if (parts_[i].partIndex == *storedBody) {
        row = static_cast<int>(i);
        restoreOptions_ = true;
      }
    }
  }
  // Nothing matched: the first row.
  if (row < 0) row = 0;
  if (!parts_.empty()) {
    list.selected = row;
    ApplyPart(parts_[static_cast<size_t>(row)].partIndex);
  }
  if (restoreOptions_ && services_.settings != nullptr) {
    platform::RegValue por;
    // Stored option bytes are used only when their count equals the selected part's option count,
    // for example 4 bytes for a part with 4. Otherwise the part keeps the options ApplyPart gave
    // it.
    if (services_.settings->Read(kSettingsKey, "pOR", por).Ok() &&
        por.data.size() == static_cast<size_t>(ws_.part.OptionCount())) {
      OptionBytes options = ws_.part.Options();
      std::copy(por.data.begin(), por.data.end(), options.begin());
      ws_.part.SetOptions(options);
      ws_.part.OptionsToControls();
      RefreshOptionControls();
    }
  }
  if (!services_.start.filePath.empty() && std::filesystem::exists(services_.start.filePath)) {
    // A file named at start-up loads at address 0, with no area dialog.
    ws_.buffer.loadAddress = 0;
    LoadPath(services_.start.filePath);
  }
  // One whole-window notice covers all the changes made silently through Mut above.
  Changed(kWholeWindow);
}

// On failure the previous part's state and fields stay as they were and only the error is shown.
// On success the path and the status fields are cleared, and the option, area and code views are
// redrawn.
void WindowModel::ApplyPart(int partIndex) {
  Status s = ApplySelectedPart(ws_, partIndex);
  if (!s) {
    ShowError(s.error(), Text(text::kErrorCaption));
    return;
  }
  currentPath_.clear();
  loadedFromProject_ = false;
  SetStatus(ctl::kStatusPath, {});
  SetStatus(ctl::kStatusSize, {});
  SetStatus(ctl::kStatusChecksum, {});
  RefreshOptionControls();
  RefreshArea();
  Changed(ctl::kHexView);
}

void WindowModel::RefreshOptionControls() {
  const PartModel& m = ws_.part;
  // Replaces a list's items and clamps the selection into range: index 5 over three items selects
  // 2, and an empty list selects -1.
  auto fill = [this](int id, std::vector<std::string> items, int index, bool enabled) {
    ControlState& c = Mut(id);
    c.items = std::move(items);
    c.selected = c.items.empty() ? -1 : std::clamp(index, 0, static_cast<int>(c.items.size()) - 1);
    c.enabled = enabled;
    Changed(id);
  };
  std::vector<std::string> isp;
  for (const Choice& c : m.IspChoices()) isp.push_back(c.label);
  fill(ctl::kIspList, isp, m.IspIndex(), m.IspEnabled());
  fill(ctl::kIapList, m.IapChoices(), m.IapIndex(), m.IapEnabled());
  SetText(ctl::kIaplb, m.IapEnabled() ? m.IaplbText() : std::string());

  const int language = LanguageIndex();
  for (int i = 0; i < kOptionBoxIds; ++i) {
    const OptionBox& b = m.Boxes()[static_cast<size_t>(i)];
    ControlState& c = Mut(ctl::kOptionBoxFirst + i);
    c.enabled = b.enabled;
    // A part with fewer option bits leaves the rest of the boxes out of sight rather than
    // showing blank, dead boxes.
    c.visible = b.enabled;
    c.text = b.name;
    c.toolTip = b.toolTip;
    // Only for a language after the first. The record text is split at '|', and its fifth piece,
    // when present and not all blanks, replaces the tool tip: "a|b|c|d|e" gives "e", while
    // "a|b|c|d" keeps b.toolTip.
    if (language > 0) {
      // field | NAME | English | second language: the second when the record carries it.
      const std::string raw = RecordText(m.Record(), static_cast<uint16_t>(key::kOptionBitFirst + i));
      std::vector<std::string> parts;
      size_t from = 0;
      for (size_t bar; (bar = raw.find('|', from)) != std::string::npos; from = bar + 1) {
        parts.push_back(raw.substr(from, bar - from));
      }
      parts.push_back(raw.substr(from));
      if (parts.size() > 4 && parts[4].find_first_not_of(' ') != std::string::npos) c.toolTip = parts[4];
    }
    // A disabled box never shows as checked.
    c.checked = b.enabled && b.checked;
    Changed(ctl::kOptionBoxFirst + i);
  }

  std::vector<std::string> hwps;
  for (const Choice& c : m.HwpsChoices()) hwps.push_back(c.label);
  ControlState& ps = Mut(ctl::kHwps);
  ps.items = hwps;
  ps.selected = m.HwpsIndex();
  // HWPS and HWWIDL can be changed only when the part has the watchdog and it is enabled. HWWIDL
  // shows as checked only when the watchdog is present.
  ps.enabled = m.WatchdogPresent() && m.WatchdogEnabled();
  Changed(ctl::kHwps);
  ControlState& wd = Mut(ctl::kHwwidl);
  wd.checked = m.WatchdogPresent() && m.HwwidlChecked();
  wd.enabled = m.WatchdogPresent() && m.WatchdogEnabled();
  Changed(ctl::kHwwidl);
}

void WindowModel::RefreshArea() {
  const bool user = ws_.buffer.UserDefine();
  SetCheckedState(ctl::kUserDefine, user);
  SetCheckedState(ctl::kWholeChip, !user);
  // The start address appears, as four hex digits, only for a user-defined area.
  SetText(ctl::kStartAddress, user ? Hex4(ws_.buffer.startAddress) : std::string());
}

void WindowModel::RefreshBuffer() {
  // Size and checksum stay blank while the buffer holds no data and no code length.
  SetStatus(ctl::kStatusSize, ws_.buffer.data.empty() && ws_.buffer.codeLength == 0 ? std::string()
                                                                                      : SizeFieldText(ws_.buffer));
  SetStatus(ctl::kStatusChecksum, ws_.buffer.data.empty() && ws_.buffer.codeLength == 0
                                      ? std::string()
                                      : ChecksumFieldText(ws_.buffer));
  Changed(ctl::kHexView);
}

void WindowModel::CodeEdited(std::vector<uint8_t> data) {
  // What is typed in the hex view is what gets programmed.
  if (data != ws_.buffer.data) ws_.buffer.SetImage(std::move(data));
  // Length and checksum are recomputed from the bytes and shown even when the edit left the data
  // as it was.
  ws_.buffer.codeLength = static_cast<uint32_t>(ws_.buffer.data.size());
  ws_.buffer.checksum = ByteSum16(ws_.buffer.data);
  SetStatus(ctl::kStatusSize, SizeFieldText(ws_.buffer));
  SetStatus(ctl::kStatusChecksum, ChecksumFieldText(ws_.buffer));
}

void WindowModel::SetStatus(int id, std::string text) { SetText(id, std::move(text)); }

// highestPercent_ keeps the largest percent since a flow reset it to -1; a later, lower value does
// not lower it.
void WindowModel::SetPercent(int percent) {
  percent_ = percent;
  highestPercent_ = std::max(highestPercent_, percent);
  Changed(ctl::kStatusPath);
}

void WindowModel::ShowPath() {
  if (currentPath_.empty()) {
    SetStatus(ctl::kStatusPath, {});
  } else if (loadedFromProject_ && !projectCodeName_.empty()) {
    // A project's path is followed by the code file it names, in parentheses.
    SetStatus(ctl::kStatusPath, currentPath_ + " (" + projectCodeName_ + ")");
  } else {
    SetStatus(ctl::kStatusPath, currentPath_);
  }
}

// An error with no text is shown through Describe(). A text is followed by its detail after a
// blank line when there is one, and the error's own caption, when set, replaces the one passed.
void WindowModel::ShowError(const Error& e, const std::string& caption) {
  ui_->Message(e.text.empty() ? e.Describe() : e.text + (e.detail.empty() ? "" : "\n\n" + e.detail),
               e.caption.empty() ? caption : e.caption, platform::Icon::kStop);
}

// No settings store, a failed read, a value that is not a string and an empty string all give
// nullopt.
std::optional<std::string> WindowModel::ReadPath(const char* name) {
  if (services_.settings == nullptr) return std::nullopt;
  platform::RegValue v;
  if (!services_.settings->Read(kSettingsKey, name, v).Ok()) return std::nullopt;
  auto s = v.AsString();
  if (!s || s->empty()) return std::nullopt;
  return s;
}

// The Write and Flush results are dropped: a path that is not remembered changes nothing else.
void WindowModel::WritePath(const char* name, const std::string& path) {
  if (services_.settings == nullptr) return;
  (void)services_.settings->Write(kSettingsKey, name, platform::RegValue::String(path));
  (void)services_.settings->Flush();
}

// Option boxes go through the part model, and then every option control is redrawn from it, so the
// boxes show what the model made of the click. HWWIDL is stored in the model. Auto Reload is a
// plain check with no usability test. Any other id takes the base path, which also runs Click.
void WindowModel::SetChecked(int id, bool on) {
  if (id >= ctl::kOptionBoxFirst && id < ctl::kOptionBoxFirst + kOptionBoxIds) {
    if (!Usable(id)) return;
    ws_.part.ClickOptionBox(id - ctl::kOptionBoxFirst, on);
    RefreshOptionControls();
    return;
  }
  if (id == ctl::kHwwidl) {
    if (!Usable(id)) return;
    ws_.part.SetHwwidlChecked(on);
    SetCheckedState(id, on);
    return;
  }
  if (id == ctl::kAutoReload) {
    SetCheckedState(id, on);
    return;
  }
  ViewModel::SetChecked(id, on);
}

void WindowModel::Select(int id, int index) {
  if (!Usable(id)) return;
  if (id == ctl::kPartList) {
    // An index outside the part list is ignored.
    if (index < 0 || index >= static_cast<int>(parts_.size())) return;
    Mut(id).selected = index;
    ApplyPart(parts_[static_cast<size_t>(index)].partIndex);
    Changed(id);
  } else if (id == ctl::kIspList) {
    ws_.part.SelectIspIndex(index);
    RefreshOptionControls();
  } else if (id == ctl::kIapList) {
    ws_.part.SelectIapIndex(index);
    RefreshOptionControls();
  } else if (id == ctl::kHwps) {
    ws_.part.SelectHwpsIndex(index);
    // Read back from the model, which decides the index that is kept.
    Mut(id).selected = ws_.part.HwpsIndex();
    Changed(id);
  }
}

void WindowModel::Click(int id) {
  // Option boxes skip the usability test here because SetChecked makes it; the box's current
  // checked state is passed on.
  if (id >= ctl::kOptionBoxFirst && id < ctl::kOptionBoxFirst + kOptionBoxIds) {
    SetChecked(id, Control(id).checked);
    return;
  }
  if (!Usable(id)) return;
  switch (id) {
    case ctl::kLoadFile: LoadFile(); break;
    case ctl::kSaveTpj: SaveTpj(); break;
    case ctl::kUpdateTarget: UpdateTarget(); break;
    case ctl::kUpdateProgrammer: UpdateProgrammer(); break;
    case ctl::kInsertIsp: InsertIsp(); break;
    case ctl::kExit: host_.CloseWindow(); break;
    // The area comes from the loaded project; a click cannot change what will be erased.
    case ctl::kUserDefine:
    case ctl::kWholeChip: RefreshArea(); break;
    case ctl::kHwwidl:
    // Both are handled by SetChecked with the state the control already shows.
    case ctl::kAutoReload: SetChecked(id, Control(id).checked); break;
    default: break;
  }
}

// The area dialog comes first, and cancelling it chooses no file. The load address is set before
// the file is chosen and stays set if that choice is cancelled.
void WindowModel::LoadFile() {
  AreaDialogModel area(ws_.part.IapLoadAddress());
  if (!host_.RunDialog(area)) return;
  ws_.buffer.loadAddress = area.LoadAddress();

  FileRequest req;
  req.title = Label(1013);
  req.filters = LoadFileFilters();
  // The chooser opens on the last file that loaded.
  if (auto last = ReadPath("LoadPath")) {
    req.folder = FolderOf(*last);
    req.fileName = std::filesystem::path(*last).filename().string();
  }
  std::optional<std::string> path = host_.ChooseFile(req);
  if (!path) return;
  // Only a file that loaded becomes the place the next choice starts from.
  if (LoadPath(*path)) WritePath("LoadPath", *path);
}

bool WindowModel::LoadPath(const std::string& path) {
  // Used to tell whether loading a project switched the part, which can happen even when the load
  // then fails.
  const int partBefore = ws_.part.PartIndex();
  Result<LoadReport> r = LoadCodeFile(ws_, path);
  if (!r) {
    const Error& e = r.error();
    // A file that cannot be opened, an empty one and a cancelled question change nothing
    // and say nothing more; everything else says what is wrong with the file.
    if (e.kind != ErrorKind::kCannotOpen && e.kind != ErrorKind::kEmpty && e.kind != ErrorKind::kCancelled) {
      std::string ext = std::filesystem::path(path).extension().string();
      // The extension is lower-cased, so ".TPJ" is treated as a project too.
      for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (ext == ".tpj") {
        // A refused project is said with OK and Cancel, as the form dialog says it; either
        // answer leaves things as the refusal left them.
        (void)ui_->Confirm(e.text.empty() ? e.Describe() : e.text,
                           e.caption.empty() ? Text(text::kAppName) : e.caption, platform::Icon::kStop);
      } else {
        ShowError(e, Text(text::kAppName));
      }
    }
    // A load that failed after switching the part still brings the list and the option, area and
    // code views in line with the new part, with no path shown.
    if (ws_.part.PartIndex() != partBefore) {
      for (size_t i = 0; i < parts_.size(); ++i) {
        if (parts_[i].partIndex == ws_.part.PartIndex()) Mut(ctl::kPartList).selected = static_cast<int>(i);
      }
      currentPath_.clear();
      RefreshOptionControls();
      RefreshArea();
      RefreshBuffer();
      ShowPath();
      Changed(ctl::kPartList);
    }
    return false;
  }
  if (ws_.part.PartIndex() != partBefore) {
    // A project switched the part.
    for (size_t i = 0; i < parts_.size(); ++i) {
      if (parts_[i].partIndex == ws_.part.PartIndex()) Mut(ctl::kPartList).selected = static_cast<int>(i);
    }
    Changed(ctl::kPartList);
  }
  // From here on, ShowPath shows this path and, for a project, its code file name.
  loadedFromProject_ = r.value().kind == LoadedKind::kProject;
  projectCodeName_ = ws_.buffer.codeFileName;
  currentPath_ = path;
  RefreshOptionControls();
  RefreshArea();
  RefreshBuffer();
  ShowPath();
  // A load that succeeded may still carry a warning; it is shown after the views are redrawn.
  if (!r.value().warning.empty()) {
    ui_->Message(r.value().warning, Text(text::kWarningCaption), platform::Icon::kWarning);
  }
  return true;
}

void WindowModel::SaveTpj() {
  FileRequest req;
  req.save = true;
  req.title = Label(1018);
  req.filters = ProjectFileFilters();
  req.defaultSuffix = "tpj";
  // Beside the loaded file first: a project is saved with the code it carries. Without one,
  // where the last project went, else the program's folder.
  if (!currentPath_.empty()) {
    req.folder = FolderOf(currentPath_);
    req.fileName = std::filesystem::path(currentPath_).stem().string() + ".tpj";
  } else if (auto last = ReadPath("TpjSavePath")) {
    req.folder = FolderOf(*last);
    req.fileName = std::filesystem::path(*last).filename().string();
  } else {
    req.folder = services_.programFolder;
  }
  std::optional<std::string> path = host_.ChooseFile(req);
  if (!path) return;
  // The chosen path is remembered before saving, so it is kept even when the save fails.
  WritePath("TpjSavePath", *path);
  Status s = SaveProject(ws_, *path);
  // Redrawn whether or not the save succeeded.
  RefreshOptionControls();
  if (!s) {
    ShowError(s.error(), Text(text::kErrorCaption));
    return;
  }
  // A saved project is shown at once in the form dialog.
  ShowForm(*path);
}

void WindowModel::ShowForm(const std::string& projectPath) {
  // The dialog runs only when the form could be built from the project.
  FormDialogModel form(host_, *ui_, *services_.records, ws_.part.DisplayName());
  form.SetOpenSavedPictures(openSavedPictures_);
  if (form.Show(projectPath)) host_.RunDialog(form);
}

// The first enabled box named LOCK decides; a part without one never counts as locked.
bool WindowModel::LockOn() const {
  for (const OptionBox& box : ws_.part.Boxes()) {
    if (box.enabled && box.name == "LOCK") return box.checked;
  }
  return false;
}

// Does nothing while another flow holds ctx_->busy. The options are taken from the controls before
// the lock check and the job read them.
void WindowModel::UpdateTarget() {
  if (ctx_->busy) return;
  ws_.part.ControlsToOptions();
  // The chip cannot be read, verified or debugged once LOCK is written: the person hears so
  // before anything is sent, and may stop.
  if (LockOn() && !ui_->Confirm(kLockWarningText, Text(text::kWarningCaption), platform::Icon::kWarning)) {
    return;
  }
  highestPercent_ = -1;
  // Calls the namespace-level flow, not this method; the job is built from the workspace as it
  // stands.
  programmer::UpdateTarget(*ctx_, MakeTargetJob(ws_));
  // ctx_->offlineEnabled, as the run left it, decides the button.
  SetUpdateProgrammer(ctx_->offlineEnabled);
  ShowPath();
}

// BusyScope holds ctx_->busy for the whole method, the serial dialog included. The steps stop at
// the first that fails: detection, offline support, opening the adapter, the serial dialog and a
// non-empty buffer. Only then is the job built and stored.
void WindowModel::UpdateProgrammer() {
  if (ctx_->busy) return;
  BusyScope busy(*ctx_);
  highestPercent_ = -1;
  Driver& drv = *services_.driver;
  // Look first: nobody fills in the serial dialog for an adapter that is not there.
  if (DetectAdapter(*ctx_, false).result == 0) {
    ShowPath();
    return;
  }
  SetUpdateProgrammer(ctx_->offlineEnabled);
  if (!ctx_->offlineEnabled) {
    ui_->Message(kOfflineUnsupportedText, FlowText(kTextError), platform::Icon::kStop);
    ShowPath();
    return;
  }
  if (drv.iceCreateDevice(kIceVendorId, kIceProductId) != 1) {
    ui_->Message(FlowText(kTextIceNotExist), FlowText(kTextError), platform::Icon::kStop);
    ShowPath();
    return;
  }
  ws_.part.ControlsToOptions();
  // The serial settings start from the part's defaults each time; earlier dialog input is not
  // kept.
  ws_.serial = DefaultSerialSettings(ws_.part.FlashSize());
  SerialDialogModel serial(host_, ws_.serial, ws_.part.FlashSize());
  if (!host_.RunDialog(serial)) {
    ShowPath();
    return;
  }
  if (ws_.buffer.data.empty()) {
    ui_->Message(Text(text::kFileSizeZero), Text(text::kFailCaption), platform::Icon::kStop);
    ShowPath();
    return;
  }
  std::optional<std::string> notice;
  OfflineDownload job = MakeOfflineDownload(ws_, &notice);
  // A notice from building the job is shown before the job is stored.
  if (notice) ui_->Message(*notice, Text(text::kAppName), platform::Icon::kNone);
  StoreOfflineJob(*ctx_, job);
  ShowPath();
}

// The options are read from the controls before the insert; afterwards the options and the buffer
// are redrawn from the workspace.
void WindowModel::InsertIsp() {
  IspDialogModel dialog(host_, *ui_, services_.settings);
  if (!host_.RunDialog(dialog)) return;
  ws_.part.ControlsToOptions();
  Status s = dialog.UserFile() ? InsertIspCode(ws_, IspSource::kUserFile, dialog.Path())
                               : InsertIspCode(ws_, IspSource::kDefault);
  if (!s) {
    ShowError(s.error(), Text(text::kFailCaption));
    return;
  }
  RefreshOptionControls();
  RefreshBuffer();
}

void WindowModel::About() {
  AboutDialogModel about;
  host_.RunDialog(about);
}

// Returns 0 at once while another flow is busy; otherwise returns the detection's result.
int WindowModel::Detect(bool autoUpdate) {
  if (ctx_->busy) return 0;
  BusyScope busy(*ctx_);
  Detection d = DetectAdapter(*ctx_, autoUpdate);
  lastDetection_ = d;
  // An update cut short leaves the adapter in its loader: the update can start from there.
  if (!d.present && services_.driver->iceCreateDevice(kIceVendorId, kIceLoaderProductId) == 1) {
    // The loader is only probed here; the worker opens it again itself.
    services_.driver->iceCloseDevice();
    RunFirmwareUpdate(true);
  }
  // Offline jobs are offered only when the adapter's info holds 1 in its second entry.
  if (d.infoValid) SetUpdateProgrammer(d.info[1] == 1);
  ShowPath();
  return d.result;
}

// Runs the firmware dialog; the worker starts only when the dialog's OK calls onStart. The events
// capture this function's locals by reference, which holds only because the function waits for
// done or failed and joins the worker before it returns. Returns whether the adapter was closed
// after a finished update.
bool WindowModel::RunFirmwareUpdate(bool inLoader) {
  FirmwareDialogModel dialog(services_.start.autoUpdateMode);
  // Set for the dialog's lifetime, so worker events posted after it is gone find no dialog.
  firmwareDialog_ = &dialog;
  bool started = false;
  bool finished = false;
  bool upgraded = false;
  FirmwareWorker::Events events;
  events.progress = [this](int percent) { SetPercent(percent); };
  events.written = [this] {
    if (firmwareDialog_ != nullptr) firmwareDialog_->Written();
  };
  events.done = [&, this](bool closed) {
    finished = true;
    upgraded = closed;
    SetPercent(-1);
    SetStatus(ctl::kStatusPath, {});
    if (closed) {
      ui_->Message(FlowText(kTextUpgraded), FlowText(kTextPass), platform::Icon::kInfo);
    } else {
      ui_->Message(FlowText(kTextCloseFailed), FlowText(kTextError), platform::Icon::kStop);
    }
  };
  events.failed = [&, this](const std::string& why) {
    finished = true;
    SetPercent(-1);
    // With the window in normal use, a failure is shown in the dialog, which then offers Cancel
    // again. In auto-update mode it is said in a message box first and the dialog is then
    // cancelled.
    if (firmwareDialog_ != nullptr && !services_.start.autoUpdateMode) {
      firmwareDialog_->Failed(why);
    } else {
      // Started for this update only: the program ends with it, so the reason is said first.
      ui_->Message(why, FlowText(kTextError), platform::Icon::kStop);
      if (firmwareDialog_ != nullptr) {
        firmwareDialog_->Failed(why);
        firmwareDialog_->Click(ctl::kFwCancel);
      }
    }
  };
  dialog.onStart = [&, this] {
    started = true;
    // events is moved into the worker. onStart runs only once, because the dialog's started_ guard
    // lets OK start the update only once.
    worker_.Start(*services_.driver, services_.firmware, inLoader, services_.countWaits, host_, std::move(events));
  };
  // The dialog ends itself shortly after the image is in; the timer may outlive it.
  auto open = std::make_shared<bool>(true);
  // The dialog ends 50 ms after the image is in, through kOk. This dialog has no control with that
  // id, so Click takes its not-usable path. The open flag keeps the timer from touching the dialog
  // after RunDialog has returned.
  dialog.onEndPending = [this, &dialog, open] {
    host_.After(50, [&dialog, open] {
      if (*open) dialog.Click(ctl::kOk);
    });
  };
  host_.RunDialog(dialog);
  *open = false;
  firmwareDialog_ = nullptr;
  // The dialog closes as soon as the image is in; the adapter is left alone by this thread
  // until the worker has reset and closed it.
  if (started && !finished) host_.WaitUntil([&] { return finished; });
  worker_.Join();
  if (services_.start.autoUpdateMode) {
    // Started by the driver for this update only: the program ends with it, however it ended.
    services_.start.autoUpdateMode = false;
    // Posted with After rather than closing here, so ShowPath and the return still run first.
    host_.After(0, [this] { host_.CloseWindow(); });
  }
  ShowPath();
  return upgraded;
}

// The offline flag and the button are always set together.
void WindowModel::SetUpdateProgrammer(bool enabled) {
  ctx_->offlineEnabled = enabled;
  SetEnabled(ctl::kUpdateProgrammer, enabled);
}

void WindowModel::OnDeviceEvent(const platform::hotplug::Event& e) {
  // Every removal of a device with the adapter's vendor id goes to the worker, which counts it
  // only while its mark is armed.
  if (!e.arrived && e.device.vendorId == kIceVendorId) worker_.OnRemoval(e.device.productId);
  const bool ours = e.device.vendorId == kIceVendorId && e.device.productId == kIceProductId;
  // An arriving adapter running its application disables offline jobs until detection has looked
  // at it; a running flow suppresses that detection.
  if (e.arrived && ours) {
    SetUpdateProgrammer(false);
    // A transfer in progress owns the adapter; detection waits for the next arrival.
    if (!ctx_->busy) Detect(false);
  } else if (!e.arrived && ours) {
    // A removed adapter cannot take offline jobs.
    SetUpdateProgrammer(false);
  }
  // The path field is left alone while a flow writes its status there.
  if (!ctx_->busy) ShowPath();
}

void WindowModel::Activated() {
  // With Auto Reload on, returning to the window loads the current file again, unless a flow is
  // running.
  if (Control(ctl::kAutoReload).checked && !currentPath_.empty() && !ctx_->busy) LoadPath(currentPath_);
}

// The options are read from the controls and the ISP/IAP fields are reset to their defaults before
// saving, even when nothing is then written. InitControls reads BodyID and pOR back; pOR holds
// exactly OptionCount bytes, the size InitControls checks for.
void WindowModel::SaveSettings() {
  ws_.part.ControlsToOptions();
  ws_.part.ResetIspIapFieldsToDefault();
  if (services_.settings == nullptr || !ws_.part.HasPart()) return;
  const OptionBytes& o = ws_.part.Options();
  (void)services_.settings->Write(kSettingsKey, "BodyID",
                                  platform::RegValue::Dword(static_cast<uint32_t>(ws_.part.PartIndex())));
  (void)services_.settings->Write(
      kSettingsKey, "pOR",
      platform::RegValue::Binary(std::span<const uint8_t>(o.data(), static_cast<size_t>(ws_.part.OptionCount()))));
  (void)services_.settings->Flush();
}

bool WindowModel::QueryClose() {
  // A transfer runs between pumped events; it ends before the window may.
  if (ctx_->busy || worker_.Running()) return false;
  SaveSettings();
  return true;
}

}  // namespace programmer
