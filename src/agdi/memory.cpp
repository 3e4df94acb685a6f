// The memory shadow (host attribute words and a write-through cache), the code image and the
// mapping of host addresses onto adapter commands.
#include <algorithm>
#include <cstring>
#include <vector>

#include "agdi/driver.h"
#include "ice/api.h"
#include "ice/device_table.h"
#include "ice/ice_shared.h"
#include "ice/link.h"
#include "ice/protocol.h"
#include "ice/transaction.h"

namespace agdi {
namespace {

constexpr uint16_t kValid = 0x8000;
constexpr uint32_t kChunk = 256;

enum class Space { kCode, kXdata, kPdata, kData, kSfr, kIdata };

struct Slot {
  std::unique_ptr<uint8_t[]> data;
  std::unique_ptr<uint16_t[]> attributes;
  // A cached byte counts only while its stamp equals the slot's generation, so that a run
  // invalidates a whole slot by one increment instead of a pass over 65,536 words. The stamps
  // come with the first byte the slot caches.
  std::unique_ptr<uint32_t[]> stamps;
  uint32_t generation = 1;
};

bool Cached(const Slot& slot, uint32_t index) {
  return slot.stamps && (slot.attributes[index] & kValid) != 0 && slot.stamps[index] == slot.generation;
}

std::array<Slot, kShadowSlots>& Slots() {
  static std::array<Slot, kShadowSlots> slots;
  return slots;
}

Space SpaceOf(uint32_t address) {
  switch (address >> 24) {
    case 0x01: return Space::kXdata;
    case 0xFE: return Space::kPdata;
    case 0xF0: return (address & 0xFF) >= 0x80 ? Space::kSfr : Space::kData;
    case 0xF3: return Space::kIdata;
    default: return Space::kCode;  // 0x00, 0xFF and every unlisted tag
  }
}

bool CacheAllowed(uint32_t address) {
  const uint32_t word = static_cast<uint32_t>(Options().o);
  switch (address >> 24) {
    case 0x01: return (word & kCacheXdata) != 0;
    case 0xF3: return (word & kCacheData) != 0;
    case 0xFF: return (word & kCacheCode) != 0;
    case 0xF0: return (address & 0xFF) < 0x80;
    default: return true;
  }
}

// The address of the n-th byte after `address`: the offset grows within its space.
uint32_t Advance(uint32_t address, uint32_t n) {
  switch (SpaceOf(address)) {
    case Space::kPdata:
    case Space::kData:
    case Space::kSfr:
    case Space::kIdata:
      return (address & 0xFFFFFF00) | ((address + n) & 0xFF);
    default:
      return (address & 0xFFFF0000) | ((address + n) & 0xFFFF);
  }
}

// Serves the whole request from the shadow when every byte is valid there.
bool FromCache(uint32_t address, uint8_t* buffer, uint32_t count) {
  if (!CacheAllowed(address)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t a = Advance(address, i);
    const int slot = SlotOf(a);
    if (slot < 0 || !Slots()[slot].data || !Cached(Slots()[slot], SlotIndex(a))) return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t a = Advance(address, i);
    buffer[i] = Slots()[SlotOf(a)].data[SlotIndex(a)];
  }
  return true;
}

uint8_t XdataRead() { return Ice.xdataSource == 1 ? ice::cmd::kReadXdataVariant : ice::cmd::kReadXdata; }
uint8_t XdataWrite() {
  return Ice.xdataSource == 1 ? ice::cmd::kWriteXdataVariant : ice::cmd::kWriteXdata;
}

// One read from the chip that is taken only when a second read gives the same bytes: the
// adapter's answers carry no check of their own, and a garbled byte must never pass for data.
// False when the link failed or the reads kept disagreeing.
bool ReadChip(uint8_t command, uint8_t* buffer, uint32_t address, uint32_t count) {
  if (count == 0) return ice::ReadData(command, buffer, address, 0) == 1;
  if (ice::ReadData(command, buffer, address, static_cast<int>(count)) != 1) return false;
  std::vector<uint8_t> again(count);
  for (int attempt = 1; attempt < ice::kExchangeAttempts; ++attempt) {
    if (ice::ReadData(command, again.data(), address, static_cast<int>(count)) != 1) return false;
    if (std::equal(again.begin(), again.end(), buffer)) return true;
    std::copy(again.begin(), again.end(), buffer);
  }
  return false;
}

bool ReadCode(uint32_t address, uint8_t* buffer, uint32_t count) {
  const uint32_t offset = address & 0xFFFFFF;
  if (offset + count > Ice.debugLimit && Ice.codeCacheValid == 0) {
    const uint32_t limit = std::min<uint32_t>(Ice.debugLimit, kIceCodeImageSize);
    const uint32_t length = std::min<uint32_t>(Ice.readBackLength, kIceCodeImageSize - limit);
    if (length > 0 && !ReadChip(ice::cmd::kReadCode, Ice.codeImage + limit, limit, length)) return false;
    Ice.codeCacheValid = 1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = offset + i;
    buffer[i] = at < kIceCodeImageSize ? Ice.codeImage[at] : 0xFF;
  }
  return true;
}

// One chunk that stays inside its 256-byte space or 64 KiB bank; false when the chip's answer
// failed.
bool ReadChunk(uint32_t address, uint8_t* buffer, uint32_t count) {
  if (FromCache(address, buffer, count)) return true;
  const uint32_t narrow = address & 0xFF0000FF;
  switch (SpaceOf(address)) {
    case Space::kCode:
      return ReadCode(address, buffer, count);
    case Space::kXdata:
    case Space::kPdata:
      return ReadChip(XdataRead(), buffer, address, count);
    case Space::kData: {
      const uint32_t low = std::min<uint32_t>(count, 0x80 - (address & 0xFF));
      if (!ReadChip(ice::cmd::kReadData, buffer, narrow, low)) return false;
      return count <= low || ReadChip(ice::cmd::kReadSfr, buffer + low, (address & 0xFF000000) | 0x80, count - low);
    }
    case Space::kSfr:
      return ReadChip(ice::cmd::kReadSfr, buffer, narrow, count);
    case Space::kIdata:
      return ReadChip(ice::cmd::kReadData, buffer, narrow, count);
  }
  return false;
}

// Bytes whose write or read failed are no longer known.
void Forget(uint32_t address, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t a = Advance(address, i);
    const int s = SlotOf(a);
    if (s < 0 || !Slots()[s].attributes) continue;
    Slots()[s].attributes[SlotIndex(a)] &= static_cast<uint16_t>(~kValid);
  }
}

uint32_t PageSize() { return ice::ErasePageSize(ice::SelectedType()); }

// 0, or the chunk's address when it still differs after page erase and rewrite.
uint32_t WriteCode(uint32_t address, const uint8_t* buffer, uint32_t count) {
  const uint32_t offset = address & 0xFFFFFF;
  if (offset >= kIceCodeImageSize) return address;
  count = std::min<uint32_t>(count, kIceCodeImageSize - offset);
  std::memcpy(Ice.codeImage + offset, buffer, count);
  ice::WriteData(ice::cmd::kWriteCode, buffer, offset, static_cast<int>(count));
  if (ice::Verify(buffer, offset, static_cast<int>(count)) == 1) return 0;
  // Flash bits only clear: programmed bytes need their pages erased and written again.
  const uint32_t page = PageSize();
  const uint32_t start = offset - offset % page;
  uint32_t end = offset + count;
  end = std::min<uint32_t>((end + page - 1) / page * page, kIceCodeImageSize - 1);
  const uint32_t length = end - start;
  if (offset >= Ice.debugLimit) {
    // The pages are written back whole: a read-back that failed would write garbage over them.
    if (!ReadChip(ice::cmd::kReadCode, Ice.codeImage + start, start, length)) return address;
    std::memcpy(Ice.codeImage + offset, buffer, count);
  }
  ice::Erase(start, length);
  ice::WriteData(ice::cmd::kWriteCode, Ice.codeImage + start, start, static_cast<int>(length));
  if (ice::Verify(Ice.codeImage + start, start, static_cast<int>(length)) == 1) return 0;
  return address;
}

// A data write that was not acknowledged reports its chunk's address, as a code write that
// does not verify does: the host must not believe the bytes arrived.
uint32_t WriteChunk(uint32_t address, const uint8_t* buffer, uint32_t count) {
  const uint32_t narrow = address & 0xFF0000FF;
  auto done = [&](bool ok) { return ok ? 0u : address; };
  switch (SpaceOf(address)) {
    case Space::kXdata:
    case Space::kPdata:
      return done(ice::WriteData(XdataWrite(), buffer, address & 0xFF00FFFF, static_cast<int>(count)) == 1);
    case Space::kData: {
      const uint32_t low = std::min<uint32_t>(count, 0x80 - (address & 0xFF));
      bool ok = ice::WriteData(ice::cmd::kWriteData, buffer, narrow, static_cast<int>(low)) == 1;
      if (count > low) {
        ok = ice::WriteData(ice::cmd::kWriteSfr, buffer + low, (address & 0xFF000000) | 0x80,
                            static_cast<int>(count - low)) == 1 && ok;
      }
      return done(ok);
    }
    case Space::kSfr:
      return done(ice::WriteData(ice::cmd::kWriteSfr, buffer, narrow, static_cast<int>(count)) == 1);
    case Space::kIdata:
      return done(ice::WriteData(ice::cmd::kWriteData, buffer, narrow, static_cast<int>(count)) == 1);
    case Space::kCode:
      return WriteCode(address, buffer, count);
  }
  return 0;
}

// Chunks of at most 256 bytes that never cross the end of a 256-byte space or a bank.
template <typename F>
uint32_t ForEachChunk(uint32_t address, uint32_t count, F&& f) {
  uint32_t result = 0;
  for (uint32_t done = 0; done < count;) {
    const uint32_t a = Advance(address, done);
    const bool narrow = SpaceOf(address) != Space::kCode && SpaceOf(address) != Space::kXdata;
    const uint32_t room = narrow ? 0x100 - (a & 0xFF) : 0x10000 - (a & 0xFFFF);
    const uint32_t n = std::min({count - done, kChunk, room});
    // A failed chunk is not hidden by a later one that succeeds.
    const uint32_t r = f(a, done, n);
    if (result == 0) result = r;
    done += n;
  }
  return result;
}

}  // namespace

