#pragma once
// The two option dialogs of DllUv3Cap as headless models: which boxes they show and what a
// click does to the option word. A view (the Ui checklist of a terminal, a window, a test)
// shows the boxes and reports the clicks.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace agdi {

enum class OptionDialogKind { kTargetSetup, kFlashDownloadSetup };

struct OptionBox {
  int controlId;
  const char* label;
  uint32_t bit;
  bool visible;
};

struct OptionDialogLayout {
  const char* caption;
  int resourceId;
  const char* group;
  std::vector<OptionBox> boxes;
  platform::Picture picture;  // beside the group; a bitmap resource of the driver library
};
const OptionDialogLayout& DialogLayout(OptionDialogKind kind);

class OptionDialogModel {
 public:
  // Opening applies the dialog's opening rules to `word` (Flash Download Setup sets the erase
  // bit with the program bit).
  OptionDialogModel(OptionDialogKind kind, int32_t& word);
  // The boxes as they show now.
  std::vector<platform::CheckItem> Items() const;
  // A click on box `index` that leaves it ticked or not; the word changes at once.
  void Click(size_t index, bool ticked);

 private:
  OptionDialogKind kind_;
  int32_t& word_;
};

// Runs a dialog through the Ui on the driver's option word; true after OK.
bool RunOptionDialog(OptionDialogKind kind, platform::Ui& ui);

}  // namespace agdi
