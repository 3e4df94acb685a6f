#pragma once
// The peripheral catalogue: which register dialogs each device family offers, the registers
// every dialog shows, and how each register is reached. Pure data and lookups; the dialog
// model (dialog_model.h) gives it behaviour.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace periph {

inline constexpr uint8_t kSfrpi = 0xAC;  // page register; bits 3-0 select the page
inline constexpr uint16_t kXdataSourceDialog = 5025;
// The xdata-source dialog's radio buttons, by the value of the xdata source flag.
inline constexpr const char* kXdataSourceChoices[2] = {"Display xdata from on-chip XRAM",
                                                       "Display xdata from external RAM"};
// 149 register dialogs and the xdata-source choice.
inline constexpr size_t kDialogCount = 150;

enum class Access : uint8_t {
  kShadow,            // read from the family SFR shadow, written directly
  kLive,              // read and written directly
  kPaged,             // read and written with `page` selected
  kIndirect,          // auxiliary register `address` through the ISP unit
  kShadowPagedWrite,  // read from the shadow, written with `page` selected
  kPagedReadDirect,   // read with `page` selected, written without page selection
};

enum class WriteMask : uint8_t {
  kNone,
  kAnd,         // written = typed & mask
  kBit0ToBit1,  // written = (typed & mask) with bit 1 replaced by the typed bit 0
};

struct Field {
  std::string_view name;
  Access access = Access::kShadow;
  uint8_t address = 0;     // SFR address; the index for indirect fields
  uint8_t lowAddress = 0;  // 16-bit fields: the low register (address is the high one)
  uint8_t page = 0;
  bool alsoPage0 = false;  // commit writes page 0 first, then `page`
  WriteMask mask = WriteMask::kNone;
  uint8_t maskBits = 0xFF;

  constexpr bool Wide() const { return lowAddress != 0; }
  // The byte that a commit writes for the byte typed.
  constexpr uint8_t Masked(uint8_t typed) const {
    switch (mask) {
      case WriteMask::kAnd:
        return typed & maskBits;
      case WriteMask::kBit0ToBit1:
        return uint8_t(((typed & maskBits) & ~0x02) | ((typed & 0x01) << 1));
      case WriteMask::kNone:
        break;
    }
    return typed;
  }
};

struct Dialog {
  uint16_t id;    // dialog resource ID
  uint8_t group;  // family group whose SFR shadow the dialog reads
  std::string_view caption;
  std::span<const Field> fields;  // in display and refresh order; empty for 5025
  bool tracksIspCommand;          // its SCMD commits set or clear the ISP-command-pending flag
};

struct MenuItem {
  std::string_view text;  // with its "&" access-key marker
  uint16_t dialogId;
};

struct MenuTable {
  std::string_view name;  // "1" .. "10", "9A"
  uint8_t group;
  std::span<const MenuItem> items;
};

std::span<const Dialog> Dialogs();
const Dialog* FindDialog(uint16_t id);
// Position of the dialog in Dialogs(); one descriptor per index.
std::optional<size_t> DialogIndex(uint16_t id);

std::span<const MenuTable> MenuTables();
// The menu table of family group 1-10; group 9's alternate table when `alternate` is set;
// null outside the groups.
const MenuTable* MenuTableForGroup(int group, bool alternate);

std::string_view AccessName(Access access);

}  // namespace periph