int SlotOf(uint32_t address) {
  const uint32_t bank = (address >> 16) & 0xFF;
  switch (SpaceOf(address)) {
    case Space::kXdata:
    case Space::kPdata: return static_cast<int>(256 + bank);
    case Space::kSfr: return 512;
    case Space::kData:
    case Space::kIdata: return 513;
    case Space::kCode: return static_cast<int>(bank);
  }
  return -1;
}

uint32_t SlotIndex(uint32_t address) {
  switch (SpaceOf(address)) {
    case Space::kPdata:
    case Space::kData:
    case Space::kSfr:
    case Space::kIdata: return address & 0xFF;
    default: return address & 0xFFFF;
  }
}

void SetAttributes(uint32_t address, uint32_t count, uint16_t attribute) {
  if (attribute == 0) attribute = 7;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t a = Advance(address, i);
    const int s = SlotOf(a);
    if (s < 0) continue;
    Slot& slot = Slots()[s];
    if (!slot.data) {
      // A slot that cannot be had stays empty: its addresses get no attributes and no cache.
      slot.data.reset(new (std::nothrow) uint8_t[kSlotBytes]());
      slot.attributes.reset(new (std::nothrow) uint16_t[kSlotBytes]());
      if (!slot.data || !slot.attributes) {
        slot = Slot{};
        continue;
      }
    }
    uint16_t& word = slot.attributes[SlotIndex(a)];
    word = static_cast<uint16_t>((word & 0xA007) | attribute);
  }
}

