#include "ice/device_table.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "ice/protocol.h"

namespace ice {
namespace {

struct MapCase {
  uint32_t type;
  std::vector<uint8_t> options;  // OR0 ... OR3
  uint32_t limit;
  uint32_t readBack;
};

class MemoryMaps : public ::testing::TestWithParam<MapCase> {};

TEST_P(MemoryMaps, FollowTheFamilyRules) {
  const MapCase& c = GetParam();
  auto map = ComputeMemoryMap(TypeId0(c.type), TypeId1(c.type), c.options);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->debugLimit, c.limit) << std::hex << c.type;
  EXPECT_EQ(map->readBackLength, c.readBack) << std::hex << c.type;
  EXPECT_LE(map->debugLimit + map->readBackLength, map->codeSize);
}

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

TEST(MemoryMaps, UnknownChipHasNoMap) {
  std::vector<uint8_t> opts(9, 0xFF);
  EXPECT_FALSE(ComputeMemoryMap(0xD0, 0x32, opts).has_value());
  EXPECT_EQ(OptionCount(0xD0, 0x32), 0);
}

TEST(DeviceTable, EveryTypeIsComplete) {
  std::set<uint32_t> seen;
  std::vector<uint8_t> erased(9, 0xFF);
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
  EXPECT_EQ(ComposeType(0xD0, 0x04, 0x05), 0x5D004u);
  EXPECT_EQ(TypeId0(0x5D004), 0xD0);
  EXPECT_EQ(TypeId1(0x5D004), 0x04);
  EXPECT_EQ(TypeId2(0x88D007), 0x88);
}

TEST(DeviceTable, SharedDeviceBytesAreTellApartByTheFlag) {
  EXPECT_EQ(DeviceBytesFor(0x5D007).deviceByte, 0x3B);
  EXPECT_FALSE(DeviceBytesFor(0x5D007).flag);
  EXPECT_EQ(DeviceBytesFor(0x5DA1A).deviceByte, 0x3B);
  EXPECT_TRUE(DeviceBytesFor(0x5DA1A).flag);
  EXPECT_EQ(DeviceBytesFor(0x88D007).deviceByte, 0x3B);
  EXPECT_EQ(DeviceBytesFor(0x5D02F).deviceByte, 0x70);
  EXPECT_EQ(DeviceBytesFor(0x5F604).deviceByte, 0xA2);
  EXPECT_EQ(DeviceBytesFor(0x999999).deviceByte, 0);
}

}  // namespace
}  // namespace ice
