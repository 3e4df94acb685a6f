// The programmer window's behaviour on its toolkit-free model: a scripted host answers the
// dialogs and file choices, a fake adapter stands behind the driver, settings live in memory.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "flow_fake_driver.h"
#include "platform/registry/registry.h"
#include "programmer/code_buffer.h"
#include "programmer/flow_texts.h"
#include "programmer/texts.h"
#include "programmer/window_model.h"
#include "programmer_fixtures.h"

namespace programmer {
namespace {

using testing::FakeDriverScope;
using testing::kIndex64k;
using testing::kIndex8k;

// Answers the model's requests as a test scripts them; records what was asked.
class ScriptedHost : public WindowHost {
 public:
  using DialogScript = std::function<void(DialogModel&)>;
  std::deque<DialogScript> dialogs;                // one per dialog; none left: Cancel
  std::deque<std::optional<std::string>> files;    // one per file choice; none left: cancelled
  std::vector<int> shownDialogs;                   // template ids, in order
  std::vector<FileRequest> fileRequests;
  std::vector<std::string> dialogTitles;
  std::vector<std::vector<std::pair<int, std::string>>> dialogTexts;  // id, text of each dialog
  int closeRequests = 0;

  bool RunDialog(DialogModel& d) override {
    shownDialogs.push_back(d.TemplateId());
    dialogTitles.push_back(d.Title());
    std::vector<std::pair<int, std::string>> texts;
    for (int id : d.ControlIds()) texts.emplace_back(id, d.Control(id).text);
    dialogTexts.push_back(texts);
    if (dialogs.empty()) {
      d.Click(ctl::kCancel);
    } else {
      DialogScript script = std::move(dialogs.front());
      dialogs.pop_front();
      script(d);
    }
    // A dialog that waits for its worker: events run until it ends (or the test gives up).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!d.Ended() && std::chrono::steady_clock::now() < limit) {
      RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!d.Ended()) d.Click(ctl::kCancel);
    return d.Accepted();
  }
  std::optional<std::string> ChooseFile(const FileRequest& request) override {
    fileRequests.push_back(request);
    if (files.empty()) return std::nullopt;
    auto f = files.front();
    files.pop_front();
    return f;
  }
  void Post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(task));
  }
  void After(int, std::function<void()> task) override { timers_.push_back(std::move(task)); }
  void WaitUntil(const std::function<bool()>& done) override {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void CloseWindow() override { ++closeRequests; }
  bool PrintForm(const std::string&) override { return true; }
  bool SaveFormPicture(const std::string&, const std::string&) override { return true; }

  // Runs what was posted and the timers that are due (all of them: time is the test's).
  void RunPending() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mutex_);
      now.swap(posted_);
    }
    for (auto& t : now) t();
    std::vector<std::function<void()>> timers;
    timers.swap(timers_);
    for (auto& t : timers) t();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::function<void()>> timers_;
};

// A window over the test records and a fake adapter.
struct Window {
  explicit Window(WindowStart start = {}) {
    services.driver = &fake.driver();
    services.records = &records;
    services.ispContainer = &container;
    services.clock = &clock;
    services.ui = &ui;
    services.settings = &settings;
    services.countWaits = true;
    services.start = std::move(start);
    services.programFolder = "/opt/chipforge";
  }
  WindowModel& Open() {
    model = std::make_unique<WindowModel>(services, host);
    model->Start();
    return *model;
  }
  // The start-up detection (scheduled 200 ms after the window shows).
  void RunStartDetection() { host.RunPending(); }
  std::vector<std::string> Shown() const {
    std::vector<std::string> texts;
    for (const auto& s : ui.Log()) texts.push_back(s.text);
    return texts;
  }
  testing::FakeAdapter& adapter() { return fake.adapter(); }

