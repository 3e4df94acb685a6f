// chipforge as people run it: the built program, the real libharbrin.so and the simulated
// bench (harbrin-sim), each test on a bench of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "programmer/intel_hex.h"

namespace {

namespace fs = std::filesystem;

// Runs the chipforge command-line program and the harbrin-sim tool as child processes against a
// simulated bench in a fresh temporary folder for each test, and checks exit codes, printed text
// and the chip state the bench reports. Bench::Exec builds one shell line with the bench
// environment and quoted arguments, sends stdout and stderr to files and reads both back into an
// Outcome; Chipforge, Sim, FreshChip, ReadFlash and ShowLine are built on it. Exit codes follow
// the outcome table in CheckJsonRun: 0 ok, 1 failed, 2 usage, 3 no adapter, 4 chip, 5 verify, 6
// file, 7 driver. The end holds a small JSON reader that checks every --json run against one
// schema, and a comparison with golden files.
struct Outcome {
  int exit = -1;
  std::string out;
  std::string err;
};

// Wraps s in single quotes for the shell; an embedded ' becomes '\'' so the argument stays one
// word.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ReadText(const fs::path& p) {
  // A file that cannot be opened reads as empty; ReadFlash then returns an empty vector, which the
  // size assertions catch.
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
    // mkdtemp fills in the X's of this writable array, so each test gets its own folder and bench.
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs a program with the bench's environment; `program` is a path or a name in bin/.
  Outcome Exec(const std::string& program, const std::vector<std::string>& args) {
    // A program without '/' is taken from bin/, so tests can still pass /usr/bin/env or a copied
    // binary by its path.
    std::string exe = program.find('/') == std::string::npos ? std::string(E2E_BIN_DIR) + "/" + program : program;
    // The simulator state lives in dir_/sim, so each test sees only its own bench; HARBRIN_ANSWER
    // is removed from the inherited environment.
    std::string cmd = "env -u HARBRIN_ANSWER HARBRIN_ADAPTER=sim HARBRIN_NO_WAIT=1 HARBRIN_READ_TIMEOUT_MS=50 "
                      "HARBRIN_SIM_DIR=" + Quote((dir_ / "sim").string()) + " " + Quote(exe);
    for (const std::string& a : args) cmd += " " + Quote(a);
    fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    // stdin from /dev/null means no prompt can wait for input; each call overwrites the same two
    // files, so their text is read before the next Exec.
    cmd += " </dev/null >" + Quote(out.string()) + " 2>" + Quote(err.string());
    int status = std::system(cmd.c_str());
    Outcome r;
    // A process ended by a signal reports exit -1.
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(out);
    r.err = ReadText(err);
    return r;
  }
  Outcome Chipforge(const std::vector<std::string>& args) { return Exec("chipforge", args); }
  Outcome Sim(const std::vector<std::string>& args) { return Exec("harbrin-sim", args); }

  void FreshChip(const std::string& type) {
    // harbrin-sim chip writes a new chip of the given type into the bench, replacing whatever an
    // earlier step programmed.
    Outcome r = Sim({"chip", type});
    ASSERT_EQ(r.exit, 0) << r.err;
  }
  // The chip's flash as chipforge reads it back.
  std::vector<uint8_t> ReadFlash(const std::string& part) {
    fs::path file = dir_ / "flash.bin";
    // The read goes through chipforge itself, so it covers the read path too; a failed read
    // records a failure but still returns whatever the file holds.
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
    // harbrin-sim with no arguments prints its state one key per line; the leading newline lets
    // the first line match the same "\n" + key + " " search. The value after the key has its
    // leading spaces dropped, so "flash   0 bytes..." gives "0 bytes...", and a missing key gives
    // "".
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
  // The flat byte image of the example HEX, used to compare what the chip holds.
  programmer::HexConversion c = programmer::ConvertIntelHex(ReadText(kHex));
  return c.image;
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // Bytes i * 5 + 3, wrapping at 256, so neighbouring bytes differ.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 5 + 3);
  return v;
}

bool HasText(const Outcome& r, const std::string& text) {
  // Messages may go to either stream, so text is looked for in both.
  return r.out.find(text) != std::string::npos || r.err.find(text) != std::string::npos;
}

TEST_F(Bench, ProgramsTheSdccExampleVerifiesItAndTheChipRunsIt) {
  FreshChip("0x5D007");
  // sdcc's own output name: the content says it is Intel HEX.
  fs::path ihx = dir_ / "blink-serial.ihx";
  fs::copy_file(kHex, ihx);
  // --json prints one event object per line, so the status text, the outcome and the final 100
  // percent progress are matched as JSON fragments.
  Outcome r = Chipforge({"--json", "program", ihx.string(), "-p", "T5D007", "--option", "LOCK=off"});
  ASSERT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\"text\":\"Update Target ok !\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"outcome\":\"ok\""), std::string::npos);
  EXPECT_NE(r.out.find("\"event\":\"progress\",\"percent\":100"), std::string::npos);

  // run executes the programmed chip for the given count and prints what it sent on its serial
  // port.
  Outcome ran = Sim({"run", "2000000"});
  EXPECT_NE(ran.out.find("Hello from the Talbrex 8051!"), std::string::npos) << ran.out << ran.err;
  EXPECT_NE(ran.out.find("done."), std::string::npos);

  std::vector<uint8_t> image = BlinkImage();
  std::vector<uint8_t> flash = ReadFlash("T5D007");
  ASSERT_EQ(flash.size(), 0x10000u);
  size_t used = 0;
  // used ends up one past the last non-0xFF byte of the image, so only the programmed part is
  // compared against the 64 KiB read back.
  for (size_t i = 0; i < image.size(); ++i) {
    if (image[i] != 0xFF) used = i + 1;
  }
  ASSERT_GT(used, 100u);
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + static_cast<long>(used), flash.begin()));
}

