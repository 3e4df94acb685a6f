/*
 * Checks the device table's pure functions: memory maps derived from a type's first two ID bytes
 * and its option bytes, erase page sizes, option counts, per-type device bytes and the packing of
 * three ID bytes into a type. Each parameterized suite pairs an input with its expected numbers,
 * so a change to a family rule fails under that case's name. The whole-table test ties the pieces
 * together by checking every known type against OptionCount, ComputeMemoryMap and its own page and
 * code sizes.
 */
#include "ice/device_table.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "ice/protocol.h"

namespace ice {
namespace {

// One memory-map example: a type, its first four option bytes and the expected debug limit and
// read-back length.
struct MapCase {
  uint32_t type;
  std::vector<uint8_t> options;  // OR0 ... OR3
  uint32_t limit;
  uint32_t readBack;
};

class MemoryMaps : public ::testing::TestWithParam<MapCase> {};

TEST_P(MemoryMaps, FollowTheFamilyRules) {
  const MapCase& c = GetParam();
  // Only ID0 and ID1 reach ComputeMemoryMap; for 0x5D004 they are 0xD0 and 0x04.
  auto map = ComputeMemoryMap(TypeId0(c.type), TypeId1(c.type), c.options);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->debugLimit, c.limit) << std::hex << c.type;
  EXPECT_EQ(map->readBackLength, c.readBack) << std::hex << c.type;
  // Under every rule, the debug area and the read-back area must fit inside the flash together.
  EXPECT_LE(map->debugLimit + map->readBackLength, map->codeSize);
}

// The examples include the boundary byte at options[3], where 0x10 on 0x5D004 splits 0x6000 into
// 0x1000 + 0x5000. They also include 0x88D007, mapped by ID0 and ID1 alone, and boundaries above
// the flash clamped to its size.
INSTANTIATE_TEST_SUITE_P(
    Examples, MemoryMaps,
    ::testing::Values(
        MapCase{0x5D004, {0xFF, 0xFF, 0xFF, 0xFF}, 0x6000, 0},
        MapCase{0x5D004, {0xFF, 0xFF, 0xFF, 0x10}, 0x1000, 0x5000},
        MapCase{0x5D004, {0xFF, 0xFF, 0xFF, 0x11}, 0x1000, 0x5000},  // bit 0 ignored
        MapCase{0x5D010, {0x00, 0xFF, 0xFF, 0xFF}, 0x2400, 0},
        MapCase{0x5D801, {0xC0, 0xFF, 0xFF, 0xFF}, 0x3C00, 0},
        MapCase{0x5F602, {0x00, 0xFF, 0xFF, 0xFF}, 0x8000, 0x7000},
        MapCase{0x5F604, {0xE0, 0xFF, 0xFF, 0xFF}, 0x10000, 0},
        MapCase{0x5F604, {0xC0, 0xFF, 0xFF, 0xFF}, 0xFC00, 0},  // R2 steps 0x400 then 0
        MapCase{0x5FC04, {0xFF, 0xFF, 0xFF, 0xFF}, 0, 0x10000},
        MapCase{0x5FC04, {0xFF, 0x81, 0xFF, 0xFF}, 0x8000, 0x8000},
        MapCase{0x5FC01, {0x00, 0x00, 0x00, 0x00}, 0x6000, 0x9000},  // no boundary byte
        MapCase{0x5F410, {0x10, 0xFF, 0xFF, 0xFF}, 0xF800, 0x800},
        MapCase{0x88D007, {0xFF, 0xFF, 0xFF, 0xFF}, 0x10000, 0},      // ID2 plays no part
        MapCase{0x5D00C, {0xFF, 0xFF, 0xFF, 0xFF}, 0x10000, 0},       // family rules
        // Boundaries above the flash are clamped to it.
        MapCase{0x5D015, {0xFF, 0xFF, 0xFF, 0x40}, 0x2000, 0},
        MapCase{0x5FC04, {0xFF, 0xFF, 0xFF, 0xFF}, 0, 0x10000},
        MapCase{0x5D010, {0xFF, 0xFF, 0xFF, 0xFE}, 0x4200, 0}));

// The reserved-top rules over every value of their option bits, each through a type whose
// erased boundary byte makes the limit S - reserved.
struct ReservedCase {
  // Suffix gtest adds to the case name; it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  uint32_t type;
  uint8_t or0;
  // Bytes kept free at the top of the flash; the expected limit is codeSize minus this.
  uint32_t reserved;
};

class ReservedSizes : public ::testing::TestWithParam<ReservedCase> {};

TEST_P(ReservedSizes, SetTheLimitBelowTheTop) {
  const ReservedCase& c = GetParam();
  const std::vector<uint8_t> options = {c.or0, 0xFF, 0xFF, 0xFF, 0xFF};
  auto map = ComputeMemoryMap(TypeId0(c.type), TypeId1(c.type), options);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->debugLimit, map->codeSize - c.reserved);
  // Only R3's family reads the reserved top back.
  EXPECT_EQ(map->readBackLength, c.type == 0x5F410 ? c.reserved : 0u);
}

