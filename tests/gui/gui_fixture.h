#pragma once
// The GUI tests' bench: an offscreen window over the real driver library on the simulated
// adapter, with every modal dialog answered by a queued handler.
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "main_window.h"
#include "platform/ui/ui.h"
#include "sim/bench.h"

namespace gui_test {

// Answers modal dialogs as they open: the next queued handler takes the dialog; without one,
// a message box is answered with its default button (and remembered) and any other dialog is
// cancelled.
class Modals : public QObject {
 public:
  Modals();
  void Then(std::function<void(QWidget*)> handler) { handlers_.push_back(std::move(handler)); }
  // A message box answered with `button`; its text is remembered.
  void ThenAnswer(QMessageBox::StandardButton button);
  QStringList Texts() const { return texts_; }
  QStringList Captions() const { return captions_; }
  bool Pending() const { return !handlers_.empty(); }
  void Clear() {
    texts_.clear();
    captions_.clear();
  }

 private:
  void Look();
  QTimer timer_;
  std::deque<std::function<void(QWidget*)>> handlers_;
  QPointer<QWidget> handled_;
  std::vector<QPointer<QWidget>> seen_;  // handled before, maybe still open under a newer one
  int stuckTicks_ = 0;
  QStringList texts_;
  QStringList captions_;
};

// The simulated bench of this test process (HARBRIN_SIM_DIR).
std::shared_ptr<sim::Bench> Bench();
// A bench with a fresh chip of `type` and the firmware the driver carries, so that detection
// asks nothing.
void PrepareBench(uint32_t type);

// Starts the window as the program does; start-up refusals are recorded in `startUi`.
struct Started {
  std::unique_ptr<chipforge::window::App> app;
  std::unique_ptr<chipforge::window::MainWindow> window;
  platform::ScriptedUi startUi;
  bool ok = false;
};
std::unique_ptr<Started> Start(const std::vector<std::string>& args,
                               const programmer::PartRecordProvider* records = nullptr, int pollMilliseconds = 250);
// Runs `action` once `done` holds, checking every few milliseconds while events run.
void WhenTrue(QObject* context, std::function<bool()> done, std::function<void()> action);
// The firmware the driver carries, as (major, minor).
std::pair<uint8_t, uint8_t> CarriedFirmware();

// Waits (events running) until `done` holds or two seconds of real time passed.
bool WaitFor(const std::function<bool()>& done);
// Saves a picture of a widget under the build tree's screenshot folder.
void Shot(QWidget* w, const QString& name);
QString TempDir();
// Writes an Intel HEX file of `bytes` at address 0.
std::string WriteHex(const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace gui_test
