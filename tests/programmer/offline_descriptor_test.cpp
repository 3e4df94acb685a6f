/*
 * Checks the offline descriptor built from a device type, start address, image, serial settings
 * and option bytes, and the table that maps device types to an algorithm index and flag. The
 * descriptor is a 27-byte header followed by the option bytes, with multi-byte fields stored low
 * byte first. An unmapped device type yields index 0 and a notice. A last test runs every shipped
 * part source through the table.
 */
#include <gtest/gtest.h>

#include "programmer/code_buffer.h"
#include "programmer/isp_serial.h"
#include "programmer/offline_descriptor.h"
#include "programmer/workspace.h"
#include "programmer_fixtures.h"

namespace programmer {
namespace {

using namespace programmer::testing;

TEST(OfflineDescriptor, SixtyFourKiBImageInStateTwoWithoutSerials) {
  Bench bench;
  Workspace& ws = bench.ws;
  ASSERT_TRUE(ApplySelectedPart(ws, kIndex64k));
  TempDir dir;
  ASSERT_TRUE(LoadCodeFile(ws, dir.Write("app.bin", Pattern(0x10000, 5))));
  ASSERT_EQ(ws.buffer.areaState, AreaState::kApLoaded);
  // Default serial settings for this flash put the block address at 0xFFF0 even though the block
  // stays disabled.
  ws.serial = DefaultSerialSettings(ws.part.FlashSize());

  const DownloadImage image = BuildDownloadImage(ws);
  ASSERT_EQ(image.startAddress, 0u);
  ASSERT_EQ(image.image.size(), 0x10000u);
  // The expected checksum is taken from the built image, not from the buffer.
  const uint16_t sum = ByteSum16(image.image);
  OfflineJob job{ws.part.DeviceType(), image.startAddress, image.image, ws.serial,
                 std::span(ws.part.Options()).first(9)};
  const OfflineDescriptor d = BuildOfflineDescriptor(job);

  const std::vector<uint8_t> expected = {
      0x07, 0xD0, 0x05,                                  // device type 0x05D007
      0x00, 0x00, 0x00, 0x00,                            // start address
      0x00, 0x00, 0x01, 0x00,                            // length 0x10000
      static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8),
      0x00,                                              // serial flags
      0xFC, 0xFF,                                        // serial word at 0xFFF0 + 12
      0x00, 0x00,
      0x00, 0x00, 0x00, 0x00,                            // start number
      0x00, 0x00,                                        // maximum count
      59, 0,                                             // algorithm index and flag
      9,                                                 // K
      0xFE, 0xE3, 0xFF, 0xF7, 0x68, 0xE5, 0xFF, 0xFF, 0x05};
  EXPECT_EQ(d.bytes, expected);
  EXPECT_EQ(d.bytes.size(), 27u + 9);
  EXPECT_FALSE(d.notice.has_value());
}

TEST(OfflineDescriptor, SerialRuleAndCountAreCarried) {
  SerialSettings s = DefaultSerialSettings(0x2000);
  s.SetEnabled(true);
  s.SetAutoIncrement(true);
  s.startNumber = 0x12345678;
  s.maxCount = 65530;
  const std::vector<uint8_t> image(0x20, 0x01);
  const std::vector<uint8_t> options = {0xAA, 0xBB};
  // Traced header: start 0x1000 gives bytes 3..6 = 00 10 00 00, and thirty-two 0x01 bytes sum to
  // 0x20. Enabled plus auto-increment give flags 0x03. Word address 0x1FF0 + 12 = 0x1FFC is FC 1F,
  // and 0x12345678 is 78 56 34 12. 65530 = 0xFFFA is FA FF, K is 2, and byte 28 is the second
  // option.
  const auto d = BuildOfflineDescriptor({0x5D800, 0x1000, image, s, options});
  ASSERT_EQ(d.bytes.size(), 29u);
  EXPECT_EQ(d.bytes[3], 0x00);
  EXPECT_EQ(d.bytes[4], 0x10);
  EXPECT_EQ(d.bytes[11], 0x20);  // 32 bytes of 0x01
  EXPECT_EQ(d.bytes[13], 0x03);
  EXPECT_EQ(d.bytes[14], 0xFC);
  EXPECT_EQ(d.bytes[15], 0x1F);
  EXPECT_EQ(d.bytes[18], 0x78);
  EXPECT_EQ(d.bytes[21], 0x12);
  EXPECT_EQ(d.bytes[22], 0xFA);
  EXPECT_EQ(d.bytes[23], 0xFF);
  EXPECT_EQ(d.bytes[24], 171);
  EXPECT_EQ(d.bytes[26], 2);
  EXPECT_EQ(d.bytes[28], 0xBB);
}

TEST(OfflineDescriptor, UnknownDeviceTypeGivesTheMessageAndIndexZero) {
  const std::vector<uint8_t> image(4, 0);
  // 0x5D00E has no table entry, so both algorithm bytes stay 0 and the notice is set; with no
  // options the descriptor is the bare 27-byte header.
  const auto d = BuildOfflineDescriptor({0x5D00E, 0, image, SerialSettings{}, {}});
  ASSERT_TRUE(d.notice.has_value());
  EXPECT_EQ(*d.notice, "Not find PartNo for [FillBufferIndexA]");
  ASSERT_EQ(d.bytes.size(), 27u);
  EXPECT_EQ(d.bytes[24], 0);
  EXPECT_EQ(d.bytes[25], 0);
}

struct AlgorithmCase {
  uint32_t code;
  int index;  // -1: none
  uint8_t flag;
};

class AlgorithmTable : public ::testing::TestWithParam<AlgorithmCase> {};

TEST_P(AlgorithmTable, MapsDeviceTypes) {
  const auto& c = GetParam();
  auto a = FindAlgorithmIndex(c.code);
  if (c.index < 0) {
    EXPECT_FALSE(a.has_value());
    return;
  }
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->index, c.index);
  EXPECT_EQ(a->flag, c.flag);
}

