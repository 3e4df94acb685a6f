// harbrin-sim, run as its own process on the bench that this process uses.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "sim_host.h"

namespace sim::testing {
namespace {

namespace cmd = ice::cmd;
constexpr uint8_t kA = cmd::kAck;

struct ToolRun {
  int exitCode = -1;
  std::string output;  // stdout
  std::string errors;  // stderr
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `prefix` runs before the tool in the same shell line, e.g. "printf ping |".
ToolRun Tool(const std::string& dir, const std::string& args, const std::string& prefix = "") {
  TempDir scratch;
  const std::string errors = scratch.Path() + "/stderr";
  const std::string line = prefix + " " + std::string(HARBRIN_SIM_TOOL) + " --dir '" + dir + "' " +
                           args + " 2>'" + errors + "'";
  ToolRun r;
  FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
  const int status = ::pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.errors = ReadFile(errors);
  return r;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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
  EXPECT_NE(busy.errors.find("adapter busy"), std::string::npos) << busy.errors;

  h.WriteCode(0, {0x00, 0x00, 0x00});
  h.Close();
  const ToolRun show = Tool(dir.Path(), "show");
  EXPECT_EQ(show.exitCode, 0);
  EXPECT_NE(show.output.find("3 bytes programmed"), std::string::npos) << show.output;
  EXPECT_NE(show.output.find("firmware   2.42, info byte 0x05"), std::string::npos) << show.output;
}

TEST(Tool, RunPrintsTheProgramsSerialOutputAndWhatTheRunCameTo) {
  TempDir dir;
  ASSERT_EQ(Tool(dir.Path(), std::string("program ") + SIM_PROGRAM_DIR + "/breakpoint.ihx").exitCode, 0);
  const ToolRun run = Tool(dir.Path(), "run 200000");
  EXPECT_EQ(run.exitCode, 0);
  // Standard output is the program's alone, so it can be piped or compared.
  EXPECT_EQ(run.output, "sum=55\n");
  EXPECT_TRUE(Has(run.errors, "200000 instructions, ")) << run.errors;
  // Every 8051 instruction takes one to four machine cycles.
  unsigned long long instructions = 0, cycles = 0;
  ASSERT_EQ(std::sscanf(run.errors.c_str(), "harbrin-sim: %llu instructions, %llu machine cycles",
                        &instructions, &cycles), 2) << run.errors;
  EXPECT_GE(cycles, instructions);
  EXPECT_LE(cycles, 4 * instructions);
}

// MOV P1,#5Ah; serial mode 1 at 9600 baud from timer 1; then echo every received byte.
const std::vector<uint8_t> kEchoProgram = {
    0x75, 0x90, 0x5A,  // MOV P1,#5Ah
    0x75, 0x98, 0x50,  // MOV SCON,#50h
    0x75, 0x89, 0x20,  // MOV TMOD,#20h
    0x75, 0x8D, 0xFD,  // MOV TH1,#0FDh
    0xD2, 0x8E,        // SETB TR1
    0x30, 0x98, 0xFD,  // wait: JNB RI,wait
    0xC2, 0x98,        // CLR RI
    0xE5, 0x99,        // MOV A,SBUF
    0xF5, 0x99,        // MOV SBUF,A
    0x30, 0x99, 0xFD,  // JNB TI,$
    0xC2, 0x99,        // CLR TI
    0x80, 0xF0,        // SJMP wait
};

class ToolEcho : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string program = files.Path() + "/echo.bin";
    std::ofstream(program, std::ios::binary)
        .write(reinterpret_cast<const char*>(kEchoProgram.data()), std::streamsize(kEchoProgram.size()));
    std::ofstream(files.Path() + "/input.txt", std::ios::binary) << "ping";
    ASSERT_EQ(Tool(bench.Path(), "program '" + program + "'").exitCode, 0);
  }
  TempDir bench, files;
};

TEST_F(ToolEcho, SerialInputComesFromAFile) {
  const ToolRun run = Tool(bench.Path(), "run 200000 --input '" + files.Path() + "/input.txt'");
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.output, "ping");
  EXPECT_TRUE(Has(run.errors, "4 of 4 input bytes taken")) << run.errors;
  // The port latch the program left, before the chip is reset.
  EXPECT_TRUE(Has(run.errors, "P1 0x5A")) << run.errors;
}

