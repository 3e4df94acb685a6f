/*
 * Checks BuildReport, which turns an IceState command block and an EncoderContext (selected device
 * type and device option string) into a fixed-size Report. The table cases give, for each command
 * form, only the non-zero byte runs by offset; every other byte must be zero, so stray bytes fail
 * as well. MakeIce fills the data area with 0xA0, 0xA1, and so on, so any copied payload shows
 * where it came from. The single tests cover Connect as rewriting the context's type, the
 * code-cache flag, cutting an overlong payload and the exact-match lookup of generic device
 * strings.
 */
#include "ice/protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace ice {
namespace {

// A run of expected bytes placed at report offset `at`.
struct Bytes {
  size_t at;
  std::vector<uint8_t> values;
};

struct FormCase {
  const char* what;
  uint8_t code;
  uint32_t address;
  uint32_t length;
  uint32_t selectedType;
  const char* deviceOption;
  std::vector<Bytes> expected;  // every other byte must be zero
};

IceState MakeIce(uint8_t code, uint32_t address, uint32_t length) {
  IceState ice{};
  ice.command = code;
  ice.address = address;
  ice.length = length;
  // A different value in each data byte shows which bytes were copied and in what order.
  for (int i = 0; i < kIceDataSize; ++i) ice.data[i] = static_cast<uint8_t>(0xA0 + i);
  return ice;
}

std::vector<uint8_t> Seq(uint8_t first, size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

class ReportForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(ReportForms, BuildsExactBytes) {
  const FormCase& c = GetParam();
  IceState ice = MakeIce(c.code, c.address, c.length);
  EncoderContext ctx{c.selectedType, c.deviceOption};
  Report r = BuildReport(ice, ctx);
  Report want{};
  // The expected report starts all zero and each run is copied over it at its offset.
  for (const Bytes& b : c.expected) std::memcpy(&want[b.at], b.values.data(), b.values.size());
  EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.end()), std::vector<uint8_t>(want.begin(), want.end()))
      << c.what;
}

// Byte 0 is 12 plus the payload count: 0x0C with no payload, 0x3C for 48 write bytes, 0x10 for 4.
// Addressed forms put the address at bytes 2-5 and the length at 6-9, low byte first, so 0x200 and
// 100 become 00 02 00 00 and 64 00 00 00. Payloads start at byte 12, and the device bytes for
// connect and erase start at byte 10.
INSTANTIATE_TEST_SUITE_P(
    Forms, ReportForms,
    ::testing::Values(
        FormCase{"bare halt", 0x8C, 0x1234, 9, 0x5D004, "", {{0, {0x0C, 0x8C}}}},
        FormCase{"addressed read code 100 bytes at 0x200", 0x82, 0x0200, 100, 0, "",
                 {{0, {0x0C, 0x82, 0x00, 0x02, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00}}}},
        FormCase{"addressed keeps the address space tag", 0x84, 0xF0000012, 3, 0, "",
                 {{0, {0x0C, 0x84, 0x12, 0x00, 0x00, 0xF0, 0x03, 0, 0, 0}}}},
        FormCase{"write code with 48 bytes", 0x83, 0x0100, 48, 0, "",
                 {{0, {0x3C, 0x83, 0x00, 0x01, 0x00, 0x00, 0x30, 0, 0, 0}}, {12, Seq(0xA0, 48)}}},
        FormCase{"write PC 0x1234 carries only the payload", 0x87, 0xDEAD, 4, 0, "",
                 {{0, {0x10, 0x87}}, {12, {0xA0, 0xA1, 0xA2, 0xA3}}}},
        FormCase{"erase pages with device byte", 0x9A, 0x1000, 2, 0x5D004, "",
                 {{0, {0x0C, 0x9A, 0x00, 0x10, 0, 0, 0x02, 0, 0, 0, 0x38}}}},
        FormCase{"erase pages with flag", 0x9A, 0, 1, 0x5DA1A, "",
                 {{0, {0x0C, 0x9A, 0, 0, 0, 0, 0x01, 0, 0, 0, 0x3B, 0x01}}}},
        FormCase{"connect 0x5D030 with -pG2", 0x80, 0x55, 7, 0x5D030, "-pG2",
                 {{0, {0x0C, 0x80}}, {10, {0x31, 0x01, 0x08}}}},
        FormCase{"connect 0x5D004 with -pG1 keeps the generic byte", 0x80, 0, 0, 0x5D004, "-pG1",
                 {{0, {0x0C, 0x80}}, {10, {0x38, 0xF0, 0x02}}}},
        FormCase{"connect unknown type", 0x80, 0, 0, 0x123456, "-pG9", {{0, {0x0C, 0x80}}}},
        FormCase{"connect 0x5D01F counts down", 0x80, 0, 0, 0x5D01F, "", {{0, {0x0C, 0x80}}, {10, {0x60}}}},
        FormCase{"unknown code 0x45 is all zero", 0x45, 0x1234, 5, 0x5D004, "", {}},
        FormCase{"write options", 0x9C, 0, 9, 0, "",
                 {{0, {0x15, 0x9C, 0, 0, 0, 0, 0x09, 0, 0, 0}}, {12, Seq(0xA0, 9)}}}));

