#pragma once
// What the ICE link knows about each device type: composition from the chip's ID bytes,
// command bytes, option-byte count, erase page size, code size and memory-map rules.
#include <cstdint>
#include <optional>
#include <span>

namespace ice {

// device type = ID2 * 0x10000 + ID0 * 0x100 + ID1
constexpr uint32_t ComposeType(uint8_t id0, uint8_t id1, uint8_t id2) {
  return (uint32_t{id2} << 16) | (uint32_t{id0} << 8) | id1;
}
constexpr uint8_t TypeId0(uint32_t type) { return static_cast<uint8_t>(type >> 8); }
constexpr uint8_t TypeId1(uint32_t type) { return static_cast<uint8_t>(type); }
constexpr uint8_t TypeId2(uint32_t type) { return static_cast<uint8_t>(type >> 16); }

// Bytes 10 and 11 of Connect, Connect as and Erase pages.
struct DeviceBytes {
  uint8_t deviceByte = 0;
  bool flag = false;  // byte 11 = 1
};

enum class MapRule : uint8_t {
  kOr3R1,       // OR3 boundary; else limit = S - R1
  kOr3R2,       // OR3 boundary; else limit = S - R2
  kOr3Fixed,    // OR3 boundary; else fixed limit, read-back S - limit - R2
  kFixed,       // fixed limit, read-back S - limit - R2, whatever the option bytes say
  kOr1R2,       // OR1 boundary; else limit 0, read-back S - R2
  kOr1R3,       // OR1 boundary; else limit S - R3, read-back R3
};

struct DeviceType {
  uint32_t type;
  uint8_t family;       // ID0
  DeviceBytes bytes;
  uint8_t optionCount;  // 5 to 9
  uint16_t pageSize;    // erase page
  uint32_t codeSize;
  MapRule rule;
  uint32_t fixedLimit;  // kOr3Fixed, kFixed
};

inline constexpr uint8_t kBreakpointSlots = 5;

// Every known device type, in table order.
std::span<const DeviceType> KnownTypes();
// The entry for `type`, or nullptr when the type is unknown.
const DeviceType* FindType(uint32_t type);
// Device byte and flag for connect-style reports; unknown types give byte 0 and no flag.
DeviceBytes DeviceBytesFor(uint32_t type);
// Option-byte count from the family and part byte (ID2 plays no part); 0 when unknown.
uint8_t OptionCount(uint8_t id0, uint8_t id1);
// Erase page size: 128 for types 0x5D800-0x5D803, 512 for every other type.
uint16_t ErasePageSize(uint32_t type);
// Code size by family and part byte; 0 when unknown.
uint32_t CodeSize(uint8_t id0, uint8_t id1);

struct MemoryMap {
  uint32_t codeSize = 0;
  uint32_t debugLimit = 0;
  uint32_t readBackLength = 0;
};

// The memory map for a chip with the given ID bytes and option bytes (as read by Read
// options, at least 4 of them). nullopt for a chip outside the table. The limit never passes
// the code size and the read-back area never runs past the flash.
std::optional<MemoryMap> ComputeMemoryMap(uint8_t id0, uint8_t id1, std::span<const uint8_t> options);

}  // namespace ice