TEST_F(Bench, EmptyBufferWritesOnlyTheOptionBytes) {
  FreshChip("0x5D007");
  // No file is given, only options, so the flash stays empty and only the option bytes change.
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

  // --area user:4000 writes the 700-byte table at 0x4000; the checks then show 0x0000 to 0x3FFF
  // still hold the example and the chip still prints its greeting.
  Outcome user = Chipforge({"program", dataFile.string(), "-p", "T5D007", "--area", "user:4000", "--option", "LOCK=off"});
  ASSERT_EQ(user.exit, 0) << user.err;
  std::vector<uint8_t> flash = ReadFlash("T5D007");
  ASSERT_EQ(flash.size(), 0x10000u);
  EXPECT_TRUE(std::equal(blink.begin(), blink.begin() + 0x4000, flash.begin())) << "code below the area stays";
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x4000));
  EXPECT_NE(Sim({"run", "2000000"}).out.find("Hello"), std::string::npos);

  // lock sets read protection directly in the bench; programming the user area then erases
  // everything, so the first 0x4000 bytes are all 0xFF while the table still lands at 0x4000.
  ASSERT_EQ(Sim({"lock"}).exit, 0);
  Outcome locked = Chipforge({"program", dataFile.string(), "-p", "T5D007", "--area", "user:4000", "--option", "LOCK=off"});
  ASSERT_EQ(locked.exit, 0) << locked.err;
  flash = ReadFlash("T5D007");
  ASSERT_EQ(flash.size(), 0x10000u);
  EXPECT_EQ(std::count(flash.begin(), flash.begin() + 0x4000, 0xFF), 0x4000) << "the whole chip was erased";
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x4000));
}

TEST_F(Bench, WrongChipAndLockedReadAreRefused) {
  // A chip of another type sits on the bench, so program exits 4 and nothing is written.
  FreshChip("0x5D005");
  Outcome wrong = Chipforge({"program", kHex, "-p", "T5D007"});
  EXPECT_EQ(wrong.exit, 4);
  // The adapter connects to the chip that is there; the ID check names the part.
  EXPECT_TRUE(HasText(wrong, "Target is not \"T5D007\" !")) << wrong.err;
  EXPECT_FALSE(HasText(wrong, "Update Target ok !"));
  EXPECT_EQ(ShowLine("flash"), "0 bytes programmed (not 0xFF)");

  FreshChip("0x5D007");
  ASSERT_EQ(Chipforge({"program", kHex, "-p", "T5D007", "--option", "LOCK=on"}).exit, 0);
  // A chip programmed with LOCK=on refuses the read with exit 4, and no output file is left
  // behind.
  Outcome read = Chipforge({"read", "-p", "T5D007", "-o", (dir_ / "x.hex").string()});
  EXPECT_EQ(read.exit, 4);
  EXPECT_TRUE(HasText(read, "locked")) << read.err;
  // The refusal says how to get a readable chip.
  EXPECT_TRUE(HasText(read, "chipforge erase -p T5D007") && HasText(read, "--option LOCK=off")) << read.err;
  EXPECT_FALSE(fs::exists(dir_ / "x.hex"));
}

TEST_F(Bench, WrongChipNamesWhatWasFound) {
  FreshChip("0x5D005");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"program", kHex, "-p", "T5D007"},
                                              std::vector<std::string>{"detect", "-p", "T5D007"}}) {
    Outcome r = Chipforge(args);
    EXPECT_EQ(r.exit, 4) << args[0] << r.err;
    // An adapter that connects to any chip reports its ID; the bench's older adapter refused.
    if (!HasText(r, "Target is not exist !")) {
      EXPECT_TRUE(HasText(r, "found T5D005 (0x05D005), expected T5D007 (0x05D007)")) << args[0] << r.err;
    }
  }
  EXPECT_EQ(ShowLine("flash"), "0 bytes programmed (not 0xFF)");
}

TEST_F(Bench, VerifyFailureNamesTheFirstDifferenceAndTheCount) {
  FreshChip("0x5D007");
  std::vector<uint8_t> data = Pattern(300);
  fs::path file = WriteFile("data.bin", data);
  ASSERT_EQ(Chipforge({"program", file.string(), "-p", "T5D007", "--option", "LOCK=off"}).exit, 0);
  EXPECT_EQ(Chipforge({"verify", file.string(), "-p", "T5D007"}).exit, 0);
  // Two bytes are flipped, at 0x20 and 0x40, so verify exits 5 and names the first difference,
  // with the file's changed byte as expected and the chip's original byte as read, and counts 2.
  data[0x20] ^= 0x0F;
  data[0x40] ^= 0x01;
  fs::path changed = WriteFile("changed.bin", data);
  Outcome r = Chipforge({"verify", changed.string(), "-p", "T5D007"});
  EXPECT_EQ(r.exit, 5) << r.err;
  EXPECT_TRUE(HasText(r, "Checksum failed !"));
  char expected[96];
  std::snprintf(expected, sizeof expected, "first difference at 0x0020: expected 0x%02X, read 0x%02X; 2 bytes differ",
                data[0x20], data[0x20] ^ 0x0F);
  EXPECT_TRUE(HasText(r, expected)) << expected << "\n" << r.err;
}

TEST_F(Bench, MissingAdapterSaysWhatWasLookedFor) {
  // unplug removes the simulated adapter, so detect exits 3 and says the adapter is unplugged.
  ASSERT_EQ(Sim({"unplug"}).exit, 0);
  Outcome sim = Chipforge({"detect"});
  EXPECT_EQ(sim.exit, 3);
  EXPECT_TRUE(HasText(sim, "unplugged")) << sim.err;

  // Real adapters: what was looked for, and the simulator as the way without hardware.
  Outcome hid = Chipforge({"--adapter", "hid", "detect"});
  EXPECT_EQ(hid.exit, 3);
  EXPECT_TRUE(HasText(hid, "0E6A:030A") && HasText(hid, "030B")) << hid.err;
  EXPECT_TRUE(HasText(hid, "--adapter sim") || HasText(hid, "udev")) << hid.err;

  // HARBRIN_ADAPTER=usb comes after the fixture's sim value, so chipforge gets the unknown name,
  // which is a usage error (2) that quotes the setting.
  Outcome unknown = Exec("/usr/bin/env", {"HARBRIN_ADAPTER=usb", std::string(E2E_BIN_DIR) + "/chipforge", "detect"});
  EXPECT_EQ(unknown.exit, 2);
  EXPECT_TRUE(HasText(unknown, "HARBRIN_ADAPTER=usb")) << unknown.err;
}

