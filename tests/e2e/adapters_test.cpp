// A production line on one machine: several simulated benches, each an adapter with its own
// chip, listed by `chipforge adapters`, chosen with --adapter, programmed side by side.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/bench.h"

namespace {

namespace fs = std::filesystem;

// Runs chipforge and harbrin-sim as shell commands against two simulated benches at once, each a
// folder with its own chip, and checks what the tools print and what each bench recorded.
// Rack::Line builds every command with an environment listing both bench folders in
// HARBRIN_SIM_DIR and bin/ first on PATH, sending output to files whose tag keeps concurrent runs
// apart; Collect reads them back into a Ran. Tests open a bench directly through sim::Bench to
// read its counters or flash, or to hold its adapter.
struct Ran {
  int exit = -1;
  std::string out;
  std::string err;
};

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Wraps s in single quotes for the shell; each ' inside becomes '\'' (close, escaped quote,
// reopen), so paths with spaces stay one word.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Rack : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/chipforge-rack-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    // Both bench folders have a space in their names, so every path handed to a shell goes through
    // Quote.
    a_ = (dir_ / "bench a").string();
    b_ = (dir_ / "bench b").string();
    for (const std::string& bench : {a_, b_}) {
      ASSERT_EQ(Run("harbrin-sim --dir " + Quote(bench) + " chip 0x5D007").exit, 0);
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A shell line with the rack's environment; program names are those in bin/.
  std::string Line(const std::string& command, const std::string& tag = "") {
    const fs::path out = dir_ / ("out" + tag), err = dir_ / ("err" + tag);
    // env -u drops HARBRIN_ANSWER from the inherited environment; both bench folders go into one
    // variable joined by ':', and bin/ is put ahead of the inherited PATH, left in double quotes
    // for the shell to expand.
    return "env -u HARBRIN_ANSWER HARBRIN_ADAPTER=sim HARBRIN_NO_WAIT=1 HARBRIN_READ_TIMEOUT_MS=50 "
           "HARBRIN_SIM_DIR=" + Quote(a_ + ":" + b_) + " PATH=" + Quote(E2E_BIN_DIR) + ":\"$PATH\" " +
           command + " </dev/null >" + Quote(out.string()) + " 2>" + Quote(err.string());
  }
  Ran Collect(int status, const std::string& tag = "") {
    Ran r;
    // A command ended by a signal reports exit -1.
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(dir_ / ("out" + tag));
    r.err = ReadText(dir_ / ("err" + tag));
    return r;
  }
  Ran Run(const std::string& command) { return Collect(std::system(Line(command).c_str())); }

  fs::path dir_;
  std::string a_, b_;
};

TEST_F(Rack, SeveralAdaptersWithoutAChoiceAreAUsageErrorNamingThem) {
  // With two benches and no --adapter, detect exits 2 and names each bench as a ready-made
  // --adapter argument.
  const Ran r = Run("chipforge detect");
  EXPECT_EQ(r.exit, 2) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "several ICE adapters")) << r.err;
  EXPECT_TRUE(Has(r.err, "--adapter sim:" + a_)) << r.err;
  EXPECT_TRUE(Has(r.err, "--adapter sim:" + b_)) << r.err;
  // Each bench was asked its firmware version for the message, and nothing more.
  for (const std::string& bench : {a_, b_}) {
    EXPECT_EQ(sim::Bench::Open(bench)->Snapshot().counters.reportsReceived, 1u) << bench;
  }
  // Naming one is enough, and the other is left alone.
  const Ran chosen = Run("chipforge --adapter " + Quote("sim:" + b_) + " detect");
  EXPECT_EQ(chosen.exit, 0) << chosen.out << chosen.err;
  // After naming bench B only B's count grows; A stays at the single report from the first run.
  EXPECT_EQ(sim::Bench::Open(a_)->Snapshot().counters.reportsReceived, 1u);
  EXPECT_GT(sim::Bench::Open(b_)->Snapshot().counters.reportsReceived, 1u);
}

TEST_F(Rack, OneAdapterIsUsedWithoutAWordBeforeTheRun) {
  // A lone bench gets only the run's own reports: the adapter check counts without asking.
  const std::string env = "HARBRIN_SIM_DIR=" + Quote(a_) + " ";
  // HARBRIN_SIM_DIR given again after the rack's value is the one env passes on, so only bench A
  // is visible; std::system returns a wait status whose exit code sits above the low 8 bits.
  ASSERT_EQ(std::system(Line(env + "chipforge detect", "1").c_str()) >> 8, 0);
  const uint64_t alone = sim::Bench::Open(a_)->Snapshot().counters.reportsReceived;
  // Resetting the counters makes the second run's count comparable to the lone run's, showing that
  // an explicit --adapter adds no report.
  ASSERT_EQ(Run("harbrin-sim --dir " + Quote(a_) + " counters --reset").exit, 0);
  ASSERT_EQ(std::system(Line(env + "chipforge --adapter " + Quote("sim:" + a_) + " detect", "2").c_str()) >> 8, 0);
  EXPECT_EQ(sim::Bench::Open(a_)->Snapshot().counters.reportsReceived, alone);
}

