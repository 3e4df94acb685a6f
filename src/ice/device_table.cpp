/*
 * Builds one entry per known device type by expanding each range of kDeviceBytes type by type,
 * then looking up the option count, code size and map rule by family byte (ID0) and part byte
 * (ID1) in the part-range tables. The entries are built once, on the first call to Types, and
 * KnownTypes, FindType and DeviceBytesFor all read that shared array. OptionCount, CodeSize and
 * ComputeMemoryMap search the part tables directly, so they also answer for ID pairs that no type
 * range lists. ComputeMemoryMap combines a part's MapRule with its option bytes to get the debug
 * limit and the read-back length.
 */
#include "ice/device_table.h"

#include <algorithm>
#include <array>

namespace ice {
namespace {

// One row covers the types first through last inclusive. Type t gets the device byte
// firstDeviceByte + step * (t - first); for example, 0x5D00D in the row {0x5D00C, 0x5D00D, 0x3D,
// -1} gives 0x3C. Every type in a row shares its flag.
struct TypeRange {
  uint32_t first;
  uint32_t last;
  uint8_t firstDeviceByte;
  int8_t step;  // device byte change from one type to the next
  bool flag;
};

// Device bytes of the command reports, by type range.
constexpr TypeRange kDeviceBytes[] = {
    {0x5D004, 0x5D007, 0x38, +1, false}, {0x5D008, 0x5D00B, 0x34, +1, false},
    {0x5D00C, 0x5D00D, 0x3D, -1, false}, {0x5D010, 0x5D01F, 0x6F, -1, false},
    {0x5D020, 0x5D02F, 0x7F, -1, false}, {0x5D030, 0x5D031, 0x31, +1, true},
    {0x5D051, 0x5D051, 0x30, 0, true},   {0x5D800, 0x5D803, 0xAB, +1, false},
    {0x5DA01, 0x5DA01, 0x1E, 0, true},   {0x5DA14, 0x5DA14, 0x38, 0, true},
    {0x5DA1A, 0x5DA1A, 0x3B, 0, true},   {0x5DA1C, 0x5DA1C, 0x3A, 0, true},
    {0x5DA1E, 0x5DA1E, 0x39, 0, true},   {0x5F410, 0x5F410, 0x09, 0, false},
    {0x5F601, 0x5F604, 0x9F, +1, false}, {0x5FC01, 0x5FC04, 0x94, +1, false},
    {0x88D007, 0x88D007, 0x3B, 0, false},
};

// Erase pages: 128 bytes on these types only (by whole type, not by family byte), 512 elsewhere.
struct PageRange {
  uint32_t first;
  uint32_t last;
  uint16_t size;
};
constexpr PageRange kSmallPages = {0x5D800, 0x5D803, 128};
constexpr uint16_t kPageSize = 512;

// A row matches on the family byte id0 and an inclusive part-byte range firstId1..lastId1. ID2 is
// never compared, so types that differ only in ID2 share a row.
struct PartRange {
  uint8_t id0;
  uint8_t firstId1;
  uint8_t lastId1;
  uint32_t value;
};

// The first matching row wins. For example, family 0xD0 with part byte 0x51 matches the third row
// and gets 9 option bytes.
constexpr PartRange kOptionCounts[] = {
    {0xD0, 0x04, 0x0D, 9}, {0xD0, 0x10, 0x2F, 9}, {0xD0, 0x51, 0x51, 9}, {0xD0, 0x30, 0x31, 7},
    {0xD8, 0x00, 0x03, 6}, {0xDA, 0x01, 0x01, 7}, {0xDA, 0x14, 0x14, 7}, {0xDA, 0x1A, 0x1A, 7},
    {0xDA, 0x1C, 0x1C, 7}, {0xDA, 0x1E, 0x1E, 7}, {0xF4, 0x10, 0x10, 5}, {0xF6, 0x01, 0x04, 7},
    {0xFC, 0x01, 0x04, 5},
};

// Code sizes. 0x5D00C and 0x5D00D have no size of their own in the family data; they get the
// family's largest, 64 KiB, so that nothing on such a chip is out of the debugger's reach.
constexpr PartRange kCodeSizes[] = {
    {0xD0, 0x04, 0x04, 0x6000},  {0xD0, 0x08, 0x08, 0x6000},  {0xD0, 0x24, 0x24, 0x6000},
    {0xD0, 0x2C, 0x2D, 0x6000},  {0xDA, 0x1C, 0x1C, 0x6000},  {0xD8, 0x02, 0x02, 0x6000},
    {0xD0, 0x05, 0x05, 0x8000},  {0xD0, 0x09, 0x09, 0x8000},  {0xD0, 0x21, 0x23, 0x8000},
    {0xD0, 0x2A, 0x2B, 0x8000},  {0xD0, 0x31, 0x31, 0x8000},  {0xDA, 0x1A, 0x1A, 0x8000},
    {0xD8, 0x03, 0x03, 0x8000},  {0xD0, 0x06, 0x06, 0xC000},  {0xD0, 0x0A, 0x0A, 0xC000},
    {0xD0, 0x07, 0x07, 0x10000}, {0xD0, 0x0B, 0x0B, 0x10000}, {0xD0, 0x30, 0x30, 0x10000},
    {0xF4, 0x10, 0x10, 0x10000}, {0xF6, 0x01, 0x04, 0x10000}, {0xFC, 0x01, 0x04, 0x10000},
    {0xD0, 0x0C, 0x0D, 0x10000}, {0xD0, 0x10, 0x10, 0x4200},  {0xD0, 0x18, 0x19, 0x4200},
    {0xD0, 0x11, 0x13, 0x4000},  {0xD0, 0x1A, 0x1B, 0x4000},  {0xD0, 0x27, 0x27, 0x4000},
    {0xD0, 0x2E, 0x2F, 0x4000},  {0xD0, 0x51, 0x51, 0x4000},  {0xDA, 0x01, 0x01, 0x4000},
    {0xDA, 0x1E, 0x1E, 0x4000},  {0xD8, 0x01, 0x01, 0x4000},  {0xD0, 0x14, 0x14, 0x2200},
    {0xD0, 0x1C, 0x1D, 0x2200},  {0xD0, 0x15, 0x17, 0x2000},  {0xD0, 0x1E, 0x1F, 0x2000},
    {0xDA, 0x14, 0x14, 0x2000},  {0xD8, 0x00, 0x00, 0x2000},  {0xD0, 0x20, 0x20, 0x8200},
    {0xD0, 0x28, 0x29, 0x8200},  {0xD0, 0x25, 0x25, 0x2800},  {0xD0, 0x26, 0x26, 0x5000},
};

// Only kOr3Fixed and kFixed rows use firstFixedLimit; every other rule leaves it 0.
struct MapRange {
  uint8_t id0;
  uint8_t firstId1;
  uint8_t lastId1;
  MapRule rule;
  uint32_t firstFixedLimit;  // grows by 0x4000 per part byte (0x4000, 0x8000, 0xC000)
};

// Memory-map rules. 0x5D00C and 0x5D00D follow the rest of their family (OR3 boundary, R1).
constexpr MapRange kMapRules[] = {
    {0xD0, 0x04, 0x0D, MapRule::kOr3R1, 0},       {0xD0, 0x10, 0x31, MapRule::kOr3R1, 0},
    {0xD0, 0x51, 0x51, MapRule::kOr3R1, 0},       {0xDA, 0x01, 0x01, MapRule::kOr3R1, 0},
    {0xDA, 0x14, 0x14, MapRule::kOr3R1, 0},       {0xDA, 0x1A, 0x1A, MapRule::kOr3R1, 0},
    {0xDA, 0x1C, 0x1C, MapRule::kOr3R1, 0},       {0xDA, 0x1E, 0x1E, MapRule::kOr3R1, 0},
    {0xD8, 0x00, 0x03, MapRule::kOr3R2, 0},       {0xF6, 0x04, 0x04, MapRule::kOr3R2, 0},
    {0xF6, 0x01, 0x03, MapRule::kOr3Fixed, 0x4000}, {0xFC, 0x01, 0x01, MapRule::kFixed, 0x6000},
    {0xFC, 0x02, 0x03, MapRule::kFixed, 0x8000},  {0xFC, 0x04, 0x04, MapRule::kOr1R2, 0},
    {0xF4, 0x10, 0x10, MapRule::kOr1R3, 0},
};

// Scans the rows in order and returns the first row whose id0 matches and whose part range holds
// id1, so table order settles any overlap. Returns nullptr when no row matches. It serves both
// PartRange and MapRange because each has the same three key fields.
template <typename Row, size_t N>
const Row* FindPart(const Row (&rows)[N], uint8_t id0, uint8_t id1) {
  for (const Row& r : rows) {
    if (r.id0 == id0 && id1 >= r.firstId1 && id1 <= r.lastId1) return &r;
  }
  return nullptr;
}

// 0 stands for "no entry", and callers such as ComputeMemoryMap treat a code size of 0 as an
// unknown part.
template <size_t N>
uint32_t LookupPart(const PartRange (&rows)[N], uint8_t id0, uint8_t id1) {
  const PartRange* r = FindPart(rows, id0, id1);
  return r != nullptr ? r->value : 0;
}

// id1 is never below firstId1 here, because the row was found by FindPart. For example, the row
// {0xF6, 0x01, 0x03, kOr3Fixed, 0x4000} with id1 0x03 gives 0x4000 + 2 * 0x4000 = 0xC000.
uint32_t FixedLimit(const MapRange& r, uint8_t id1) {
  return r.firstFixedLimit + uint32_t(id1 - r.firstId1) * 0x4000;
}

// Adds up the inclusive length of each range at compile time, so the array holds exactly the
// entries MakeTypes writes. The first row alone counts 0x5D007 - 0x5D004 + 1 = 4.
constexpr size_t kTypeCount = [] {
  size_t n = 0;
  for (const TypeRange& r : kDeviceBytes) n += r.last - r.first + 1;
  return n;
}();

// Entries follow kDeviceBytes order. A type with no map-rule row falls back to kOr3R1 with fixed
// limit 0, and a missing option count or code size stays 0. The signed step product is cast to
// uint8_t, so the device byte wraps modulo 256.
std::array<DeviceType, kTypeCount> MakeTypes() {
  std::array<DeviceType, kTypeCount> out{};
  size_t i = 0;
  for (const TypeRange& r : kDeviceBytes) {
    for (uint32_t t = r.first; t <= r.last; ++t) {
      uint8_t id0 = TypeId0(t), id1 = TypeId1(t);
      const MapRange* m = FindPart(kMapRules, id0, id1);
      DeviceType d{};
      d.type = t;
      d.family = id0;
      d.bytes = {static_cast<uint8_t>(r.firstDeviceByte + r.step * int(t - r.first)), r.flag};
      d.optionCount = static_cast<uint8_t>(LookupPart(kOptionCounts, id0, id1));
      d.pageSize = ErasePageSize(t);
      d.codeSize = LookupPart(kCodeSizes, id0, id1);
      d.rule = m != nullptr ? m->rule : MapRule::kOr3R1;
      d.fixedLimit = m != nullptr ? FixedLimit(*m, id1) : 0;
      out[i++] = d;
    }
  }
  return out;
}

// A function-local static, so the table is built once on first use and its entries live for the
// rest of the program. Pointers from FindType therefore never dangle.
const std::array<DeviceType, kTypeCount>& Types() {
  static const auto types = MakeTypes();
  return types;
}

// The top three bits of OR0 give v from 0 to 7. The result is (7 - v) * 512, plus 4096 when bit 1
// is clear. For example, or0 0xA0 gives v = 5 with bit 1 clear, so 1024 + 4096 = 5120.
uint32_t R1(uint8_t or0) {
  uint32_t v = or0 >> 5;
  return (7 - v) * 512 + ((or0 & 0x02) == 0 ? 4096 : 0);
}
// Indexed by the top three bits of OR0, so every index lies between 0 and 7. For example, 0x60
// gives index 3, which is 0xA00.
constexpr uint32_t kR2[8] = {0x1000, 0xE00, 0xC00, 0xA00, 0x800, 0x600, 0x400, 0};
uint32_t R2(uint8_t or0) { return kR2[or0 >> 5]; }
// Bits 4 and 5 of OR0 pick one of four lengths, so the mask keeps the index in range.
constexpr uint32_t kR3[4] = {0x1000, 0x800, 0x400, 0};
uint32_t R3(uint8_t or0) { return kR3[(or0 >> 4) & 3]; }

// A subtraction that stops at 0, so a reserve larger than the flash yields 0 instead of wrapping
// to a huge unsigned value.
uint32_t Sub(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

}  // namespace

std::span<const DeviceType> KnownTypes() { return Types(); }

// Matches the whole type, ID2 included, unlike the part lookups that ignore ID2.
const DeviceType* FindType(uint32_t type) {
  for (const DeviceType& d : Types()) {
    if (d.type == type) return &d;
  }
  return nullptr;
}

DeviceBytes DeviceBytesFor(uint32_t type) {
  const DeviceType* d = FindType(type);
  return d != nullptr ? d->bytes : DeviceBytes{};
}

uint8_t OptionCount(uint8_t id0, uint8_t id1) {
  return static_cast<uint8_t>(LookupPart(kOptionCounts, id0, id1));
}

uint16_t ErasePageSize(uint32_t type) {
  return type >= kSmallPages.first && type <= kSmallPages.last ? kSmallPages.size : kPageSize;
}

uint32_t CodeSize(uint8_t id0, uint8_t id1) { return LookupPart(kCodeSizes, id0, id1); }

// Returns nullopt without a map-rule row, without a code size, or with fewer than 4 option bytes.
// Only OR0, OR1 and OR3 are read.
std::optional<MemoryMap> ComputeMemoryMap(uint8_t id0, uint8_t id1,
                                          std::span<const uint8_t> options) {
  const MapRange* m = FindPart(kMapRules, id0, id1);
  uint32_t size = CodeSize(id0, id1);
  if (m == nullptr || size == 0 || options.size() < 4) return std::nullopt;
  const uint8_t or0 = options[0], or1 = options[1], or3 = options[3];
  MemoryMap map;
  map.codeSize = size;
  // The option byte with bit 0 cleared, times 256, becomes the debug limit, and everything from
  // there to the code size is read back. For example, or3 0x41 gives 0x4000, and with size 0x8000
  // the read-back length is also 0x4000.
  auto boundary = [&](uint8_t orN) {
    map.debugLimit = uint32_t(orN & 0xFE) * 256;
    map.readBackLength = Sub(size, map.debugLimit);
  };
  switch (m->rule) {
    case MapRule::kOr3R1:
      // When OR3 is 0xFF, the limit is the size minus R1 and the read-back length stays 0. For
      // example, size 0x8000 with or0 0xA0 gives 0x8000 - 0x1400 = 0x6C00.
      if (or3 != 0xFF) boundary(or3); else map.debugLimit = Sub(size, R1(or0));
      break;
    case MapRule::kOr3R2:
      if (or3 != 0xFF) boundary(or3); else map.debugLimit = Sub(size, R2(or0));
      break;
    case MapRule::kOr3Fixed:
      if (or3 != 0xFF) {
        boundary(or3);
      } else {
        map.debugLimit = FixedLimit(*m, id1);
        map.readBackLength = Sub(Sub(size, map.debugLimit), R2(or0));
      }
      break;
    // OR1 and OR3 play no part here. For example, FC03 gets a limit of 0xC000 and, with size
    // 0x10000 and R2 0x400, a read-back length of 0x3C00.
    case MapRule::kFixed:
      map.debugLimit = FixedLimit(*m, id1);
      map.readBackLength = Sub(Sub(size, map.debugLimit), R2(or0));
      break;
    case MapRule::kOr1R2:
      if (or1 != 0xFF) {
        boundary(or1);
      } else {
        map.debugLimit = 0;
        map.readBackLength = Sub(size, R2(or0));
      }
      break;
    // Without a boundary, R3 is both the read-back length and the amount taken off the limit, so
    // the two together cover the whole flash.
    case MapRule::kOr1R3:
      if (or1 != 0xFF) {
        boundary(or1);
      } else {
        map.debugLimit = Sub(size, R3(or0));
        map.readBackLength = R3(or0);
      }
      break;
  }
  // Option bytes can name a boundary beyond the flash; never read or erase past it.
  map.debugLimit = std::min(map.debugLimit, size);
  // size - debugLimit cannot underflow here, because debugLimit was clamped to size on the line
  // before.
  map.readBackLength = std::min(map.readBackLength, size - map.debugLimit);
  return map;
}

}  // namespace ice