TEST_F(Bench, HexFilesAreTakenByContentAndADamagedOneProgramsNothing) {
  FreshChip("0x5D007");
  std::string text = ReadText(kHex);
  // A checksum broken in the third line: the file is refused whole, naming the line.
  size_t third = text.find('\n', text.find('\n') + 1) + 1;
  std::string broken = text;
  // In an Intel HEX record, index 9 is the first character after the colon, count, address and
  // type fields; changing it changes a byte while the record's checksum stays, so the checksum no
  // longer matches.
  broken[third + 9] = broken[third + 9] == '0' ? '1' : '0';
  fs::path bad = WriteFile("bad.hex", std::vector<uint8_t>(broken.begin(), broken.end()));
  fs::path badIhx = WriteFile("bad.ihx", std::vector<uint8_t>(broken.begin(), broken.end()));
  // cut.hex keeps only the first two lines, so the file ends without an end record and is reported
  // as truncated.
  fs::path truncated = WriteFile("cut.hex", std::vector<uint8_t>(text.begin(), text.begin() + static_cast<long>(third)));
  for (const fs::path& p : {bad, badIhx}) {
    Outcome r = Chipforge({"program", p.string(), "-p", "T5D007", "--option", "LOCK=off"});
    EXPECT_EQ(r.exit, 6) << p << r.err;
    EXPECT_TRUE(HasText(r, "line 3")) << r.err;
    EXPECT_FALSE(HasText(r, "Update Target ok !"));
  }
  Outcome cut = Chipforge({"program", truncated.string(), "-p", "T5D007"});
  EXPECT_EQ(cut.exit, 6);
  EXPECT_TRUE(HasText(cut, "truncated")) << cut.err;
  EXPECT_EQ(ShowLine("flash"), "0 bytes programmed (not 0xFF)");
  // Neither flash nor option bytes were written by the refused runs.
  EXPECT_EQ(ShowLine("options"), "FF FF FF FF FF FF FF FF FF");

  // --format bin takes the HEX text as bytes, as asked.
  ASSERT_EQ(Chipforge({"program", kHex, "--format", "bin", "-p", "T5D007", "--option", "LOCK=off"}).exit, 0);
  std::vector<uint8_t> flash = ReadFlash("T5D007");
  ASSERT_GT(flash.size(), 10u);
  EXPECT_EQ(std::string(flash.begin(), flash.begin() + 10), text.substr(0, 10));
}

TEST_F(Bench, HexLinkedAt0x4000LandsThereAndAUserAreaNeedsTheShiftAskedFor) {
  FreshChip("0x5D007");
  std::vector<uint8_t> data = Pattern(200);
  // FormatIntelHex puts the 200 bytes at address 0x4000, and a plain program writes them there.
  std::string hex = programmer::FormatIntelHex(data, 0x4000);
  fs::path file = WriteFile("linked.hex", std::vector<uint8_t>(hex.begin(), hex.end()));
  ASSERT_EQ(Chipforge({"program", file.string(), "-p", "T5D007", "--option", "LOCK=off"}).exit, 0);
  std::vector<uint8_t> flash = ReadFlash("T5D007");
  ASSERT_EQ(flash.size(), 0x10000u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x4000));

  FreshChip("0x5D007");
  // In a user area at 0x4000, or with @4000 after the file name, the HEX address would be added to
  // the offset: 0x4000 + 0x4000 = 0x8000. Both forms are refused with exit 6, naming 0x8000 and
  // --shift-hex, and nothing is written.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"program", file.string(), "-p", "T5D007", "--area", "user:4000"},
        std::vector<std::string>{"program", file.string() + "@4000", "-p", "T5D007"}}) {
    Outcome refused = Chipforge(args);
    EXPECT_EQ(refused.exit, 6) << args[1] << refused.err;
    EXPECT_TRUE(HasText(refused, "0x8000") && HasText(refused, "--shift-hex")) << refused.err;
  }
  EXPECT_EQ(ShowLine("flash"), "0 bytes programmed (not 0xFF)");
  // With --shift-hex the same command goes through and the data lands at 0x8000.
  ASSERT_EQ(Chipforge({"program", file.string(), "-p", "T5D007", "--area", "user:4000", "--shift-hex",
                       "--option", "LOCK=off"}).exit, 0);
  flash = ReadFlash("T5D007");
  ASSERT_EQ(flash.size(), 0x10000u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x8000));
}

TEST_F(Bench, LockWarningAndErasePlanAreSaidBeforeProgramming) {
  FreshChip("0x5D007");
  // Without --option LOCK=off the warning is printed even with -q, and --json gives it as a
  // warning event along with a lock field set to true.
  Outcome plain = Chipforge({"-q", "program", kHex, "-p", "T5D007"});
  EXPECT_EQ(plain.exit, 0) << plain.err;
  EXPECT_TRUE(HasText(plain, "LOCK is on: the chip will be read-protected; --option LOCK=off keeps it readable"));
  Outcome json = Chipforge({"--json", "program", kHex, "-p", "T5D007"});
  EXPECT_NE(json.out.find("{\"event\":\"warning\",\"text\":\"LOCK is on"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"lock\":true"), std::string::npos);
  Outcome off = Chipforge({"program", kHex, "-p", "T5D007", "--option", "LOCK=off"});
  EXPECT_FALSE(HasText(off, "LOCK is on"));

  // Programming only options and a dry run both say the whole chip is erased, the dry run in
  // conditional form.
  Outcome optionsOnly = Chipforge({"program", "-p", "T5D007", "--option", "LOCK=off"});
  EXPECT_TRUE(HasText(optionsOnly, "the whole chip is erased")) << optionsOnly.err;
  Outcome dry = Chipforge({"program", kHex, "-p", "T5D007", "--dry-run"});
  EXPECT_EQ(dry.exit, 0);
  EXPECT_TRUE(HasText(dry, "would erase the whole chip")) << dry.out;
}

