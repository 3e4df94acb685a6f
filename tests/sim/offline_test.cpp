// The off-line job store: a job stored through 0xA2/0xA3 programs the chip the way the
// adapter would on its own, with serial numbers and a maximum count.
#include <array>

#include "sim_host.h"

namespace sim::testing {
namespace {

namespace cmd = ice::cmd;
constexpr uint8_t kA = cmd::kAck;

// Defaults: chip type 0x05D004, empty image at 0, no serial, no maximum count and nine option
// bytes; checksumDelta is added to the true sum so a case can store a wrong checksum.
struct JobPlan {
  uint32_t type = 0x05D004;
  uint32_t start = 0;
  std::vector<uint8_t> image;
  int checksumDelta = 0;
  uint8_t serialFlags = 0;
  uint16_t serialWordAddress = 0;
  uint32_t serialStart = 0;
  uint16_t maxCount = 0;
  std::vector<uint8_t> options = {0xFE, 0xE3, 0xFF, 0x5D, 0x68, 0xE5, 0xFF, 0xFF, 0x05};
};

// Lays out 27 little-endian header bytes: type (3), start (4), length (4), low 16 bits of the sum,
// serial flags, serial word address (2), two zeros, serial start (4), maximum count (2), the bytes
// 56 and 0, then the option count, followed by the options; the default plan gives 36 bytes.
std::vector<uint8_t> Descriptor(const JobPlan& j) {
  uint32_t sum = 0;
  for (uint8_t b : j.image) sum += b;
  // The delta is added before truncation: image {1, 2, 3} sums to 6, and delta 1 stores 07 00.
  sum += static_cast<uint32_t>(j.checksumDelta);
  const auto len = static_cast<uint32_t>(j.image.size());
  const std::array<uint8_t, 27> fixed = {
      uint8_t(j.type), uint8_t(j.type >> 8), uint8_t(j.type >> 16),
      uint8_t(j.start), uint8_t(j.start >> 8), uint8_t(j.start >> 16), uint8_t(j.start >> 24),
      uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24),
      uint8_t(sum), uint8_t(sum >> 8),
      j.serialFlags, uint8_t(j.serialWordAddress), uint8_t(j.serialWordAddress >> 8), 0, 0,
      uint8_t(j.serialStart), uint8_t(j.serialStart >> 8), uint8_t(j.serialStart >> 16),
      uint8_t(j.serialStart >> 24), uint8_t(j.maxCount), uint8_t(j.maxCount >> 8),
      56, 0, uint8_t(j.options.size())};
  std::vector<uint8_t> d(fixed.size() + j.options.size());
  std::copy(fixed.begin(), fixed.end(), d.begin());
  std::copy(j.options.begin(), j.options.end(), d.begin() + fixed.size());
  return d;
}

class OfflineTest : public BenchTest {
 protected:
  void Store(const JobPlan& j) {
    // The header goes at address 0 with its own length; Descriptor is built twice with the same
    // result.
    ASSERT_EQ(host_->Ack(cmd::kStoreHeader, 0, uint32_t(Descriptor(j).size()), Descriptor(j)), kA);
    // Code goes in 48-byte commands at start + done: 200 bytes become 48, 48, 48, 48 and 8.
    for (size_t done = 0; done < j.image.size(); done += 48) {
      const size_t n = std::min<size_t>(48, j.image.size() - done);
      ASSERT_EQ(host_->Ack(cmd::kStoreCode, j.start + uint32_t(done), uint32_t(n),
                           std::vector<uint8_t>(j.image.begin() + done, j.image.begin() + done + n)),
                kA);
    }
    // Store leaves the host closed; the tests then run the stored job through the bench alone.
    host_->Close();
  }
  // Copies n bytes at `at` from the bench's flash; callers keep at + n inside the flash.
  std::vector<uint8_t> Flash(uint32_t at, size_t n) {
    const auto f = bench_->ReadFlash();
    return {f.begin() + at, f.begin() + at + n};
  }
};

TEST_F(OfflineTest, ProgramsImageOptionsAndIncrementingSerials) {
  JobPlan j;
  j.start = 0x0100;
  j.image.assign(200, 0x00);
  for (size_t i = 0; i < 16; ++i) j.image[i] = uint8_t(0xA0 + i);
  j.serialFlags = 0x03;
  // 0x0180 lies inside the 200-byte image at 0x0100; its zero bytes there are replaced by the
  // serial, least significant byte first.
  j.serialWordAddress = 0x0100 + 0x80;
  j.serialStart = 0x11223344;
  Store(j);

  const OfflineRunResult first = bench_->RunOfflineJob();
  ASSERT_TRUE(first.status.ok) << first.status.message;
  EXPECT_EQ(first.serialWritten, 0x11223344u);
  EXPECT_EQ(Flash(0x0100, 4), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(Flash(0x0180, 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  // The byte just below the image stays erased.
  EXPECT_EQ(Flash(0x00FF, 1), std::vector<uint8_t>{0xFF});
  EXPECT_EQ(bench_->Snapshot().options, j.options);

  const OfflineRunResult second = bench_->RunOfflineJob();
  ASSERT_TRUE(second.status.ok) << second.status.message;
  EXPECT_EQ(second.programmed, 2u);
  // The second run writes the next serial, 0x11223345.
  EXPECT_EQ(Flash(0x0180, 4), (std::vector<uint8_t>{0x45, 0x33, 0x22, 0x11}));
}

struct RefusalCase {
  const char* name;
  JobPlan job;
  uint32_t chipType;
  const char* reason;
};

class OfflineRefusalTest : public OfflineTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(OfflineRefusalTest, RefusesAndLeavesTheChipAlone) {
  const RefusalCase& c = GetParam();
  Start(c.chipType);
  // Byte 0x12 at address 0 is programmed first so a refused job can be seen to have left the flash
  // alone.
  host_->WriteCode(0, {0x12});
  Store(c.job);
  const OfflineRunResult r = bench_->RunOfflineJob();
  EXPECT_FALSE(r.status.ok);
  EXPECT_NE(r.status.message.find(c.reason), std::string::npos) << r.status.message;
  EXPECT_EQ(Flash(0, 1), std::vector<uint8_t>{0x12});
}

// Gives a plan the three-byte image {1, 2, 3}; the plan is taken by value so cases can adjust the
// copy.
JobPlan WithImage(JobPlan j) {
  j.image = {1, 2, 3};
  return j;
}

// WrongType stores a 0x05D004 job for a 0x05D005 chip; PastTheFlash puts three bytes at 0x5FFE, so
// the last lands at 0x6000, where the write-code case shows flash has ended.
INSTANTIATE_TEST_SUITE_P(
    Offline, OfflineRefusalTest,
    ::testing::Values(
        RefusalCase{"WrongType", WithImage({}), 0x05D005, "type"},
        RefusalCase{"BadChecksum", [] { JobPlan j = WithImage({}); j.checksumDelta = 1; return j; }(),
                    0x05D004, "checksum"},
        RefusalCase{"PastTheFlash", [] { JobPlan j = WithImage({}); j.start = 0x5FFE; return j; }(),
                    0x05D004, "fit"}),
    [](const auto& info) { return std::string(info.param.name); });

// With maxCount 1 the first run programs and the second is refused.
TEST_F(OfflineTest, MaximumCountStopsTheJob) {
  JobPlan j = WithImage({});
  j.maxCount = 1;
  Store(j);
  EXPECT_TRUE(bench_->RunOfflineJob().status.ok);
  const OfflineRunResult r = bench_->RunOfflineJob();
  EXPECT_FALSE(r.status.ok);
  EXPECT_NE(r.status.message.find("maximum count"), std::string::npos);
}

}  // namespace
}  // namespace sim::testing
