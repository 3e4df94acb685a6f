#pragma once
// One generic register dialog, fed by the catalogue, with the behaviour of the modeless
// peripheral windows but without any window: its fields' texts, focus, the invalid-number
// message, commits, the saved rectangle and the open/close toggle. Views (the debugger's
// text view, a Qt or Win32 dialog) draw a View and forward the person's actions to it.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "periph/catalogue.h"
#include "periph/host_menu.h"

namespace platform {
class Ui;
}

namespace periph {

// The chip as the register views reach it. Reads answer nullopt when the adapter failed;
// writes report nothing, because the dialogs never look at write results.
class Target {
 public:
  virtual ~Target() = default;
  virtual std::optional<uint8_t> ReadSfr(uint8_t address) = 0;
  virtual void WriteSfr(uint8_t address, uint8_t value) = 0;
  // Auxiliary register `index` through the ISP unit, leaving its six SFRs as they were.
  virtual std::optional<uint8_t> ReadIndirect(uint8_t index) = 0;
  virtual void WriteIndirect(uint8_t index, uint8_t value) = 0;
  // Byte `address` of the family SFR shadow of `group`; nullopt while it does not exist.
  virtual std::optional<uint8_t> ShadowSfr(int group, uint8_t address) = 0;
  // Host callback 5: the host refreshes its own views.
  virtual void RefreshHost() = 0;
  // The host's active-dialog variable: the window being activated, or null.
  virtual void SetActiveDialog(void* window) = 0;
  // 0: XDATA accesses reach on-chip XRAM; 1: external RAM.
  virtual uint32_t XdataSource() = 0;
  virtual void SetXdataSource(uint32_t source) = 0;
};

struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const Rect&) const = default;
};

inline constexpr const char* kInvalidNumberText =
    "You have entered an invalid number!\nThe previous value will be restored.\n"
    "The value must be a hexadecimal number!\n";
inline constexpr const char* kInvalidNumberCaption = "Invalid number";

class Views;
class View;

// Real windows for the dialogs where the build has them (Windows, under the IDE's own
// window). Without them a dialog's window handle is its headless PeriphWindow.
class NativeWindows {
 public:
  virtual ~NativeWindows() = default;
  // Makes the window of a dialog that opens; its handle, or null to stay headless.
  virtual void* Create(View& view) = 0;
  // The dialog's texts or radio buttons changed (a refresh, a restored field, a click).
  virtual void Show(View& view) = 0;
  // The dialog closes: records the window's screen rectangle (View::Move), then takes the
  // window down without any further message reaching the view.
  virtual void Destroy(View& view) = 0;
};

// One open dialog. Its window handle (descriptor field 2) is WindowHandle(): the system's
// window when it has one, else the headless Handle().
class View {
 public:
  PeriphWindow* Handle() { return &handle_; }
  void* WindowHandle() { return native_ != nullptr ? native_ : static_cast<void*>(&handle_); }
  // A dialog never closed before opens centred; afterwards where it was closed.
  bool NeverPositioned() const { return descriptor_.rect[0] == -1; }
  // The View behind a window handle of this library, or null.
  static View* FromHandle(void* window);

  enum class Parse { kInvalid = 0, kNew = 1, kUnchanged = 2 };

  const Dialog& dialog() const { return dialog_; }
  size_t FieldCount() const { return texts_.size(); }
  const std::string& Text(size_t field) const { return texts_[field]; }
  // Typing into an edit: upper case only, at most 2 characters (4 for a 16-bit field).
  void SetText(size_t field, std::string_view text);
  // Moves the keyboard focus to a field (committing the one that loses it), or away from
  // every field with nullopt.
  void Focus(std::optional<size_t> field);
  std::optional<size_t> Focused() const { return focused_; }
  // Enter commits the focused field and leaves the dialog open; Escape closes it.
  void Enter();
  void Escape();
  void Activate(bool active);

  Rect WindowRect() const { return rect_; }
  void Move(const Rect& rect) { rect_ = rect; }

  // The xdata-source dialog's two radio buttons: 0 on-chip XRAM, 1 external RAM.
  bool IsXdataSource() const { return dialog_.id == kXdataSourceDialog; }
  uint32_t CheckedSource() const { return checkedSource_; }
  void ChooseSource(uint32_t source);

  void Refresh();

 private:
  friend class Views;
  View(Views& views, const Dialog& dialog, PeriphDescriptor& descriptor);
  Parse ParseField(size_t field, uint16_t& value);
  void Commit(size_t field);
  void WriteByKind(const Field& f, uint8_t value);
  void WriteWide(const Field& f, uint16_t value);

  PeriphWindow handle_;
  Views& views_;
  const Dialog& dialog_;
  PeriphDescriptor& descriptor_;
  std::vector<std::string> texts_;
  std::string savedText_;
  int messageBoxFlag_ = 0;
  std::optional<size_t> focused_;
  Rect rect_;
  uint32_t checkedSource_ = 0;
  void* native_ = nullptr;
  NativeWindows* natives_ = nullptr;
  void Shown() {
    if (natives_ != nullptr) natives_->Show(*this);
  }
};

// Every dialog of the catalogue with its descriptor and, while it is open, its one View.
// One Views serves the library; tests make their own over their own descriptors.
class Views {
 public:
  // `descriptors` has one entry per catalogue dialog, in Dialogs() order.
  Views(Target& target, platform::Ui& ui, std::span<PeriphDescriptor> descriptors);
  ~Views();
  Views(const Views&) = delete;
  Views& operator=(const Views&) = delete;

  // Gives every descriptor its table values: closed, never positioned, no functions.
  static void ResetDescriptor(PeriphDescriptor& d);

  // The menu entry's action: opens the dialog, or kills it when it is open.
  void Open(size_t dialog);
  // Refreshes the dialog when it is open.
  void Update(size_t dialog);
  // Closes the dialog through its window; null when it was not open.
  PeriphDescriptor* Kill(PeriphDescriptor* descriptor);
  View* ViewOf(size_t dialog) const {
    return dialog < views_.size() ? views_[dialog].get() : nullptr;
  }
  PeriphDescriptor& DescriptorOf(size_t dialog) { return descriptors_[dialog]; }
  std::optional<size_t> IndexOf(const PeriphDescriptor* descriptor) const;

  // The walks over a menu table: refresh every open dialog; close every open dialog.
  void UpdateWalk(const MenuTable& table);
  void CloseWalk(const MenuTable& table);

  bool IspCommandPending() const { return ispCommandPending_; }
  void SetIspCommandPending(bool pending) { ispCommandPending_ = pending; }
  Target& target() { return target_; }
  platform::Ui& ui() { return ui_; }
  // Where dialogs opened from now on get their windows; null: headless.
  void SetNativeWindows(NativeWindows* windows) { natives_ = windows; }

 private:
  friend class View;
  void Close(View& view);  // IDCANCEL / WM_CLOSE

  Target& target_;
  platform::Ui& ui_;
  std::span<PeriphDescriptor> descriptors_;
  std::vector<std::unique_ptr<View>> views_;  // the instance pointer of each dialog
  View* activeView_ = nullptr;
  bool ispCommandPending_ = false;
  NativeWindows* natives_ = nullptr;
};

// Paged SFR access through SFRPI: selects the page, and leaves SFRPI as it found it.
std::optional<uint8_t> PagedRead(Target& target, uint8_t address, uint8_t page);
void PagedWrite(Target& target, uint8_t address, uint8_t page, uint8_t value);

}  // namespace periph