TEST(ReportForms, ConnectAsTakesTheTypeFromTheDataArea) {
  IceState ice{};
  ice.command = 0xA1;
  ice.data[0] = 0xD8;  // ID0
  ice.data[1] = 0x01;  // ID1
  ice.data[2] = 0x05;  // ID2
  EncoderContext ctx{0x5D004, ""};
  Report r = BuildReport(ice, ctx);
  // Connect as builds the type from data[0..2] = D8 01 05 as ID2<<16 | ID0<<8 | ID1, which is
  // 0x50000 + 0xD800 + 0x01 = 0x5D801, and stores it back into the context.
  EXPECT_EQ(ctx.selectedType, 0x5D801u);
  EXPECT_EQ(r[0], 0x0C);
  EXPECT_EQ(r[1], 0xA1);
  // Byte 10 carries a device byte for the new type, while byte 12 stays zero because the ID bytes
  // are not sent as payload.
  EXPECT_EQ(r[10], 0xAC);
  EXPECT_EQ(r[12], 0);
}

TEST(ReportForms, OnlyReadCodeKeepsTheCodeCache) {
  // Only 0x82 leaves codeCacheValid set; every other code here clears it, the unknown 0x45
  // included.
  for (uint8_t code : {0x82, 0x83, 0x84, 0x8C, 0x45}) {
    IceState ice{};
    ice.command = code;
    ice.codeCacheValid = 1;
    EncoderContext ctx;
    BuildReport(ice, ctx);
    EXPECT_EQ(ice.codeCacheValid, code == 0x82 ? 1u : 0u) << int(code);
  }
}

TEST(ReportForms, PayloadLongerThanTheDataAreaIsCut) {
  // The requested 200 bytes are cut to 48: byte 0 is 12 + 48, the last copied byte sits at 12 + 47
  // = 59 with value 0xA0 + 47, and byte 60 is zero.
  IceState ice = MakeIce(0x83, 0, 200);
  EncoderContext ctx;
  Report r = BuildReport(ice, ctx);
  EXPECT_EQ(r[0], 0x0C + 48);
  EXPECT_EQ(r[59], 0xA0 + 47);
  EXPECT_EQ(r[60], 0);
}

TEST(ReportForms, GenericDeviceStringsMatchExactly) {
  // The lookup is by exact string, so a trailing space or a different letter case finds nothing.
  EXPECT_TRUE(GenericDeviceBytes("-pG3").has_value());
  EXPECT_FALSE(GenericDeviceBytes("-pG3 ").has_value());
  EXPECT_FALSE(GenericDeviceBytes("-pg3").has_value());
  EXPECT_EQ((*GenericDeviceBytes("-pG4"))[0], 0xF8);
}

}  // namespace
}  // namespace ice

namespace ice {
namespace {
// Write PC sends only its payload: data bytes 34 12 land at bytes 12-13 and bytes 14-15 are zero
// data bytes within the 4-byte length. The address and length fields at bytes 2-11 stay empty.
TEST(ReportForms, WritePcExample) {
  IceState ice{};
  ice.command = 0x87;
  ice.length = 4;
  ice.data[0] = 0x34;
  ice.data[1] = 0x12;
  EncoderContext ctx;
  Report r = BuildReport(ice, ctx);
  std::vector<uint8_t> head(r.begin(), r.begin() + 16);
  EXPECT_EQ(head, (std::vector<uint8_t>{0x10, 0x87, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 0, 0}));
}
}  // namespace
}  // namespace ice
