// Sparse images on the bench: chipforge sends only the blocks that hold data over erased flash,
// the chip reads back exactly, and --verify=data says what it leaves unchecked.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Ran {
  int exit = -1;
  std::string out;
  std::string err;
};

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 5);
  return v;
}

class Sparse : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/chipforge-sparse-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Ran Exec(const std::string& program, const std::vector<std::string>& args) {
    std::string cmd = "env -u HARBRIN_ANSWER HARBRIN_ADAPTER=sim HARBRIN_NO_WAIT=1 HARBRIN_READ_TIMEOUT_MS=50 "
                      "HARBRIN_SIM_DIR=" + Quote((dir_ / "sim").string()) + " " +
                      Quote(std::string(E2E_BIN_DIR) + "/" + program);
    for (const std::string& a : args) cmd += " " + Quote(a);
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    cmd += " </dev/null >" + Quote(out.string()) + " 2>" + Quote(err.string());
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out), ReadText(err)};
  }
  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  std::vector<uint8_t> Flash() {
    const fs::path file = dir_ / "flash.bin";
    const Ran r = Exec("chipforge", {"read", "-p", "T5D007", "-o", file.string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    const std::string s = ReadText(file);
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  // A counter of `harbrin-sim counters` ("reports received", "reports sent").
  unsigned long Counter(const std::string& name) {
    const std::string show = Exec("harbrin-sim", {"counters"}).out;
    const size_t at = show.find(name);
    return at == std::string::npos ? 0 : std::stoul(show.substr(show.find_first_of("0123456789", at)));
  }
  unsigned long ReportsReceived() { return Counter("reports received"); }

  fs::path dir_;
};

// 1 KiB at 0 and 1 KiB at 0xF000: 1302 blocks of 48 bytes span it, 44 hold data.
TEST_F(Sparse, ImageReadsBackExactlyAndCostsWhatItHolds) {
  ASSERT_EQ(Exec("harbrin-sim", {"chip", "0x5D007"}).exit, 0);
  const std::vector<uint8_t> low = Pattern(0x400, 1), high = Pattern(0x400, 9);
  const fs::path a = Write("low.bin", low), b = Write("high.bin", high);
  ASSERT_EQ(Exec("harbrin-sim", {"counters", "--reset"}).exit, 0);
  const Ran r = Exec("chipforge", {"program", a.string() + "@0", b.string() + "@F000", "-p", "T5D007",
                                   "--option", "LOCK=off"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  const unsigned long reports = ReportsReceived();
  // 44 data blocks and the commands around them; the whole range is still read back.
  EXPECT_GE(reports, 44u);
  EXPECT_LT(reports, 100u);

  std::vector<uint8_t> expected(0x10000, 0xFF);
  std::copy(low.begin(), low.end(), expected.begin());
  std::copy(high.begin(), high.end(), expected.begin() + 0xF000);
  EXPECT_EQ(Flash(), expected);

  // A user area over an old program: its pages are erased, its gap reads 0xFF, the program
  // below and above it stays.
  const std::vector<uint8_t> full = Pattern(0x10000, 3);
  ASSERT_EQ(Exec("chipforge", {"program", Write("full.bin", full).string(), "-p", "T5D007",
                               "--option", "LOCK=off"}).exit, 0);
  std::vector<uint8_t> area(0x1000, 0xFF);
  std::copy(low.begin(), low.end(), area.begin());
  std::copy(high.begin(), high.end(), area.end() - 0x400);
  ASSERT_EQ(Exec("harbrin-sim", {"counters", "--reset"}).exit, 0);
  const Ran u = Exec("chipforge", {"program", Write("area.bin", area).string(), "-p", "T5D007", "--area",
                                   "user:4000", "--option", "LOCK=off"});
  ASSERT_EQ(u.exit, 0) << u.out << u.err;
  EXPECT_LT(ReportsReceived(), 100u);
  expected = full;
  std::copy(area.begin(), area.end(), expected.begin() + 0x4000);
  EXPECT_EQ(Flash(), expected);
}

TEST_F(Sparse, VerifyDataCatchesAChangedByteAndSaysWhatItLeavesUnchecked) {
  ASSERT_EQ(Exec("harbrin-sim", {"chip", "0x5D007"}).exit, 0);
  const fs::path a = Write("low.bin", Pattern(0x400, 1)), b = Write("high.bin", Pattern(0x400, 9));
  const std::vector<std::string> args = {"program", a.string() + "@0", b.string() + "@F000", "-p", "T5D007",
                                         "--option", "LOCK=off", "--verify=data"};
  ASSERT_EQ(Exec("harbrin-sim", {"counters", "--reset"}).exit, 0);
  const Ran good = Exec("chipforge", args);
  ASSERT_EQ(good.exit, 0) << good.out << good.err;
  EXPECT_NE(good.out.find("the rest of the written range (what proves the erase) was not checked"),
            std::string::npos) << good.out;
  const unsigned long sent = Counter("reports sent");
  ASSERT_GT(sent, 44u);

  // The same run again with one byte of the last read-back answer changed on its way: the
  // answers before it pass, then the disconnect's answer follows it.
  ASSERT_EQ(Exec("harbrin-sim", {"fault", "after", std::to_string(sent - 2)}).exit, 0);
  ASSERT_EQ(Exec("harbrin-sim", {"fault", "corrupt", "1"}).exit, 0);
  const Ran bad = Exec("chipforge", args);
  EXPECT_EQ(bad.exit, 5) << bad.out << bad.err;
  EXPECT_NE((bad.out + bad.err).find("Checksum failed !"), std::string::npos) << bad.out << bad.err;
}

}  // namespace