// Worked R1 case: OR0 0xA0 has v = 5 and bit 1 clear, giving (7 - 5) x 512 + 4096 = 0x1400. R2
// falls by 0x200 per step, from 0x1000 at v = 0 to 0x400 at v = 6, then to 0 at v = 7. R3 halves
// from 0x1000 to 0x400 and drops to 0 at v = 3.
INSTANTIATE_TEST_SUITE_P(
    Rules, ReservedSizes,
    ::testing::Values(
        // R1 on 0x5D004: OR0 bits 7-5 = v, (7 - v) x 512, plus 4096 when bit 1 is 0.
        ReservedCase{"R1v0bit1", 0x5D004, 0x02, 0xE00}, ReservedCase{"R1v0bit0", 0x5D004, 0x00, 0x1E00},
        ReservedCase{"R1v1bit1", 0x5D004, 0x22, 0xC00}, ReservedCase{"R1v3bit1", 0x5D004, 0x62, 0x800},
        ReservedCase{"R1v5bit0", 0x5D004, 0xA0, 0x1400}, ReservedCase{"R1v7bit1", 0x5D004, 0xE2, 0},
        ReservedCase{"R1v7bit0", 0x5D004, 0xFD, 0x1000},
        // R2 on 0x5D803: OR0 bits 7-5 = 0 ... 7.
        ReservedCase{"R2v0", 0x5D803, 0x00, 0x1000}, ReservedCase{"R2v1", 0x5D803, 0x3F, 0xE00},
        ReservedCase{"R2v2", 0x5D803, 0x40, 0xC00}, ReservedCase{"R2v3", 0x5D803, 0x60, 0xA00},
        ReservedCase{"R2v4", 0x5D803, 0x80, 0x800}, ReservedCase{"R2v5", 0x5D803, 0xA0, 0x600},
        ReservedCase{"R2v6", 0x5D803, 0xC0, 0x400}, ReservedCase{"R2v7", 0x5D803, 0xE0, 0},
        // R3 on 0x5F410 (OR1 erased): OR0 bits 5-4 = 0 ... 3; the other bits play no part.
        ReservedCase{"R3v0", 0x5F410, 0x00, 0x1000}, ReservedCase{"R3v0OtherBitsSet", 0x5F410, 0xCF, 0x1000},
        ReservedCase{"R3v1", 0x5F410, 0x10, 0x800}, ReservedCase{"R3v2", 0x5F410, 0x20, 0x400},
        ReservedCase{"R3v3", 0x5F410, 0x30, 0}, ReservedCase{"R3v3Erased", 0x5F410, 0xFF, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct PageCase {
  const char* name;
  uint32_t type;
  uint16_t pageSize;
};

class ErasePages : public ::testing::TestWithParam<PageCase> {};

// Only 0x5D800 to 0x5D803 get 128-byte pages. A neighbour in the same family, a different ID2, a
// locked ID and other families all get 512.
TEST_P(ErasePages, Are128BytesOnlyForTheFour0x5D8Types) {
  EXPECT_EQ(ErasePageSize(GetParam().type), GetParam().pageSize);
}

INSTANTIATE_TEST_SUITE_P(
    Types, ErasePages,
    ::testing::Values(PageCase{"First128", 0x5D800, 128}, PageCase{"Last128", 0x5D803, 128},
                      PageCase{"UnknownPartOfTheFamily", 0x5D804, 512},
                      PageCase{"OtherId2", 0x6D801, 512}, PageCase{"LockedIdOf5D801", 0xFA27FE, 512},
                      PageCase{"OtherFamily", 0x5D004, 512}, PageCase{"Family0xFC", 0x5FC04, 512}),
    [](const auto& info) { return std::string(info.param.name); });

// An unknown ID pair has no map and an option count of 0.
TEST(MemoryMaps, UnknownChipHasNoMap) {
  std::vector<uint8_t> opts(9, 0xFF);
  EXPECT_FALSE(ComputeMemoryMap(0xD0, 0x32, opts).has_value());
  EXPECT_EQ(OptionCount(0xD0, 0x32), 0);
}

TEST(DeviceTable, EveryTypeIsComplete) {
  std::set<uint32_t> seen;
  std::vector<uint8_t> erased(9, 0xFF);
  // Each known type must appear once and have a non-zero device byte and 5 to 9 option bytes
  // matching OptionCount. Its code size must be a whole number of pages and equal what
  // ComputeMemoryMap gives with erased options.
  for (const DeviceType& d : KnownTypes()) {
    EXPECT_TRUE(seen.insert(d.type).second) << std::hex << d.type;
    EXPECT_NE(d.bytes.deviceByte, 0) << std::hex << d.type;
    EXPECT_GE(d.optionCount, 5) << std::hex << d.type;
    EXPECT_LE(d.optionCount, 9) << std::hex << d.type;
    EXPECT_EQ(d.optionCount, OptionCount(TypeId0(d.type), TypeId1(d.type)));
    EXPECT_GT(d.codeSize, 0u) << std::hex << d.type;
    EXPECT_EQ(d.pageSize, d.family == 0xD8 ? 128 : 512);
    EXPECT_EQ(d.codeSize % d.pageSize, 0u) << std::hex << d.type;
    auto map = ComputeMemoryMap(TypeId0(d.type), TypeId1(d.type), erased);
    ASSERT_TRUE(map.has_value()) << std::hex << d.type;
    EXPECT_EQ(map->codeSize, d.codeSize);
  }
  EXPECT_EQ(seen.size(), 64u);  // the known types listed by family
}

TEST(DeviceTable, ComposesTypesFromIdBytes) {
  // A type packs ID2 above ID0 above ID1: 0x05 << 16 | 0xD0 << 8 | 0x04 = 0x5D004.
  EXPECT_EQ(ComposeType(0xD0, 0x04, 0x05), 0x5D004u);
  EXPECT_EQ(TypeId0(0x5D004), 0xD0);
  EXPECT_EQ(TypeId1(0x5D004), 0x04);
  EXPECT_EQ(TypeId2(0x88D007), 0x88);
}

// 0x5D007 and 0x5DA1A share device byte 0x3B and differ only in the flag; 0x88D007 shares the byte
// too.
TEST(DeviceTable, SharedDeviceBytesAreTellApartByTheFlag) {
  EXPECT_EQ(DeviceBytesFor(0x5D007).deviceByte, 0x3B);
  EXPECT_FALSE(DeviceBytesFor(0x5D007).flag);
  EXPECT_EQ(DeviceBytesFor(0x5DA1A).deviceByte, 0x3B);
  EXPECT_TRUE(DeviceBytesFor(0x5DA1A).flag);
  EXPECT_EQ(DeviceBytesFor(0x88D007).deviceByte, 0x3B);
  EXPECT_EQ(DeviceBytesFor(0x5D02F).deviceByte, 0x70);
  EXPECT_EQ(DeviceBytesFor(0x5F604).deviceByte, 0xA2);
  // An unknown type gets device byte 0.
  EXPECT_EQ(DeviceBytesFor(0x999999).deviceByte, 0);
}

}  // namespace
}  // namespace ice
