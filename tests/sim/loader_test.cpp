// The firmware loader: Enter loader, feature-report transfer, checksum, reset to application.
#include "sim_host.h"

namespace sim::testing {
namespace {

namespace cmd = ice::cmd;

// Builds a test image: byte i starts as 0xC0 + 13·i kept to eight bits, the optional 8-byte
// signature overwrites bytes size-10 to size-3, and the last two bytes hold major and minor; for
// size 13056 the signature fills 13046..13053. Sizes below 10 would put the copy before begin().
std::vector<uint8_t> Image(size_t size, uint8_t major, uint8_t minor, bool signed_ = true) {
  std::vector<uint8_t> image(size);
  // The pattern wraps: i = 4 gives 0xF4, i = 5 gives 0x101, stored as 0x01.
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(0xC0 + i * 13);
  if (signed_) {
    const char* signature = "Talbrex-";
    std::copy(signature, signature + 8, image.end() - 10);
  }
  image[size - 2] = major;
  image[size - 1] = minor;
  return image;
}

// Adds into 32 bits and keeps the low 16, the width Checksum reads back; an empty vector sums to
// 0.
uint16_t Sum16(const std::vector<uint8_t>& bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint16_t>(sum);
}

class LoaderTest : public BenchTest {
 protected:
  // Entering the loader makes the adapter re-enumerate under kLoaderProductId, so the old handle
  // is closed and a new one opened; later Device() calls reach the loader.
  void EnterLoader() {
    ASSERT_TRUE(host_->Send(cmd::kEnterLoader));
    host_->Close();
    ASSERT_TRUE(host_->Open(kLoaderProductId));
  }
  // A zeroed feature report as long as the open device's feature length, with the loader command
  // in byte 1 and byte 0 left at zero.
  std::vector<uint8_t> Report(uint8_t b1 = 0) {
    std::vector<uint8_t> r(host_->Device()->Lengths().feature, 0);
    r[1] = b1;
    return r;
  }
  // Start download and data reports of L - 1 bytes; `skip` leaves one data report out.
  bool Transfer(const std::vector<uint8_t>& image, int skip = -1) {
    auto start = Report(0x33);
    // Image size as a 24-bit big-endian number in bytes 5 to 7: 13056 = 0x003300 gives 00 33 00,
    // 1000 = 0x0003E8 gives 00 03 E8.
    start[5] = uint8_t(image.size() >> 16);
    start[6] = uint8_t(image.size() >> 8);
    start[7] = uint8_t(image.size());
    if (!host_->Device()->SetFeature(start)) return false;
    auto data = Report();
    // Byte 0 carries no image data, so each report holds L - 1 image bytes from byte 1 on.
    const size_t chunk = data.size() - 1;
    int index = 0;
    for (size_t done = 0; done < image.size(); done += chunk, ++index) {
      // A short last chunk leaves the previous chunk's tail in the report.
      const size_t n = std::min(chunk, image.size() - done);
      std::copy_n(image.begin() + done, n, data.begin() + 1);
      // The copy happens before the skip, so a skipped report's bytes still become the stale tail
      // of a following short chunk.
      if (index == skip) continue;
      // The first refused report ends the transfer with false.
      if (!host_->Device()->SetFeature(data)) return false;
    }
    return true;
  }
  // Query 0x22 with byte 7 set to 0x02, then a feature read whose bytes 1 and 2 give the device's
  // 16-bit sum big-endian, e.g. 0x12 0x34 gives 0x1234; EXPECT keeps a return value when a step
  // fails.
  uint16_t Checksum() {
    auto query = Report(0x22);
    query[7] = 0x02;
    EXPECT_TRUE(host_->Device()->SetFeature(query));
    auto answer = Report();
    EXPECT_TRUE(host_->Device()->GetFeature(answer));
    return static_cast<uint16_t>(answer[1] << 8 | answer[2]);
  }
  // Command 0x44 leaves the loader; after closing, exactly one device must enumerate and open
  // under kApplicationProductId, and its three version bytes are returned.
  std::vector<uint8_t> VersionAfterReset() {
    EXPECT_TRUE(host_->Device()->SetFeature(Report(0x44)));
    host_->Close();
    const auto present = host_->Backend().Enumerate();
    EXPECT_EQ(present.size(), 1u);
    EXPECT_TRUE(host_->Open(kApplicationProductId));
    return host_->Read(cmd::kReadFirmwareVersion, 0, 3);
  }
};

TEST_F(LoaderTest, AdapterComesBackUnderTheLoaderIdAndHotplugSeesIt) {
  std::vector<std::pair<uint16_t, bool>> events;
  bench_->AddHotplugListener([&](const platform::hid::DeviceInfo& d, bool arrived) {
    events.emplace_back(d.productId, arrived);
  });
  EnterLoader();
  // Entering the loader reports the application leaving before the loader arrives.
  EXPECT_EQ(events, (std::vector<std::pair<uint16_t, bool>>{{kApplicationProductId, false},
                                                           {kLoaderProductId, true}}));
  // Another process polling the bench sees the loader too.
  const auto seen = MakeBackend(Bench::Open(dir_.Path()))->Enumerate();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].productId, kLoaderProductId);
  // The loader does not speak the normal protocol.
  ASSERT_TRUE(host_->Send(cmd::kReadFirmwareVersion, 0, 3));
  EXPECT_TRUE(host_->Answers().empty());