// Codes without an entry, 0 included, must give no result; for mapped codes both the index and the
// flag must match.
INSTANTIATE_TEST_SUITE_P(
    Codes, AlgorithmTable,
    ::testing::Values(AlgorithmCase{0x5D004, 56, 0}, AlgorithmCase{0x5D007, 59, 0}, AlgorithmCase{0x5D008, 52, 0},
                      AlgorithmCase{0x5D00B, 55, 0}, AlgorithmCase{0x5D00C, 61, 0}, AlgorithmCase{0x5D00D, 60, 0},
                      AlgorithmCase{0x5D00E, -1, 0}, AlgorithmCase{0x5D010, 111, 0}, AlgorithmCase{0x5D01F, 96, 0},
                      AlgorithmCase{0x5D020, 127, 0}, AlgorithmCase{0x5D02F, 112, 0}, AlgorithmCase{0x5D030, 49, 1},
                      AlgorithmCase{0x5D031, 50, 1}, AlgorithmCase{0x5D032, -1, 0}, AlgorithmCase{0x5D051, 48, 1},
                      AlgorithmCase{0x5D803, 174, 0}, AlgorithmCase{0x5DA01, 30, 1}, AlgorithmCase{0x5DA14, 56, 1},
                      AlgorithmCase{0x5DA1A, 59, 1}, AlgorithmCase{0x5DA1C, 58, 1}, AlgorithmCase{0x5DA1E, 57, 1},
                      AlgorithmCase{0x5DA1D, -1, 0}, AlgorithmCase{0x5F002, 130, 0}, AlgorithmCase{0x5F108, 133, 0},
                      AlgorithmCase{0x5F110, 134, 0}, AlgorithmCase{0x5F410, 9, 0}, AlgorithmCase{0x5F601, 159, 0},
                      AlgorithmCase{0x5F604, 162, 0}, AlgorithmCase{0x5F802, 141, 0}, AlgorithmCase{0x5FC01, 148, 0},
                      AlgorithmCase{0x5FC04, 151, 0}, AlgorithmCase{0x5FC05, -1, 0}, AlgorithmCase{0, -1, 0}));

TEST(AlgorithmTable, EveryShippedPartHasAnAlgorithm) {
  const auto folder = ShippedPartsFolder();
  // Without the part sources the test is skipped rather than failed.
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no part sources at " << folder;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".rec") continue;
    // Every .rec file's device type must map to an algorithm, so a part source without one fails
    // here.
    const uint32_t code = RecordNumber(ReadRecordSource(entry.path()), key::kDeviceType);
    EXPECT_TRUE(FindAlgorithmIndex(code).has_value()) << entry.path().filename() << " 0x" << std::hex << code;
  }
}

}  // namespace
}  // namespace programmer
