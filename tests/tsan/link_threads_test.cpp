// The library called from three threads at once, as the IDE and embedders do: one connects
// and reads the chip's ID, one polls the adapter's firmware, one closes and reopens the
// adapter. Built with ThreadSanitizer, so any unguarded access is a report and fails the run;
// every ID read inside a transaction must be the chip's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "ice/api.h"
#include "ice/firmware.h"
#include "ice/ice_shared.h"
#include "ice/link.h"
#include "ice/protocol.h"
#include "ice/transaction.h"
#include "sim/backend.h"
#include "sim/bench.h"

namespace {

constexpr uint32_t kChipType = 0x5D007;
constexpr int kRounds = 150;

class Dir {
 public:
  Dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "harbrin-tsan-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

uint32_t ChipId() { return uint32_t{Ice.chipId[2]} << 16 | uint32_t{Ice.chipId[0]} << 8 | Ice.chipId[1]; }

TEST(LinkThreads, ConnectReadIdFirmwarePollAndCloseReopenRunTogether) {
  Dir dir;
  auto bench = sim::Bench::Open(dir.Path());
  ASSERT_TRUE(bench->SetChipType(kChipType).ok);
  ice::SetBackend(sim::MakeBackend(bench));
  ice::SetFirmwareImageForTesting(std::vector<uint8_t>{});
  ice::SetProgrammerForTesting(std::nullopt);
  ice::SetSelectedType(kChipType);

  std::atomic<bool> stop{false};
  std::atomic<int> ids{0}, wrongIds{0}, failedConnects{0}, polls{0}, reopens{0};

  std::thread reader([&] {
    for (int i = 0; i < kRounds; ++i) {
      // Connect, ID and the look at Ice belong together: one transaction.
      ice::Transaction t;
      if (ICE_Set(ice::cmd::kConnect) != 1) {
        ++failedConnects;
        continue;
      }
      if (ICE_Read_ID() != 1) {
        ++failedConnects;
        continue;
      }
      ++ids;
      if (ChipId() != kChipType) ++wrongIds;
    }
    // Calls outside a transaction: each is whole, whatever the others do.
    for (int i = 0; i < kRounds; ++i) ICE_Read_ID();
    stop = true;
  });
  std::thread poller([&] {
    while (!stop) {
      ICE_Check_FW_Ver(0);
      unsigned char info[2];
      ICE_Get_ICE_Info(info, 1, 2);
      ++polls;
    }
  });
  std::thread reopener([&] {
    while (!stop) {
      ICE_Close_Device();
      ICE_Create_Device(kIceVendorId, kIceProductId);
      ++reopens;
    }
  });
  reader.join();
  poller.join();
  reopener.join();

  EXPECT_EQ(ids.load(), kRounds);
  EXPECT_EQ(wrongIds.load(), 0);
  EXPECT_EQ(failedConnects.load(), 0);
  EXPECT_GT(polls.load(), 0);
  EXPECT_GT(reopens.load(), 0);

  // A close leaves every later call failing cleanly, not crashing.
  ICE_Close_Device();
  EXPECT_EQ(ICE_Read_ID(), 0);
  EXPECT_EQ(ICE_Read_Data(ice::cmd::kReadCode, nullptr, 0, 4), 0);
  ice::SetBackend(nullptr);
}

}  // namespace