  FakeDriverScope fake;
  InMemoryPartRecords records = testing::TestRecords();
  InMemoryIspContainer container{BuildIspContainer({{20, testing::IspCode(1800)}, {24, testing::IspCode(900)}})};
  platform::FakeClock clock;
  platform::ScriptedUi ui;
  platform::MemoryRegistry settings;
  ScriptedHost host;
  WindowServices services;
  std::unique_ptr<WindowModel> model;
};

int LockBox(const WindowModel& m) {
  for (int i = 0; i < kOptionBoxIds; ++i) {
    if (m.Control(ctl::kOptionBoxFirst + i).text == "LOCK") return ctl::kOptionBoxFirst + i;
  }
  return -1;
}

void StoreSettings(platform::Registry& r, int body, std::vector<uint8_t> por) {
  ASSERT_TRUE(r.Write(kSettingsKey, "BodyID", platform::RegValue::Dword(static_cast<uint32_t>(body))).Ok());
  ASSERT_TRUE(r.Write(kSettingsKey, "pOR", platform::RegValue::Binary(por)).Ok());
}

std::optional<std::string> Setting(platform::Registry& r, const char* name) {
  platform::RegValue v;
  if (!r.Read(kSettingsKey, name, v).Ok()) return std::nullopt;
  return v.AsString();
}

// ---------------------------------------------------------------------------------------------

TEST(WindowModel, ControlsTitleAndDefaultsAtStart) {
  Window w;
  WindowModel& m = w.Open();
  EXPECT_NE(m.Title().find(" FW = v0.00)"), std::string::npos) << m.Title();
  EXPECT_TRUE(m.Control(ctl::kIcp).checked);
  EXPECT_FALSE(m.Control(ctl::kIcp).enabled);
  EXPECT_TRUE(m.Control(ctl::kHwYes).checked);
  EXPECT_TRUE(m.Control(ctl::kWholeChip).checked);
  EXPECT_FALSE(m.Control(ctl::kUpdateProgrammer).enabled);
  EXPECT_TRUE(m.Control(ctl::kLoadFile).isDefault);
  EXPECT_EQ(m.Control(ctl::kExit).text, "Exit");
  EXPECT_EQ(m.Control(ctl::kPartList).selected, 0);
  EXPECT_TRUE(m.Control(ctl::kPartList).enabled);
  // The first detection runs 200 ms after start-up; the adapter answers with the info bytes 1, 1.
  w.RunStartDetection();
  ASSERT_TRUE(m.LastDetection().has_value());
  EXPECT_TRUE(m.Control(ctl::kUpdateProgrammer).enabled);
}

// Boxes a part has no bit for are neither shown nor usable; the IAPLB field shows the whole
// boundary value.
TEST(WindowModel, OptionBoxesAndIaplbFollowThePart) {
  Window w;
  StoreSettings(w.settings, kIndex64k, {});
  WindowModel& m = w.Open();
  ASSERT_EQ(m.Work().part.PartIndex(), kIndex64k);
  EXPECT_TRUE(m.Control(ctl::kOptionBoxFirst).visible);
  EXPECT_EQ(m.Control(ctl::kOptionBoxFirst).text, "LOCK");
  const ControlState& last = m.Control(ctl::kOptionBoxFirst + 11);
  EXPECT_FALSE(last.visible);
  EXPECT_FALSE(last.enabled);
  m.Select(ctl::kIapList, 4);
  EXPECT_EQ(m.Control(ctl::kIaplb).text, m.Work().part.IaplbText());
  EXPECT_EQ(m.Control(ctl::kIaplb).text.size(), 5u) << m.Control(ctl::kIaplb).text;
  // A click on LOCK clears its bit (active-low) and shows it checked.
  const bool before = m.Control(ctl::kOptionBoxFirst).checked;
  m.SetChecked(ctl::kOptionBoxFirst, !before);
  m.Work().part.ControlsToOptions();
  EXPECT_EQ((m.Work().part.Options()[0] & 0x01) == 0, !before);
}

