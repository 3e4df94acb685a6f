// The window's dialogs as models, and the firmware worker that the firmware dialog starts.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "ice/protocol.h"
#include "programmer/firmware_update.h"
#include "programmer/flow_texts.h"
#include "programmer/isp_serial.h"
#include "programmer/project_form.h"
#include "programmer/texts.h"
#include "programmer/window_model.h"

namespace programmer {

namespace {

std::string Label(uint16_t id) { return std::string(TextLabel(Text(id))); }

// Always eight upper-case hex digits with leading zeros: 0x1F00 gives "00001F00".
std::string Hex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

// Reads hex digits of either case from the start of the text and stops at the first other
// character: "1A2G" gives 0x1A2. An empty or non-hex text gives 0, and a "0x" prefix is not
// skipped, so "0x10" reads as 0.
uint32_t ParseHex(const std::string& text) {
  uint32_t v = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) break;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// "Select AP/IAP area".

AreaDialogModel::AreaDialogModel(uint32_t iapDefault) : DialogModel(dlg::kArea) {
  // The AP radio starts checked and the address edit disabled. The edit shows iapDefault as
  // unpadded hex (0x1C00 gives "1C00") and takes at most eight hex digits.
  title_ = Label(146);
  Add(ctl::kAreaAp, ControlKind::kRadio, Label(1043)).checked = true;
  Add(ctl::kAreaIap, ControlKind::kRadio, Label(1044));
  Add(ctl::kLabelAddress, ControlKind::kLabel, Label(1045));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", iapDefault);
  ControlState& edit = Add(ctl::kAreaAddress, ControlKind::kEdit, buf);
  // Enabled only while the IAP radio is checked; Click toggles it.
  edit.enabled = false;
  edit.hexDigits = 8;
  edit.maxLength = 8;
  Add(ctl::kOk, ControlKind::kButton, Label(1142)).isDefault = true;
  Add(ctl::kCancel, ControlKind::kButton, Label(1143));
}

// The two radios behave as a pair: choosing one unchecks the other, and the address edit follows
// the IAP radio. OK and Cancel end the dialog, and clicks on disabled or hidden controls are
// ignored.
void AreaDialogModel::Click(int id) {
  if (!Usable(id)) return;
  if (id == ctl::kAreaAp || id == ctl::kAreaIap) {
    const bool iap = id == ctl::kAreaIap;
    SetCheckedState(ctl::kAreaAp, !iap);
    SetCheckedState(ctl::kAreaIap, iap);
    SetEnabled(ctl::kAreaAddress, iap);
  } else if (id == ctl::kOk) {
    Finish(End::kOk);
  } else if (id == ctl::kCancel) {
    Finish(End::kCancel);
  }
}

// Keeps the text's hex digits in order, drops every other character and takes no more than eight
// digits: "12x3456789AB" is stored as "12345678".
void AreaDialogModel::EditText(int id, const std::string& text) {
  if (id != ctl::kAreaAddress || !Usable(id)) return;
  std::string digits;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c)) && digits.size() < 8) digits += c;
  }
  // Written directly and announced with Changed, so listeners hear of it even when filtering left
  // the stored text as it was.
  Mut(id).text = digits;
  Changed(id);
}

// The AP choice always loads at 0. The IAP choice loads at the edit's hex value, which is 0 when
// the edit is empty.
uint32_t AreaDialogModel::LoadAddress() const {
  if (Control(ctl::kAreaAp).checked) return 0;
  return ParseHex(Control(ctl::kAreaAddress).text);
}

// ---------------------------------------------------------------------------------------------
// "Insert ISP Code".

