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
};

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
    if (slot < 0 || !Slots()[slot].data || (Slots()[slot].attributes[SlotIndex(a)] & kValid) == 0)
      return false;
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

void ReadCode(uint32_t address, uint8_t* buffer, uint32_t count) {
  const uint32_t offset = address & 0xFFFFFF;
  if (offset + count > Ice.debugLimit && Ice.codeCacheValid == 0) {
    const uint32_t limit = std::min<uint32_t>(Ice.debugLimit, kIceCodeImageSize);
    const uint32_t length = std::min<uint32_t>(Ice.readBackLength, kIceCodeImageSize - limit);
    if (length > 0) {
      ice::ReadData(ice::cmd::kReadCode, Ice.codeImage + limit, limit, static_cast<int>(length));
    }
    Ice.codeCacheValid = 1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = offset + i;
    buffer[i] = at < kIceCodeImageSize ? Ice.codeImage[at] : 0xFF;
  }
}

// One chunk that stays inside its 256-byte space or 64 KiB bank.
void ReadChunk(uint32_t address, uint8_t* buffer, uint32_t count) {
  if (FromCache(address, buffer, count)) return;
  const uint32_t narrow = address & 0xFF0000FF;
  switch (SpaceOf(address)) {
    case Space::kCode:
      ReadCode(address, buffer, count);
      return;
    case Space::kXdata:
    case Space::kPdata:
      ice::ReadData(XdataRead(), buffer, address, static_cast<int>(count));
      return;
    case Space::kData: {
      const uint32_t low = std::min<uint32_t>(count, 0x80 - (address & 0xFF));
      ice::ReadData(ice::cmd::kReadData, buffer, narrow, static_cast<int>(low));
      if (count > low) {
        ice::ReadData(ice::cmd::kReadSfr, buffer + low, (address & 0xFF000000) | 0x80,
                      static_cast<int>(count - low));
      }
      return;
    }
    case Space::kSfr:
      ice::ReadData(ice::cmd::kReadSfr, buffer, narrow, static_cast<int>(count));
      return;
    case Space::kIdata:
      ice::ReadData(ice::cmd::kReadData, buffer, narrow, static_cast<int>(count));
      return;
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
    ice::ReadData(ice::cmd::kReadCode, Ice.codeImage + start, start, static_cast<int>(length));
    std::memcpy(Ice.codeImage + offset, buffer, count);
  }
  ice::Erase(start, length);
  ice::WriteData(ice::cmd::kWriteCode, Ice.codeImage + start, start, static_cast<int>(length));
  if (ice::Verify(Ice.codeImage + start, start, static_cast<int>(length)) == 1) return 0;
  return address;
}

uint32_t WriteChunk(uint32_t address, const uint8_t* buffer, uint32_t count) {
  const uint32_t narrow = address & 0xFF0000FF;
  switch (SpaceOf(address)) {
    case Space::kXdata:
    case Space::kPdata:
      ice::WriteData(XdataWrite(), buffer, address & 0xFF00FFFF, static_cast<int>(count));
      return 0;
    case Space::kData: {
      const uint32_t low = std::min<uint32_t>(count, 0x80 - (address & 0xFF));
      ice::WriteData(ice::cmd::kWriteData, buffer, narrow, static_cast<int>(low));
      if (count > low) {
        ice::WriteData(ice::cmd::kWriteSfr, buffer + low, (address & 0xFF000000) | 0x80,
                       static_cast<int>(count - low));
      }
      return 0;
    }
    case Space::kSfr:
      ice::WriteData(ice::cmd::kWriteSfr, buffer, narrow, static_cast<int>(count));
      return 0;
    case Space::kIdata:
      ice::WriteData(ice::cmd::kWriteData, buffer, narrow, static_cast<int>(count));
      return 0;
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

uint32_t ReadMemory(uint32_t address, uint8_t* buffer, uint32_t count) {
  ice::Transaction t;
  return ForEachChunk(address, count, [&](uint32_t a, uint32_t done, uint32_t n) {
    ReadChunk(a, buffer + done, n);
    return 0u;
  });
}

uint32_t WriteMemory(uint32_t address, const uint8_t* buffer, uint32_t count) {
  ice::Transaction t;
  const Space space = SpaceOf(address);
  if ((space == Space::kData || space == Space::kIdata) && (address & 0xFF) < 0x20)
    SetSnapshotValid(false);
  const uint32_t result = ForEachChunk(address, count, [&](uint32_t a, uint32_t done, uint32_t n) {
    return WriteChunk(a, buffer + done, n);
  });
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t a = Advance(address, i);
    const int s = SlotOf(a);
    if (s < 0 || !Slots()[s].data) continue;
    uint16_t& word = Slots()[s].attributes[SlotIndex(a)];
    if (result == 0) {
      Slots()[s].data[SlotIndex(a)] = buffer[i];
      word |= kValid;
    } else {
      word &= static_cast<uint16_t>(~kValid);
    }
  }
  return result;
}

void InvalidateAfterRun() {
  SetSnapshotValid(false);
  if (Slots()[513].attributes) {
    for (uint32_t i = 0; i < 256; ++i) Slots()[513].attributes[i] &= static_cast<uint16_t>(~kValid);
  }
  if (Slots()[256].attributes) {
    for (uint32_t i = 0; i < 0x10000; ++i) Slots()[256].attributes[i] &= static_cast<uint16_t>(~kValid);
  }
}

}  // namespace agdi