uint16_t* AttributeWord(uint32_t address) {
  const int s = SlotOf(address);
  if (s < 0 || !Slots()[s].attributes) return nullptr;
  return &Slots()[s].attributes[SlotIndex(address)];
}

void FreeShadow() {
  for (Slot& s : Slots()) s = Slot{};
}

size_t ShadowSlotsAllocated() {
  return static_cast<size_t>(std::count_if(Slots().begin(), Slots().end(),
                                           [](const Slot& s) { return s.data != nullptr; }));
}

size_t ShadowBytesAllocated() { return ShadowSlotsAllocated() * kSlotBytes * 3; }

void InitialAttributes() {
  SetAttributes(0xF0000000, 256, 6);
  SetAttributes(0xF3000080, 128, 6);
  SetAttributes(0x01000000, 65536, 6);
  SetAttributes(0xFF000000, 65536, 3);
}

bool ReadMemory(uint32_t address, uint8_t* buffer, uint32_t count, uint32_t* failedAt) {
  ice::Transaction t;
  bool ok = true;
  ForEachChunk(address, count, [&](uint32_t a, uint32_t done, uint32_t n) {
    // After a failed chunk the link is not asked for more: the request as a whole failed.
    if (!ok) return 0u;
    if (ReadChunk(a, buffer + done, n)) return 0u;
    ok = false;
    if (failedAt != nullptr) *failedAt = a;
    return 0u;
  });
  if (!ok) {
    Forget(address, count);
    // What the buffer holds is not what the chip holds: the host gets no numbers, only the
    // failure.
    std::memset(buffer, 0, count);
  }
  return ok;
}

