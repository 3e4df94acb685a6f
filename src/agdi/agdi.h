#pragma once
// The IDE driver's operations, free of the host's record layouts: the exported entry points
// (exports.cpp) translate the host's codes and records into these calls, and the peripheral
// views, harbrin-debug's tests and the unit tests call them directly.
//
// For the peripheral views (src/periph):
// - FamilyGroup(), CurrentFamilyGroup(), AlternateTable(): which menu table applies;
// - FamilyShadow(): the family SFR shadow filled by every register refresh;
// - ReadSfr()/WriteSfr()/ReadAux()/WriteAux(): live chip access, one adapter transaction each;
// - HostRefresh() (host callback 5) and SetActiveDialog() (the host's active-dialog variable);
// - SetPeripheralHooks(): hands the family's menu table to AG_Init 0x0307. The driver's update
//   walk (0x0308) and close walk (exit) walk that table's descriptors.
// Every function may be called from any thread; the adapter traffic of each one is kept
// together with ice::Transaction.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "agdi/host.h"

namespace agdi {

// ---- Device keys and family groups -------------------------------------------------------
struct DeviceKey {
  std::string_view key;  // e.g. "-pT5D007"
  uint32_t type;
  uint8_t group;         // 1-10
  bool alternate;        // the group-9 keys ending in X select the alternate menu table
};
std::span<const DeviceKey> DeviceKeys();
// Family group 1-10 of a device type, 0 outside the groups.
int FamilyGroup(uint32_t deviceType);
inline constexpr int kFamilyGroups = 10;
inline constexpr size_t kFamilyShadowSize = 128;

// The selected device type (0 until a key matched) and its group.
uint32_t DeviceType();
int CurrentFamilyGroup();
bool AlternateTable();
// The 128-byte SFR shadow (SFR 0x80-0xFF) of a group, or null while it is not allocated
// (before a key of the group matched, and after exit).
uint8_t* FamilyShadow(int group);
inline uint8_t* CurrentFamilyShadow() { return FamilyShadow(CurrentFamilyGroup()); }

// Matches a device key as EnumUv351 does: allocates the family shadow, sets the device type
// and the alternate-table flag. Returns the matched type, or 0 when nothing matched.
uint32_t SelectDevice(std::string_view key);

// ---- Driver options ------------------------------------------------------------------------
enum OptionBit : uint32_t {
  kCacheData = 0x001,
  kCacheXdata = 0x002,
  kCacheCode = 0x004,
  kEraseFlash = 0x100,
  kProgramFlash = 0x200,
  kVerifyFlash = 0x400,
};
struct DriverOptions {
  int32_t s = 1;
  int32_t b = 115200;
  int32_t o = 0x700;  // the option word
};
DriverOptions ParseOptions(std::string_view text);
std::string FormatOptions(const DriverOptions& options);
// The driver's current options (parsed by EnumUv351 and DllUv3Cap, edited by the dialogs).
DriverOptions& Options();

// ---- Live SFR access (peripheral views) -----------------------------------------------------
// Results as ICE_Read_Data / ICE_Write_Data: 1 done, 0 no adapter.
int ReadSfr(uint8_t address, uint8_t* value);
int WriteSfr(uint8_t address, uint8_t value);
// Auxiliary registers through the ISP unit.
int ReadAux(uint8_t index, uint8_t* value);
int WriteAux(uint8_t index, uint8_t value);

// ---- Host services ---------------------------------------------------------------------------
// Host callback 5: the host refreshes its views.
void HostRefresh();
// Writes the host's active-dialog variable (AG_Init 0x0309); nothing before the hand-over.
void SetActiveDialog(void* window);
// The host's window when it is a real window of the system (the IDE on Windows), which owns
// the driver's own windows; null for a host stand-in or before the hand-over.
void* HostNativeWindow();
// True once exit ran; every entry point refuses work then.
bool Terminated();

struct PeripheralHooks {
  // The menu table of `deviceType` (the alternate table of group 9 when `alternate`), or
  // null for a type without one. Called by AG_Init 0x0307, the update walk and the close walk.
  AgdiMenuEntry* (*menuTable)(uint32_t deviceType, bool alternate) = nullptr;
};
void SetPeripheralHooks(const PeripheralHooks& hooks);
// The update walk handed out by AG_Init 0x0308, and the close walk of exit.
void UpdateWalk();
void CloseWalk();
// A view that opens after a stop shows that stop's SFRs: registers are read lazily, so the
// family shadow is brought up to date first (nothing while the chip runs).
void FreshenForViews();

}  // namespace agdi
