#pragma once
// Everything that asks a person something goes through Ui, so that one flow runs in the
// window, on a terminal and in a test with scripted answers.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class Icon { kNone, kInfo, kWarning, kError, kQuestion, kStop };

// One check box of a checklist dialog.
struct CheckItem {
  std::string label;
  bool checked = false;
  bool visible = true;
  int controlId = 0;  // the box's control ID in a system dialog; 0: any
};
// A picture beside a dialog's controls: a bitmap resource of the module that shows the
// dialog, and the words that a view without pictures shows in its place.
struct Picture {
  int resourceId = 0;  // 0: no picture
  std::string text;
};
// Called for each click on box `index` (now ticked or not); returns the boxes as they show
// after the dialog's own rules ran.
using CheckClick = std::function<std::vector<CheckItem>(size_t index, bool ticked)>;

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
  // A dialog of check boxes under a group title, with OK and Cancel and a picture beside the
  // group; true means OK. Without a person to ask, the dialog is cancelled.
  virtual bool Checklist(const std::string& caption, const std::string& group, const Picture& picture,
                         std::vector<CheckItem> items, const CheckClick& click) {
    (void)caption, (void)group, (void)picture, (void)items, (void)click;
    return false;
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
  // Numbered boxes on the terminal, the picture's words above them; a number toggles one,
  // Enter is OK, "c" is Cancel.
  bool Checklist(const std::string& caption, const std::string& group, const Picture& picture,
                 std::vector<CheckItem> items, const CheckClick& click) override;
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
// connect-time questions). Defaults to the system's own message boxes and dialogs in a
// windowed program or once the host handed over a real window (platform/ui/native.h), else
// to a TerminalUi.
Ui& CurrentUi();
// Installs a Ui (not owned) for the process, or restores the default with nullptr.
void SetCurrentUi(Ui* ui);

}  // namespace platform
