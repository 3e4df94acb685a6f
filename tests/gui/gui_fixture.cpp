/*
 * Support for the GUI tests: Modals answers each modal dialog the code under test opens, polling
 * on a 10 ms timer and using queued handlers in order before falling back to defaults. Bench and
 * PrepareBench keep one simulated bench per process and set it to a chip type and to the firmware
 * libharbrin.so carries, so detection finds it matching. Start builds the App and its MainWindow.
 * WhenTrue and WaitFor poll conditions without blocking the event loop. WriteHex writes Intel HEX
 * test images into the parent of the simulator directory.
 */
#include "gui_fixture.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>

#include <cstdio>
#include <fstream>

#include "programmer/detect.h"
#include "programmer/driver.h"

namespace gui_test {

Modals::Modals() {
  connect(&timer_, &QTimer::timeout, this, &Modals::Look);
  timer_.start(10);
}

// Widgets that are not message boxes are ignored by this handler. A box without the requested
// button keeps its text recorded but stays open until Look's stuck-dialog timeout rejects it.
void Modals::ThenAnswer(QMessageBox::StandardButton button) {
  Then([this, button](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr) return;
    texts_ << box->text();
    captions_ << box->windowTitle();
    if (QAbstractButton* b = box->button(button)) b->click();
  });
}

void Modals::Look() {
  QWidget* w = QApplication::activeModalWidget();
  if (w == nullptr) return;
  if (w == handled_) {
    // A handler that failed left its dialog open: close it, so the test fails instead of hanging.
    if (++stuckTicks_ > 100) {
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
      stuckTicks_ = 0;
    }
    return;
  }
  // A dialog that opened a dialog of its own is active again once that one closed; it is the
  // same dialog, still in its handler's hands, not a new one to answer.
  for (const QPointer<QWidget>& seen : seen_) {
    if (seen == w) return;
  }
  // The dialog handled before stays remembered, so it is skipped when it becomes active again
  // after its nested dialog closes.
  if (handled_ != nullptr) seen_.push_back(handled_);
  handled_ = w;
  stuckTicks_ = 0;
  if (!handlers_.empty()) {
    auto handler = std::move(handlers_.front());
    handlers_.pop_front();
    // Handled after this timer tick returns, outside the dialog's own event processing.
    QTimer::singleShot(0, w, [w, handler] { handler(w); });
    return;
  }
  // With no handler queued, a message box is still recorded. It is closed through its default
  // button, or with done(0) when it has none.
  if (auto* box = qobject_cast<QMessageBox*>(w)) {
    texts_ << box->text();
    captions_ << box->windowTitle();
    QTimer::singleShot(0, box, [box] {
      if (QAbstractButton* b = box->defaultButton()) {
        b->click();
      } else {
        box->done(0);
      }
    });
    return;
  }
  // Any other dialog is rejected.
  if (auto* d = qobject_cast<QDialog*>(w)) QTimer::singleShot(0, d, [d] { d->reject(); });
}

std::shared_ptr<sim::Bench> Bench() {
  // Opened once in the default directory and shared by every test in the process.
  static std::shared_ptr<sim::Bench> bench = sim::Bench::Open(sim::Bench::DefaultDir());
  return bench;
}

void PrepareBench(uint32_t type) {
  auto bench = Bench();
  bench->SetChipType(type);
  // The firmware the driver carries, so that detection finds it matching.
  const auto image = programmer::ReadDriverFirmware(programmer::ExecutableDir() + "/libharbrin.so");
  if (const auto v = programmer::ImageFirmwareVersion(image)) bench->SetFirmware(v->major, v->minor, 1);
  bench->SetPlugged(true);
  bench->SetFaults(sim::Faults{});
  bench->SetLatency(0);
}

// On a failed App::Start the result comes back with ok false and no window. The records and poll
// interval go into the services before the window is built from them.
std::unique_ptr<Started> Start(const std::vector<std::string>& args, const programmer::PartRecordProvider* records,
                               int pollMilliseconds) {
  auto s = std::make_unique<Started>();
  s->app = std::make_unique<chipforge::window::App>();
  s->ok = s->app->Start(args, s->startUi);
  if (!s->ok) return s;
  if (records != nullptr) s->app->GetServices().records = records;
  s->app->GetServices().pollMilliseconds = pollMilliseconds;
  s->window = std::make_unique<chipforge::window::MainWindow>(s->app->GetServices());
  s->window->resize(900, 640);
  s->window->show();
  return s;
}

void WhenTrue(QObject* context, std::function<bool()> done, std::function<void()> action) {
  // The timer is parented to context, so it dies with it. It polls every 5 ms and runs action
  // once, then deletes itself.
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, context, [timer, done, action] {
    if (!done()) return;
    timer->stop();
    timer->deleteLater();
    action();
  });
  timer->start(5);
}

std::pair<uint8_t, uint8_t> CarriedFirmware() {
  const auto image = programmer::ReadDriverFirmware(programmer::ExecutableDir() + "/libharbrin.so");
  const auto v = programmer::ImageFirmwareVersion(image);
  return v ? std::make_pair(v->major, v->minor) : std::make_pair(uint8_t{0}, uint8_t{0});
}

// The event loop runs in 10 ms slices for up to 5 seconds. It returns false if done never held.
bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 5000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void Shot(QWidget* w, const QString& name) {
  QDir().mkpath(GUI_SHOT_DIR);
  w->grab().save(QString(GUI_SHOT_DIR) + "/" + name + ".png");
}

QString TempDir() { return QDir::cleanPath(QString::fromLocal8Bit(qgetenv("HARBRIN_SIM_DIR")) + "/.."); }

std::string WriteHex(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = (TempDir() + "/").toStdString() + name;
  std::ofstream out(path);
  for (size_t at = 0; at < bytes.size(); at += 16) {
    const size_t n = std::min<size_t>(16, bytes.size() - at);
    // The checksum starts from the count and both address bytes, with a record type of 0. For 16
    // zero bytes at 0x10, the sum is 16+0+16=0x20 and the checksum is 0xE0.
    unsigned sum = static_cast<unsigned>(n + (at >> 8) + (at & 0xFF));
    char line[80];
    int len = std::snprintf(line, sizeof line, ":%02X%04X00", static_cast<unsigned>(n), static_cast<unsigned>(at));
    for (size_t i = 0; i < n; ++i) {
      len += std::snprintf(line + len, sizeof line - static_cast<size_t>(len), "%02X", bytes[at + i]);
      sum += bytes[at + i];
    }
    std::snprintf(line + len, sizeof line - static_cast<size_t>(len), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out << line;
  }
  // End-of-file record.
  out << ":00000001FF\n";
  return path;
}

}  // namespace gui_test