uint32_t WriteMemory(uint32_t address, const uint8_t* buffer, uint32_t count) {
  ice::Transaction t;
  const Space space = SpaceOf(address);
  if ((space == Space::kData || space == Space::kIdata) && (address & 0xFF) < 0x20)
    SetSnapshotValid(false);
  // The register record is read from the banks and the SFRs; a write there makes it stale.
  const bool reachesSfrs = space == Space::kSfr || (space == Space::kData && (address & 0xFF) + count > 0x80);
  if (reachesSfrs || ((space == Space::kData || space == Space::kIdata) && (address & 0xFF) < 0x20))
    MarkRegistersStale();
  const uint32_t result = ForEachChunk(address, count, [&](uint32_t a, uint32_t done, uint32_t n) {
    return WriteChunk(a, buffer + done, n);
  });
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t a = Advance(address, i);
    const int s = SlotOf(a);
    if (s < 0 || !Slots()[s].data) continue;
    Slot& slot = Slots()[s];
    uint16_t& word = slot.attributes[SlotIndex(a)];
    if (result != 0) {
      word &= static_cast<uint16_t>(~kValid);
      continue;
    }
    if (!slot.stamps) {
      slot.stamps.reset(new (std::nothrow) uint32_t[kSlotBytes]());
      if (!slot.stamps) continue;  // no room to remember it: the byte is read from the chip
    }
    slot.data[SlotIndex(a)] = buffer[i];
    slot.stamps[SlotIndex(a)] = slot.generation;
    word |= kValid;
  }
  return result;
}

void InvalidateAfterRun() {
  SetSnapshotValid(false);
  // Internal RAM and XDATA bank 0 as the program may have changed them. A new generation makes
  // every cached byte of the slot stale at once; the wrap after 2^32 runs is no concern.
  ++Slots()[513].generation;
  ++Slots()[256].generation;
}

}  // namespace agdi