// Start-up with the settings of an earlier run, with and without the IDE naming a part.
TEST(WindowModel, StoredOptionsComeBackForTheStoredPart) {
  struct Case {
    const char* name;
    std::string partString;
    int storedBody;
    bool restored;
    bool listFixed;
  };
  const std::vector<uint8_t> por{0xFF, 0xE1, 0xFF, 0xF7, 0x68, 0xE5, 0xFF, 0xFF, 0x05};
  const Case cases[] = {
      {"NoPartString", "", kIndex64k, true, false},
      {"IdeNamesTheStoredPart", "TB64E", kIndex64k, true, true},
      {"IdeNamesAnotherPart", "TB8K", kIndex64k, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowStart start;
    start.partString = c.partString;
    if (!c.partString.empty()) start.filePath = "/nonexistent/app.hex";
    Window w(start);
    StoreSettings(w.settings, c.storedBody, por);
    WindowModel& m = w.Open();
    EXPECT_EQ(m.Control(ctl::kPartList).enabled, !c.listFixed);
    EXPECT_EQ(m.Control(ctl::kUpdateTarget).isDefault, !c.partString.empty());
    const int lock = LockBox(m);
    ASSERT_GE(lock, 0);
    // The stored bytes differ from every default in byte 1 and have LOCK off.
    EXPECT_EQ(m.Work().part.Options()[1], c.restored ? 0xE1 : 0xE3);
    if (c.restored) {
      EXPECT_FALSE(m.Control(lock).checked);
    }
  }
}

// With LOCK on, Update Target says so first; Cancel sends nothing to the adapter.
TEST(WindowModel, LockOnIsSaidBeforeUpdateTargetWritesIt) {
  struct Case {
    const char* name;
    bool lockOn;
    bool answer;
    bool asked;
    bool programmed;
  };
  const Case cases[] = {
      {"LockOnCancelled", true, false, true, false},
      {"LockOnAccepted", true, true, true, true},
      {"LockOffNotAsked", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    StoreSettings(w.settings, kIndex64k, {});
    WindowModel& m = w.Open();
    const int lock = LockBox(m);
    if (m.Control(lock).checked != c.lockOn) m.SetChecked(lock, c.lockOn);
    w.ui.QueueAnswer(c.answer);
    w.adapter().sets.clear();
    m.Click(ctl::kUpdateTarget);
    const auto shown = w.Shown();
    const bool asked = std::find(shown.begin(), shown.end(), WindowModel::kLockWarningText) != shown.end();
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(!w.adapter().sets.empty(), c.programmed);
    if (c.programmed) {
      EXPECT_EQ(shown.back(), Text(text::kUpdateTargetOk));
    }
  }
}

// After Update Target the path field shows the loaded file again.
TEST(WindowModel, UpdateTargetEndsWithThePathShown) {
  Window w;
  testing::TempDir dir;
  const auto file = dir.Write("app.bin", testing::Pattern(300, 5));
  StoreSettings(w.settings, kIndex64k, {0xFF, 0xE3, 0xFF, 0xF7, 0x68, 0xE5, 0xFF, 0xFF, 0x05});
  WindowModel& m = w.Open();
  ASSERT_TRUE(m.LoadPath(file.string()));
  EXPECT_EQ(m.Control(ctl::kStatusPath).text, file.string());
  EXPECT_EQ(m.Control(ctl::kStatusSize).text, "Size = 300 Bytes");
  m.Click(ctl::kUpdateTarget);
  EXPECT_EQ(w.Shown().back(), Text(text::kUpdateTargetOk));
  EXPECT_EQ(m.HighestPercent(), 100);
  EXPECT_EQ(m.Percent(), -1);
  EXPECT_EQ(m.Control(ctl::kStatusPath).text, file.string());
}

// "LoadPath" moves only when the chosen file loaded.
TEST(WindowModel, LoadPathIsStoredOnlyAfterASuccessfulLoad) {
  Window w;
  testing::TempDir dir;
  const auto good = dir.Write("good.bin", testing::Pattern(64, 1));
  const auto damaged = dir.WriteText("damaged.hex", ":10000000FFFFFFFF\n");
  WindowModel& m = w.Open();
  auto load = [&](const std::filesystem::path& p) {
    w.host.dialogs.push_back([](DialogModel& d) { d.Click(ctl::kOk); });
    w.host.files.push_back(p.string());
    m.Click(ctl::kLoadFile);
  };
  load(good);
  EXPECT_EQ(Setting(w.settings, "LoadPath"), good.string());
  load(damaged);
  EXPECT_EQ(Setting(w.settings, "LoadPath"), good.string());
  load(dir.Path() / "missing.bin");
  EXPECT_EQ(Setting(w.settings, "LoadPath"), good.string());
  // The next choice starts where the good file was, and offers every HEX spelling.
  load(good);
  const FileRequest& last = w.host.fileRequests.back();
  EXPECT_EQ(last.folder, dir.Path().string());
  EXPECT_EQ(last.fileName, "good.bin");
  EXPECT_NE(last.filters[0].patterns.find("*.ihex"), std::string::npos);
  EXPECT_NE(last.filters[2].patterns.find("*.ihex"), std::string::npos);
}

// "Save *.TPJ" opens beside the loaded file; without one, where the last project went.
TEST(WindowModel, SaveTpjOpensBesideTheLoadedFile) {
  Window w;
  testing::TempDir dir;
  const auto file = dir.Write("blink.bin", testing::Pattern(64, 1));
  ASSERT_TRUE(w.settings.Write(kSettingsKey, "TpjSavePath", platform::RegValue::String("/elsewhere/old.tpj")).Ok());
  WindowModel& m = w.Open();
  m.Click(ctl::kSaveTpj);
  EXPECT_EQ(w.host.fileRequests.back().folder, "/elsewhere");
  ASSERT_TRUE(m.LoadPath(file.string()));
  m.Click(ctl::kSaveTpj);
  EXPECT_TRUE(w.host.fileRequests.back().save);
  EXPECT_EQ(w.host.fileRequests.back().folder, dir.Path().string());
  EXPECT_EQ(w.host.fileRequests.back().fileName, "blink.tpj");
}

// Update Programmer looks for the adapter before it asks anything, then: options, the serial
// dialog, the size check, the job.
TEST(WindowModel, OfflineDownloadDetectsAndOpensBeforeItAsks) {
  struct Case {
    const char* name;
    bool adapter;
    bool loadCode;
    bool serialOk;
    bool serialShown;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"NoAdapterAsksNothing", false, true, true, false, {}},
      {"EmptyBufferAfterTheSerialDialog", true, false, true, true, {Text(text::kFileSizeZero)}},
      {"SerialCancelledStoresNothing", true, true, false, true, {}},
      {"StoresTheJob", true, true, true, true, {Text(text::kUpdateProgrammerOk)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Window w;
    testing::TempDir dir;
    StoreSettings(w.settings, kIndex64k, {});
    WindowModel& m = w.Open();
    w.RunStartDetection();
    ASSERT_TRUE(m.Control(ctl::kUpdateProgrammer).enabled);
    if (c.loadCode) {
      ASSERT_TRUE(m.LoadPath(dir.Write("a.bin", testing::Pattern(200, 3)).string()));
    }
    w.adapter().applicationPresent = c.adapter;
    w.host.dialogs.push_back([&](DialogModel& d) { d.Click(c.serialOk ? ctl::kSerialOk : ctl::kSerialCancel); });
    w.ui.ClearLog();
    m.Click(ctl::kUpdateProgrammer);
    EXPECT_EQ(!w.host.shownDialogs.empty(), c.serialShown);
    EXPECT_EQ(w.Shown(), c.texts);
    EXPECT_EQ(!w.adapter().storedHeader.empty(), c.name == std::string("StoresTheJob"));
  }
}

// The adapter is there but cannot be opened: "ICE is not exist !" before any dialog.
TEST(WindowModel, OfflineDownloadSaysIceIsNotThereBeforeTheSerialDialog) {
  Window w;
  StoreSettings(w.settings, kIndex64k, {});
  WindowModel& m = w.Open();
  w.RunStartDetection();
  // Detection opens the adapter; the job's own open is refused.
  static int calls = 0;
  static int (*realCreate)(int, int) = nullptr;
  calls = 0;
  Driver& drv = *w.services.driver;
  realCreate = drv.iceCreateDevice;
  drv.iceCreateDevice = [](int vid, int pid) { return ++calls == 1 ? realCreate(vid, pid) : 0; };
  m.Click(ctl::kUpdateProgrammer);
  drv.iceCreateDevice = realCreate;
  EXPECT_TRUE(w.host.shownDialogs.empty());
  ASSERT_FALSE(w.Shown().empty());
  EXPECT_EQ(w.Shown().back(), Text(text::kIceNotExist));
}

// Started with one argument, the program ends with the update however the update ended.
TEST(WindowModel, OneArgumentStartEndsAfterTheUpdateAlsoWhenItFailed) {
  struct Case {
    const char* name;
    bool refuse;
    std::string lastText;
  };
  const Case cases[] = {
      {"Upgraded", false, Text(1128)},
      {"Failed", true, kFirmwareTransferFailedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowStart start;
    start.autoUpdateMode = true;
    Window w(start);
    std::vector<uint8_t> image(4096, 0x5A);
    const char sig[] = "Talbrex-";
    std::copy(sig, sig + 8, image.end() - 10);
    image[image.size() - 2] = 0x02;
    image[image.size() - 1] = 0x44;
    w.services.firmware = image;
    w.adapter().refuseStart = c.refuse;
    WindowModel& m = w.Open();
    w.host.dialogs.push_back([](DialogModel& d) { d.Click(ctl::kFwOk); });
    w.RunStartDetection();
    EXPECT_EQ(w.host.shownDialogs, std::vector<int>{dlg::kFirmware});
    w.host.RunPending();
    EXPECT_EQ(w.host.closeRequests, 1);
    ASSERT_FALSE(w.Shown().empty());
    EXPECT_EQ(w.Shown().back(), c.lastText);
    EXPECT_FALSE(m.AutoUpdateMode());
  }
}

// Texts of the dialogs: the ISP dialog's way out is "Exit"; the form keeps its English
// title and buttons in either language.
TEST(WindowModel, DialogTexts) {
  Window w;
  WindowModel& m = w.Open();
  m.Click(ctl::kInsertIsp);
  ASSERT_EQ(w.host.shownDialogs.back(), dlg::kIsp);
  const auto& isp = w.host.dialogTexts.back();
  EXPECT_NE(std::find(isp.begin(), isp.end(), std::pair<int, std::string>{ctl::kCancel, "Exit"}), isp.end());

  platform::ScriptedUi ui;
  FormDialogModel form(w.host, ui, w.records, "TB64E");
  EXPECT_EQ(form.Title(), "TPJ Form List");
  EXPECT_EQ(form.Control(ctl::kFormLoad).text, "Load *.TPJ");
  EXPECT_EQ(form.Control(ctl::kFormPrint).text, "Print");
  EXPECT_EQ(form.Control(ctl::kFormPicture).text, "Save Picture");
  EXPECT_EQ(form.Control(ctl::kCancel).text, "Exit");
}

// A damaged project in the form dialog: the rejection with OK and Cancel, the form unchanged.
TEST(WindowModel, FormRefusesADamagedProjectWithOkAndCancel) {
  Window w;
  testing::TempDir dir;
  const auto bad = dir.Write("bad.tpj", std::vector<uint8_t>(200, 0x11));
  platform::ScriptedUi ui;
  FormDialogModel form(w.host, ui, w.records, "TB64E");
  EXPECT_FALSE(form.Show(bad.string()));
  ASSERT_EQ(ui.Log().size(), 1u);
  EXPECT_TRUE(ui.Log()[0].question);
  EXPECT_EQ(ui.Log()[0].icon, platform::Icon::kStop);
  EXPECT_EQ(form.FormText(), "");
  // Load File says the same with OK and Cancel.
  WindowModel& m = w.Open();
  EXPECT_FALSE(m.LoadPath(bad.string()));
  ASSERT_EQ(w.ui.Log().size(), 1u);
  EXPECT_TRUE(w.ui.Log()[0].question);
  EXPECT_EQ(w.ui.Log()[0].icon, platform::Icon::kStop);
}

// The key-13 rule runs on every box click, the linked box's or any other.
TEST(WindowModel, KeyThirteenRuleRunsOnEveryClick) {
  Window w;
  w.records = InMemoryPartRecords();
  w.records.Add(1, {{0, "LINKPART 1 KiB"}, {1, "0x400"}, {2, "3"}, {15, "0xFF 0xFF 0xFF"},
                    {13, "1"}, {161, "2|0x01"}, {3840, "1"}, {162, "0x05D007"}, {163, "0xFA2FF8"},
                    {256, "2|0x01|LINK|Linked bit"}, {257, "0|0x01|LOCK|Lock Device"}});
  WindowModel& m = w.Open();
  const int link = ctl::kOptionBoxFirst;
  ASSERT_EQ(m.Control(link).text, "LINK");
  m.SetChecked(link, true);  // bit cleared: v = 0 -> byte 1 bit 6 cleared, bit 5 set
  EXPECT_EQ(m.Work().part.Options()[1] & 0x60, 0x20);
  m.SetChecked(link, false);
  EXPECT_EQ(m.Work().part.Options()[1] & 0x60, 0x40);
  m.Work().part.ClickOptionBox(0, true);
  m.SetChecked(link + 1, true);
  EXPECT_EQ(m.Work().part.Options()[1] & 0x60, 0x20);
}

// Setting the HWENW bit (its box unchecked) disables HWWIDL and HWPSx.
TEST(WindowModel, WatchdogControlsFollowHwenw) {
  Window w;
  StoreSettings(w.settings, kIndex64k, {});
  WindowModel& m = w.Open();
  int hwenw = -1;
  for (int i = 0; i < kOptionBoxIds; ++i) {
    if (m.Control(ctl::kOptionBoxFirst + i).text == "HWENW") hwenw = ctl::kOptionBoxFirst + i;
  }
  ASSERT_GE(hwenw, 0);
  m.SetChecked(hwenw, true);
  EXPECT_TRUE(m.Control(ctl::kHwwidl).enabled);
  EXPECT_TRUE(m.Control(ctl::kHwps).enabled);
  m.SetChecked(hwenw, false);
  EXPECT_FALSE(m.Control(ctl::kHwwidl).enabled);
  EXPECT_FALSE(m.Control(ctl::kHwps).enabled);
}

// While a transfer runs, a second programming click returns at once.
TEST(WindowModel, ProgrammingClicksWhileBusyReturnAtOnce) {
  Window w;
  WindowModel& m = w.Open();
  w.RunStartDetection();
  w.adapter().sets.clear();
  m.Flow().busy = true;
  m.Click(ctl::kUpdateTarget);
  m.Click(ctl::kUpdateProgrammer);
  m.Flow().busy = false;
  EXPECT_TRUE(w.Shown().empty());
  EXPECT_TRUE(w.host.shownDialogs.empty());
  EXPECT_TRUE(w.adapter().sets.empty());
}

// Removal disables Update Programmer; arrival detects again and the adapter's information
// enables it; the loaded path is shown again after either.
TEST(WindowModel, DeviceEventsDriveUpdateProgrammer) {
  Window w;
  testing::TempDir dir;
  WindowModel& m = w.Open();
  w.RunStartDetection();
  ASSERT_TRUE(m.LoadPath(dir.Write("a.bin", testing::Pattern(10, 1)).string()));
  ASSERT_TRUE(m.Control(ctl::kUpdateProgrammer).enabled);
  platform::hotplug::Event e;
  e.device.vendorId = kIceVendorId;
  e.device.productId = kIceProductId;
  e.arrived = false;
  m.OnDeviceEvent(e);
  EXPECT_FALSE(m.Control(ctl::kUpdateProgrammer).enabled);
  m.ForgetDetection();
  e.arrived = true;
  m.OnDeviceEvent(e);
  EXPECT_TRUE(m.LastDetection().has_value());
  EXPECT_TRUE(m.Control(ctl::kUpdateProgrammer).enabled);
  EXPECT_EQ(m.Control(ctl::kStatusPath).text, (dir.Path() / "a.bin").string());
}

// Close stores the part and its option bytes (ISP and IAP fields back at their defaults); the
// next start reads them. A busy window does not close.
TEST(WindowModel, SettingsAreStoredAtCloseAndReadAtStart) {
  platform::MemoryRegistry stored;
  uint8_t locked = 0;
  {
    Window w;
    WindowModel& m = w.Open();
    const int row = [&] {
      const auto list = FillPartList(w.records);
      for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].partIndex == kIndex64k) return static_cast<int>(i);
      }
      return -1;
    }();
    m.Select(ctl::kPartList, row);
    m.SetChecked(LockBox(m), !m.Control(LockBox(m)).checked);
    m.Select(ctl::kIspList, 3);
    m.Flow().busy = true;
    EXPECT_FALSE(m.QueryClose());
    m.Flow().busy = false;
    ASSERT_TRUE(m.QueryClose());
    locked = m.Work().part.Options()[0];
    platform::RegValue v;
    ASSERT_TRUE(w.settings.Read(kSettingsKey, "BodyID", v).Ok());
    EXPECT_EQ(v.AsDword(), uint32_t{kIndex64k});
    ASSERT_TRUE(w.settings.Read(kSettingsKey, "pOR", v).Ok());
    EXPECT_EQ(v.data.size(), 9u);
    EXPECT_EQ(v.data[0] & 0xE2, 0xE2);  // the ISP field is back at the part's default
    ASSERT_TRUE(stored.Write(kSettingsKey, "BodyID", platform::RegValue::Dword(kIndex64k)).Ok());
    ASSERT_TRUE(stored.Write(kSettingsKey, "pOR", v).Ok());
  }
  Window w;
  w.services.settings = &stored;
  WindowModel& m = w.Open();
  EXPECT_EQ(m.Work().part.PartIndex(), kIndex64k);
  EXPECT_EQ(m.Work().part.Options()[0] & 0x01, locked & 0x01);
}

// With "Auto Reload Code" checked, activation loads the current file again.
TEST(WindowModel, AutoReloadLoadsTheFileAgainOnActivation) {
  Window w;
  testing::TempDir dir;
  WindowModel& m = w.Open();
  const auto file = dir.Write("r.bin", testing::Pattern(100, 1));
  ASSERT_TRUE(m.LoadPath(file.string()));
  dir.Write("r.bin", testing::Pattern(200, 2));
  m.Activated();
  EXPECT_EQ(m.Control(ctl::kStatusSize).text, "Size = 100 Bytes");
  m.SetChecked(ctl::kAutoReload, true);
  m.Activated();
  EXPECT_EQ(m.Control(ctl::kStatusSize).text, "Size = 200 Bytes");
}

// Insert ISP-code: the default code, then a user file too large for the part, refused with
// nothing changed; the file choice is stored as "IspPath".
TEST(WindowModel, InsertIspCodeThroughItsDialog) {
  Window w;
  testing::TempDir dir;
  StoreSettings(w.settings, kIndex64k, {});
  WindowModel& m = w.Open();
  ASSERT_TRUE(m.LoadPath(dir.Write("ap.bin", testing::Pattern(256, 4)).string()));
  w.host.dialogs.push_back([](DialogModel& d) {
    EXPECT_FALSE(d.Control(ctl::kIspBrowse).enabled);
    d.Click(ctl::kIspInsert);
  });
  m.Click(ctl::kInsertIsp);
  EXPECT_EQ(m.Work().part.Options()[0] & 0x08, 0);  // HWBS: boot from ISP
  EXPECT_EQ(m.Code().size(), 0x10000u);
  EXPECT_GT(m.Control(ctl::kIspList).selected, 0);

  const auto big = dir.Write("big.bin", testing::Pattern(0x1E01, 9));
  const std::vector<uint8_t> before = m.Code();
  w.host.files.push_back(big.string());
  w.host.dialogs.push_back([](DialogModel& d) {
    d.Click(ctl::kIspUser);
    d.Click(ctl::kIspBrowse);
    d.Click(ctl::kIspInsert);
  });
  m.Click(ctl::kInsertIsp);
  ASSERT_FALSE(w.Shown().empty());
  EXPECT_EQ(w.Shown().back().rfind(Text(text::kCustomIspTooLarge), 0), 0u) << w.Shown().back();
  EXPECT_EQ(m.Code(), before);
  EXPECT_EQ(Setting(w.settings, "IspPath"), big.string());
  // "Insert" with the user choice and no file asks for one and stays open.
  w.host.dialogs.push_back([](DialogModel& d) {
    d.Click(ctl::kIspUser);
    d.Click(ctl::kIspInsert);
    EXPECT_FALSE(d.Ended());
    d.Click(ctl::kCancel);
  });
  m.Click(ctl::kInsertIsp);
  EXPECT_EQ(w.Shown().back(), Text(text::kLoadIspFile));
}

// The dialogs' own rules.
TEST(WindowModel, AreaAndSerialDialogRules) {
  AreaDialogModel area(0xF000);
  EXPECT_FALSE(area.Control(ctl::kAreaAddress).enabled);
  EXPECT_EQ(area.LoadAddress(), 0u);
  area.Click(ctl::kAreaIap);
  EXPECT_TRUE(area.Control(ctl::kAreaAddress).enabled);
  EXPECT_FALSE(area.Control(ctl::kAreaAp).checked);
  EXPECT_EQ(area.LoadAddress(), 0xF000u);
  area.EditText(ctl::kAreaAddress, "12zq4");
  EXPECT_EQ(area.LoadAddress(), 0x124u);

  ScriptedHost host;
  SerialSettings s = DefaultSerialSettings(0x10000);
  SerialDialogModel serial(host, s, 0x10000);
  EXPECT_FALSE(serial.Control(ctl::kSerialString).enabled);
  EXPECT_EQ(serial.Control(ctl::kSerialStart).text, "0000FFF0");
  serial.SetChecked(ctl::kEnableSerial, true);
  EXPECT_TRUE(serial.Control(ctl::kSerialString).enabled);
  EXPECT_TRUE(s.Enabled());
  serial.EditText(ctl::kSerialStart, "FFFFF");
  EXPECT_EQ(serial.Control(ctl::kSerialStart).text, "0000FFF0");
  EXPECT_EQ(serial.Control(ctl::kSerialEnd).text, "0000FFFF");
  serial.EditText(ctl::kMaxCount, "70000");
  EXPECT_EQ(s.maxCount, kMaxCountLimit);
  serial.EditText(ctl::kSerialString, "ABCDE");
  EXPECT_EQ(s.StringText(), "ABCDE       ");
}

}  // namespace
}  // namespace programmer
