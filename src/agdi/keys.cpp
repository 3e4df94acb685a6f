// Device keys of the host's device database and the family groups they select.
#include <array>

#include "agdi/agdi.h"
#include "agdi/driver.h"

namespace agdi {
namespace {

// Builds one table row; alt is true only for the rows whose key ends in X, which share their type
// and group with the plain key.
constexpr DeviceKey K(std::string_view key, uint32_t type, uint8_t group, bool alt = false) {
  return DeviceKey{key, type, group, alt};
}

// Compared in this order; a row counts only while its family's shadow is not yet allocated.
constexpr std::array kKeys = {
    K("-pT5F410", 0x5F410, 8),
    K("-pT5FC04", 0x5FC04, 10), K("-pT5FC03", 0x5FC03, 10), K("-pT5FC02", 0x5FC02, 10),
    K("-pT5FC01", 0x5FC01, 10),
    K("-pT5F601", 0x5F601, 9), K("-pT5F602", 0x5F602, 9), K("-pT5F603", 0x5F603, 9),
    K("-pT5F604", 0x5F604, 9),
    K("-pT5F604X", 0x5F604, 9, true), K("-pT5F603X", 0x5F603, 9, true),
    K("-pT5F602X", 0x5F602, 9, true), K("-pT5F601X", 0x5F601, 9, true),
    K("-pT5D800", 0x5D800, 6), K("-pT5D801", 0x5D801, 6), K("-pT5D802", 0x5D802, 6),
    K("-pT5D803", 0x5D803, 6), K("-pT5DA14", 0x5DA14, 6), K("-pT5DA1E", 0x5DA1E, 6),
    K("-pT5DA1C", 0x5DA1C, 6), K("-pT5DA1A", 0x5DA1A, 6),
    K("-pT5D004", 0x5D004, 1), K("-pT5D005", 0x5D005, 1), K("-pT5D006", 0x5D006, 1),
    K("-pT5D007", 0x5D007, 1), K("-pT88D007", 0x88D007, 1), K("-pT5D008", 0x5D008, 1),
    K("-pT5D009", 0x5D009, 1), K("-pT5D00A", 0x5D00A, 1), K("-pT5D00B", 0x5D00B, 1),
    K("-pT5D00C", 0x5D00C, 1), K("-pT5D00D", 0x5D00D, 1),
    K("-pT5D01F", 0x5D01F, 2), K("-pT5D01E", 0x5D01E, 2), K("-pT5D01D", 0x5D01D, 2),
    K("-pT5D01C", 0x5D01C, 2), K("-pT5D01B", 0x5D01B, 2), K("-pT5D01A", 0x5D01A, 2),
    K("-pT5D019", 0x5D019, 2), K("-pT5D018", 0x5D018, 2), K("-pT5D017", 0x5D017, 2),
    K("-pT5D016", 0x5D016, 2), K("-pT5D015", 0x5D015, 2), K("-pT5D014", 0x5D014, 2),
    K("-pT5D013", 0x5D013, 2), K("-pT5D012", 0x5D012, 2), K("-pT5D011", 0x5D011, 2),
    K("-pT5D010", 0x5D010, 2),
    K("-pT5D02F", 0x5D02F, 3), K("-pT5D02E", 0x5D02E, 3), K("-pT5D02D", 0x5D02D, 3),
    K("-pT5D02C", 0x5D02C, 3), K("-pT5D02B", 0x5D02B, 3), K("-pT5D02A", 0x5D02A, 3),
    K("-pT5D029", 0x5D029, 3), K("-pT5D028", 0x5D028, 3), K("-pT5D027", 0x5D027, 3),
    K("-pT5D026", 0x5D026, 3), K("-pT5D025", 0x5D025, 3), K("-pT5D024", 0x5D024, 3),
    K("-pT5D023", 0x5D023, 3), K("-pT5D022", 0x5D022, 3), K("-pT5D021", 0x5D021, 3),
    K("-pT5D020", 0x5D020, 3),
    K("-pT5DA01", 0x5DA01, 7),
    K("-pT5D051", 0x5D051, 5),
    K("-pT5D030", 0x5D030, 4), K("-pT5D031", 0x5D031, 4),
};
// Guards the row count, so a row added or dropped must be matched here.
static_assert(kKeys.size() == 68);

}  // namespace

std::span<const DeviceKey> DeviceKeys() { return kKeys; }

// Returns the group of the first row with this type, or 0 for a type no row carries; for example,
// 0x5F604 gives 9 whether it was picked by "-pT5F604" or "-pT5F604X".
int FamilyGroup(uint32_t deviceType) {
  for (const DeviceKey& k : kKeys)
    if (k.type == deviceType) return k.group;
  return 0;
}

uint32_t DeviceType() { return State().deviceType; }
int CurrentFamilyGroup() { return FamilyGroup(State().deviceType); }
bool AlternateTable() { return State().alternateTable; }

// Groups run from 1 to kFamilyGroups and map to index group-1; out of range, or while the family's
// shadow is unallocated, the result is null, so group 0 from FamilyGroup gives null.
uint8_t* FamilyShadow(int group) {
  if (group < 1 || group > kFamilyGroups) return nullptr;
  return State().familyShadows[static_cast<size_t>(group - 1)].get();
}

// Holds the state mutex so the check of a shadow and its allocation happen as one step; returns
// the selected type, or 0 when no row matches or the matching row's family already has a shadow.
uint32_t SelectDevice(std::string_view key) {
  std::lock_guard lock(StateMutex());
  DriverState& s = State();
  for (const DeviceKey& k : kKeys) {
    auto& shadow = s.familyShadows[static_cast<size_t>(k.group - 1)];
    if (shadow || k.key != key) continue;
    // The shadow starts zero-filled, and its presence blocks every other key of the same group.
    shadow.reset(new uint8_t[kFamilyShadowSize]());
    s.deviceType = k.type;
    // The flag is only ever set here, never cleared, so it stays set after an alternate key was
    // selected once.
    if (k.alternate) s.alternateTable = true;
    return k.type;
  }
  return 0;
}

}  // namespace agdi
