// chipforge as people run it: the built program, the real libharbrin.so and the simulated
// bench (harbrin-sim), each test on a bench of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "programmer/intel_hex.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exit = -1;
  std::string out;
  std::string err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::string s = ReadText(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}

class Bench : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/chipforge-e2e-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs a program with the bench's environment; `program` is a path or a name in bin/.
  Outcome Exec(const std::string& program, const std::vector<std::string>& args) {
    std::string exe = program.find('/') == std::string::npos ? std::string(E2E_BIN_DIR) + "/" + program : program;
    std::string cmd = "env -u HARBRIN_ANSWER HARBRIN_ADAPTER=sim HARBRIN_NO_WAIT=1 HARBRIN_READ_TIMEOUT_MS=50 "
                      "HARBRIN_SIM_DIR=" + Quote((dir_ / "sim").string()) + " " + Quote(exe);
    for (const std::string& a : args) cmd += " " + Quote(a);
    fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    cmd += " </dev/null >" + Quote(out.string()) + " 2>" + Quote(err.string());
    int status = std::system(cmd.c_str());
    Outcome r;
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(out);
    r.err = ReadText(err);
    return r;
  }
  Outcome Chipforge(const std::vector<std::string>& args) { return Exec("chipforge", args); }
  Outcome Sim(const std::vector<std::string>& args) { return Exec("harbrin-sim", args); }

  void FreshChip(const std::string& type) {
    Outcome r = Sim({"chip", type});
    ASSERT_EQ(r.exit, 0) << r.err;
  }
  // The chip's flash as chipforge reads it back.
  std::vector<uint8_t> ReadFlash(const std::string& part) {
    fs::path file = dir_ / "flash.bin";
    Outcome r = Chipforge({"read", "-p", part, "-o", file.string()});
    EXPECT_EQ(r.exit, 0) << r.err;
    return ReadBytes(file);
  }
  fs::path WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  std::string ShowLine(const std::string& key) {
    std::string show = "\n" + Sim({}).out;
    size_t at = show.find("\n" + key + " ");
    if (at == std::string::npos) return "";
    at += 1;
    size_t end = show.find('\n', at);
    std::string line = show.substr(at + key.size(), end - at - key.size());
    return line.substr(line.find_first_not_of(' '));
  }

  fs::path dir_;
};

const std::string kHex = E2E_BLINK_HEX;

std::vector<uint8_t> BlinkImage() {
  programmer::HexConversion c = programmer::ConvertIntelHex(ReadText(kHex));
  return c.image;
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 5 + 3);
  return v;
}

bool HasText(const Outcome& r, const std::string& text) {
  return r.out.find(text) != std::string::npos || r.err.find(text) != std::string::npos;
}

TEST_F(Bench, ProgramsTheSdccExampleVerifiesItAndTheChipRunsIt) {
  FreshChip("0x5D007");
  Outcome r = Chipforge({"--json", "program", kHex, "-p", "T5D007", "--option", "LOCK=off"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\"text\":\"Update Target ok !\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"outcome\":\"ok\""), std::string::npos);
  EXPECT_NE(r.out.find("\"event\":\"progress\",\"percent\":100"), std::string::npos);

  Outcome ran = Sim({"run", "2000000"});
  EXPECT_NE(ran.out.find("Hello from the Talbrex 8051!"), std::string::npos) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("done."), std::string::npos);

  std::vector<uint8_t> image = BlinkImage();
  std::vector<uint8_t> flash = ReadFlash("T5D007");
  ASSERT_EQ(flash.size(), 0x10000u);
  size_t used = 0;
  for (size_t i = 0; i < image.size(); ++i) {
    if (image[i] != 0xFF) used = i + 1;
  }
  ASSERT_GT(used, 100u);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + static_cast<long>(used), flash.begin()));
}

