#pragma once
// What every adapter flow works with: the bound driver, somebody to tell and ask, a clock for
// its waits, and an observer for its progress. One busy flag keeps the programming and
// off-line operations from running inside each other.
#include <cstdint>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/ui/ui.h"
#include "programmer/driver.h"
#include "programmer/progress.h"

namespace programmer {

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