TEST_F(Bench, ProjectPartAndAConflictingPartOptionIsAUsageError) {
  fs::path project = dir_ / "p.tpj";
  // A project saved for T5D007 and then run with -p T5D005 is a usage error (2) naming the
  // project's part.
  ASSERT_EQ(Chipforge({"project", "save", "-p", "T5D007", kHex, "-o", project.string()}).exit, 0);
  Outcome r = Chipforge({"program", project.string(), "-p", "T5D005"});
  EXPECT_EQ(r.exit, 2);
  EXPECT_TRUE(HasText(r, "conflicts with the project's part T5D007")) << r.err;
}

TEST_F(Bench, DriverPlantedInAWorldWritableFolderIsNotLoaded) {
  fs::path app = dir_ / "app";
  fs::create_directories(app / "plugins");
  // perms::all makes plugins writable by everyone; chipforge must skip the library there, find no
  // driver and exit 7, and -v must not print it as the driver in use.
  fs::permissions(app / "plugins", fs::perms::all);
  fs::copy_file(std::string(E2E_BIN_DIR) + "/libharbrin.so", app / "plugins" / "libharbrin.so");
  fs::copy_file(std::string(E2E_BIN_DIR) + "/chipforge", app / "chipforge");
  Outcome r = Exec((app / "chipforge").string(), {"-v", "detect"});
  EXPECT_EQ(r.exit, 7) << r.err;
  EXPECT_FALSE(HasText(r, "driver: " + (app / "plugins" / "libharbrin.so").string()));
  EXPECT_TRUE(HasText(r, "not found")) << r.err;
}

TEST_F(Bench, ReadsRangesAsCompactHexAndWritesThroughLinks) {
  FreshChip("0x5D007");
  std::vector<uint8_t> data = Pattern(100);
  fs::path file = WriteFile("d.bin", data);
  // file@4000 places the 100 bytes at 0x4000.
  ASSERT_EQ(Chipforge({"program", file.string() + "@4000", "-p", "T5D007", "--option", "LOCK=off"}).exit, 0);
  fs::path target = WriteFile("target.hex", {'o', 'l', 'd'});
  fs::path link = dir_ / "link.hex";
  fs::create_symlink(target, link);
  // --start and --length are read as hex: 0x3F00 plus 0x200 covers 0x3F00 to 0x40FF, which holds
  // all 100 bytes at 0x4000 to 0x4063.
  Outcome r = Chipforge({"read", "-p", "T5D007", "--start", "3F00", "--length", "200", "-o", link.string()});
  ASSERT_EQ(r.exit, 0) << r.err;
  // The output goes through the link into target.hex, and the link itself is left in place.
  EXPECT_TRUE(fs::is_symlink(link));
  programmer::HexConversion c = programmer::ConvertIntelHex(ReadText(target));
  // The erased range 0x3F00 to 0x3FFF is left out of the HEX, so its lowest address is 0x4000.
  ASSERT_EQ(c.lowestAddress, 0x4000u) << "erased bytes before the data are left out";
  EXPECT_TRUE(std::equal(data.begin(), data.end(), c.image.begin() + 0x4000));
  Outcome toStdout = Chipforge({"read", "-p", "T5D007", "--start", "4000", "--length", "10", "--format", "bin", "-o", "-"});
  // --length 10 is hex, so 16 bytes go to stdout when -o is "-".
  EXPECT_EQ(toStdout.out, std::string(data.begin(), data.begin() + 16));
}

TEST_F(Bench, FirmwareIsUpdatedFromAnOldVersionToTheCarriedOne) {
  // firmware 0x02 0x40 sets the adapter to v2.40; check reports it and exits 3.
  ASSERT_EQ(Sim({"firmware", "0x02", "0x40"}).exit, 0);
  Outcome check = Chipforge({"firmware", "check"});
  EXPECT_EQ(check.exit, 3);
  EXPECT_TRUE(HasText(check, "v2.40")) << check.out;

  // update must print the old and new versions and leave the bench at 2.43, after which check
  // passes.
  Outcome update = Chipforge({"firmware", "update"});
  ASSERT_EQ(update.exit, 0) << update.out << update.err;
  EXPECT_TRUE(HasText(update, "ICE adapter is upgraded !"));
  EXPECT_TRUE(HasText(update, "v2.40 -> v2.43"));
  EXPECT_EQ(ShowLine("firmware"), "2.43, info byte 0x01");
  EXPECT_EQ(Chipforge({"firmware", "check"}).exit, 0);
}