TEST_F(Bench, EmptyBufferWritesOnlyTheOptionBytes) {
  FreshChip("0x5D007");
  Outcome r = Chipforge({"program", "-p", "T5D007", "--option", "LOCK=off", "--option", "HWENW=on"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(HasText(r, "Update Target ok !"));
  // The part's defaults with LOCK (byte 0, 0x01) set and HWENW (byte 2, 0x20) cleared.
  EXPECT_EQ(ShowLine("options"), "FF E3 DF F7 68 E5 FF FF 05");
  EXPECT_EQ(ShowLine("flash"), "0 bytes programmed (not 0xFF)");
}

TEST_F(Bench, UserAreaKeepsTheRestButALockedChipIsErasedWhole) {
  FreshChip("0x5D007");
  ASSERT_EQ(Chipforge({"program", kHex, "-p", "T5D007", "--option", "LOCK=off"}).exit, 0);
  std::vector<uint8_t> blink = ReadFlash("T5D007");
  std::vector<uint8_t> data = Pattern(700);
  fs::path dataFile = WriteFile("table.bin", data);

  Outcome user = Chipforge({"program", dataFile.string(), "-p", "T5D007", "--area", "user:4000", "--option", "LOCK=off"});
  ASSERT_EQ(user.exit, 0) << user.err;
  std::vector<uint8_t> flash = ReadFlash("T5D007");
  ASSERT_EQ(flash.size(), 0x10000u);
  EXPECT_TRUE(std::equal(blink.begin(), blink.begin() + 0x4000, flash.begin())) << "code below the area stays";
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x4000));
  EXPECT_NE(Sim({"run", "2000000"}).out.find("Hello"), std::string::npos);

  ASSERT_EQ(Sim({"lock"}).exit, 0);
  Outcome locked = Chipforge({"program", dataFile.string(), "-p", "T5D007", "--area", "user:4000", "--option", "LOCK=off"});
  ASSERT_EQ(locked.exit, 0) << locked.err;
  flash = ReadFlash("T5D007");
  ASSERT_EQ(flash.size(), 0x10000u);
  EXPECT_EQ(std::count(flash.begin(), flash.begin() + 0x4000, 0xFF), 0x4000) << "the whole chip was erased";
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x4000));
}

TEST_F(Bench, WrongChipAndLockedReadAreRefused) {
  FreshChip("0x5D005");
  Outcome wrong = Chipforge({"program", kHex, "-p", "T5D007"});
  EXPECT_EQ(wrong.exit, 4);
  // The adapter connects to the chip that is there; the ID check names the part.
  EXPECT_TRUE(HasText(wrong, "Target is not \"T5D007\" !")) << wrong.err;
  EXPECT_FALSE(HasText(wrong, "Update Target ok !"));
  EXPECT_EQ(ShowLine("flash"), "0 bytes programmed (not 0xFF)");

  FreshChip("0x5D007");
  ASSERT_EQ(Chipforge({"program", kHex, "-p", "T5D007", "--option", "LOCK=on"}).exit, 0);
  Outcome read = Chipforge({"read", "-p", "T5D007", "-o", (dir_ / "x.hex").string()});
  EXPECT_EQ(read.exit, 4);
  EXPECT_TRUE(HasText(read, "locked")) << read.err;
  EXPECT_FALSE(fs::exists(dir_ / "x.hex"));
}

TEST_F(Bench, FirmwareIsUpdatedFromAnOldVersionToTheCarriedOne) {
  ASSERT_EQ(Sim({"firmware", "0x02", "0x40"}).exit, 0);
  Outcome check = Chipforge({"firmware", "check"});
  EXPECT_EQ(check.exit, 3);
  EXPECT_TRUE(HasText(check, "v2.40")) << check.out;

  Outcome update = Chipforge({"firmware", "update"});
  ASSERT_EQ(update.exit, 0) << update.out << update.err;
  EXPECT_TRUE(HasText(update, "ICE adapter is upgraded !"));
  EXPECT_TRUE(HasText(update, "v2.40 -> v2.43"));
  EXPECT_EQ(ShowLine("firmware"), "2.43, info byte 0x01");
  EXPECT_EQ(Chipforge({"firmware", "check"}).exit, 0);
}

