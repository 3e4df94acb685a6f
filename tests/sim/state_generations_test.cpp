// The bench's saved state changes in one step: a process killed between any two steps of a
// save leaves the old state or the new one whole, never a mix, and no leftovers survive the
// next save. A damaged state is found, reported and shown.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "sim/store.h"
#include "sim_host.h"

namespace sim::testing {
namespace {

namespace fs = std::filesystem;
constexpr uint32_t kOldType = 0x05D007;
constexpr uint32_t kNewType = 0x05D801;

SaveStep killAt = SaveStep::kDataWritten;
void KillHere(SaveStep step) {
  if (step == killAt) ::_exit(0);
}

// A bench with a chip of kOldType that holds three programmed bytes.
void SaveOldState(const std::string& dir) {
  auto bench = Bench::Open(dir);
  ASSERT_TRUE(bench->SetChipType(kOldType).ok);
  Host h(bench);
  ASSERT_TRUE(h.Open());
  ASSERT_EQ(h.Connect(), ice::cmd::kAck);
  h.WriteCode(0x100, {1, 2, 3});
  h.Ack(ice::cmd::kDisconnect);
}

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

std::string Output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  ::pclose(p);
  return out;
}

TEST(BenchGenerations, AKillBetweenAnyTwoStepsLeavesOneWholeState) {
  const struct {
    const char* name;
    SaveStep step;
    bool newInForce;
  } cases[] = {
      {"after the data files", SaveStep::kDataWritten, false},
      {"after the description", SaveStep::kDescriptionWritten, false},
      {"after the folder rename", SaveStep::kFolderRenamed, false},
      {"after the switch", SaveStep::kSwitched, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    SaveOldState(dir.Path());
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      killAt = c.step;
      SetSaveStepHookForTesting(&KillHere);
      auto own = Bench::Open(dir.Path());
      own->SetChipType(kNewType);  // a fresh, erased chip of another type
      ::_exit(3);                  // the hook ends the process before this
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;

    const BenchSnapshot s = Bench::Open(dir.Path())->Snapshot();
    EXPECT_EQ(s.damage, "") << c.name;
    if (c.newInForce) {
      EXPECT_EQ(s.chipType, kNewType) << c.name;
      EXPECT_EQ(s.flashUsed, 0u) << c.name;
    } else {
      EXPECT_EQ(s.chipType, kOldType) << c.name;
      EXPECT_EQ(s.flashUsed, 3u) << c.name << ": the old chip keeps its program";
    }

    // The next save clears away whatever the killed one left.
    auto bench = Bench::Open(dir.Path());
    ASSERT_TRUE(bench->SetFirmware(0x02, 0x42, 0x01).ok);
    for (const std::string& name : Entries(dir.Path())) {
      EXPECT_EQ(name.find(".tmp."), std::string::npos) << c.name << ": " << name;
    }
    EXPECT_LE(Entries(dir.Path()).size(), 4u) << c.name << ": the lock, the link and two generations";
    EXPECT_EQ(bench->Snapshot().chipType, c.newInForce ? kNewType : kOldType);
  }
}

TEST(BenchGenerations, AFileOfAnotherGenerationIsReportedAndShown) {
  TempDir dir;
  SaveOldState(dir.Path());
  // What a save cut between separate renames used to leave: an erased flash under the old
  // chip's description.
  const fs::path current = fs::path(dir.Path()) / "current";
  ASSERT_TRUE(fs::is_symlink(current));
  const fs::path flash = fs::path(dir.Path()) / fs::read_symlink(current) / "flash.bin";
  const std::vector<char> erased(fs::file_size(flash), static_cast<char>(0xFF));
  std::ofstream(flash, std::ios::binary | std::ios::trunc).write(erased.data(), static_cast<std::streamsize>(erased.size()));

  const BenchSnapshot s = Bench::Open(dir.Path())->Snapshot();
  EXPECT_NE(s.damage.find("flash.bin"), std::string::npos) << s.damage;
  const std::string shown = Output(std::string(HARBRIN_SIM_TOOL) + " --dir '" + dir.Path() + "' 2>&1");
  EXPECT_NE(shown.find("DAMAGED"), std::string::npos) << shown;
  EXPECT_NE(shown.find("flash.bin"), std::string::npos) << shown;

  // The damage stays on show through later saves until a new chip replaces it.
  ASSERT_TRUE(Bench::Open(dir.Path())->SetFirmware(0x02, 0x42, 0x01).ok);
  EXPECT_NE(Bench::Open(dir.Path())->Snapshot().damage, "");
  ASSERT_TRUE(Bench::Open(dir.Path())->SetChipType(kOldType).ok);
  EXPECT_EQ(Bench::Open(dir.Path())->Snapshot().damage, "");
}

TEST(BenchGenerations, ABenchSavedBeforeGenerationsLoadsAndMovesIntoOne) {
  TempDir dir;
  std::ofstream(dir.Path() + "/bench.txt") << "generation=4\nchip-type=0x5D801\nfirmware-minor=0x41\n";
  std::vector<char> flash(0x100, static_cast<char>(0xFF));
  flash[0x10] = 0x12;
  std::ofstream(dir.Path() + "/flash.bin", std::ios::binary).write(flash.data(), static_cast<std::streamsize>(flash.size()));

  auto bench = Bench::Open(dir.Path());
  BenchSnapshot s = bench->Snapshot();
  EXPECT_EQ(s.chipType, kNewType);
  EXPECT_EQ(s.firmware.minor, 0x41);
  EXPECT_EQ(s.flashUsed, 1u);
  EXPECT_EQ(s.damage, "");

  ASSERT_TRUE(bench->SetFirmware(0x02, 0x43, 0x01).ok);
  const std::set<std::string> entries = Entries(dir.Path());
  EXPECT_FALSE(entries.contains("bench.txt"));
  EXPECT_FALSE(entries.contains("flash.bin"));
  EXPECT_TRUE(entries.contains("current"));
  EXPECT_EQ(Bench::Open(dir.Path())->Snapshot().flashUsed, 1u);
}

}  // namespace
}  // namespace sim::testing
