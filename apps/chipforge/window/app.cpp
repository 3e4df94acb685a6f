/*
 * Brings the window up in a fixed order and fills Services for it: App::Start loads the hex-view
 * library and its create function, the version-checked driver and its firmware, the
 * single-instance lock, path checks, arguments and carried records. It then picks the clock and
 * hot-plug monitor from the environment. Each refusal goes through Fail, which shows a stop box,
 * records the exit code and returns false, so later steps are skipped.
 */
#include "app.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#include "platform/resources/module.h"
#include "platform/resources/records.h"
#include "programmer/flow_texts.h"
#include "programmer/texts.h"
#include "sim/bench.h"

namespace chipforge::window {

namespace {

// Same caption as the Win32 error box; code 2 gives "Error Code = 0x00000002".
std::string ErrorCodeCaption(int code) {
  char caption[40];
  std::snprintf(caption, sizeof caption, "Error Code = 0x%08X", static_cast<unsigned>(code));
  return caption;
}

bool EnvIs(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v != nullptr && std::string(v) == value;
}

}  // namespace


int LanguageFromEnvironment() {
  // An explicit CHIPFORGE_LANG wins; an empty value counts as unset, as for the locale variables.
  if (const char* forced = std::getenv("CHIPFORGE_LANG"); forced != nullptr && *forced != '\0') {
    return programmer::LanguageIndexForLocale(forced);
  }
  // The first non-empty of these decides; none set gives language 0.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
      return programmer::LanguageIndexForLocale(v);
    }
  }
  return 0;
}

bool App::Fail(platform::Ui& ui, const std::string& text, const std::string& caption, int code) {
  ui.Message(text, caption, platform::Icon::kStop);
  exitCode_ = code;
  return false;
}

bool App::Start(const std::vector<std::string>& args, platform::Ui& ui) {
  using namespace programmer;
  const std::string exeDir = ExecutableDir();

  // 1. The hex view, by name: beside the program first, then the system's library search.
  hexLibrary_.setFileName(QString::fromStdString(exeDir) + "/" + hexedit::kLibraryName);
  if (!hexLibrary_.load()) {
    hexLibrary_.setFileName("hexedit");
    if (!hexLibrary_.load()) {
      // Both loads failed: the loader's own error text under a code 2 caption, exit status 7.
      return Fail(ui, U(hexLibrary_.errorString()), ErrorCodeCaption(2), 7);
    }
  }
  services_.createHexView = reinterpret_cast<hexedit::CreateFn>(hexLibrary_.resolve(hexedit::kCreateSymbol));
  if (services_.createHexView == nullptr) {
    return Fail(ui, hexedit::kLibraryName + std::string(": no ") + hexedit::kCreateSymbol, ErrorCodeCaption(127), 7);
  }

  // 2-4. The driver library, version-checked.
  LoadedDriver::Result r = LoadedDriver::Load(exeDir, DefaultVersionReader());
  if (r.error == DriverLoadError::kTooOld) {
    return Fail(ui, FlowText(kTextDllTooOld), FlowText(kTextError), 7);
  }
  if (r.error != DriverLoadError::kNone) return Fail(ui, r.message, ErrorCodeCaption(2), 7);
  driver_ = std::move(r.driver);
  services_.driver = &driver_.Get();
  services_.firmware = ReadDriverFirmware(driver_.Path());

  // 6. One running copy.
  lockPath_ = platform::InstanceLock::DefaultPath("chipforge");
  lock_ = platform::InstanceLock::Acquire(lockPath_);
  if (!lock_) return Fail(ui, kAnotherInstanceText, "Error", 1);

  // 7-8. Paths the system cannot take, and the arguments.
  if (exeDir.size() > kMaxPathLength) return Fail(ui, kExePathTooLongText, "chipforge", 1);
  services_.args = ParseStartArgs(args);
  if (services_.args.filePath.size() > kMaxPathLength) return Fail(ui, kFilePathTooLongText, "chipforge", 1);

  std::string error;
  if (!records_.Load(error)) return Fail(ui, error, FlowText(kTextError), 1);
  services_.records = &records_;
  services_.ispContainer = &isp_;

  // HARBRIN_NO_WAIT=1: the flows' pauses are counted, not slept (tests on the simulator).
  services_.countWaits = EnvIs("HARBRIN_NO_WAIT", "1");
  // With countWaits the flows get the fake clock, so pauses are counted instead of slept.
  services_.clock = services_.countWaits ? static_cast<platform::Clock*>(&countingClock_) : &loopClock_;

  const char* adapter = std::getenv("HARBRIN_ADAPTER");
  const std::string adapterName = adapter != nullptr ? adapter : "";
  // "sim" or "sim:<dir>" selects the simulator bench; "sim:/tmp/b" gives dir "/tmp/b", while "sim"
  // or "sim:" alone uses the bench's default directory.
  if (adapterName == "sim" || adapterName.rfind("sim:", 0) == 0) {
    // The simulated adapter's plug state lives in its bench directory; it is looked at there.
    const std::string dir = adapterName.size() > 4 ? adapterName.substr(4) : sim::Bench::DefaultDir();
    // The bench is opened each time a monitor is made, not at start-up, and the monitor polls its
    // enumeration; the why argument is unused here.
    services_.makeMonitor = [dir](std::string*) {
      std::shared_ptr<sim::Bench> bench = sim::Bench::Open(dir);
      return platform::hotplug::MakePresenceMonitor([bench] { return bench->Enumerate(); });
    };
  } else {
    services_.makeMonitor = [](std::string* why) { return platform::hotplug::MakeUdevMonitor(why); };
  }
  return true;
}

}  // namespace chipforge::window