TEST_F(Bench, RefusedTransferLeavesTheLoaderAndTheNextUpdateFinishes) {
  ASSERT_EQ(Sim({"firmware", "0x02", "0x40"}).exit, 0);
  ASSERT_EQ(Sim({"fault", "refuse-feature", "1"}).exit, 0);
  Outcome failed = Chipforge({"firmware", "update"});
  EXPECT_EQ(failed.exit, 1) << failed.err;
  EXPECT_TRUE(HasText(failed, "Firmware transfer failed !")) << failed.err;
  EXPECT_FALSE(HasText(failed, "ICE adapter is upgraded !"));
  EXPECT_EQ(ShowLine("adapter"), "firmware loader (product ID 0x030B)");

  Outcome again = Chipforge({"firmware", "update"});
  EXPECT_EQ(again.exit, 0) << again.err;
  EXPECT_TRUE(HasText(again, "ICE adapter is upgraded !"));
  EXPECT_EQ(ShowLine("firmware"), "2.43, info byte 0x01");
  EXPECT_EQ(ShowLine("adapter"), "normal firmware (product ID 0x030A)");
}

TEST_F(Bench, OldFirmwareIsOfferedAndProgrammingGoesOnAfterTheUpdate) {
  FreshChip("0x5D007");
  ASSERT_EQ(Sim({"firmware", "0x02", "0x41"}).exit, 0);
  Outcome declined = Chipforge({"--no", "program", kHex, "-p", "T5D007"});
  EXPECT_EQ(declined.exit, 3);
  EXPECT_TRUE(HasText(declined, "Unmatched firmware version on the ICE."));
  EXPECT_EQ(ShowLine("flash"), "0 bytes programmed (not 0xFF)");

  Outcome accepted = Chipforge({"--yes", "program", kHex, "-p", "T5D007"});
  EXPECT_EQ(accepted.exit, 0) << accepted.err;
  EXPECT_TRUE(HasText(accepted, "ICE adapter is upgraded !"));
  EXPECT_TRUE(HasText(accepted, "Update Target ok !"));
  EXPECT_EQ(ShowLine("firmware"), "2.43, info byte 0x01");
}

TEST_F(Bench, InjectedFaultsEndInFailure) {
  struct Case {
    const char* fault;
    const char* value;
    int exit;
    bool updateFailed;  // "Update Target failed !" shown (the adapter was found first)
  };
  // Reports 1-6 are detection, connect, ID, erase and options; writes start at report 7.
  const Case cases[] = {
      {"unplug-at", "12", 1, true},   // during the writes
      {"unplug-at", "21", 5, true},   // the read-back request: "Checksum failed !"
      {"lose", "2", 3, false},        // both firmware answers lost: no usable adapter
      {"corrupt", "2", 3, false},     // both firmware answers corrupted
  };
  for (const Case& c : cases) {
    FreshChip("0x5D007");
    ASSERT_EQ(Sim({"fault", c.fault, c.value}).exit, 0);
    Outcome r = Chipforge({"--no", "program", kHex, "-p", "T5D007"});
    EXPECT_EQ(r.exit, c.exit) << c.fault << " " << c.value << "\n" << r.err;
    EXPECT_EQ(HasText(r, "Update Target failed !"), c.updateFailed) << c.fault << " " << c.value;
    EXPECT_FALSE(HasText(r, "Update Target ok !")) << c.fault << " " << c.value;
    Sim({"fault", "clear"});
    Sim({"plug"});
  }
}

// Answer faults held back until the transfer is under way: a lost or corrupted status or
// read-back answer in the middle of programming must never end in success.
TEST_F(Bench, AnswerFaultsInTheMiddleOfTheTransferEndInFailure) {
  FreshChip("0x5D007");
  ASSERT_EQ(Sim({"counters", "--reset"}).exit, 0);
  ASSERT_EQ(Chipforge({"--no", "program", kHex, "-p", "T5D007"}).exit, 0);
  // "counters   <received> reports received, <sent> sent; ..."
  std::string counters = ShowLine("counters");
  const unsigned long sent = std::stoul(counters.substr(counters.find(',') + 2));
  ASSERT_GT(sent, 20u);
  struct Case {
    const char* fault;
    unsigned long after;  // answers that pass before the fault
    int exit;
  };
  const Case cases[] = {
      {"lose", 12, 1},           // a write block's status: "Update Target failed !"
      {"lose", sent - 3, 5},     // a chunk of the read-back: "Checksum failed !"
      {"corrupt", sent - 3, 5},  // a byte of the read-back
      {"stale", 12, 0},          // a stale report before a write status is skipped
  };
  for (const Case& c : cases) {
    FreshChip("0x5D007");
    ASSERT_EQ(Sim({"fault", "after", std::to_string(c.after)}).exit, 0);
    ASSERT_EQ(Sim({"fault", c.fault, "1"}).exit, 0);
    Outcome r = Chipforge({"--no", "program", kHex, "-p", "T5D007"});
    Sim({"fault", "clear"});
    EXPECT_EQ(r.exit, c.exit) << c.fault << " after " << c.after << "\n" << r.err;
    EXPECT_EQ(HasText(r, "Update Target ok !"), c.exit == 0) << c.fault << " after " << c.after;
  }
}

