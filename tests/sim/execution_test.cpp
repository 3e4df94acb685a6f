// A program compiled with sdcc runs on the simulated chip: written through the protocol,
// stopped at a breakpoint with the registers it must have there.
#include <fstream>
#include <sstream>

#include "sim/mcs51/ihex.h"
#include "sim_host.h"

namespace sim::testing {
namespace {

namespace cmd = ice::cmd;
constexpr uint8_t kA = cmd::kAck;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The address of `symbol` in an sdcc linker map ("C:   0000006E  _done").
uint32_t MapAddress(const std::string& map, const std::string& symbol) {
  std::istringstream in(map);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    for (size_t i = 1; i < w.size(); ++i) {
      if (w[i] == symbol) return static_cast<uint32_t>(std::stoul(w[i - 1], nullptr, 16));
    }
  }
  return 0;
}

class ProgramTest : public BenchTest {
 protected:
  void SetUp() override {
    BenchTest::SetUp();
    std::vector<uint8_t> code(0x10000, 0xFF);
    const auto loaded = mcs51::LoadIntelHex(ReadText(std::string(SIM_PROGRAM_DIR) + "/breakpoint.ihx"), code);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    code.resize(loaded.highest);
    program_ = code;
    const std::string map = ReadText(std::string(SIM_PROGRAM_DIR) + "/breakpoint.map");
    done_ = MapAddress(map, "_done");
    result_ = static_cast<uint8_t>(MapAddress(map, "_result"));
    ASSERT_NE(done_, 0u);
    ASSERT_NE(result_, 0u);
  }
  std::vector<uint8_t> program_;
  uint32_t done_ = 0;
  uint8_t result_ = 0;
};

TEST_F(ProgramTest, HaltsAtTheBreakpointWithTheExpectedRegisters) {
  host_->WriteCode(0, program_);
  ASSERT_EQ(host_->Read(cmd::kReadCode, 0, uint32_t(program_.size())), program_);
  ASSERT_EQ(host_->Ack(cmd::kSetBreak, done_, 0), kA);
  ASSERT_EQ(host_->Ack(cmd::kResetTarget), kA);
  ASSERT_EQ(host_->Ack(cmd::kRun), kA);
  int polls = 0;
  while (host_->Ack(cmd::kQueryHalted, 0, 1) != kA) ASSERT_LT(++polls, 100);

  EXPECT_EQ(host_->Read(cmd::kReadPc, 0, 4),
            (std::vector<uint8_t>{uint8_t(done_), uint8_t(done_ >> 8), 0, 0}));
  EXPECT_EQ(host_->Read(cmd::kReadSfr, 0x82, 1), std::vector<uint8_t>{55});  // DPL = sum
  // The program programmed a flash byte through the ISP unit on its way.
  EXPECT_EQ(host_->Read(cmd::kReadCode, 0x3000, 1), std::vector<uint8_t>{0x5A});

  // One step from the breakpoint runs done()'s first instruction: result = DPL.
  EXPECT_NE(host_->Read(cmd::kReadData, result_, 1), std::vector<uint8_t>{55});
  ASSERT_EQ(host_->Ack(cmd::kStep), kA);
  EXPECT_EQ(host_->Read(cmd::kReadData, result_, 1), std::vector<uint8_t>{55});
  EXPECT_EQ(host_->Read(cmd::kReadPc, 0, 4),
            (std::vector<uint8_t>{uint8_t(done_ + 3), uint8_t((done_ + 3) >> 8), 0, 0}));
}

TEST_F(ProgramTest, BenchRunsTheProgramAndShowsItsSerialOutput) {
  host_->WriteCode(0, program_);
  host_->Close();
  std::string out;
  ASSERT_TRUE(bench_->RunProgram(200000, &out).ok);
  EXPECT_EQ(out, "sum=55\n");
}

// A debugger names a file in HARBRIN_SIM_SERIAL before it opens the adapter: what the chip
// sends while the adapter runs it is there as it is sent, and the bench's own runs add nothing.
TEST_F(ProgramTest, TheChipsSerialOutputUnderTheAdapterGoesToTheNamedFile) {
  host_->WriteCode(0, program_);
  host_->Close();
  const std::string log = dir_.Path() + "/serial.log";
  setenv("HARBRIN_SIM_SERIAL", log.c_str(), 1);
  const bool opened = host_->Open();
  unsetenv("HARBRIN_SIM_SERIAL");
  ASSERT_TRUE(opened);
  ASSERT_EQ(host_->Ack(cmd::kSetBreak, done_, 0), kA);
  ASSERT_EQ(host_->Ack(cmd::kResetTarget), kA);
  ASSERT_EQ(host_->Ack(cmd::kRun), kA);
  int polls = 0;
  while (host_->Ack(cmd::kQueryHalted, 0, 1) != kA) ASSERT_LT(++polls, 100);
  // Halted in done(), after the greeting: the file has it while the adapter is still held.
  EXPECT_EQ(ReadText(log), "sum=55\n");
  host_->Close();
  std::string out;
  ASSERT_TRUE(bench_->RunProgram(200000, &out).ok);
  EXPECT_EQ(out, "sum=55\n");
  EXPECT_EQ(ReadText(log), "sum=55\n");
}

}  // namespace
}  // namespace sim::testing