TEST_F(Bench, RefusedTransferLeavesTheLoaderAndTheNextUpdateFinishes) {
  ASSERT_EQ(Sim({"firmware", "0x02", "0x40"}).exit, 0);
  // refuse-feature makes the adapter refuse the transfer once; the failed update exits 1 and
  // leaves the loader (0x030B), from which a second update completes and brings back normal
  // firmware (0x030A).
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

// --yes answers questions; it never replaces the adapter's firmware. Only --update-firmware
// (or `firmware update`) does, and never backwards without --force.
TEST_F(Bench, OldFirmwareIsReportedAndReplacedOnlyWhenAsked) {
  FreshChip("0x5D007");
  ASSERT_EQ(Sim({"firmware", "0x02", "0x41"}).exit, 0);
  // With --yes on v2.41 the program run stops with exit 3, names both versions and the update
  // command, and writes nothing to flash.
  Outcome yes = Chipforge({"--yes", "program", kHex, "-p", "T5D007"});
  EXPECT_EQ(yes.exit, 3);
  EXPECT_TRUE(HasText(yes, "v2.41") && HasText(yes, "v2.43") && HasText(yes, "chipforge firmware update")) << yes.err;
  EXPECT_FALSE(HasText(yes, "ICE adapter is upgraded !"));
  EXPECT_EQ(ShowLine("firmware"), "2.41, info byte 0x01");
  EXPECT_EQ(ShowLine("flash"), "0 bytes programmed (not 0xFF)");

  // --update-firmware replaces the firmware and then programs in the same run.
  Outcome asked = Chipforge({"program", kHex, "-p", "T5D007", "--update-firmware"});
  EXPECT_EQ(asked.exit, 0) << asked.err;
  EXPECT_TRUE(HasText(asked, "ICE adapter is upgraded !"));
  EXPECT_TRUE(HasText(asked, "Update Target ok !"));
  EXPECT_EQ(ShowLine("firmware"), "2.43, info byte 0x01");
}

TEST_F(Bench, NewerFirmwareIsNeverDowngradedWithoutForce) {
  FreshChip("0x5D007");
  // v2.50 is newer than v2.43; both the update command and --update-firmware with --yes exit 3
  // saying so, and only --force goes down.
  ASSERT_EQ(Sim({"firmware", "0x02", "0x50"}).exit, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"firmware", "update"},
        std::vector<std::string>{"program", kHex, "-p", "T5D007", "--update-firmware", "--yes"}}) {
    Outcome r = Chipforge(args);
    EXPECT_EQ(r.exit, 3) << args[0] << r.err;
    EXPECT_TRUE(HasText(r, "newer")) << r.err;
    EXPECT_EQ(ShowLine("firmware"), "2.50, info byte 0x01");
  }
  Outcome forced = Chipforge({"firmware", "update", "--force"});
  EXPECT_EQ(forced.exit, 0) << forced.err;
  EXPECT_TRUE(HasText(forced, "v2.50 -> v2.43")) << forced.out;
  EXPECT_EQ(ShowLine("firmware"), "2.43, info byte 0x01");
}

// One garbled or lost version answer is asked again, never taken for a mismatch to re-flash.
TEST_F(Bench, ACorruptedVersionAnswerDoesNotStartAReflash) {
  for (const char* fault : {"corrupt", "lose"}) {
    FreshChip("0x5D007");
    ASSERT_EQ(Sim({"fault", fault, "1"}).exit, 0);
    Outcome r = Chipforge({"--yes", "program", kHex, "-p", "T5D007", "--option", "LOCK=off", "--update-firmware"});
    // Faults are cleared right after the run so ShowLine and the next pass talk to a normal
    // adapter.
    Sim({"fault", "clear"});
    EXPECT_EQ(r.exit, 0) << fault << r.err;
    EXPECT_FALSE(HasText(r, "ICE adapter is upgraded !")) << fault;
    EXPECT_FALSE(HasText(r, "firmware loader")) << fault;
    EXPECT_EQ(ShowLine("adapter"), "normal firmware (product ID 0x030A)");
  }
}

TEST_F(Bench, InjectedFaultsEndInFailure) {
  struct Case {
    const char* fault;
    const char* value;
    int exit;
    bool updateFailed;  // "Update Target failed !" shown (the adapter was found first)
  };
  // Reports 1-5 are detection (one version question), connect, ID, erase and options; writes
  // start at report 6.
  const Case cases[] = {
      {"unplug-at", "11", 1, true},   // during the writes
      {"unplug-at", "20", 5, true},   // the read-back request: "Checksum failed !"
      {"lose", "4", 3, false},        // every firmware answer lost: no usable adapter
      {"corrupt", "4", 3, false},     // every firmware answer corrupted alike
  };
  for (const Case& c : cases) {
    FreshChip("0x5D007");
    ASSERT_EQ(Sim({"fault", c.fault, c.value}).exit, 0);
    // --no answers every question chipforge asks with no.
    Outcome r = Chipforge({"--no", "program", kHex, "-p", "T5D007"});
    EXPECT_EQ(r.exit, c.exit) << c.fault << " " << c.value << "\n" << r.err;
    EXPECT_EQ(HasText(r, "Update Target failed !"), c.updateFailed) << c.fault << " " << c.value;
    EXPECT_FALSE(HasText(r, "Update Target ok !")) << c.fault << " " << c.value;
    // unplug-at leaves the adapter unplugged, so each case ends by clearing faults and plugging it
    // back.
    Sim({"fault", "clear"});
    Sim({"plug"});
  }
}

