/*
 * Binds the register views to the IDE driver. It builds one process-wide Views over a
 * driver-backed target and a UI proxy, one descriptor per dialog, and one host menu table per
 * MenuTables() entry, each built on first use. Loading the library registers MenuForDriver with
 * the driver, which then asks HostMenuTable for a device's table. A menu entry's open callback and
 * each descriptor's update and kill callbacks all reach the same Views, and each catches every
 * exception so none crosses into the host.
 */
#include "periph/host_glue.h"

#include <array>
#include <utility>
#include <vector>

#include "agdi/agdi.h"
#include "periph/ice_target.h"
#include "periph/system_dialogs.h"
#include "platform/ui/ui.h"

namespace periph {
namespace {

class DriverTarget final : public IceTarget {
 public:
  // Shadow index 0 is SFR 0x80, so a lower address or a group without a shadow gives nullopt.
  std::optional<uint8_t> ShadowSfr(int group, uint8_t address) override {
    const uint8_t* shadow = agdi::FamilyShadow(group);
    if (shadow == nullptr || address < 0x80) return std::nullopt;
    return shadow[address - 0x80];
  }
  void RefreshHost() override { agdi::HostRefresh(); }
  void SetActiveDialog(void* window) override { agdi::SetActiveDialog(window); }
};

// The invalid-number message goes to whatever Ui the process has at that moment.
class CurrentUiProxy final : public platform::Ui {
 public:
  void Message(const std::string& text, const std::string& caption, platform::Icon icon) override {
    platform::CurrentUi().Message(text, caption, icon);
  }
  bool Ask(const std::string& text, const std::string& caption, platform::Icon icon) override {
    return platform::CurrentUi().Ask(text, caption, icon);
  }
};

// There is one function per dialog index because the descriptor's update pointer takes no
// arguments.
template <size_t I>
void UpdateOne() noexcept {
  try {
    LibraryViews().Update(I);
  } catch (...) {
  }
}

PeriphDescriptor* KillOne(PeriphDescriptor* descriptor) noexcept {
  try {
    return LibraryViews().Kill(descriptor);
  } catch (...) {
    return nullptr;
  }
}

void OpenOne(PeriphMenuEntry* entry) noexcept {
  try {
    if (entry == nullptr) return;
    Views& views = LibraryViews();
    // Real dialogs under the IDE's own window; harbrin-debug's stand-in reads them headless.
    views.SetNativeWindows(SystemDialogs(agdi::HostNativeWindow()));
    // A descriptor that Views knows picks its dialog; otherwise the menu's dialog ID does, and an
    // unknown ID opens nothing.
    std::optional<size_t> index = views.IndexOf(entry->descriptor);
    if (!index) index = DialogIndex(uint16_t(entry->dialogId));
    agdi::FreshenForViews();
    if (index) views.Open(*index);
  } catch (...) {
  }
}

template <size_t... I>
std::array<PeriphDescriptor, kDialogCount> MakeDescriptors(std::index_sequence<I...>) {
  return {PeriphDescriptor{0, nullptr, nullptr, {-1, -1, -1, -1}, &UpdateOne<I>, &KillOne, 0}...};
}

// One descriptor per dialog, shared by every table that lists it.
std::array<PeriphDescriptor, kDialogCount>& Descriptors() {
  static std::array<PeriphDescriptor, kDialogCount> d =
      MakeDescriptors(std::make_index_sequence<kDialogCount>());
  return d;
}

struct HostTables {
  std::vector<std::vector<PeriphMenuEntry>> tables;  // in MenuTables() order
  HostTables() {
    for (const MenuTable& t : MenuTables()) {
      std::vector<PeriphMenuEntry> entries;
      // Each catalogue item's dialogId must name a dialog, since DialogIndex is dereferenced here
      // without a check.
      for (const MenuItem& item : t.items) {
        // The texts are whole literals of the catalogue, so data() is NUL-terminated.
        entries.push_back({kPeriphMenuItem, item.text.data(), &OpenOne, 0, item.dialogId,
                           &Descriptors()[*DialogIndex(item.dialogId)]});
      }
      entries.push_back({kPeriphMenuEnd, nullptr, nullptr, 0, 0, nullptr});
      tables.push_back(std::move(entries));
    }
  }
};

AgdiMenuEntry* MenuForDriver(uint32_t deviceType, bool alternate) {
  return HostMenuTable(deviceType, alternate);
}

// Runs as the library loads, so the driver holds the menu hook before it asks for a table.
const bool kHandedToDriver = [] {
  agdi::PeripheralHooks hooks;
  hooks.menuTable = &MenuForDriver;
  agdi::SetPeripheralHooks(hooks);
  return true;
}();

}  // namespace

Views& LibraryViews() {
  static DriverTarget target;
  static CurrentUiProxy ui;
  static Views views(target, ui, Descriptors());
  return views;
}

PeriphMenuEntry* HostMenuTable(uint32_t deviceType, bool alternate) {
  static HostTables host;
  const MenuTable* table = MenuTableForGroup(agdi::FamilyGroup(deviceType), alternate);
  if (table == nullptr) return nullptr;
  // host.tables was built in MenuTables() order, so a table's offset in MenuTables() is also its
  // index here.
  return host.tables[size_t(table - MenuTables().data())].data();
}

}  // namespace periph
