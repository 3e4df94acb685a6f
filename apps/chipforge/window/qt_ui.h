#pragma once
// The window's stand-ins for the model's surroundings: message boxes for Ui, a status field
// that draws the progress bar, and a clock whose waits keep the window painted.
#include <QFrame>
#include <QString>

#include <functional>
#include <optional>

#include "platform/clock/clock.h"
#include "platform/ui/ui.h"

class QWidget;

namespace chipforge::window {

QString Q(const std::string& utf8);
std::string U(const QString& text);
// A language-table text as a label (the part before a "|").
QString Label(uint16_t id);

// Message boxes over `parent`.
class QtUi : public platform::Ui {
 public:
  explicit QtUi(QWidget* parent) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }
  void Message(const std::string& text, const std::string& caption, platform::Icon icon) override;
  bool Ask(const std::string& text, const std::string& caption, platform::Icon icon) override;
  bool Confirm(const std::string& text, const std::string& caption, platform::Icon icon) override;

 private:
  QWidget* parent_;
};

// A sunken status field: a text, or the progress bar ("Completed ...42%") drawn over it.
class StatusField : public QFrame {
 public:
  explicit StatusField(QWidget* parent);
  void SetText(const QString& text);
  QString Text() const { return text_; }
  // 0 ... 100 draws the bar; -1 removes it.
  void SetPercent(int percent);
  int Percent() const { return percent_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString text_;
  int percent_ = -1;
};

// Waits run a local event loop without user input, so the window repaints while it waits.
class EventLoopClock : public platform::Clock {
 public:
  Duration Now() override { return system_.Now(); }
  void SleepFor(Duration d) override;

 private:
  platform::SystemClock system_;
};

}  // namespace chipforge::window