// Answer faults held back until the transfer is under way: a lost status or a corrupted
// read-back in the middle of programming must never end in success; a lost read-back answer is
// asked again within the link's retry rule.
TEST_F(Bench, AnswerFaultsInTheMiddleOfTheTransferEndInFailure) {
  FreshChip("0x5D007");
  // A clean run with reset counters gives the number of answers a full program sends; the cases
  // place their faults against that total.
  ASSERT_EQ(Sim({"counters", "--reset"}).exit, 0);
  ASSERT_EQ(Chipforge({"--no", "program", kHex, "-p", "T5D007"}).exit, 0);
  // "counters   <received> reports received, <sent> sent; ..."
  std::string counters = ShowLine("counters");
  // The sent count follows the first comma and its space, and stoul stops at the next space, so
  // "40 reports received, 38 sent; ..." gives 38.
  const unsigned long sent = std::stoul(counters.substr(counters.find(',') + 2));
  ASSERT_GT(sent, 20u);
  struct Case {
    const char* fault;
    unsigned long after;  // answers that pass before the fault
    int exit;
  };
  const Case cases[] = {
      {"lose", 12, 1},           // a write block's status: "Update Target failed !"
      {"lose", sent - 3, 0},     // a chunk of the read-back is asked again, and read right
      {"corrupt", sent - 3, 5},  // a byte of the read-back
      {"stale", 12, 0},          // a stale report before a write status is skipped
  };
  for (const Case& c : cases) {
    FreshChip("0x5D007");
    // fault after N lets N answers pass before the fault set next takes effect, so sent - 3 falls
    // in the read-back near the end and 12 among the write statuses.
    ASSERT_EQ(Sim({"fault", "after", std::to_string(c.after)}).exit, 0);
    ASSERT_EQ(Sim({"fault", c.fault, "1"}).exit, 0);
    Outcome r = Chipforge({"--no", "program", kHex, "-p", "T5D007"});
    Sim({"fault", "clear"});
    EXPECT_EQ(r.exit, c.exit) << c.fault << " after " << c.after << "\n" << r.err;
    // The success text appears exactly when the exit is 0.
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
      {"e2e_driver_lacking", "lacks ICE_Check_FW_Ver"},
  };
  for (const Case& c : cases) {
    // Each stub library sits beside a copy of chipforge, with owner execute added to the copy, and
    // the run must exit 7 with that stub's message.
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
  // A library two folders below the program, in drivers/x86, is found; -v prints its path and
  // detect succeeds.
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
  // The job stored in the adapter carries serial string SN-, serial number 100 taken as hex, an
  // increment per run and at most 3 runs.
  Outcome store = Chipforge({"offline", kHex, "-p", "T5D007", "--option", "LOCK=off", "--serial-string", "SN-",
                         "--serial-number", "100", "--serial-increment", "--max-count", "3"});
  ASSERT_EQ(store.exit, 0) << store.out << store.err;
  EXPECT_TRUE(HasText(store, "Update Programmer ok !"));

  // Each offline-run programs a fresh chip from the stored job; the first writes serial 0x100, the
  // next 0x101.
  for (uint32_t expected : {0x100u, 0x101u}) {
    FreshChip("0x5D007");
    Outcome jobRun = Sim({"offline-run"});
    ASSERT_EQ(jobRun.exit, 0) << jobRun.out << jobRun.err;
    std::vector<uint8_t> flash = ReadFlash("T5D007");
    ASSERT_EQ(flash.size(), 0x10000u);
    // The serial string fills 0xFFF0 to 0xFFFB, padded with spaces to 12 bytes, and the number
    // follows as a little-endian 32-bit word at 0xFFFC.
    EXPECT_EQ(std::string(flash.begin() + 0xFFF0, flash.begin() + 0xFFFC), "SN-         ");
    uint32_t word = flash[0xFFFC] | flash[0xFFFD] << 8 | flash[0xFFFE] << 16 | static_cast<uint32_t>(flash[0xFFFF]) << 24;
    EXPECT_EQ(word, expected);
    EXPECT_NE(Sim({"run", "2000000"}).out.find("Hello from the Talbrex 8051!"), std::string::npos);
  }
}

TEST_F(Bench, OfflineIsRefusedByAnAdapterThatCannotStoreJobs) {
  FreshChip("0x5D007");
  // info 0 sets the adapter's info byte to 0, with which offline is refused and no job is stored.
  ASSERT_EQ(Sim({"info", "0"}).exit, 0);
  Outcome r = Chipforge({"offline", kHex, "-p", "T5D007"});
  EXPECT_NE(r.exit, 0);
  EXPECT_TRUE(HasText(r, "cannot store off-line jobs")) << r.err;
  EXPECT_EQ(ShowLine("job"), "none stored");
}

TEST_F(Bench, ProjectCarriesPartOptionsAndCodeToTheChip) {
  FreshChip("0x5D007");
  fs::path project = dir_ / "blink.tpj";
  // The saved serial string AB is padded with spaces to 12 characters, as project show prints it.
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

// Jobs and projects that cannot be written whole to their part are refused before the chip is
// touched: the program already in it stays.
TEST_F(Bench, UnsoundJobsAreRefusedAndTheChipKeepsItsProgram) {
  FreshChip("0x5D007");
  ASSERT_EQ(Chipforge({"program", kHex, "-p", "T5D007", "--option", "LOCK=off"}).exit, 0);
  const std::vector<uint8_t> before = ReadFlash("T5D007");
  ASSERT_EQ(before.size(), 0x10000u);

  fs::path fourKiB = WriteFile("table.bin", Pattern(0x1000));
  // A project whose application length runs past its code: saved, then its length patched
  // and the header checksum made right again, so only the value is wrong.
  fs::path project = dir_ / "bad.tpj";
  ASSERT_EQ(Chipforge({"project", "save", "-p", "T5D007", fourKiB.string(), "-o", project.string()}).exit, 0);
  std::vector<uint8_t> p = ReadBytes(project);
  // The project ends with a 16-bit little-endian header length h, so the header starts h bytes
  // from the end; n and k, read from the header, are added as lengths to reach the application
  // length at apAt.
  const size_t h = p[p.size() - 2] | p[p.size() - 1] << 8, start = p.size() - h;
  const size_t n = p[start + 15], k = p[start + 31 + n];
  const size_t apAt = start + 33 + n + k;
  p[apAt + 2] = 0x02;  // 0x2xxxx bytes
  // The header checksum is the sum of the header bytes up to the checksum plus the two length
  // bytes, stored low byte first at size - 4, so the patched header still passes its sum check.
  uint32_t sum = p[p.size() - 2] + p[p.size() - 1];
  for (size_t i = start; i < p.size() - 4; ++i) sum += p[i];
  p[p.size() - 4] = static_cast<uint8_t>(sum);
  p[p.size() - 3] = static_cast<uint8_t>(sum >> 8);
  WriteFile("bad.tpj", p);
  Outcome shown = Chipforge({"project", "show", project.string()});
  // show must exit 6 for this project instead of listing it.
  EXPECT_EQ(shown.exit, 6) << "a project that cannot be programmed does not pass for a sound one";
  EXPECT_TRUE(HasText(shown, "application length")) << shown.err;

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* text;
  };
  const Case cases[] = {
      {"user area past the end", {"program", fourKiB.string(), "-p", "T5D007", "--area", "user:F800"}, "flash"},
      {"application length past the code", {"program", project.string()}, "application length"},
  };
  for (const Case& c : cases) {
    Outcome r = Chipforge(c.args);
    EXPECT_NE(r.exit, 0) << c.name;
    EXPECT_TRUE(HasText(r, c.text)) << c.name << ": " << r.err;
    EXPECT_FALSE(HasText(r, "Update Target ok !")) << c.name;
    // After each refusal the flash read back equals the program written before.
    EXPECT_EQ(ReadFlash("T5D007"), before) << c.name << ": the chip keeps its program";
  }
}

TEST_F(Bench, BadInputIsNamedAndChangesNothing) {
  FreshChip("0x5D007");
  fs::path empty = WriteFile("empty.bin", {});
  fs::path broken = WriteFile("broken.tpj", Pattern(40));
  fs::path fifo = dir_ / "fifo.hex";
  // A FIFO with no writer blocks a reader on open, so chipforge must refuse it by its file type.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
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
      {{"--frobnicate"}, 2, "subcommand"},
      // Devices and FIFOs are refused unread: no memory exhausted, nothing blocks.
      {{"program", "/dev/zero", "-p", "T5D007"}, 6, "not a regular file"},
      {{"program", "/dev/urandom@0", "-p", "T5D007"}, 6, "not a regular file"},
      {{"program", kHex, "-p", "T5D007", "--isp", "/dev/zero"}, 6, "/dev/zero"},
      {{"program", fifo.string(), "-p", "T5D007"}, 6, "not a regular file"},
  };
  for (const Case& c : cases) {
    Outcome r = Chipforge(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.args[0] << " " << c.args.back() << "\n" << r.err;
    EXPECT_TRUE(HasText(r, c.text)) << c.text << ": " << r.err;
  }
  // No case reached the chip: flash and option bytes still read as fresh.
  EXPECT_EQ(ShowLine("flash"), "0 bytes programmed (not 0xFF)");
  EXPECT_EQ(ShowLine("options"), "FF FF FF FF FF FF FF FF FF");
}

// A word that is not a command opens the window (one argument: the firmware update); on a
// machine without a display that must be a plain usage error, not Qt aborting.
TEST_F(Bench, WindowWithoutDisplayIsAUsageError) {
  const std::vector<std::vector<std::string>> starts = {{"frobnicate"}, {"T5D007", "app.hex"}};
  for (const std::vector<std::string>& start : starts) {
    // env -u removes every display variable, leaving chipforge no display to open.
    std::vector<std::string> args = {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM",
                                     std::string(E2E_BIN_DIR) + "/chipforge"};
    args.insert(args.end(), start.begin(), start.end());
    Outcome r = Exec("/usr/bin/env", args);
    EXPECT_EQ(r.exit, 2) << start[0] << ": " << r.err;
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("chipforge --help"), std::string::npos) << r.err;
  }
}