TEST_F(Rack, AdaptersListsEveryBenchWithItsFirmwareAndHowToChooseIt) {
  // Bench B gets firmware 2.42, while A's line shows 2.43.
  ASSERT_EQ(Run("harbrin-sim --dir " + Quote(b_) + " firmware 0x02 0x42").exit, 0);
  const Ran r = Run("chipforge adapters");
  ASSERT_EQ(r.exit, 0) << r.err;
  const size_t lineA = r.out.find("sim:" + a_), lineB = r.out.find("sim:" + b_);
  ASSERT_NE(lineA, std::string::npos) << r.out;
  ASSERT_NE(lineB, std::string::npos) << r.out;
  // The slice from A's path up to B's path is A's entry, which relies on A being listed first.
  EXPECT_TRUE(Has(r.out.substr(lineA, lineB - lineA), "2.43")) << r.out;
  EXPECT_TRUE(Has(r.out.substr(lineB), "2.42")) << r.out;
  EXPECT_TRUE(Has(r.out, "--adapter sim:" + b_)) << r.out;

  const Ran json = Run("chipforge --json adapters");
  ASSERT_EQ(json.exit, 0) << json.err;
  EXPECT_TRUE(Has(json.out, "{\"path\":\"sim:" + a_ + "\",\"serial\":\"\",\"state\":\"ready\",\"loader\":false,"
                            "\"firmware\":\"v2.43\"}")) << json.out;
}

TEST_F(Rack, BusyIsPerAdapter) {
  // This process holds bench A's adapter as another program would.
  std::shared_ptr<sim::Bench> held = sim::Bench::Open(a_);
  // Holding the adapter under the application product ID makes bench A busy for the child
  // processes until Release at the end.
  ASSERT_TRUE(held->Acquire(sim::kApplicationProductId).ok);
  const Ran onA = Run("chipforge --adapter " + Quote("sim:" + a_) + " detect");
  EXPECT_NE(onA.exit, 0);
  EXPECT_TRUE(Has(onA.err, "adapter busy")) << onA.err;
  const Ran onB = Run("chipforge --adapter " + Quote("sim:" + b_) + " detect");
  EXPECT_EQ(onB.exit, 0) << onB.err;
  const Ran list = Run("chipforge adapters");
  EXPECT_EQ(list.exit, 0) << list.err;
  EXPECT_TRUE(Has(list.out, "busy")) << list.out;
  held->Release();
}

TEST_F(Rack, TwoBenchesProgrammedInParallelEachHoldTheirOwnProgram) {
  // Bench B gets a program of its own: a counting pattern, 3 KiB.
  std::vector<uint8_t> pattern(3072);
  // Bytes i * 7 + 1, wrapping at 256, form a pattern unlike the example image, so each flash shows
  // whose program it holds.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
  const fs::path bin = dir_ / "pattern.bin";
  std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(pattern.data()), std::streamsize(pattern.size()));

  // Both runs start as background subshells, each with its own output tag and its own rc file for
  // its exit code; wait joins them, so system returns only after both finish.
  const std::string both =
      "( " + Line("chipforge --adapter " + Quote("sim:" + a_) + " program " + Quote(E2E_BLINK_HEX) + " -p T5D007", "A") +
      " ; echo $? > " + Quote((dir_ / "rcA").string()) + " ) & ( " +
      Line("chipforge --adapter " + Quote("sim:" + b_) + " program " + Quote(bin.string()) + " -p T5D007", "B") +
      " ; echo $? > " + Quote((dir_ / "rcB").string()) + " ) & wait";
  ASSERT_EQ(std::system(("sh -c " + Quote(both)).c_str()), 0);
  EXPECT_EQ(ReadText(dir_ / "rcA"), "0\n") << ReadText(dir_ / "errA");
  EXPECT_EQ(ReadText(dir_ / "rcB"), "0\n") << ReadText(dir_ / "errB");

  const std::vector<uint8_t> flashB = sim::Bench::Open(b_)->ReadFlash();
  ASSERT_GE(flashB.size(), pattern.size());
  EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), flashB.begin()));
  // Bench A runs the example; bench B does not print its greeting.
  std::string out;
  ASSERT_TRUE(sim::Bench::Open(a_)->RunProgram(2000000, &out).ok);
  EXPECT_TRUE(Has(out, "Hello from the Talbrex 8051!")) << out;
  const std::vector<uint8_t> flashA = sim::Bench::Open(a_)->ReadFlash();
  // A's flash not matching the pattern shows that B's data did not land on A.
  EXPECT_FALSE(std::equal(pattern.begin(), pattern.end(), flashA.begin()));
}

}  // namespace
