/*
 * Implements the headless register dialogs: a View keeps one hex text per field, commits typed
 * values to the chip through Target according to each field's Access kind, and refreshes its texts
 * from the chip or the family shadow. Views owns at most one View per catalogue dialog, indexed
 * like Dialogs(), and keeps each dialog's descriptor (window handle, saved rectangle) in step with
 * it. Every close goes through Views::Close, which saves the rectangle before the View is freed.
 * Hosts reach a View through the kWindowOps function table, whose entries find it with FromHandle
 * and swallow exceptions. Paged accesses set SFRPI's low nibble and then write back the value they
 * found.
 */
#include "periph/dialog_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ui/ui.h"

namespace periph {
namespace {

// The headless screen on which never-positioned dialogs are centred.
constexpr int32_t kScreenWidth = 1024;
constexpr int32_t kScreenHeight = 768;
constexpr int32_t kDialogWidth = 240;
constexpr int32_t kRowHeight = 22;

// Only '0'-'9' and 'A'-'F' count; lower case needs no branch because SetText upper-cases typed
// letters and Hex prints upper case.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Hex(uint8_t v) {
  char text[3];
  // "%02X" of a uint8_t is always two characters, so three bytes hold it with the terminator; 0x0A
  // gives "0A".
  std::snprintf(text, sizeof text, "%02X", v);
  return text;
}

bool ReadsPaged(Access a) {
  return a == Access::kPaged || a == Access::kPagedReadDirect;
}

// Copies at most size-1 characters and always terminates a usable buffer, but returns the full
// text length, not the copied count: "TCON" into 3 bytes stores "TC" and returns 4.
int32_t CopyOut(std::string_view text, char* buffer, int32_t size) {
  if (buffer != nullptr && size > 0) {
    const size_t n = std::min(text.size(), size_t(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return int32_t(text.size());
}

// The window functions a host calls through a handle. Nothing thrown inside crosses them.
template <typename R, typename F>
R Guarded(PeriphWindow* w, R fallback, F&& f) noexcept {
  // A handle that FromHandle rejects, or any exception from f, yields the fallback.
  try {
    View* v = View::FromHandle(w);
    return v != nullptr ? f(*v) : fallback;
  } catch (...) {
    return fallback;
  }
}

// Negative or past-the-end indices give nullopt, so host-supplied indices never reach texts_ or
// fields unchecked.
std::optional<size_t> FieldArg(const View& v, int32_t field) {
  if (field < 0 || size_t(field) >= v.FieldCount()) return std::nullopt;
  return size_t(field);
}

// Aggregate initialisation is positional, so these entries must stay in PeriphWindowOps's member
// order; the table's address also marks this library's handles in FromHandle.
const PeriphWindowOps kWindowOps = {
    sizeof(PeriphWindowOps),
    [](PeriphWindow* w) {
      return Guarded(w, int32_t{0}, [](View& v) { return int32_t(v.dialog().id); });
    },
    [](PeriphWindow* w, char* buffer, int32_t size) {
      return Guarded(w, int32_t{0},
                     [&](View& v) { return CopyOut(v.dialog().caption, buffer, size); });
    },
    [](PeriphWindow* w) {
      return Guarded(w, int32_t{0}, [](View& v) { return int32_t(v.FieldCount()); });
    },
    [](PeriphWindow* w, int32_t field, char* buffer, int32_t size) {
      return Guarded(w, int32_t{-1}, [&](View& v) {
        const std::optional<size_t> f = FieldArg(v, field);
        // For a bad index CopyOut("") stores an empty string and returns 0, so the result is -1,
        // matching the fallback.
        return f ? CopyOut(v.dialog().fields[*f].name, buffer, size)
                 : CopyOut("", buffer, size) - 1;
      });
    },
    [](PeriphWindow* w, int32_t field, char* buffer, int32_t size) {
      return Guarded(w, int32_t{-1}, [&](View& v) {
        const std::optional<size_t> f = FieldArg(v, field);
        return f ? CopyOut(v.Text(*f), buffer, size) : CopyOut("", buffer, size) - 1;
      });
    },
    [](PeriphWindow* w, int32_t field) {
      return Guarded(w, int32_t{0}, [&](View& v) {
        const std::optional<size_t> f = FieldArg(v, field);
        // Width in characters: 4 for a 16-bit field, 2 for a byte, 0 for an unknown index.
        return !f ? int32_t{0} : v.dialog().fields[*f].Wide() ? int32_t{4} : int32_t{2};
      });
    },
    [](PeriphWindow* w, int32_t field) {
      Guarded(w, 0, [&](View& v) {
        // A negative index takes the focus from every field, committing the focused one; FieldArg
        // rejects it, so only one branch runs.
        if (field < 0) v.Focus(std::nullopt);
        if (const std::optional<size_t> f = FieldArg(v, field)) v.Focus(*f);
        return 0;
      });
    },
    [](PeriphWindow* w, int32_t field, const char* text) {
      Guarded(w, 0, [&](View& v) {
        const std::optional<size_t> f = FieldArg(v, field);
        if (f && text != nullptr) v.SetText(*f, text);
        return 0;
      });
    },
    [](PeriphWindow* w, int32_t id) {
      Guarded(w, 0, [&](View& v) {
        // Any id other than OK and Cancel is ignored.
        if (id == kPeriphIdOk) v.Enter();
        if (id == kPeriphIdCancel) v.Escape();
        return 0;
      });
    },
    [](PeriphWindow* w, int32_t active) {
      Guarded(w, 0, [&](View& v) {
        v.Activate(active != 0);
        return 0;
      });
    },
    [](PeriphWindow* w, int32_t rect[4]) {
      Guarded(w, 0, [&](View& v) {
        const Rect r = v.WindowRect();
        if (rect != nullptr) {
          rect[0] = r.left;
          rect[1] = r.top;
          rect[2] = r.right;
          rect[3] = r.bottom;
        }
        return 0;
      });
    },
    [](PeriphWindow* w, const int32_t rect[4]) {
      Guarded(w, 0, [&](View& v) {
        if (rect != nullptr) v.Move({rect[0], rect[1], rect[2], rect[3]});
        return 0;
      });
    },
    [](PeriphWindow* w) {
      return Guarded(w, int32_t{-1}, [](View& v) {
        // -1 marks a dialog without the radio buttons.
        return v.IsXdataSource() ? int32_t(v.CheckedSource()) : int32_t{-1};
      });
    },
    [](PeriphWindow* w, int32_t source) {
      Guarded(w, 0, [&](View& v) {
        // Any non-zero value selects external RAM.
        v.ChooseSource(source != 0 ? 1 : 0);
        return 0;
      });
    },
};

}  // namespace

View* View::FromHandle(void* window) {
  auto* w = static_cast<PeriphWindow*>(window);
  // A handle counts as this library's only when its ops pointer is kWindowOps.
  if (w == nullptr || w->ops != &kWindowOps) return nullptr;
  return static_cast<View*>(w->self);
}

std::optional<uint8_t> PagedRead(Target& target, uint8_t address, uint8_t page) {
  const std::optional<uint8_t> original = target.ReadSfr(kSfrpi);
  if (!original) return std::nullopt;
  // Only the low nibble selects the page: an SFRPI of 0x31 and page 2 give 0x32, then 0x31 is
  // written back, even when the read failed.
  target.WriteSfr(kSfrpi, uint8_t((*original & 0xF0) | page));
  const std::optional<uint8_t> value = target.ReadSfr(address);
  target.WriteSfr(kSfrpi, *original);
  return value;
}

void PagedWrite(Target& target, uint8_t address, uint8_t page, uint8_t value) {
  // Without the page register's value the page cannot be selected and restored; writing
  // anyway would land on whatever page is selected.
  const std::optional<uint8_t> original = target.ReadSfr(kSfrpi);
  if (!original) return;
  target.WriteSfr(kSfrpi, uint8_t((*original & 0xF0) | page));
  target.WriteSfr(address, value);
  target.WriteSfr(kSfrpi, *original);
}

View::View(Views& views, const Dialog& dialog, PeriphDescriptor& descriptor)
    : handle_{&kWindowOps, this},
      views_(views),
      dialog_(dialog),
      descriptor_(descriptor),
      texts_(dialog.fields.size()) {
  // WM_INITDIALOG: centred until the dialog has been closed once, then where it was.
  if (descriptor.rect[0] == -1) {
    // At least two rows: 5 fields give height 40+22*5=150, left (1024-240)/2=392 and top
    // (768-150)/2=309; a dialog taller than the screen gets top 0.
    const int32_t rows = dialog.fields.size() < 2 ? 2 : int32_t(dialog.fields.size());
    const int32_t height = 40 + kRowHeight * rows;
    rect_.left = (kScreenWidth - kDialogWidth) / 2;
    rect_.top = height < kScreenHeight ? (kScreenHeight - height) / 2 : 0;
    rect_.right = rect_.left + kDialogWidth;
    rect_.bottom = rect_.top + height;
  } else {
    rect_ = {descriptor.rect[0], descriptor.rect[1], descriptor.rect[2], descriptor.rect[3]};
  }
  messageBoxFlag_ = 0;
}

void View::SetText(size_t field, std::string_view text) {
  if (field >= texts_.size()) return;
  // Characters past the limit are dropped, not rejected: "1a2" on a byte field becomes "1A";
  // non-hex characters are kept until the commit's parse.
  const size_t limit = dialog_.fields[field].Wide() ? 4 : 2;
  std::string& t = texts_[field];
  t.clear();
  for (char c : text.substr(0, limit)) t += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

void View::Focus(std::optional<size_t> field) {
  // Out-of-range indices and refocusing the focused field do nothing, so neither commits.
  if (field && *field >= texts_.size()) return;
  if (focused_ == field) return;
  const std::optional<size_t> losing = focused_;
  // focused_ names the new field while the old one commits, so a Focus call for the new field made
  // during that commit returns at once.
  focused_ = field;
  if (losing) Commit(*losing);                                     // EN_KILLFOCUS
  // savedText_ is taken only while no invalid-number message shows, so it keeps the text that
  // message restores.
  if (field && messageBoxFlag_ == 0) savedText_ = texts_[*field];  // EN_SETFOCUS
}

void View::Enter() {
  // With no focused field Enter does nothing; the field keeps the focus after committing.
  if (focused_) Commit(*focused_);
}

void View::Escape() {
  // Close frees this View, so nothing may touch *this after the call.
  views_.Close(*this);
}

void View::Activate(bool active) {
  // Activating one dialog deactivates the one that was active, so the host's variable ends
  // with the newly active handle.
  if (active) {
    // Deactivating a view other than the active one leaves the host's variable as it is.
    views_.activeView_ = this;
    views_.target_.SetActiveDialog(WindowHandle());
  } else if (views_.activeView_ == this) {
    views_.activeView_ = nullptr;
    views_.target_.SetActiveDialog(nullptr);
  }
}

void View::ChooseSource(uint32_t source) {
  if (!IsXdataSource()) return;
  // The target changes first, then the host refreshes, then the radio buttons are redrawn.
  checkedSource_ = source ? 1 : 0;
  views_.target_.SetXdataSource(checkedSource_);
  views_.target_.RefreshHost();
  Shown();
}

void View::Refresh() {
  Target& t = views_.target_;
  if (IsXdataSource()) {
    // Any source other than 1 shows as on-chip XRAM.
    checkedSource_ = t.XdataSource() == 1 ? 1 : 0;
    Shown();
    return;
  }
  // Paged fields in a row share one page selection; the page register gets its original
  // value back before any unpaged chip access and at the end.
  std::optional<uint8_t> original;
  // -1: SFRPI holds its original value; otherwise the page currently written into it.
  int selected = -1;
  auto restore = [&] {
    // Nothing is written back when the selected page was the original one, because then SFRPI was
    // never changed.
    if (original && selected != -1 && selected != (*original & 0x0F)) {
      t.WriteSfr(kSfrpi, *original);
    }
    selected = -1;
  };
  auto select = [&](uint8_t page) {
    // SFRPI is read at the first paged field and re-read while that fails; without it the field
    // stays unread.
    if (!original) original = t.ReadSfr(kSfrpi);
    if (!original) return false;
    // With SFRPI 0x20, a page-0 field needs no write, a following page-1 field writes 0x21, and
    // restore writes 0x20.
    if (selected == -1 && (*original & 0x0F) == page) {
      selected = page;
      return true;
    }
    if (selected != page) {
      t.WriteSfr(kSfrpi, uint8_t((*original & 0xF0) | page));
      selected = page;
    }
    return true;
  };
  auto read = [&](const Field& f, uint8_t address) -> std::optional<uint8_t> {
    if (ReadsPaged(f.access)) {
      if (!select(f.page)) return std::nullopt;
      return t.ReadSfr(address);
    }
    switch (f.access) {
      // Shadow reads touch no chip register, so they keep the current page selection.
      case Access::kShadow:
      case Access::kShadowPagedWrite:
        return t.ShadowSfr(dialog_.group, address);
      case Access::kLive:
        restore();
        return t.ReadSfr(address);
      case Access::kIndirect:
        restore();
        return t.ReadIndirect(address);
      default:
        return std::nullopt;
    }
  };
  for (size_t i = 0; i < dialog_.fields.size(); ++i) {
    const Field& f = dialog_.fields[i];
    // A command may be half-way through the ISP unit; reaching an auxiliary register now
    // would fire it.
    if (f.access == Access::kIndirect && views_.ispCommandPending_) continue;
    const std::optional<uint8_t> high = read(f, f.address);
    if (!f.Wide()) {
      // A failed read keeps the previous text; a 16-bit field changes only when both halves read,
      // high 0x12 and low 0x34 giving "1234".
      if (high) texts_[i] = Hex(*high);
      continue;
    }
    const std::optional<uint8_t> low = read(f, f.lowAddress);
    if (high && low) texts_[i] = Hex(*high) + Hex(*low);
  }
  restore();
  Shown();
}

// Digits accumulate base 16, "1F" giving 1 then 31; a byte field is kept to 8 bits, while a 16-bit
// field never reports kUnchanged, so every commit of it writes.
View::Parse View::ParseField(size_t field, uint16_t& value) {
  const bool wide = dialog_.fields[field].Wide();
  const std::string& text = texts_[field];
  value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) {
      // The flag is raised while the message shows, and the field returns to the text it had when
      // it got the focus.
      messageBoxFlag_ = 1;
      views_.ui_.Message(kInvalidNumberText, kInvalidNumberCaption, platform::Icon::kStop);
      texts_[field] = savedText_;
      messageBoxFlag_ = 0;
      return Parse::kInvalid;
    }
    value = uint16_t(value * 16 + digit);
    if (!wide) value &= 0xFF;
    if (!wide && text == savedText_) return Parse::kUnchanged;
  }
  return Parse::kNew;
}

void View::WriteByKind(const Field& f, uint8_t value) {
  Target& t = views_.target_;
  switch (f.access) {
    case Access::kShadow:
    case Access::kLive:
    case Access::kPagedReadDirect:
      t.WriteSfr(f.address, value);
      return;
    case Access::kPaged:
      // With alsoPage0 the value goes to page 0, then to the field's page; each PagedWrite puts
      // SFRPI back.
      if (f.alsoPage0) PagedWrite(t, f.address, 0, value);
      PagedWrite(t, f.address, f.page, value);
      return;
    case Access::kShadowPagedWrite:
      PagedWrite(t, f.address, f.page, value);
      return;
    case Access::kIndirect:
      t.WriteIndirect(f.address, value);
      return;
  }
}

void View::WriteWide(const Field& f, uint16_t value) {
  Target& t = views_.target_;
  const uint8_t low = uint8_t(value);
  const uint8_t high = uint8_t(value >> 8);
  if (f.access != Access::kPaged) {
    // Low byte first, then high: 0x1234 writes 0x34 to lowAddress, then 0x12 to address.
    t.WriteSfr(f.lowAddress, low);
    t.WriteSfr(f.address, high);
    return;
  }
  const std::optional<uint8_t> original = t.ReadSfr(kSfrpi);
  // Without SFRPI's value nothing is written.
  if (!original) return;
  t.WriteSfr(kSfrpi, uint8_t((*original & 0xF0) | f.page));
  t.WriteSfr(f.lowAddress, low);
  t.WriteSfr(f.address, high);
  t.WriteSfr(kSfrpi, *original);
}

void View::Commit(size_t field) {
  uint16_t value = 0;
  const Parse parse = ParseField(field, value);
  // An invalid entry writes nothing; its restored text is shown again.
  if (parse == Parse::kInvalid) Shown();  // the restored text
  if (parse != Parse::kNew) return;
  const Field& f = dialog_.fields[field];
  if (f.Wide()) {
    WriteWide(f, value);
  } else {
    // Masking applies only to byte fields: kBit0ToBit1 with maskBits 0xFF turns a typed 0x05 into
    // 0x07.
    const uint8_t byte = f.Masked(uint8_t(value));
    // 0x46 sets the flag and any other SCMD byte clears it; while it is set Refresh skips indirect
    // fields.
    if (dialog_.tracksIspCommand && f.name == "SCMD") views_.ispCommandPending_ = byte == 0x46;
    WriteByKind(f, byte);
  }
  // The host refreshes after every write.
  views_.target_.RefreshHost();
}

Views::Views(Target& target, platform::Ui& ui, std::span<PeriphDescriptor> descriptors)
    : target_(target), ui_(ui), descriptors_(descriptors), views_(Dialogs().size()) {}

Views::~Views() = default;

void Views::ResetDescriptor(PeriphDescriptor& d) {
  d = PeriphDescriptor{};
  // -1 in rect[0] marks a dialog never positioned, so its first open is centred.
  for (int32_t& edge : d.rect) edge = -1;
}

std::optional<size_t> Views::IndexOf(const PeriphDescriptor* descriptor) const {
  for (size_t i = 0; i < descriptors_.size(); ++i) {
    // Descriptors are matched by address, so one outside this span gives nullopt.
    if (&descriptors_[i] == descriptor) return i;
  }
  return std::nullopt;
}

void Views::Open(size_t dialog) {
  if (dialog >= views_.size() || dialog >= descriptors_.size()) return;
  PeriphDescriptor& d = descriptors_[dialog];
  // Opening an open dialog closes it instead.
  if (d.window != nullptr) {
    Kill(&d);
    return;
  }
  views_[dialog].reset(new View(*this, Dialogs()[dialog], d));
  View& view = *views_[dialog];
  if (natives_ != nullptr) {
    // natives_ is recorded only when a window was made, so Shown and Close skip window calls for a
    // headless view.
    view.native_ = natives_->Create(view);
    if (view.native_ != nullptr) view.natives_ = natives_;
  }
  d.window = view.WindowHandle();
  view.Activate(true);  // created visible, so it becomes the active window
  // The first refresh runs after activation and fills every text.
  view.Refresh();
}

void Views::Update(size_t dialog) {
  if (View* view = ViewOf(dialog)) view->Refresh();
}

PeriphDescriptor* Views::Kill(PeriphDescriptor* descriptor) {
  const std::optional<size_t> index = IndexOf(descriptor);
  // For a dialog that is not open the descriptor is left untouched and null is returned.
  if (!index || !views_[*index]) return nullptr;
  Close(*views_[*index]);
  // Only Kill clears openFlag; Close does not.
  descriptor->openFlag = 0;
  descriptor->window = nullptr;
  return descriptor;
}

void Views::Close(View& view) {
  // Destroy runs first so the native window can record its rectangle with Move before rect_ is
  // copied into the descriptor.
  if (view.natives_ != nullptr) view.natives_->Destroy(view);
  PeriphDescriptor& d = view.descriptor_;
  const Rect r = view.rect_;
  d.rect[0] = r.left;
  d.rect[1] = r.top;
  d.rect[2] = r.right;
  d.rect[3] = r.bottom;
  d.window = nullptr;
  // Deactivation happens before the View is freed, so activeView_ never names a freed view.
  view.Activate(false);
  const std::optional<size_t> index = IndexOf(&d);
  // This frees the View; `view` must not be used afterwards.
  if (index) views_[*index].reset();
}

void Views::UpdateWalk(const MenuTable& table) {
  for (const MenuItem& item : table.items) {
    // Dialog ids absent from the catalogue are skipped, and Update ignores closed dialogs.
    if (const std::optional<size_t> i = DialogIndex(item.dialogId)) Update(*i);
  }
}

void Views::CloseWalk(const MenuTable& table) {
  for (const MenuItem& item : table.items) {
    const std::optional<size_t> i = DialogIndex(item.dialogId);
    // Only dialogs with a window are killed, so Kill never toggles a closed one.
    if (i && descriptors_[*i].window != nullptr) Kill(&descriptors_[*i]);
  }
}

}  // namespace periph