// ---- the JSON schema of README.md, checked line by line ----

// Just enough of a JSON reader to check the schema: objects, arrays, strings, numbers, literals.
struct Json {
  // text holds string contents, number text and literal words; items holds array elements, and
  // fields holds object keys in their order.
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> fields;
  // Linear search for the first field with that key, so a later duplicate key is never seen, and a
  // missing key gives nullptr.
  const Json* Get(const std::string& key) const {
    for (const auto& [k, v] : fields) {
      if (k == key) return &v;
    }
    return nullptr;
  }
};

// Declared first because values nest: objects and arrays call back into ParseJson.
bool ParseJson(const std::string& s, size_t& i, Json& out);

bool ParseJsonString(const std::string& s, size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  for (++i; i < s.size(); ++i) {
    if (s[i] == '"') {
      ++i;
      return true;
    }
    if (static_cast<unsigned char>(s[i]) < 0x20) return false;
    if (s[i] == '\\') {
      if (++i >= s.size()) return false;
      if (s[i] == 'u') {
        if (i + 4 >= s.size()) return false;
        i += 4;
        out += '?';
        continue;
      }
      if (std::string("\"\\/bfnrt").find(s[i]) == std::string::npos) return false;
    }
    out += s[i];
  }
  return false;
}

// Parses one value at i, with no whitespace allowed between tokens, matching the compact lines
// chipforge prints, and moves i past it.
bool ParseJson(const std::string& s, size_t& i, Json& out) {
  if (i >= s.size()) return false;
  if (s[i] == '{') {
    out.kind = Json::kObject;
    if (s[++i] == '}') return ++i, true;
    for (;;) {
      std::string key;
      Json value;
      // A key, a colon and a value must follow in that order; any mismatch fails the whole object.
      if (!ParseJsonString(s, i, key) || i >= s.size() || s[i++] != ':' || !ParseJson(s, i, value)) return false;
      out.fields.emplace_back(key, value);
      if (i < s.size() && s[i] == ',') {
        ++i;
        continue;
      }
      return i < s.size() && s[i++] == '}';
    }
  }
  if (s[i] == '[') {
    out.kind = Json::kArray;
    if (s[++i] == ']') return ++i, true;
    for (;;) {
      Json value;
      if (!ParseJson(s, i, value)) return false;
      out.items.push_back(value);
      if (i < s.size() && s[i] == ',') {
        ++i;
        continue;
      }
      return i < s.size() && s[i++] == ']';
    }
  }
  if (s[i] == '"') {
    out.kind = Json::kString;
    return ParseJsonString(s, i, out.text);
  }
  // Literals are matched by prefix, so "nullx" parses "null" and leaves i at 'x', which the
  // caller's end-of-line check then rejects.
  for (const char* literal : {"true", "false", "null"}) {
    if (s.compare(i, std::strlen(literal), literal) == 0) {
      out.kind = literal[0] == 'n' ? Json::kNull : Json::kBool;
      out.text = literal;
      i += std::strlen(literal);
      return true;
    }
  }
  // Numbers are taken loosely: an optional minus, then digits and dots, with no exponent; a lone
  // "-" or nothing at all fails.
  size_t start = i;
  if (s[i] == '-') ++i;
  while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) != 0 || s[i] == '.')) ++i;
  out.kind = Json::kNumber;
  out.text = s.substr(start, i - start);
  return i > start && out.text != "-";
}

