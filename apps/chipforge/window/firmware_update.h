#pragma once
// The adapter firmware update as the window runs it: a modal dialog with its warning
// animation, and the transfer on one worker thread. The worker talks back only through
// events queued to the window's thread; it waits for the loader to leave on an event that the
// window's device-change handling sets.
#include <QDialog>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event/wait_event.h"
#include "programmer/driver.h"

class QLabel;
class QPushButton;
class QTimer;

namespace chipforge::window {

// What the worker reports, each delivered on the window's thread.
struct FirmwareEvents {
  std::function<void(int percent)> progress;  // 0 ... 100, -1 removes the bar
  std::function<void()> written;              // the image is in; the dialog finishes
  std::function<void(bool closed)> done;      // the adapter runs the new firmware
  std::function<void(const std::string& why)> failed;
};

class FirmwareWorker {
 public:
  ~FirmwareWorker() { Join(); }
  // `inLoader`: the adapter already waits in its loader (an earlier update was cut short).
  // `countWaits`: waits are counted, not slept (tests on the simulator).
  void Start(programmer::Driver& driver, const std::vector<uint8_t>& image, bool inLoader, bool countWaits,
             QObject* receiver, FirmwareEvents events);
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool Running() const { return running_; }
  // The device-change handling's part: the first removal while the mark is set clears it, and
  // sets the event when it was the loader that left.
  void OnRemoval(uint16_t productId);

 private:
  void Run(programmer::Driver& driver, const std::vector<uint8_t>& image, bool inLoader, bool countWaits);
  template <class F>
  void Post(F&& f);

  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> waitMark_{false};
  platform::WaitEvent leftLoader_;
  QObject* receiver_ = nullptr;
  FirmwareEvents events_;
};

// The warning dialog: Ok starts the update (once), Cancel leaves; it closes itself shortly
// after the image is written, and offers a way out when the update fails.
class FirmwareDialog : public QDialog {
 public:
  explicit FirmwareDialog(QWidget* parent);
  // Called once on Ok.
  void SetStart(std::function<void()> start) { start_ = std::move(start); }
  void Written();
  void Failed(const std::string& why);
  int Frame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void Tick();
  QLabel* warning_;
  QLabel* message_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QTimer* timer_;
  std::function<void()> start_;
  int frame_ = 0;
  int dots_ = 0;
  bool started_ = false;
};

}  // namespace chipforge::window
