#pragma once
// Everything that asks a person something goes through Ui, so that one flow runs in the
// window, on a terminal and in a test with scripted answers.
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class Icon { kNone, kInfo, kWarning, kError, kQuestion, kStop };

class Ui {
 public:
  virtual ~Ui() = default;
  // Shows a message; the text is shown as it stands, never used as a format string.
  virtual void Message(const std::string& text, const std::string& caption, Icon icon) = 0;
  // Yes/No question; true means Yes.
  virtual bool Ask(const std::string& text, const std::string& caption, Icon icon) = 0;
  // OK/Cancel question; true means OK.
  virtual bool Confirm(const std::string& text, const std::string& caption, Icon icon) {
    return Ask(text, caption, icon);
  }
};

// Answers come from a person on a terminal when one is there; otherwise from the preset
// answer (command line --yes/--no, or HARBRIN_ANSWER=yes|no); otherwise No.
class TerminalUi : public Ui {
 public:
  enum class Preset { kNone, kYes, kNo };
  explicit TerminalUi(Preset preset = PresetFromEnvironment());
  void Message(const std::string& text, const std::string& caption, Icon icon) override;
  bool Ask(const std::string& text, const std::string& caption, Icon icon) override;
  static Preset PresetFromEnvironment();

 private:
  Preset preset_;
};

// Scripted answers for tests; records everything that was shown or asked.
class ScriptedUi : public Ui {
 public:
  struct Shown {
    std::string text;
    std::string caption;
    Icon icon;
    bool question;
  };
  void QueueAnswer(bool yes) { answers_.push_back(yes); }
  void Message(const std::string& text, const std::string& caption, Icon icon) override;
  bool Ask(const std::string& text, const std::string& caption, Icon icon) override;
  const std::vector<Shown>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }

 private:
  std::deque<bool> answers_;  // an empty queue answers No
  std::vector<Shown> log_;
};

// The process-wide Ui used by code that has no caller to ask (the driver library's
// connect-time questions). Defaults to a TerminalUi.
Ui& CurrentUi();
// Installs a Ui (not owned) for the process, or restores the default with nullptr.
void SetCurrentUi(Ui* ui);

}  // namespace platform