// Every line one object with an "event"; the last line the one result; outcome named after the
// exit status; numbers as numbers; no event twice in a row. Returns what is wrong, or "".
std::string CheckJsonRun(const Outcome& r) {
  // The index in kOutcomes is the exit status, so exit 3 must come with outcome "no-adapter".
  static const char* kOutcomes[] = {"ok", "failed", "usage", "no-adapter", "chip", "verify", "file", "driver"};
  // Required fields and their kinds for each event name; other fields are allowed.
  static const std::map<std::string, std::vector<std::pair<std::string, Json::Kind>>> kEvents = {
      {"started", {}},
      {"progress", {{"percent", Json::kNumber}}},
      {"status", {{"text", Json::kString}}},
      {"finished", {}},
      {"failed", {}},
      {"message", {{"text", Json::kString}, {"caption", Json::kString}, {"icon", Json::kString}}},
      {"question", {{"text", Json::kString}, {"caption", Json::kString}, {"answer", Json::kBool}}},
      {"warning", {{"text", Json::kString}}},
      {"error", {{"text", Json::kString}}},
      {"result", {{"command", Json::kString}, {"outcome", Json::kString}, {"exit", Json::kNumber}}},
  };
  // Wherever these keys appear, in any event, they must be numbers, not quoted strings.
  static const char* kNumbers[] = {"bytes", "checksum", "chipId", "start", "length", "firstDifference",
                                   "expected", "actual", "differences", "percent", "exit", "usedBytes"};
  std::istringstream lines(r.out);
  std::string line, previous;
  int results = 0;
  bool resultLast = false;
  while (std::getline(lines, line)) {
    Json j;
    size_t i = 0;
    // i must reach the end of the line, so text after the object fails.
    if (!ParseJson(line, i, j) || i != line.size() || j.kind != Json::kObject) return "not one JSON object: " + line;
    const Json* event = j.Get("event");
    if (event == nullptr || event->kind != Json::kString || kEvents.count(event->text) == 0) return "no known event: " + line;
    for (const auto& [key, kind] : kEvents.at(event->text)) {
      const Json* v = j.Get(key);
      if (v == nullptr || v->kind != kind) return "\"" + key + "\" missing or of the wrong type: " + line;
    }
    for (const char* key : kNumbers) {
      const Json* v = j.Get(key);
      if (v != nullptr && v->kind != Json::kNumber) return std::string(key) + " is not a number: " + line;
    }
    // Whole lines are compared, so two identical events in a row fail while the same event with
    // other fields passes.
    if (line == previous) return "the same event twice: " + line;
    previous = line;
    resultLast = event->text == "result";
    if (resultLast) {
      ++results;
      // exit exists and is a number here, because the result entry of kEvents requires it.
      int exit = std::stoi(j.Get("exit")->text);
      if (exit != r.exit) return "exit " + std::to_string(exit) + " but the process ended with " + std::to_string(r.exit);
      // The range check comes before indexing kOutcomes, whose eight entries cover 0 through 7.
      if (exit < 0 || exit > 7 || j.Get("outcome")->text != kOutcomes[exit]) return "outcome does not match exit: " + line;
    }
  }
  // resultLast means the final line was the result; empty output, or events after the result,
  // fail.
  if (results != 1 || !resultLast) return "expected exactly one result object, last: " + r.out;
  return "";
}

TEST_F(Bench, JsonOfEveryCommandFollowsTheDocumentedSchema) {
  FreshChip("0x5D007");
  fs::path project = dir_ / "p.tpj";
  fs::path flash = dir_ / "f.hex";
  // The runs cover successes, a dry run, erase followed by blank-check, project and offline
  // commands, failures (missing file, unknown part, unknown option) and a read without -o.
  const std::vector<std::vector<std::string>> runs = {
      {"parts"},
      {"detect"},
      {"detect", "-p", "T5D007"},
      {"program", kHex, "-p", "T5D007", "--option", "LOCK=off"},
      {"program", kHex, "-p", "T5D007", "--dry-run"},
      {"verify", kHex, "-p", "T5D007"},
      {"read", "-p", "T5D007", "-o", flash.string()},
      {"options", "read", "-p", "T5D007"},
      {"blank-check", "-p", "T5D007"},
      {"erase", "-p", "T5D007"},
      {"blank-check", "-p", "T5D007"},
      {"firmware", "check"},
      {"project", "save", "-p", "T5D007", kHex, "-o", project.string()},
      {"project", "show", project.string()},
      {"offline", project.string()},
      {"program", (dir_ / "missing.hex").string(), "-p", "T5D007"},
      {"program", kHex, "-p", "NOSUCHPART"},
      {"program", "--frobnicate"},
      {"read", "-p", "T5D007"},
  };
  for (const auto& args : runs) {
    std::vector<std::string> withJson = {"--json"};
    withJson.insert(withJson.end(), args.begin(), args.end());
    Outcome r = Chipforge(withJson);
    std::string problem = CheckJsonRun(r);
    // On failure the problem is printed with the command's first words and both streams.
    EXPECT_EQ(problem, "") << args[0] << (args.size() > 1 ? " " + args[1] : "") << "\n" << r.out << r.err;
  }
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
    // With CHIPFORGE_UPDATE_GOLDEN set, the golden file is overwritten with this output and not
    // compared.
    if (std::getenv("CHIPFORGE_UPDATE_GOLDEN") != nullptr) {
      std::ofstream(golden, std::ios::binary) << r.out;
      continue;
    }
    EXPECT_EQ(r.out, ReadText(golden)) << c.file;
  }
}

}  // namespace