IspDialogModel::IspDialogModel(WindowHost& host, platform::Ui& ui, platform::Registry* settings)
    : DialogModel(dlg::kIsp), host_(host), ui_(ui), settings_(settings) {
  // The provided-code radio starts checked and the browse button disabled, so a file can be chosen
  // only once the user radio is picked.
  title_ = Label(162);
  Add(ctl::kIspGroup, ControlKind::kGroup, Label(1113));
  Add(ctl::kIspProvided, ControlKind::kRadio, Label(1114)).checked = true;
  Add(ctl::kIspUser, ControlKind::kRadio, Label(1115));
  Add(ctl::kIspPath, ControlKind::kField);
  Add(ctl::kIspBrowse, ControlKind::kButton, Label(1116)).enabled = false;
  Add(ctl::kIspInsert, ControlKind::kButton, Label(1117)).isDefault = true;
  // The dialog's way out is labelled "Exit", as the window's own.
  Add(ctl::kCancel, ControlKind::kButton, Label(2));
}

void IspDialogModel::Click(int id) {
  if (!Usable(id)) return;
  switch (id) {
    case ctl::kIspProvided:
      SetCheckedState(ctl::kIspProvided, true);
      SetCheckedState(ctl::kIspUser, false);
      // Going back to the provided code forgets any chosen path.
      SetText(ctl::kIspPath, {});
      SetEnabled(ctl::kIspBrowse, false);
      break;
    case ctl::kIspUser:
      SetCheckedState(ctl::kIspProvided, false);
      SetCheckedState(ctl::kIspUser, true);
      SetEnabled(ctl::kIspBrowse, true);
      break;
    case ctl::kIspBrowse: {
      FileRequest req;
      req.title = Label(1115);
      req.filters = IspFileFilters();
      platform::RegValue v;
      // When the last ISP file was stored as a string, the chooser opens in its folder with its
      // name filled in.
      if (settings_ != nullptr && settings_->Read(kSettingsKey, "IspPath", v).Ok() && v.AsString()) {
        std::filesystem::path last(*v.AsString());
        req.folder = last.parent_path().string();
        req.fileName = last.filename().string();
      }
      std::optional<std::string> file = host_.ChooseFile(req);
      // A cancelled choice leaves the radios, the path and the settings unchanged.
      if (!file) return;
      if (settings_ != nullptr) {
        (void)settings_->Write(kSettingsKey, "IspPath", platform::RegValue::String(*file));
        (void)settings_->Flush();
      }
      // Runs the user-radio branch, so a file chosen this way also selects the user radio and
      // keeps browsing enabled.
      Click(ctl::kIspUser);
      SetText(ctl::kIspPath, *file);
      break;
    }
    case ctl::kIspInsert:
      // A user file without a path keeps the dialog open after a message; the provided code needs
      // no path.
      if (UserFile() && Path().empty()) {
        ui_.Message(Label(1118), Text(text::kAppName), platform::Icon::kInfo);
        return;
      }
      Finish(End::kOk);
      break;
    case ctl::kCancel: Finish(End::kCancel); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------------
// "Set Max Counter & Serial Number".

SerialDialogModel::SerialDialogModel(WindowHost& host, SerialSettings& settings, uint32_t flashSize)
    : DialogModel(dlg::kSerial), host_(host), s_(settings), flashSize_(flashSize) {
  title_ = Label(168);
  Add(ctl::kLabelMaxCount, ControlKind::kLabel, Label(1135));
  ControlState& max = Add(ctl::kMaxCount, ControlKind::kEdit, std::to_string(s_.maxCount));
  max.maxLength = 5;
  Add(ctl::kEnableSerial, ControlKind::kCheck, Label(1136));
  Add(ctl::kLabelString, ControlKind::kLabel, Label(1137));
  Add(ctl::kSerialString, ControlKind::kEdit).maxLength = static_cast<int>(kSerialStringBytes);
  Add(ctl::kLabelNumber, ControlKind::kLabel, Label(1138) + "  0x");
  ControlState& number = Add(ctl::kSerialNumber, ControlKind::kEdit, "00000000");
  number.hexDigits = number.maxLength = 8;
  Add(ctl::kAutoIncrement, ControlKind::kCheck, Label(1139));
  Add(ctl::kLabelStart, ControlKind::kLabel, Label(1140));
  ControlState& start = Add(ctl::kSerialStart, ControlKind::kEdit, Hex8(s_.address));
  start.hexDigits = start.maxLength = 8;
  Add(ctl::kLabelEnd, ControlKind::kLabel, Label(1141));
  // Shows the start address plus 15: start 00003F00 shows end 00003F0F.
  Add(ctl::kSerialEnd, ControlKind::kField, Hex8(s_.address + 15u));
  ControlState& ok = Add(ctl::kSerialOk, ControlKind::kButton, Label(1142));
  ok.isDefault = true;
  ok.toolTip = std::string(TextToolTip(Text(1142)));
  Add(ctl::kSerialCancel, ControlKind::kButton, Label(1143));
  // Starts with serial numbering off, whatever the settings held: the settings are told so and the
  // serial fields are disabled.
  EnableSerial(false);
}

// Keeps the settings, the check box and the five dependent fields in step; both the constructor
// and a click on the box go through here.
void SerialDialogModel::EnableSerial(bool on) {
  s_.SetEnabled(on);
  SetCheckedState(ctl::kEnableSerial, on);
  for (int id : {ctl::kSerialString, ctl::kSerialNumber, ctl::kSerialStart, ctl::kSerialEnd, ctl::kAutoIncrement}) {
    SetEnabled(id, on);
  }
}

void SerialDialogModel::Click(int id) {
  if (!Usable(id)) return;
  switch (id) {
    // The caller set the box's state before Click ran, so it is read back here.
    case ctl::kEnableSerial: EnableSerial(Control(id).checked); break;
    case ctl::kAutoIncrement: s_.SetAutoIncrement(Control(id).checked); break;
    case ctl::kSerialOk: Finish(End::kOk); break;
    case ctl::kSerialCancel:
    case ctl::kCancel: Finish(End::kCancel); break;
    default: break;
  }
}

// The raw text is stored first, and each field then parses it into the settings. A refused value
// gets a beep, and the field's text is put back to what the settings still hold.
void SerialDialogModel::EditText(int id, const std::string& text) {
  if (!Usable(id)) return;
  Mut(id).text = text;
  if (id == ctl::kMaxCount) {
    uint32_t v = 0;
    for (char c : text) {
      if (c < '0' || c > '9') break;
      // Decimal digits up to the first other character, capped at 1000000 after each digit so the
      // value stays within 32 bits however many digits are typed: "123a" gives 123, "99999999"
      // gives 1000000.
      v = std::min<uint32_t>(v * 10 + static_cast<uint32_t>(c - '0'), 1000000);
    }
    if (!SetMaxCount(s_, v)) {
      host_.Beep(platform::Icon::kStop);
      Mut(id).text = std::to_string(s_.maxCount);
    }
  } else if (id == ctl::kSerialString) {
    SetSerialString(s_, text);
  } else if (id == ctl::kSerialNumber) {
    // Hex text is taken as it reads, with no range check and no beep.
    s_.startNumber = ParseHex(text);
  } else if (id == ctl::kSerialStart) {
    // The address is checked against the flash size. Either way, the end field is recomputed from
    // the address the settings keep, not from the typed text.
    if (!SetSerialAddress(s_, ParseHex(text), flashSize_)) {
      host_.Beep(platform::Icon::kStop);
      Mut(id).text = Hex8(s_.address);
    }
    SetText(ctl::kSerialEnd, Hex8(s_.address + 15u));
  }
  Changed(id);
}

// ---------------------------------------------------------------------------------------------
// The firmware-update dialog.

FirmwareDialogModel::FirmwareDialogModel(bool autoUpdateMode) : DialogModel(dlg::kFirmware) {
  (void)autoUpdateMode;
  title_ = " ";
  Add(ctl::kFwWarning, ControlKind::kLabel, Label(1107));
  Add(ctl::kFwMessage, ControlKind::kLabel, Label(1131));
  // Stays hidden until Written shows it.
  Add(ctl::kFwPicture, ControlKind::kPicture).visible = false;
  Add(ctl::kFwOk, ControlKind::kButton, Label(1142));
  Add(ctl::kFwCancel, ControlKind::kButton, Label(1143)).isDefault = true;
}

// One list, built once, in order of preference for the warning band.
const std::vector<std::string>& FirmwareDialogModel::WarningFonts() {
  // The band's look: a heavy, narrow face. Where Impact is missing, a condensed bold face
  // that the system has (and never a symbol font standing in under Impact's name).
  static const std::vector<std::string> kFonts{"Impact", "Haettenschweiler", "Arial Narrow",
                                               "Liberation Sans Narrow", "DejaVu Sans Condensed",
                                               "Nimbus Sans Narrow", "DejaVu Sans"};
  return kFonts;
}

// Once the update starts, OK and Cancel are hidden and so unusable. kOk names no control of this
// dialog, so it always arrives here; it ends the dialog only after the update started and Written
// or Failed stopped the ticking.
void FirmwareDialogModel::Click(int id) {
  if (!Usable(id)) {
    // The short pause after the image is written ends the dialog through kOk.
    if (id == ctl::kOk && !Ended() && started_ && !ticking_) Finish(End::kOk);
    return;
  }
  if (id == ctl::kFwCancel || id == ctl::kCancel) {
    Finish(End::kCancel);
  } else if (id == ctl::kFwOk && !started_) {
    started_ = true;
    ticking_ = true;
    SetText(ctl::kFwMessage, Label(1127));
    Mut(ctl::kFwOk).visible = false;
    Mut(ctl::kFwCancel).visible = false;
    Changed(ctl::kFwOk);
    Changed(ctl::kFwCancel);
    // onStart is where the window hands the work to the firmware worker.
    if (onStart) onStart();
  }
}

// Called repeatedly while the update runs. The message gains one dot per tick and wraps after ten
// (0 to 10 dots). frame_ cycles 1 to 8, blanking the warning on odd frames and showing it on even
// ones, so it blinks.
void FirmwareDialogModel::Tick() {
  if (!ticking_) return;
  dots_ = (dots_ + 1) % 11;
  SetText(ctl::kFwMessage, Label(1127) + std::string(static_cast<size_t>(dots_), '.'));
  frame_ = frame_ % 8 + 1;
  SetText(ctl::kFwWarning, frame_ % 2 == 0 ? Label(1107) : std::string());
  Changed(ctl::kFwPicture);
}

// Stops the animation on frame 8 with the warning shown steadily. With onEndPending set, the
// window ends the dialog a moment later; without it, the dialog ends here.
void FirmwareDialogModel::Written() {
  ticking_ = false;
  frame_ = 8;
  SetText(ctl::kFwWarning, Label(1107));
  Mut(ctl::kFwPicture).visible = true;
  Changed(ctl::kFwPicture);
  if (onEndPending) {
    onEndPending();
  } else {
    Finish(End::kOk);
  }
}

// Stops the animation the same way and shows the reason in the message; OK stays hidden.
void FirmwareDialogModel::Failed(const std::string& why) {
  ticking_ = false;
  frame_ = 8;
  SetText(ctl::kFwWarning, Label(1107));
  SetText(ctl::kFwMessage, why);
  // A way out of a failed update: the dialog can be closed and the update tried again.
  Mut(ctl::kFwCancel).visible = true;
  Changed(ctl::kFwCancel);
}

// ---------------------------------------------------------------------------------------------
// The firmware worker.

namespace {

// Reduces the flow's events to one number: the percent for progress, 0 for a start, and -1 for an
// end, whether it succeeded or failed. Status texts and any other kind are dropped.
class PostedProgress : public ProgressObserver {
 public:
  explicit PostedProgress(std::function<void(int)> post) : post_(std::move(post)) {}
  void OnProgress(const ProgressEvent& e) override {
    if (e.kind == ProgressKind::kProgress) post_(e.percent);
    if (e.kind == ProgressKind::kStarted) post_(0);
    if (e.kind == ProgressKind::kFinished || e.kind == ProgressKind::kFailed) post_(-1);
  }

 private:
  std::function<void(int)> post_;
};

// The worker asks nobody: its outcome goes back as events.
class SilentUi : public platform::Ui {
 public:
  // Messages vanish and every question is answered no, so the flow on the worker thread never
  // waits for a person.
  void Message(const std::string&, const std::string&, platform::Icon) override {}
  bool Ask(const std::string&, const std::string&, platform::Icon) override { return false; }
};

// Up to 50 attempts to open the loader, one second apart, so about 49 seconds of pauses in all;
// and up to 20 seconds for the loader to leave after a reset that was not acknowledged.
constexpr int kLoaderTries = 50;
constexpr std::chrono::milliseconds kLoaderRetryPause{1000};
constexpr std::chrono::milliseconds kLoaderLeaveLimit{20000};

}  // namespace

// Joins any earlier run first, so only one worker thread exists at a time. The image is copied
// into the thread, but the driver is taken by reference and must outlive it. running_ is set
// before the thread starts, so Running() is true at once.
void FirmwareWorker::Start(Driver& driver, const std::vector<uint8_t>& image, bool inLoader, bool countWaits,
                           WindowHost& host, Events events) {
  Join();
  host_ = &host;
  events_ = std::move(events);
  running_ = true;
  thread_ = std::thread([this, &driver, image, inLoader, countWaits] {
    Run(driver, image, inLoader, countWaits);
    running_ = false;
  });
}

// Only the first removal after the mark is armed counts: exchange consumes the mark, and that
// removal sets leftLoader_ only when it is the loader's product.
void FirmwareWorker::OnRemoval(uint16_t productId) {
  if (!waitMark_.exchange(false)) return;
  if (productId == kIceLoaderProductId) leftLoader_.Set();
}

void FirmwareWorker::Run(Driver& drv, const std::vector<uint8_t>& image, bool inLoader, bool countWaits) {
  platform::SystemClock systemClock;
  platform::FakeClock countingClock;
  // countWaits selects the counting clock rather than the system clock, and also makes the later
  // wait for the loader to leave zero.
  platform::Clock& clock = countWaits ? static_cast<platform::Clock&>(countingClock) : systemClock;
  SilentUi ui;
  // Progress and failures reach events_ only through host_->Post; this thread never calls them
  // directly.
  PostedProgress progress([this](int percent) { host_->Post([this, percent] { events_.progress(percent); }); });
  FlowContext ctx{drv, ui, clock, progress};
  auto fail = [this](std::string why) { host_->Post([this, why] { events_.failed(why); }); };

  // The application's removal as it enters its loader clears the mark; the loader's removal
  // after the reset sets the event.
  waitMark_ = true;
  leftLoader_.Reset();
  // An adapter running its application is first told to enter the loader. Either way, the open
  // handle is closed, because the loader is opened under its own product id.
  if (!inLoader) {
    drv.ice->command = ice::cmd::kEnterLoader;
    if (drv.iceWrite() != 1) return fail(kFirmwareEnterFailedText);
  }
  drv.iceCloseDevice();

  int opened = 0;
  for (int attempt = 0; attempt < kLoaderTries; ++attempt) {
    opened = drv.iceCreateDevice(kIceVendorId, kIceLoaderProductId);
    if (opened == 1) break;
    // No pause after the last attempt.
    if (attempt + 1 < kLoaderTries) clock.SleepFor(kLoaderRetryPause);
  }
  if (opened != 1) return fail(kFirmwareNoLoaderText);

  if (TransferFirmware(ctx, image, nullptr) != 1) {
    // Once the loader is open, it is closed before any failure is reported.
    drv.iceCloseDevice();
    return fail(kFirmwareTransferFailedText);
  }
  host_->Post([this] { events_.written(); });
  // Reset before the mark is armed again, so only a removal after this point can end the wait
  // below.
  leftLoader_.Reset();
  waitMark_ = true;
  const bool accepted = ResetLoaderToApplication(ctx) == 1;
  // An acknowledged reset goes on at once; otherwise the loader's removal, seen through OnRemoval,
  // is awaited.
  if (accepted || leftLoader_.WaitFor(countWaits ? std::chrono::milliseconds(0) : kLoaderLeaveLimit)) {
    const bool closed = drv.iceCloseDevice() == 1;
    host_->Post([this, closed] { events_.done(closed); });
    return;
  }
  drv.iceCloseDevice();
  fail(FlowText(kTextResetFailed));
}

// ---------------------------------------------------------------------------------------------
// "TPJ Form List".

FormDialogModel::FormDialogModel(WindowHost& host, platform::Ui& ui, const PartRecordProvider& records,
                                 std::string partName)
    : DialogModel(dlg::kForm), host_(host), ui_(ui), records_(records), partName_(std::move(partName)) {
  // The language table has no texts for the form's title and its three buttons: they stay as
  // the dialog has them, in English; only "Exit" comes from the table.
  title_ = "TPJ Form List";
  Add(ctl::kFormView, ControlKind::kPicture);
  Add(ctl::kFormLoad, ControlKind::kButton, "Load *.TPJ");
  Add(ctl::kFormPrint, ControlKind::kButton, "Print");
  Add(ctl::kFormPicture, ControlKind::kButton, "Save Picture");
  Add(ctl::kCancel, ControlKind::kButton, Label(2)).isDefault = true;
}

// Builds the form text for the project and the current part name. On failure, the error text is
// shown, or its description when the text is empty, and the view keeps its previous form.
bool FormDialogModel::Show(const std::string& projectPath) {
  auto form = BuildProjectForm(projectPath, partName_, records_);
  if (!form) {
    const Error& e = form.error();
    // OK and Cancel, as every rejection of a project file; either leaves the form as it was.
    (void)ui_.Confirm(e.text.empty() ? e.Describe() : e.text, Text(text::kAppName), platform::Icon::kStop);
    return false;
  }
  SetText(ctl::kFormView, form.value());
  return true;
}

// Print and Save Picture work from FormText(), the form last shown; lastPicturePath and opening
// the saved file follow only a save that succeeded.
void FormDialogModel::Click(int id) {
  if (!Usable(id)) return;
  if (id == ctl::kFormLoad) {
    FileRequest req;
    req.title = "Load *.TPJ";
    req.filters = {{"Project Format(*.tpj)", "*.tpj"}};
    if (auto path = host_.ChooseFile(req)) Show(*path);
  } else if (id == ctl::kFormPrint) {
    host_.PrintForm(FormText());
  } else if (id == ctl::kFormPicture) {
    FileRequest req;
    req.save = true;
    req.title = "Save Picture";
    req.filters = {{"Bitmap Format(*.bmp)", "*.bmp"}};
    req.defaultSuffix = "bmp";
    std::optional<std::string> path = host_.ChooseFile(req);
    if (!path) return;
    if (host_.SaveFormPicture(FormText(), *path)) {
      lastPicturePath = *path;
      if (openSaved_) host_.OpenDocument(*path);
    }
  } else if (id == ctl::kCancel) {
    Finish(End::kCancel);
  }
}

// ---------------------------------------------------------------------------------------------
// About.

AboutDialogModel::AboutDialogModel() : DialogModel(dlg::kAbout) {
  title_ = "About Chipforge";
  Add(ctl::kAboutTitle, ControlKind::kLabel, Text(text::kAppName));
  Add(ctl::kOk, ControlKind::kButton, Label(1142)).isDefault = true;
}

// No usability check: OK and the window's close both end the dialog as OK.
void AboutDialogModel::Click(int id) {
  if (id == ctl::kOk || id == ctl::kCancel) Finish(End::kOk);
}

}  // namespace programmer
