// The bench lives in its directory: a second process sees what the first programmed, and only
// one process at a time holds the adapter.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "sim_host.h"

namespace sim::testing {
namespace {

namespace cmd = ice::cmd;
constexpr uint8_t kA = cmd::kAck;

// Runs `fn` in a forked process with a bench of its own; the child's exit code.
int InChild(const std::function<int()>& fn) {
  // Flushes every stdio stream so output buffered before the fork is not written a second time by
  // the child.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  // _exit skips atexit handlers and static destructors, so the child leaves the parent's test
  // framework alone; the exit status keeps only fn's low eight bits.
  if (pid == 0) ::_exit(fn());
  int status = 0;
  // -1 covers a failed fork, a failed wait and a child that did not exit normally.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The parent's bench, opened before the child runs, reads back from the directory what the child
// wrote.
TEST(BenchState, AnotherProcessSeesWhatTheFirstProgrammed) {
  TempDir dir;
  // This process looks at the bench before and after the child changes it.
  auto bench = Bench::Open(dir.Path());
  ASSERT_EQ(bench->Snapshot().chipType, kDefaultChipType);

  // Each failing step returns its own code from 10 to 16.
  const int rc = InChild([&] {
    auto own = Bench::Open(dir.Path());
    if (!own->SetChipType(0x05D801).ok) return 10;
    if (!own->SetFirmware(0x03, 0x10, 0x07).ok) return 11;
    Host h(own);
    if (!h.Open() || h.Connect() != kA) return 12;
    if (h.Ack(cmd::kWriteCode, 0x0100, 3, {1, 2, 3}) != kA) return 13;
    if (h.Ack(cmd::kWriteOptions, 0, 6, {0xFF, 0xE3, 0xFF, 0x3D, 0x28, 0xE1}) != kA) return 14;
    if (h.Ack(cmd::kStoreHeader, 0, 3, {0x01, 0xD8, 0x05}) != kA) return 15;
    if (h.Ack(cmd::kStoreCode, 0x10, 1, {0x42}) != kA) return 16;
    h.Ack(cmd::kDisconnect);
    return 0;
  });
  ASSERT_EQ(rc, 0);

  const BenchSnapshot s = bench->Snapshot();
  EXPECT_EQ(s.chipType, 0x05D801u);
  EXPECT_EQ(s.options, (std::vector<uint8_t>{0xFF, 0xE3, 0xFF, 0x3D, 0x28, 0xE1}));
  Host h(bench);
  h.Context().selectedType = 0x05D801;
  ASSERT_TRUE(h.Open());
  ASSERT_EQ(h.Connect(), kA);
  EXPECT_EQ(h.Read(cmd::kReadFirmwareVersion, 0, 3), (std::vector<uint8_t>{0x03, 0x10, 0x07}));
  // Chip type 0x05D801 read back least significant byte first.
  EXPECT_EQ(h.Read(cmd::kReadId, 0, 3), (std::vector<uint8_t>{0x01, 0xD8, 0x05}));
  // 0x00FF and 0x0103 stay erased around the three bytes the child wrote at 0x0100.
  EXPECT_EQ(h.Read(cmd::kReadCode, 0x00FF, 5), (std::vector<uint8_t>{0xFF, 1, 2, 3, 0xFF}));
  EXPECT_EQ(h.Read(cmd::kReadStoredCode, 0x10, 1), std::vector<uint8_t>{0x42});
}

// While the parent holds the adapter, the child can neither open it nor change the bench, and the
// refusal names the holder's process ID, which the child sees as its parent's.
TEST(BenchState, SecondHolderGetsAdapterBusy) {
  TempDir dir;
  auto bench = Bench::Open(dir.Path());
  Host h(bench);
  ASSERT_TRUE(h.Open());

  const int busy = InChild([&] {
    auto own = Bench::Open(dir.Path());
    Host other(own);
    if (other.Open()) return 10;
    const Status s = own->SetChipType(0x05D801);
    if (s.ok) return 11;
    if (s.message.find("adapter busy") == std::string::npos) return 12;
    if (s.message.find(std::to_string(::getppid())) == std::string::npos) return 13;
    return 0;
  });
  EXPECT_EQ(busy, 0);
  // The holder's bench was not touched: still the fresh bench's T5D007.
  ASSERT_EQ(h.Connect(), kA);
  EXPECT_EQ(h.Read(cmd::kReadId, 0, 3), (std::vector<uint8_t>{0x07, 0xD0, 0x05}));

  // Once the parent closes, another process can open.
  h.Close();
  const int free = InChild([&] {
    Host other(Bench::Open(dir.Path()));
    return other.Open() ? 0 : 10;
  });
  EXPECT_EQ(free, 0);
}

// Within one process, two Hosts on Bench::Shared benches of the same directory both open.
TEST(BenchState, OneProcessMayOpenTheAdapterTwice) {
  TempDir dir;
  auto bench = Bench::Shared(dir.Path());
  Host first(bench);
  Host second(Bench::Shared(dir.Path()));
  ASSERT_TRUE(first.Open());
  EXPECT_TRUE(second.Open());
}

// bench.txt has an unreadable firmware-major, flash.bin is all zeros and options.bin is empty; the
// bench comes up fresh, so neither the written chip type nor the zeros survive.
TEST(BenchState, DamagedFilesFallBackToAFreshBench) {
  TempDir dir;
  {
    std::ofstream(dir.Path() + "/bench.txt") << "generation=7\nchip-type=0x123456\nfirmware-major=zz\n";
    std::ofstream(dir.Path() + "/flash.bin") << std::string(0x20000, '\0');
    std::ofstream(dir.Path() + "/options.bin") << "";
  }
  auto bench = Bench::Open(dir.Path());
  Host h(bench);
  ASSERT_TRUE(h.Open());
  ASSERT_EQ(h.Connect(), kA);
  EXPECT_EQ(h.Read(cmd::kReadId, 0, 3), (std::vector<uint8_t>{0x07, 0xD0, 0x05}));  // a fresh T5D007
  EXPECT_EQ(h.Read(cmd::kReadFirmwareVersion, 0, 3), (std::vector<uint8_t>{0x02, 0x43, 0x01}));
  EXPECT_EQ(h.Read(cmd::kReadCode, 0, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

}  // namespace
}  // namespace sim::testing

namespace sim::testing {
namespace {

// Keys missing from a hand-written bench.txt keep their defaults: only the minor byte changes, to
// 0x40.
TEST(BenchState, HandWrittenStateIsRead) {
  TempDir dir;
  std::ofstream(dir.Path() + "/bench.txt") << "chip-type=0x5D801\nfirmware-minor=0x40\n";
  auto bench = Bench::Open(dir.Path());
  Host h(bench);
  h.Context().selectedType = 0x05D801;
  ASSERT_TRUE(h.Open());
  EXPECT_EQ(h.Read(ice::cmd::kReadFirmwareVersion, 0, 3), (std::vector<uint8_t>{0x02, 0x40, 0x01}));
  ASSERT_EQ(h.Connect(), ice::cmd::kAck);
}

}  // namespace
}  // namespace sim::testing