TEST_F(ToolEcho, SerialInputComesFromStandardInput) {
  const ToolRun run = Tool(bench.Path(), "run 200000 --input -", "printf pong |");
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(run.output, "pong");
}

TEST_F(ToolEcho, InputTheProgramDidNotTakeIsCounted) {
  // Too few instructions to receive all four bytes at 9600 baud.
  const ToolRun run = Tool(bench.Path(), "run 2000 --input '" + files.Path() + "/input.txt'");
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  const size_t at = run.errors.find(" of 4 input bytes taken");
  ASSERT_NE(at, std::string::npos) << run.errors;
  const size_t taken = std::stoul(run.errors.substr(run.errors.rfind(' ', at - 1) + 1));
  EXPECT_LT(taken, 4u);
  // A byte is echoed only after it was taken.
  EXPECT_LE(run.output.size(), taken);
}

TEST(Tool, DestructiveStepsNeedYes) {
  TempDir dir;
  ASSERT_EQ(Tool(dir.Path(), std::string("program ") + SIM_PROGRAM_DIR + "/breakpoint.ihx").exitCode, 0);
  ASSERT_EQ(Tool(dir.Path(), "lock").exitCode, 0);
  EXPECT_EQ(Tool(dir.Path(), "unlock").exitCode, 2);
  EXPECT_TRUE(Bench::Open(dir.Path())->Snapshot().locked);
  EXPECT_EQ(Tool(dir.Path(), "unlock --yes").exitCode, 0);
  const BenchSnapshot s = Bench::Open(dir.Path())->Snapshot();
  EXPECT_FALSE(s.locked);
  EXPECT_EQ(s.flashUsed, 0u);
}

struct UsageCase {
  const char* label;
  const char* args;
};

class ToolUsage : public ::testing::TestWithParam<UsageCase> {};

// Mistakes on the command line exit with 2 and leave the bench alone; 1 is kept for a bench
// that refused (busy, unplugged).
TEST_P(ToolUsage, ExitsWithTwoAndChangesNothing) {
  TempDir dir;
  ASSERT_EQ(Tool(dir.Path(), "chip 0x5D801").exitCode, 0);
  const ToolRun r = Tool(dir.Path(), GetParam().args);
  EXPECT_EQ(r.exitCode, 2) << r.output << r.errors;
  EXPECT_FALSE(r.errors.empty());
  const BenchSnapshot s = Bench::Open(dir.Path())->Snapshot();
  EXPECT_EQ(s.chipType, 0x05D801u);
  EXPECT_EQ(DescribeFaults(s.faults), "none");
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ToolUsage,
    ::testing::Values(UsageCase{"UnknownCommand", "frobnicate"}, UsageCase{"UnknownOption", "show --colour"},
                      UsageCase{"NotADeviceType", "chip 0x5Dzz"}, UsageCase{"MissingArgument", "chip"},
                      UsageCase{"UnknownFault", "fault sideways 1"}, UsageCase{"NotACount", "run lots"},
                      UsageCase{"MissingFile", "program /nonexistent/app.hex"},
                      UsageCase{"LatencyOutOfRange", "latency 99999999"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.label); });

TEST(Tool, VersionAndCountersStandAlone) {
  TempDir dir;
  const ToolRun version = Tool(dir.Path(), "--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output.rfind("harbrin-sim ", 0), 0u) << version.output;
  ASSERT_GT(version.output.size(), 12u);
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version.output[12]))) << version.output;

  const ToolRun counters = Tool(dir.Path(), "counters");
  EXPECT_EQ(counters.exitCode, 0);
  EXPECT_TRUE(Has(counters.output, "reports received  0")) << counters.output;
  // Only the counters: not the whole bench.
  EXPECT_FALSE(Has(counters.output, "chip")) << counters.output;
  EXPECT_FALSE(Has(counters.output, "firmware")) << counters.output;
}

}  // namespace
}  // namespace sim::testing
