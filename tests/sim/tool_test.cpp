// harbrin-sim, run as its own process on the bench that this process uses.
#include <sys/wait.h>

#include <cstdio>

#include "sim_host.h"

namespace sim::testing {
namespace {

namespace cmd = ice::cmd;
constexpr uint8_t kA = cmd::kAck;

struct ToolRun {
  int exitCode = -1;
  std::string output;  // stdout and stderr
};

ToolRun Tool(const std::string& dir, const std::string& args) {
  const std::string line = std::string(HARBRIN_SIM_TOOL) + " --dir '" + dir + "' " + args + " 2>&1";
  ToolRun r;
  FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
  const int status = ::pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Tool, SetsTheBenchThatTheLibrarySees) {
  TempDir dir;
  ASSERT_EQ(Tool(dir.Path(), "chip 0x5D801").exitCode, 0);
  ASSERT_EQ(Tool(dir.Path(), "firmware 0x02 0x42 --info 0x05").exitCode, 0);
  ASSERT_EQ(Tool(dir.Path(), "fault lose 1").exitCode, 0);

  auto bench = Bench::Open(dir.Path());
  Host h(bench);
  h.Context().selectedType = 0x05D801;
  ASSERT_TRUE(h.Open());
  EXPECT_TRUE(h.Command(cmd::kReadFirmwareVersion, 0, 3).empty());  // lost, as the tool set
  EXPECT_EQ(h.Read(cmd::kReadFirmwareVersion, 0, 3), (std::vector<uint8_t>{0x02, 0x42, 0x05}));
  ASSERT_EQ(h.Connect(), kA);
  EXPECT_EQ(h.Read(cmd::kReadId, 0, 3), (std::vector<uint8_t>{0x01, 0xD8, 0x05}));

  // While this process holds the adapter, the tool is told so.
  const ToolRun busy = Tool(dir.Path(), "lock");
  EXPECT_EQ(busy.exitCode, 1);
  EXPECT_NE(busy.output.find("adapter busy"), std::string::npos) << busy.output;

  h.WriteCode(0, {0x00, 0x00, 0x00});
  h.Close();
  const ToolRun show = Tool(dir.Path(), "show");
  EXPECT_EQ(show.exitCode, 0);
  EXPECT_NE(show.output.find("3 bytes programmed"), std::string::npos) << show.output;
  EXPECT_NE(show.output.find("firmware   2.42, info byte 0x05"), std::string::npos) << show.output;
}

TEST(Tool, RunPrintsTheProgramsSerialOutput) {
  TempDir dir;
  ASSERT_EQ(Tool(dir.Path(), std::string("program ") + SIM_PROGRAM_DIR + "/breakpoint.ihx").exitCode, 0);
  const ToolRun run = Tool(dir.Path(), "run 200000");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "sum=55\n");
}

TEST(Tool, DestructiveStepsNeedYes) {
  TempDir dir;
  ASSERT_EQ(Tool(dir.Path(), std::string("program ") + SIM_PROGRAM_DIR + "/breakpoint.ihx").exitCode, 0);
  ASSERT_EQ(Tool(dir.Path(), "lock").exitCode, 0);
  EXPECT_EQ(Tool(dir.Path(), "unlock").exitCode, 1);
  EXPECT_TRUE(Bench::Open(dir.Path())->Snapshot().locked);
  EXPECT_EQ(Tool(dir.Path(), "unlock --yes").exitCode, 0);
  const BenchSnapshot s = Bench::Open(dir.Path())->Snapshot();
  EXPECT_FALSE(s.locked);
  EXPECT_EQ(s.flashUsed, 0u);
}

}  // namespace
}  // namespace sim::testing
