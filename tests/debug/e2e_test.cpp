// harbrin-debug end to end: the built program drives the real libharbrin.so through its IDE
// entry points, on a simulated bench of each test's own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// exit stays -1 when the process did not exit normally, for example when killed by a signal.
struct Outcome {
  int exit = -1;
  std::string out;  // standard output and error, in the order written
};

// Single-quotes a word for /bin/sh and turns each ' into '\'' (close, escaped quote, reopen), so
// "it's" becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Reads a whole file as bytes. A file that does not exist yet reads as an empty string, which the
// polling loops below rely on.
std::string ReadText(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Each test gets its own temporary folder holding both programs, their symbols and sources, and a
// simulated bench under dir_/sim set to chip 0x5D007. TearDown removes all of it.
class DebugSession : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/harbrin-debug-e2e-XXXXXX";
    // mkdtemp fills in the XXXXXX in pattern and creates the folder.
    dir_ = mkdtemp(pattern);
    // The program and its debug symbols beside the scripts, so transcripts name them plainly.
    for (const char* f : {"counter.ihx", "counter.cdb"})
      fs::copy_file(fs::path(DEBUG_PROGRAM_DIR) / f, dir_ / f);
    fs::copy_file(DEBUG_SOURCE_FILE, dir_ / "counter.c");
    for (const char* f : {"frames.ihx", "frames.cdb"})
      fs::copy_file(fs::path(DEBUG_PROGRAM_DIR) / "small" / f, dir_ / f);
    fs::copy_file(DEBUG_FRAMES_SOURCE, dir_ / "frames.c");
    Sim({"chip", "0x5D007"});
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps teardown from throwing if removal fails.
    fs::remove_all(dir_, ec);
  }

  // Runs a program through the shell inside dir_, with relative names taken from DEBUG_BIN_DIR.
  // Input comes from a file, and stdout and stderr go to one file, so their interleaving is kept.
  Outcome Exec(const std::string& program, const std::vector<std::string>& args, const std::string& input = "") {
    const std::string exe = program[0] == '/' ? program : std::string(DEBUG_BIN_DIR) + "/" + program;
    // env -u drops HARBRIN_ANSWER from the inherited environment. HARBRIN_SIM_DIR points at this
    // test's own bench, so tests never share one.
    std::string cmd = "cd " + Quote(dir_.string()) +
                      " && env -u HARBRIN_ANSWER HARBRIN_ADAPTER=sim HARBRIN_NO_WAIT=1 HARBRIN_READ_TIMEOUT_MS=50 "
                      "HARBRIN_SIM_DIR=" + Quote((dir_ / "sim").string()) + " " + Quote(exe);
    for (const std::string& a : args) cmd += " " + Quote(a);
    const fs::path in = dir_ / "stdin", out = dir_ / "output";
    std::ofstream(in) << input;
    cmd += " <" + Quote(in.string()) + " >" + Quote(out.string()) + " 2>&1";
    const int status = std::system(cmd.c_str());
    Outcome r;
    // Only a normal exit gives a status; anything else is -1.
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(out);
    return r;
  }
  Outcome Debug(const std::vector<std::string>& args, const std::string& input = "") {
    return Exec("harbrin-debug", args, input);
  }
  // Every bench command is expected to succeed, and its output is shown if it does not.
  Outcome Sim(const std::vector<std::string>& args) {
    Outcome r = Exec("harbrin-sim", args);
    EXPECT_EQ(r.exit, 0) << r.out;
    return r;
  }
  // Runs a script kept beside the golden transcript and compares the two exactly.
  void Golden(const std::string& name, const std::vector<std::string>& extra = {}) {
    const fs::path script = fs::path(DEBUG_GOLDEN_DIR) / (name + ".hdb");
    fs::copy_file(script, dir_ / (name + ".hdb"));
    std::vector<std::string> args = extra;
    args.push_back("--batch");
    args.push_back(name + ".hdb");
    const Outcome r = Debug(args);
    const fs::path golden = fs::path(DEBUG_GOLDEN_DIR) / (name + ".txt");
    // With HARBRIN_UPDATE_GOLDEN set, the golden transcript is rewritten from this run before the
    // comparison, which then cannot fail on the text.
    if (std::getenv("HARBRIN_UPDATE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << r.out;
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_EQ(r.out, ReadText(golden)) << "transcript of " << name << " differs from " << golden;
  }

  fs::path dir_;
};

TEST_F(DebugSession, ConnectLoadReadBackRegistersAndMemory) { Golden("session"); }

TEST_F(DebugSession, SourceLevelBreakpointsStepsAndPrints) {
  Golden("source");
  // The program the session loaded prints its greeting on the serial line.
  const Outcome run = Sim({"run", "300000"});
  EXPECT_EQ(run.out.substr(0, 3), "hi\n") << run.out;
}

TEST_F(DebugSession, PeripheralViewsShowCommitAndRefreshAtStops) { Golden("periph"); }

TEST_F(DebugSession, CallStackLocalsStructsArraysAndExpressions) { Golden("frames"); }

// 81 is accepted and 1G is refused with the dialog's message and a note that nothing was written;
// the batch then ends with exit 1.
TEST_F(DebugSession, PeripheralViewRefusesAnInvalidNumberAndOtherFamiliesViews) {
  const Outcome r = Debug({"--batch"}, "target T5D007\nconnect\nperiph set Interrupt IE 81\n"
                                       "periph set Interrupt IE 1G\n");
  EXPECT_EQ(r.exit, 1) << r.out;
  EXPECT_NE(r.out.find("You have entered an invalid number!\nThe previous value will be restored.\n"
                       "The value must be a hexadecimal number!"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("IE: not a hexadecimal number, nothing written"), std::string::npos) << r.out;
  // USB belongs to another family's menu.
  const Outcome usb = Debug({"--batch"}, "target T5D007\nconnect\nperiph show USB\n");
  EXPECT_EQ(usb.exit, 1) << usb.out;
  EXPECT_NE(usb.out.find("no peripheral view \"USB\""), std::string::npos) << usb.out;
}

TEST_F(DebugSession, PeripheralViewsAsJsonObjects) {
  // With --json, each view is printed as an object that carries its dialog number, caption and
  // register values.
  const Outcome r = Debug({"--json", "--batch"}, "target T5D007\nconnect\nperiph set PCA CCAP0L 3C\n");
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_NE(r.out.find("\"dialog\":5077,\"caption\":\"Programmable Counter Array (PCA)\",\"PWMCR\":\"0x00\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"CCAP0L\":\"0x3C\""), std::string::npos) << r.out;
}

// Ctrl-C is a real SIGINT sent to a running harbrin-debug process, whose script then goes on to
// print after the stop.
TEST_F(DebugSession, CtrlCStopsARunningProgramFromAnotherThread) {
  const fs::path script = dir_ / "run.hdb";
  std::ofstream(script) << "target T5D007\nconnect\nload counter.ihx\nrun\nprint counter\ninfo registers\n";
  const fs::path out = dir_ / "run.out";
  const std::string exe = std::string(DEBUG_BIN_DIR) + "/harbrin-debug";
  // exec replaces the shell with env, which in turn runs harbrin-debug, so pid ends up being the
  // debugger itself and SIGINT reaches it, not a shell.
  const std::string cmd = "cd " + Quote(dir_.string()) +
                          " && exec env HARBRIN_ADAPTER=sim HARBRIN_NO_WAIT=1 HARBRIN_SIM_DIR=" +
                          Quote((dir_ / "sim").string()) + " " + Quote(exe) + " --batch run.hdb >" +
                          Quote(out.string()) + " 2>&1";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // In the child, _exit(127) runs only if execl fails, so no gtest state of the parent is
    // unwound twice.
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Once the program runs and its greeting has come out on the serial line (while it still
  // runs: it never stops on its own), Ctrl-C; bounded by a deadline rather than a sleep.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls the output until the run has started and the greeting is out. After 30 seconds the
  // signal is sent anyway, and the checks then fail with the text shown.
  while (ReadText(out).find("Continuing.\nhi\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string text = ReadText(out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << text;
  // After the interrupt the script continues, so both the stop line and the value of counter must
  // appear, with exit 0.
  EXPECT_NE(text.find("Continuing.\nhi\nInterrupted, stopped at 0x00"), std::string::npos) << text;
  EXPECT_NE(text.find("counter = "), std::string::npos) << text;
}

TEST_F(DebugSession, AFirmwareMismatchStartsTheProgrammerWithOne) {
  // harbrin-debug and the driver in a folder of their own, with a stand-in programmer that
  // the driver's upward search finds there.
  const fs::path app = dir_ / "app";
  fs::create_directories(app);
  fs::copy_file(fs::path(DEBUG_BIN_DIR) / "harbrin-debug", app / "harbrin-debug");
  // canonical follows a symlink, so the library file itself is copied, not the link.
  fs::copy_file(fs::canonical(fs::path(DEBUG_BIN_DIR) / "libharbrin.so"), app / "libharbrin.so");
  const fs::path marker = dir_ / "launched";
  std::ofstream(app / "chipforge") << "#!/bin/sh\necho \"$#:$*\" > " << Quote(marker.string()) << ".tmp && mv "
                                   << Quote(marker.string()) << ".tmp " << Quote(marker.string()) << "\n";
  fs::permissions(app / "chipforge", fs::perms::owner_all);
  Sim({"firmware", "0x02", "0x42"});
  const Outcome r = Exec((app / "harbrin-debug").string(), {"--batch"},
                         "target T5D007\nconnect\n");
  // The connect fails, and the programmer may start afterwards, so the marker is polled for with a
  // deadline.
  EXPECT_EQ(r.exit, 1) << r.out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(ReadText(marker), "1:1\n");
}

// Each JSON event carries its values: the connected part, the memory bytes written and read back,
// and the stack pointer.
TEST_F(DebugSession, JsonEventsCarryTheValues) {
  const Outcome r = Debug({"--json", "--batch"},
                          "target T5D007\nconnect\nset data:0x30 = 0x42\nx data:0x30\ninfo registers\n");
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_NE(r.out.find("{\"event\":\"connected\",\"text\":\"Connected to T5D007.\",\"part\":\"T5D007\"}"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"event\":\"memory\""), std::string::npos);
  EXPECT_NE(r.out.find("\"bytes\":\"42\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"sp\":7"), std::string::npos) << r.out;
  // Every line is one object.
  std::istringstream lines(r.out);
  // Every output line must be a non-empty single JSON object.
  for (std::string line; std::getline(lines, line);) {
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.front(), '{') << line;
    EXPECT_EQ(line.back(), '}') << line;
  }
}

// The greeting the program sends before halting at bump() arrives as a serial output event, placed
// before the stop event.
TEST_F(DebugSession, TheChipsSerialOutputIsAnEventOfItsOwnInJson) {
  const Outcome r = Debug({"--json", "--batch"}, "target T5D007\nconnect\nload counter.ihx\nbreak bump\nrun\n");
  EXPECT_EQ(r.exit, 0) << r.out;
  const size_t serial = r.out.find("{\"event\":\"output\",\"text\":\"hi\\n\",\"channel\":\"serial\"}");
  const size_t stop = r.out.find("\"event\":\"stop\"");
  ASSERT_NE(serial, std::string::npos) << r.out;
  ASSERT_NE(stop, std::string::npos) << r.out;
  // Sent before the breakpoint in bump() halted the chip, and told before that stop.
  EXPECT_LT(serial, stop) << r.out;
}

// One answer to the unlock question: the option given, the exit expected, and whether the bench
// still shows the chip locked afterwards.
struct LockCase {
  const char* name;
  const char* answer;
  int exit;
  bool lockedAfter;
};
// Uses the DebugSession folder and bench together with the LockCase parameters.
class LockedChip : public DebugSession, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockedChip, IsUnlockedOnlyAfterYes) {
  // The default option bytes of the T5D801's part record leave it unlocked.
  Sim({"chip", "0x5D801"});
  // Locks the chip on the bench before the debugger connects.
  Sim({"lock"});
  const Outcome r = Debug({GetParam().answer, "--batch"}, "target T5D801\nconnect\nx code:0\n");
  EXPECT_EQ(r.exit, GetParam().exit) << r.out;
  // With no arguments the bench prints its state, which includes the lock line.
  const Outcome bench = Sim({});
  EXPECT_EQ(bench.out.find("lock       on") != std::string::npos,
            GetParam().lockedAfter)
      << bench.out;
}

INSTANTIATE_TEST_SUITE_P(Answers, LockedChip,
                         ::testing::Values(LockCase{"Yes", "--yes", 0, false}, LockCase{"No", "--no", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bench holds chip 0x5F410 while the script asks for T5D007, so the connect is refused and the
// load never reports Loaded.
TEST_F(DebugSession, AForeignChipIsRefusedAndNothingIsWritten) {
  Sim({"chip", "0x5F410"});
  const Outcome r = Debug({"--batch"}, "target T5D007\nconnect\nload counter.ihx\n");
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.out.find("This device is not T5D007."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Cannot connect to T5D007."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Loaded"), std::string::npos);
}

TEST_F(DebugSession, NoAdapterFailsTheConnect) {
  // Takes the adapter off the bench, so the connect must fail.
  Sim({"unplug"});
  const Outcome r = Debug({"--batch"}, "target T5D007\nconnect\n");
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.out.find("Cannot connect to T5D007."), std::string::npos) << r.out;
}

// The version text comes from the build, and nothing else may be printed.
TEST_F(DebugSession, VersionNamesTheToolAndItsRelease) {
  const Outcome r = Debug({"--version"});
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, std::string("harbrin-debug ") + HARBRIN_VERSION_TEXT + "\n");
}

// Each input must end the batch with exit 1 and print its message, whether the error is a command,
// an address, a value, a file, a symbol or a part.
TEST_F(DebugSession, BadInputGetsAClearMessageAndStopsTheBatch) {
  struct Case {
    const char* input;
    const char* message;
  };
  const Case cases[] = {
      {"frobnicate\n", "Undefined command: \"frobnicate\""},
      {"target T5D007\nconnect\nx nowhere:0x10\n", "unknown memory space \"nowhere\""},
      {"target T5D007\nconnect\nx data:0x100\n", "bad address \"0x100\" for data"},
      {"target T5D007\nconnect\nset data:0x30 = 0x1FF\n", "memory takes bytes"},
      {"target T5D007\nconnect\nset $r9 = 1\n", "unknown register \"$r9\""},
      {"target T5D007\nconnect\nload missing.hex\n", "missing.hex: cannot read the file"},
      {"x code:0\n", "not connected"},
      {"target T5D007\nconnect\nload /dev/zero\n", "/dev/zero: not a regular file"},
      {"target T5D007\nconnect\nload counter.ihx\nbreak counter.c:4294967295\n", "bad line \"4294967295\""},
      {"target T5D007\nconnect\nload counter.ihx\nprint g_nothing.x\n", "No symbol \"g_nothing\" in current context."},
      {"target T5D007\nconnect\nbt\n", "No stack"},
      {"target T9999\nconnect\n", "This device is not T9999."},
  };
  for (const Case& c : cases) {
    const Outcome r = Debug({"--batch"}, c.input);
    EXPECT_EQ(r.exit, 1) << c.input;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.input << r.out;
  }
}

// The breakpoint's commands run at its own halt, and $pc prints the halt's address, 0x00BC, which
// is 188 in decimal.
TEST_F(DebugSession, ABreakpointsCommandsSeeThePcOfTheirHalt) {
  const Outcome r = Debug({"--batch"}, "target T5D007\nconnect\nload counter.ihx\nbreak counter.c:33\ncommands 1\n"
                                       "print $pc\nend\nuntil 0x00B6\nuntil 0x00B6\n");
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_NE(r.out.find("Breakpoint 1, 0x00BC in main + 45, counter.c:33\n$pc = 188 (0x00BC)"), std::string::npos) << r.out;
}

// A named pipe stands where piped.ihx's symbol file would be. The symbols are refused as not a
// regular file, but the load itself completes with exit 0.
TEST_F(DebugSession, AFifoNamedCdbFailsTheSymbolsButNotTheLoad) {
  fs::copy_file(dir_ / "counter.ihx", dir_ / "piped.ihx");
  ASSERT_EQ(mkfifo((dir_ / "piped.cdb").c_str(), 0600), 0);
  const Outcome r = Debug({"--batch"}, "target T5D007\nconnect\nload piped.ihx\n");
  EXPECT_EQ(r.exit, 0) << r.out;
  EXPECT_NE(r.out.find("piped.cdb: cannot read the debug information (not a regular file)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Loaded piped.ihx"), std::string::npos) << r.out;
}

// The symbol file's line record names a path that climbs out of its folder. list main must print
// nothing from it, "root:" included, and say the source cannot be read.
TEST_F(DebugSession, SourcePathsStayInsideTheFoldersGiven) {
  // A .cdb whose line record names a file outside its folder: list shows nothing of it.
  std::ofstream(dir_ / "evil.cdb") << "M:evil\nF:G$main$0_0$0({2}DF,SV:S),C,0,0,0,0,0\nL:G$main$0$0:0\n"
                                      "L:XG$main$0$0:20\nL:C$../../../../../../etc/passwd$1$0_0$0:0\n";
  fs::copy_file(dir_ / "counter.ihx", dir_ / "evil.ihx");
  const Outcome r = Debug({"--batch"}, "target T5D007\nconnect\nload evil.ihx\nlist main\n");
  EXPECT_EQ(r.out.find("root:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("cannot read the source"), std::string::npos) << r.out;
}

TEST_F(DebugSession, AMalformedHexFileWritesNothing) {
  std::ofstream(dir_ / "bad.hex") << ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00\n:zz\n";
  const Outcome r = Debug({"--batch"}, "target T5D007\nconnect\nload bad.hex\n");
  EXPECT_EQ(r.exit, 1);
  EXPECT_NE(r.out.find("bad.hex: line 2: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("not a valid Intel HEX file"), std::string::npos) << r.out;
}

// load and compare-sections read code files as the programmer does: their counts are the
// file's bytes, text that is not HEX goes in only when "bin" asks for it, and every byte the
// file places is compared, 0xFF as well.
TEST_F(DebugSession, CodeFilesAreReadAsTheProgrammerReadsThem) {
  // 100 bytes where byte i is (i*7)&0x7F, except byte 50, which is 0xFF. Loaded at 0, they span
  // 0x0000 to 0x0063.
  std::string binary;
  for (int i = 0; i < 100; ++i) binary += static_cast<char>(i == 50 ? 0xFF : (i * 7) & 0x7F);
  std::ofstream(dir_ / "app.bin", std::ios::binary) << binary;
  std::string other = binary;
  // other.bin differs only at 0x32, which is 50, so the compare against the loaded app.bin stops
  // there after 50 matching bytes.
  other[50] = 0x00;  // differs where the loaded file holds 0xFF
  std::ofstream(dir_ / "other.bin", std::ios::binary) << other;
  const std::string source = "#include <8052.h>\nvoid main(void) { P1 = 0; }\n";
  std::ofstream(dir_ / "thermo.c", std::ios::binary) << source;
  std::ofstream(dir_ / "app.hex", std::ios::binary) << binary;  // named HEX, holding bytes
  struct Case {
    const char* name;
    const char* commands;  // after target and connect
    int exit;
    std::vector<std::string> said;
  };
  // Counts for the C source come from the text actually written, so they follow any edit to
  // source.
  const std::string sourceBytes = std::to_string(source.size());
  const Case cases[] = {
      {"a binary file's own size", "load app.bin\ncompare-sections app.bin\n", 0,
       {"Loaded app.bin: 100 bytes, 0x0000-0x0063.", "app.bin: matched 100 bytes."}},
      {"a binary file at an address", "load app.bin 0x1000\ncompare-sections app.bin 0x1000 bin\n", 0,
       {"Loaded app.bin: 100 bytes, 0x1000-0x1063.", "app.bin: matched 100 bytes."}},
      {"0xFF in the file is compared", "load app.bin\ncompare-sections other.bin\n", 1,
       {"MIS-MATCHED at 0x0032: file 0x00, chip 0xFF (50 bytes matched before it)"}},
      {"C source refused", "load thermo.c\n", 1,
       {"thermo.c: this is text (it looks like C source), not Intel HEX", "(\"load FILE bin\" takes it as a binary image)"}},
      {"C source compared refused", "compare-sections thermo.c\n", 1,
       {"thermo.c: this is text (it looks like C source)", "\"compare-sections FILE bin\""}},
      {"C source asked for as binary", "load thermo.c bin\ncompare-sections thermo.c bin\n", 0,
       {"Loaded thermo.c: " + sourceBytes + " bytes, 0x0000-",
        "thermo.c: matched " + sourceBytes + " bytes."}},
      {"a HEX name holding bytes", "load app.hex\n", 1, {"app.hex: line 1: "}},
      {"hex asks for HEX", "load app.bin hex\n", 1, {"app.bin: line 1: "}},
      {"a format twice", "load app.bin bin hex\n", 1, {"bad address \"hex\""}},
  };
  // Each case runs in its own session after target and connect, and every expected phrase must
  // appear in the output.
  for (const Case& c : cases) {
    const Outcome r = Debug({"--batch"}, std::string("target T5D007\nconnect\n") + c.commands);
    EXPECT_EQ(r.exit, c.exit) << c.name << "\n" << r.out;
    for (const std::string& said : c.said) EXPECT_NE(r.out.find(said), std::string::npos) << c.name << "\n" << r.out;
  }
}

TEST_F(DebugSession, AMissingOrForeignDriverIsNamed) {
  // A driver path with nothing there exits 7 and names the load failure.
  Outcome r = Debug({"--driver", (dir_ / "nothing.so").string(), "--batch"}, "quit\n");
  EXPECT_EQ(r.exit, 7);
  EXPECT_NE(r.out.find("cannot load the driver"), std::string::npos) << r.out;
  // A shared library that is not the driver: the C library itself.
  r = Debug({"--driver", "libm.so.6", "--batch"}, "quit\n");
  EXPECT_EQ(r.exit, 7);
  EXPECT_NE(r.out.find("is not a Talbrex IDE driver"), std::string::npos) << r.out;
}

}  // namespace