TEST_F(Bench, DriverLibraryTooOldOrIncompleteIsRefused) {
  struct Case {
    const char* stub;
    const char* text;
  };
  const Case cases[] = {
      {"e2e_driver_old", "This version of dll is not correspond to the application !"},
      {"e2e_driver_lacking", "lacks ICE_Hid_CancelIo"},
  };
  for (const Case& c : cases) {
    fs::path folder = dir_ / c.stub;
    fs::create_directories(folder);
    fs::copy_file(std::string(E2E_STUB_DIR) + "/" + c.stub + "/libharbrin.so", folder / "libharbrin.so");
    fs::copy_file(std::string(E2E_BIN_DIR) + "/chipforge", folder / "chipforge");
    fs::permissions(folder / "chipforge", fs::perms::owner_exec, fs::perm_options::add);
    Outcome r = Exec((folder / "chipforge").string(), {"detect"});
    EXPECT_EQ(r.exit, 7) << c.stub << r.err;
    EXPECT_TRUE(HasText(r, c.text)) << c.stub << ": " << r.err;
  }
}

TEST_F(Bench, DriverTwoFoldersBelowTheProgramIsFoundAndUsed) {
  fs::path app = dir_ / "app";
  fs::create_directories(app / "drivers" / "x86");
  fs::copy_file(std::string(E2E_BIN_DIR) + "/libharbrin.so", app / "drivers" / "x86" / "libharbrin.so");
  fs::copy_file(std::string(E2E_BIN_DIR) + "/chipforge", app / "chipforge");
  Outcome r = Exec((app / "chipforge").string(), {"-v", "detect"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(HasText(r, "driver: " + (app / "drivers" / "x86" / "libharbrin.so").string())) << r.err;
  EXPECT_TRUE(HasText(r, "ICE adapter: present"));
}

TEST_F(Bench, OfflineJobProgramsChipsAndCountsTheSerialNumber) {
  FreshChip("0x5D007");
  Outcome store = Chipforge({"offline", kHex, "-p", "T5D007", "--option", "LOCK=off", "--serial-string", "SN-",
                         "--serial-number", "100", "--serial-increment", "--max-count", "3"});
  ASSERT_EQ(store.exit, 0) << store.out << store.err;
  EXPECT_TRUE(HasText(store, "Update Programmer ok !"));

  for (uint32_t expected : {0x100u, 0x101u}) {
    FreshChip("0x5D007");
    Outcome jobRun = Sim({"offline-run"});
    ASSERT_EQ(jobRun.exit, 0) << jobRun.out << jobRun.err;
    std::vector<uint8_t> flash = ReadFlash("T5D007");
    ASSERT_EQ(flash.size(), 0x10000u);
    EXPECT_EQ(std::string(flash.begin() + 0xFFF0, flash.begin() + 0xFFFC), "SN-         ");
    uint32_t word = flash[0xFFFC] | flash[0xFFFD] << 8 | flash[0xFFFE] << 16 | static_cast<uint32_t>(flash[0xFFFF]) << 24;
    EXPECT_EQ(word, expected);
    EXPECT_NE(Sim({"run", "2000000"}).out.find("Hello from the Talbrex 8051!"), std::string::npos);
  }
}

TEST_F(Bench, OfflineIsRefusedByAnAdapterThatCannotStoreJobs) {
  FreshChip("0x5D007");
  ASSERT_EQ(Sim({"info", "0"}).exit, 0);
  Outcome r = Chipforge({"offline", kHex, "-p", "T5D007"});
  EXPECT_NE(r.exit, 0);
  EXPECT_TRUE(HasText(r, "cannot store off-line jobs")) << r.err;
  EXPECT_EQ(ShowLine("job"), "none stored");
}

TEST_F(Bench, ProjectCarriesPartOptionsAndCodeToTheChip) {
  FreshChip("0x5D007");
  fs::path project = dir_ / "blink.tpj";
  Outcome saved = Chipforge({"project", "save", "-p", "T5D007", kHex, "--option", "LOCK=off", "--max-count", "7",
                             "--serial-string", "AB", "-o", project.string()});
  ASSERT_EQ(saved.exit, 0) << saved.err;

  Outcome shown = Chipforge({"--json", "project", "show", project.string()});
  ASSERT_EQ(shown.exit, 0) << shown.err;
  EXPECT_NE(shown.out.find("\"part\":\"T5D007\""), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\"maxCount\":7"), std::string::npos);
  EXPECT_NE(shown.out.find("\"serialString\":\"AB          \""), std::string::npos);
  EXPECT_NE(shown.out.find("\"options\":\"FF E3 FF F7 68 E5 FF FF 05\""), std::string::npos);
  Outcome text = Chipforge({"project", "show", project.string()});
  EXPECT_NE(text.out.find("part index:      59 (T5D007)"), std::string::npos) << text.out;

  // The project alone names the part, the options and the code.
  Outcome programmed = Chipforge({"program", project.string()});
  ASSERT_EQ(programmed.exit, 0) << programmed.err;
  EXPECT_EQ(ShowLine("options"), "FF E3 FF F7 68 E5 FF FF 05");
  EXPECT_NE(Sim({"run", "2000000"}).out.find("Hello from the Talbrex 8051!"), std::string::npos);
}

TEST_F(Bench, BadInputIsNamedAndChangesNothing) {
  FreshChip("0x5D007");
  fs::path empty = WriteFile("empty.bin", {});
  fs::path broken = WriteFile("broken.tpj", Pattern(40));
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string text;  // what the error must name
  };
  const std::vector<Case> cases = {
      {{"program", (dir_ / "missing.hex").string(), "-p", "T5D007"}, 6, "missing.hex"},
      {{"program", empty.string(), "-p", "T5D007"}, 6, "empty.bin"},
      {{"program", broken.string()}, 6, "broken.tpj"},
      {{"program", kHex, "-p", "NOSUCHPART"}, 2, "NOSUCHPART"},
      {{"program", kHex, "-p", "T5D007", "--option", "NOPE=on"}, 2, "NOPE"},
      {{"program", kHex, "-p", "T5D007", "--area", "user:20000"}, 2, "--area"},
      {{"program", kHex, "-p", "T5D007", "--max-count", "65531"}, 2, "--max-count"},
      {{"frobnicate"}, 2, "subcommand"},
  };
  for (const Case& c : cases) {
    Outcome r = Chipforge(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.args[0] << " " << c.args[1] << "\n" << r.err;
    EXPECT_TRUE(HasText(r, c.text)) << c.text << ": " << r.err;
  }
  EXPECT_EQ(ShowLine("flash"), "0 bytes programmed (not 0xFF)");
  EXPECT_EQ(ShowLine("options"), "FF FF FF FF FF FF FF FF FF");
}

// What people read, kept beside the test and changed deliberately: run with
// CHIPFORGE_UPDATE_GOLDEN=1 to rewrite the files after an intended change.
TEST_F(Bench, OutputPeopleReadMatchesTheGoldenFiles) {
  struct Case {
    std::vector<std::string> args;
    const char* file;
  };
  const Case cases[] = {
      {{"--help"}, "help.txt"},
      {{"program", "--help"}, "program-help.txt"},
      {{"parts"}, "parts.txt"},
  };
  for (const Case& c : cases) {
    Outcome r = Chipforge(c.args);
    EXPECT_EQ(r.exit, 0) << c.file;
    fs::path golden = fs::path(E2E_GOLDEN_DIR) / c.file;
    if (std::getenv("CHIPFORGE_UPDATE_GOLDEN") != nullptr) {
      std::ofstream(golden, std::ios::binary) << r.out;
      continue;
    }
    EXPECT_EQ(r.out, ReadText(golden)) << c.file;
  }
}

}  // namespace
