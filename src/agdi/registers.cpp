// The register record, its refresh from the chip and the host's register tree.
#include <cstdio>
#include <cstring>

#include "agdi/driver.h"
#include "ice/api.h"
#include "ice/ice_shared.h"
#include "ice/transaction.h"
#include "platform/clock/clock.h"

namespace agdi {
namespace {

// record holds what was last read from the chip. view is the copy the host's register tree reads
// and edits. While snapshotValid is set, refreshes return without reading.
struct RegGlobals {
  Registers record;
  Registers view;
  bool snapshotValid = false;
  // The record no longer holds what the chip holds (a step or run since the last refresh, a
  // write to the register banks or the SFRs): the next reader refreshes it.
  bool stale = true;
};
RegGlobals& R() {
  static RegGlobals g;
  return g;
}

struct ItemSpec {
  uint16_t id;
  const char* name;
  uint8_t group;
};
constexpr ItemSpec kItems[] = {
    {0x00, "r0", 0},   {0x01, "r1", 0},  {0x02, "r2", 0},   {0x03, "r3", 0},
    {0x04, "r4", 0},   {0x05, "r5", 0},  {0x06, "r6", 0},   {0x07, "r7", 0},
    {0x10, "a", 1},    {0x11, "b", 1},   {0x12, "sp", 1},   {0x13, "dptr", 1},
    {0x14, "PC  $", 1}, {0x100, "psw", 1}, {0x101, "p", 1},  {0x102, "f1", 1},
    {0x103, "ov", 1},  {0x104, "rs", 1}, {0x105, "f0", 1},  {0x106, "ac", 1},
    {0x107, "cy", 1},  {0x108, "", 1},
};
constexpr size_t kItemCount = sizeof kItems / sizeof kItems[0];
static_assert(kItemCount == 22);

// (mask, shift) of the PSW bits 0x101-0x107.
constexpr struct {
  // Indexed by id - 0x101. For example, id 0x104 uses mask 0x18 and shift 3, so psw 0x10 reads as
  // 2.
  uint8_t mask, shift;
} kPswBits[] = {{0x01, 0}, {0x02, 1}, {0x04, 2}, {0x18, 3}, {0x20, 5}, {0x40, 6}, {0x80, 7}};

struct Tree {
  AgdiRegGroup groups[2];
  AgdiRegItem items[kItemCount];
  AgdiRegTree tree;
  // Every item but the last has more set, which chains the items. Only id 0x14 is flagged as the
  // PC.
  Tree() {
    groups[0] = {0x00, 0x01, "Regs"};
    groups[1] = {0x00, 0x01, "Sys"};
    std::memset(items, 0, sizeof items);
    for (size_t i = 0; i < kItemCount; ++i) {
      AgdiRegItem& it = items[i];
      it.one = 1;
      it.group = kItems[i].group;
      it.id = kItems[i].id;
      std::snprintf(it.name, sizeof it.name, "%s", kItems[i].name);
      it.isPc = kItems[i].id == 0x14 ? 1 : 0;
      it.more = i + 1 < kItemCount ? 1 : 0;
    }
    tree = {2, static_cast<uint32_t>(kItemCount), groups, items, &RegTreeGet, &RegTreeSet};
  }
};

Tree& TheTree() {
  static Tree t;
  return t;
}

// The value of an item from a record; false for IDs outside the table.
bool ValueOf(const Registers& r, uint16_t id, uint32_t& value) {
  if (id < 8) {
    value = r.r[id];
  } else if (id == 0x10) {
    value = r.acc;
  } else if (id == 0x11) {
    value = r.b;
  } else if (id == 0x12) {
    value = r.sp;
  } else if (id == 0x13) {
    // dptr is assembled from its halves: dph 0x12 and dpl 0x34 give 0x1234.
    value = uint32_t(r.dph) << 8 | r.dpl;
  } else if (id == 0x14) {
    value = r.pc;
  } else if (id == 0x100) {
    value = r.psw;
  } else if (id >= 0x101 && id <= 0x107) {
    const auto& b = kPswBits[id - 0x101];
    value = uint32_t(r.psw & b.mask) >> b.shift;
  } else {
    return false;
  }
  return true;
}

void FormatValue(uint16_t id, uint32_t value, char* text, size_t size) {
  if (id == 0x13 || id == 0x14) {
    std::snprintf(text, size, "0x%04x", value & 0xFFFF);
  } else if (id >= 0x101 && id <= 0x107) {
    // PSW bits print in decimal padded with blanks, while the other items print in hex.
    std::snprintf(text, size, "%d       ", static_cast<int>(value));
  } else {
    std::snprintf(text, size, "0x%02x", value & 0xFF);
  }
}

}  // namespace

Registers& RegisterRecord() { return R().record; }
Registers& ViewCopy() { return R().view; }
bool SnapshotValid() { return R().snapshotValid; }
void SetSnapshotValid(bool valid) { R().snapshotValid = valid; }

void MarkRegistersStale() { R().stale = true; }

// Returns true without touching the chip while a snapshot is valid or the target runs; the stale
// flag is then left unchanged.
bool RefreshRegisters(std::chrono::milliseconds pause) {
  if (pause.count() > 0) platform::CurrentClock().SleepFor(pause);
  if (R().snapshotValid || State().running) return true;
  ice::Transaction t;
  const int64_t pc = ice::GetPc();
  // A record half read from a failing link would show invented values: it stays as it was,
  // marked stale, and the host is told.
  uint8_t ram[32], sfr[128];
  if (pc < 0 || !ReadMemory(0xF0000000, ram, 32) || !ReadMemory(0xF0000080, sfr, 128)) {
    R().stale = true;
    ReportLinkFailure("Cannot read the registers");
    return false;
  }
  std::memcpy(Ice.ramImage, ram, sizeof ram);
  std::memcpy(Ice.sfrImage, sfr, sizeof sfr);
  Registers& r = R().record;
  r.pc = static_cast<uint32_t>(pc) | kCodeTag;
  State().currentPc = r.pc;
  R().stale = false;
  if (uint8_t* shadow = CurrentFamilyShadow()) std::memcpy(shadow, Ice.sfrImage, kFamilyShadowSize);
  // sfrImage starts at SFR 0x80, so each SFR is found at its address minus 0x80.
  r.sp = Ice.sfrImage[0x81 - 0x80];
  r.dpl = Ice.sfrImage[0x82 - 0x80];
  r.dph = Ice.sfrImage[0x83 - 0x80];
  r.psw = Ice.sfrImage[0xD0 - 0x80];
  r.acc = Ice.sfrImage[0xE0 - 0x80];
  r.b = Ice.sfrImage[0xF0 - 0x80];
  // PSW bits 3-4 pick the active 8-byte bank. For example, psw 0x18 selects bank 3, whose
  // registers are copied from RAM offset 24.
  std::memcpy(r.r, Ice.ramImage + 8 * ((r.psw >> 3) & 3), 8);
  return true;
}

bool EnsureRegisters() {
  // Reads only when the record is stale or a snapshot is valid; in the second case
  // RefreshRegisters itself returns without reading.
  if (!R().stale && !SnapshotValid()) return true;
  return RefreshRegisters();
}

bool WriteRegisters(const Registers& regs) {
  ice::Transaction t;
  const bool ok = ice::SetPc(regs.pc & 0xFFFF) == 1;
  if (!ok) ReportLinkFailure("Cannot write the PC");
  // Only the PC goes to the chip here. The record takes all of regs even when that write failed.
  R().record = regs;
  return ok;
}

AgdiRegTree* RegisterTree() { return &TheTree().tree; }

int RegTreeGet(AgdiRegItem* item, uint32_t code) {
  std::lock_guard lock(StateMutex());
  // The top nibble of code picks the request: 4 does nothing, 8 refreshes the record into view,
  // and anything else formats one item.
  const uint32_t nibble = (code >> 28) & 0xF;
  if (nibble == 4) return 0;
  if (nibble == 8) {
    // The IDE's register window asks for its pause; the record is read only when stale.
    platform::CurrentClock().SleepFor(std::chrono::milliseconds(500));
    EnsureRegisters();
    R().view = R().record;
    Host().SetPcVariable(R().view.pc);
    return 0;
  }
  if (item == nullptr) return 0;
  item->textUpdated = 0;
  // Ids 0x15 and 0x16 are not in the table and are left untouched.
  if (item->id == 0x15 || item->id == 0x16) return 0;
  uint32_t value = 0;
  if (!ValueOf(R().view, item->id, value)) value = 0;
  char text[sizeof item->text];
  FormatValue(item->id, value, text, sizeof text);
  const bool differs = value != item->lastValue;
  // The text is rebuilt when the value changed or on the first poll, while the text is still
  // empty.
  if (differs || item->text[0] == '\0') {
    const bool changedText = std::strncmp(item->text, text, sizeof text) != 0;
    std::memcpy(item->text, text, sizeof text);
    if (item->isPc && changedText) item->textUpdated = 1;
  }
  if (!item->isPc) {
    if (differs) {
      item->changed = 1;
      item->textUpdated = 1;
    } else if (item->changed) {
      item->changed = 0;
      item->textUpdated = 1;
    }
  }
  item->lastValue = value;
  item->cleared = 0;
  return 0;
}

int RegTreeSet(AgdiRegItem* item, const uint8_t* value) {
  std::lock_guard lock(StateMutex());
  if (State().terminated || State().running || item == nullptr || value == nullptr) return 0;
  // Edits go into view, and WriteRegisters then copies all of view into the record.
  Registers& v = R().view;
  const uint16_t id = item->id;
  if (id < 8) {
    v.r[id] = value[0];
  } else if (id == 0x10) {
    v.acc = value[0];
  } else if (id == 0x11) {
    v.b = value[0];
  } else if (id == 0x12) {
    v.sp = value[0];
  } else if (id == 0x100) {
    v.psw = value[0];
  } else if (id == 0x13) {
    v.dpl = value[0];
    // dptr arrives low byte first: value[0] is dpl and value[1] is dph.
    v.dph = value[1];
  } else if (id == 0x14) {
    uint32_t pc;
    std::memcpy(&pc, value, 4);
    v.pc = (pc & 0xFFFF) | kCodeTag;
  } else if (id >= 0x101 && id <= 0x107) {
    const auto& b = kPswBits[id - 0x101];
    // Only the bit's own field changes. For example, rs set to 2 puts (2 << 3) & 0x18 = 0x10 into
    // PSW bits 3-4.
    v.psw = static_cast<uint8_t>((v.psw & ~b.mask) | ((value[0] << b.shift) & b.mask));
  } else {
    return 0;
  }
  WriteRegisters(v);
  // Returns 1 for any id it handled, even when the PC write failed.
  return 1;
}

}  // namespace agdi
