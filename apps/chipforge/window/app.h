#pragma once
// Start-up of the window, in order: the hex-view library, the driver library, the single
// instance, the path checks, the arguments, the carried data. Any failure is said through the
// given Ui and ends the process before a window shows.
#include <QLibrary>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/instance/instance_lock.h"
#include "platform/ui/ui.h"
#include "programmer/carried_resources.h"
#include "programmer/driver.h"
#include "programmer/part_record.h"
#include "qt_ui.h"
#include "services.h"

namespace chipforge::window {

// The texts of the start-up refusals (the programmer's own, not the language table's).
inline constexpr const char* kAnotherInstanceText = "There is another application running";
inline constexpr const char* kExePathTooLongText = "The length of the path of the exe file is too long !";
inline constexpr const char* kFilePathTooLongText = "The path of the file is too long !";

// The part records and the ISP-code container this program carries in its resources.
using CarriedRecords = programmer::CarriedPartRecords;
using CarriedIspCodes = programmer::CarriedIspContainer;

class App {
 public:
  // `args` without the program path. False: the process ends with ExitCode().
  bool Start(const std::vector<std::string>& args, platform::Ui& ui);
  int ExitCode() const { return exitCode_; }
  Services& GetServices() { return services_; }
  programmer::LoadedDriver& Driver() { return driver_; }
  const std::string& LockPath() const { return lockPath_; }

 private:
  bool Fail(platform::Ui& ui, const std::string& text, const std::string& caption, int code);

  QLibrary hexLibrary_;
  programmer::LoadedDriver driver_;
  std::optional<platform::InstanceLock> lock_;
  std::string lockPath_;
  CarriedRecords records_;
  CarriedIspCodes isp_;
  platform::FakeClock countingClock_;
  EventLoopClock loopClock_;
  Services services_;
  int exitCode_ = 0;
};

// The language of the texts: CHIPFORGE_LANG ("en" or "zh") when set, else the locale
// (LC_ALL, LC_MESSAGES, LANG).
int LanguageFromEnvironment();

}  // namespace chipforge::window