  // Cleared so the check below sees only the reset's events.
  events.clear();
  ASSERT_TRUE(Transfer(Image(13056, 0x02, 0x44)));
  // The image's last two bytes, 0x02 0x44, become the first two version bytes; the third stays
  // 0x01.
  EXPECT_EQ(VersionAfterReset(), (std::vector<uint8_t>{0x02, 0x44, 0x01}));
  EXPECT_EQ(events, (std::vector<std::pair<uint16_t, bool>>{{kLoaderProductId, false},
                                                           {kApplicationProductId, true}}));
}

struct TransferCase {
  const char* name;
  size_t size;
  bool signature;
  int skip;
  bool newVersion;
};

class TransferTest : public LoaderTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TransferTest, VersionChangesOnlyWithAMatchingChecksum) {
  const TransferCase& c = GetParam();
  const auto image = Image(c.size, 0x03, 0x01, c.signature);
  EnterLoader();
  ASSERT_TRUE(Transfer(image, c.skip));
  const uint16_t answer = Checksum();
  // A dropped report makes the device's sum differ from Sum16, and then the reset still reports
  // the old 0x02 0x43 0x01.
  EXPECT_EQ(answer == Sum16(image), c.newVersion);
  const std::vector<uint8_t> expected =
      c.newVersion ? std::vector<uint8_t>{0x03, 0x01, 0x01} : std::vector<uint8_t>{0x02, 0x43, 0x01};
  EXPECT_EQ(VersionAfterReset(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Loader, TransferTest,
    ::testing::Values(TransferCase{"FullImage", 13056, true, -1, true},
                      TransferCase{"ShortLastChunk", 1000, true, -1, true},
                      TransferCase{"LostDataReport", 13056, true, 17, false},
                      TransferCase{"LostLastReport", 1000, true, 15, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoaderTest, ImageWithoutSignatureKeepsTheOldFirmware) {
  const auto image = Image(2048, 0x09, 0x09, false);
  EnterLoader();
  ASSERT_TRUE(Transfer(image));
  EXPECT_EQ(Checksum(), Sum16(image));
  // Without the signature the sum still matches, yet the old version remains.
  EXPECT_EQ(VersionAfterReset(), (std::vector<uint8_t>{0x02, 0x43, 0x01}));
}

TEST_F(LoaderTest, FeatureLengthIsSettable) {
  // The host is closed around the change; the reopened device reports the 8-byte feature length.
  host_->Close();
  ASSERT_TRUE(bench_->SetFeatureLength(8).ok);
  ASSERT_TRUE(host_->Open());
  EXPECT_EQ(host_->Device()->Lengths().feature, 8);
}

}  // namespace
}  // namespace sim::testing
