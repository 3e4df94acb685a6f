#pragma once
// What every adapter flow works with: the bound driver, somebody to tell and ask, a clock for
// its waits, and an observer for its progress. One busy flag keeps the programming and
// off-line operations from running inside each other.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/ui/ui.h"
#include "programmer/driver.h"
#include "programmer/progress.h"

namespace programmer {

struct FirmwareVersion {
  uint8_t major = 0;
  uint8_t minor = 0;
  uint8_t info = 0;  // the adapter info byte
};

// What an adapter detection found.
struct Detection {
  int result = 0;                // non-zero: an adapter with usable firmware is present
  bool present = false;          // the adapter answered ICE_Create_Device
  bool firmwareMatched = false;  // the firmware matched before any update
  bool updateOffered = false;
  bool updateRan = false;
  bool infoValid = false;        // ICE_Get_ICE_Info answered with byte 0 = 1
  uint8_t info[2] = {0, 0};
  std::optional<FirmwareVersion> adapterVersion;  // as the adapter answered (before an update)
  std::optional<FirmwareVersion> imageVersion;    // of the carried image, when it has one
  int versionQuestions = 0;        // firmware-version requests sent to the adapter
  bool versionUnanswered = false;  // no version answer came back, however often asked
  bool adapterNewer = false;       // the adapter's firmware is newer than the carried image
  bool downgradeRefused = false;   // an update was asked for but would have gone backwards
};

// How a detection treats the adapter's firmware.
enum class FirmwarePolicy {
  kAsk,     // the window: a differing firmware brings the update question
  kReport,  // the command line: the firmware is never changed, only reported
  kUpdate,  // the command line asked for an update: an older firmware is replaced at once
};

struct DetectSettings {
  // The window shows "Detect if ICE adapter is exist..." for 500 ms before looking; a command
  // line has no such text to show and waits only for the adapter.
  bool pause = true;
  FirmwarePolicy firmware = FirmwarePolicy::kAsk;
  bool allowDowngrade = false;  // kUpdate replaces a newer firmware too
  // A process that runs one operation keeps its first successful detection instead of asking
  // the adapter again for each step.
  bool reuse = false;
};

struct FlowContext {
  Driver& driver;
  platform::Ui& ui;
  platform::Clock& clock;
  ProgressObserver& progress;
  // The adapter firmware image carried by the driver library, offered when the adapter's
  // firmware differs; empty when the library carries none.
  const std::vector<uint8_t>* firmwareImage = nullptr;
  bool busy = false;
  // "Update Programmer" usable: set and cleared by detection from the adapter's information.
  bool offlineEnabled = false;
  DetectSettings detect{};
  std::optional<Detection> detected{};  // the last detection's findings
};

// Holds the busy flag for one flow; a flow started while another runs is not entered.
class BusyScope {
 public:
  explicit BusyScope(FlowContext& ctx) : busy_(ctx.busy), entered_(!ctx.busy) { busy_ = true; }
  ~BusyScope() {
    if (entered_) busy_ = false;
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
  bool Entered() const { return entered_; }

 private:
  bool& busy_;
  bool entered_;
};

// Shown where the window would show the text in its status field.
inline void ShowStatus(FlowContext& ctx, const std::string& text) {
  ctx.progress.OnProgress({ProgressKind::kStatus, 0, text});
}

}  // namespace programmer
