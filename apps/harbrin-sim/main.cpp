// harbrin-sim: shows and sets the simulated bench (chip, lock, adapter firmware, plug state,
// faults, latency), runs the stored off-line job and the chip's program.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "ice/device_table.h"
#include "sim/backend.h"
#include "sim/bench.h"
#include "sim/chip.h"
#include "sim/mcs51/ihex.h"

namespace {

using sim::Status;

// Numbers as people type them: 0x-prefixed hexadecimal or decimal.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  // strtoull with base 0 also reads a leading 0 as octal. The text must be used up entirely, must
  // not overflow or exceed max, and must not start with '-', which strtoull would otherwise wrap
  // to a large value. For example, "0x100" with max 0xFF fails and "255" passes.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > max || text[0] == '-') return false;
  *out = v;
  return true;
}

// Exit 1 means the bench or a file refused; exit 2 means a command line that cannot work.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Messages go to stderr with the program name, apart from the chip's serial output on stdout.
int Fail(const std::string& message) {
  std::fprintf(stderr, "harbrin-sim: %s\n", message.c_str());
  return kExitFailed;
}

// A command line that asks for something impossible, as opposed to a bench that refused.
int Usage(const std::string& message) {
  std::fprintf(stderr, "harbrin-sim: %s\nRun with --help for more information.\n", message.c_str());
  return kExitUsage;
}

// The success text is printed only when the bench accepted the change.
int Report(const Status& s, const char* done) {
  if (!s.ok) return Fail(s.message);
  std::printf("%s\n", done);
  return 0;
}

// Hex(0x5D004, 6) gives "0x05D004".
std::string Hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, v);
  return text;
}

// One row per known device type; the locked-id column is what LockedIdOf gives for that type.
void PrintTypes() {
  std::printf("%-9s %-6s %-5s %-4s %-7s %-5s %-8s %s\n", "type", "family", "byte", "flag",
              "options", "page", "code", "locked-id");
  for (const ice::DeviceType& t : ice::KnownTypes()) {
    std::printf("%-9s %-6s %-5s %-4d %-7d %-5d %-8s %s\n", Hex(t.type, 6).c_str(),
                Hex(t.family, 2).c_str(), Hex(t.bytes.deviceByte, 2).c_str(), t.bytes.flag ? 1 : 0,
                t.optionCount, t.pageSize, Hex(t.codeSize, 5).c_str(),
                Hex(sim::LockedIdOf(t.type), 6).c_str());
  }
}

// Prints the snapshot one labelled line per aspect; the chip line is left out when the stored chip
// type is not in the device table.
void PrintShow(const sim::BenchSnapshot& s) {
  const ice::DeviceType* t = ice::FindType(s.chipType);
  std::printf("bench      %s\n", s.dir.c_str());
  if (!s.damage.empty()) std::printf("state      DAMAGED: %s\n", s.damage.c_str());
  if (!s.plugged) {
    std::printf("adapter    unplugged\n");
  } else if (s.mode == sim::AdapterMode::kLoader) {
    std::printf("adapter    firmware loader (product ID 0x030B)\n");
  } else {
    std::printf("adapter    normal firmware (product ID 0x030A)\n");
  }
  std::printf("firmware   %X.%02X, info byte %s\n", s.firmware.major, s.firmware.minor,
              Hex(s.firmware.info, 2).c_str());
  if (t != nullptr) {
    std::printf("chip       %s: %u bytes of flash in pages of %u, %u option bytes\n",
                Hex(s.chipType, 6).c_str(), t->codeSize, unsigned{t->pageSize},
                unsigned{t->optionCount});
  }
  std::printf("id         %s%s\n", Hex(s.reportedId, 6).c_str(), s.locked ? " (locked ID)" : "");
  // A lock in effect wins over one that is only written.
  std::printf("lock       %s\n", s.locked       ? "on: code hidden until a chip erase"
                                  : s.lockStored ? "written, takes effect at the next connect"
                                                 : "off");
  std::printf("options   ");
  for (uint8_t b : s.options) std::printf(" %02X", b);
  std::printf("\nflash      %u bytes programmed (not 0xFF)\n", s.flashUsed);
  if (s.job) {
    const sim::OfflineJob& j = *s.job;
    // Bit 0 of serialFlags turns the serial number word on, and bit 1 makes it increment.
    std::printf("job        type %s, %u bytes at %s, checksum %s, serial %s", Hex(j.type, 6).c_str(),
                j.length, Hex(j.start, 4).c_str(), Hex(j.checksum, 4).c_str(),
                (j.serialFlags & 1) ? "on" : "off");
    if (j.serialFlags & 1) {
      std::printf(" (word at %s from %s%s)", Hex(j.serialAddress, 4).c_str(), Hex(j.serialStart, 8).c_str(),
                  (j.serialFlags & 2) ? ", incrementing" : "");
    }
    // A maximum count of 0 is shown as none.
    std::printf(", maximum count %s, programmed %u\n",
                j.maxCount == 0 ? "none" : std::to_string(j.maxCount).c_str(), s.jobProgrammed);
  } else {
    std::printf("job        none stored\n");
  }
  std::printf("faults     %s\n", sim::DescribeFaults(s.faults).c_str());
  std::printf("latency    %u us per report; feature report length %u\n", s.latencyMicros,
              unsigned{s.featureLength});
  const sim::Counters& c = s.counters;
  std::printf("counters   %llu reports received, %llu sent; %llu feature reports set, %llu fetched; "
              "%llu us simulated\n",
              static_cast<unsigned long long>(c.reportsReceived),
              static_cast<unsigned long long>(c.reportsSent),
              static_cast<unsigned long long>(c.featuresReceived),
              static_cast<unsigned long long>(c.featuresSent),
              static_cast<unsigned long long>(c.simulatedMicros));
}

void PrintCounters(const sim::Counters& c) {
  std::printf("reports received  %llu\nreports sent      %llu\nfeatures set      %llu\n"
              "features fetched  %llu\nsimulated         %llu us\n",
              static_cast<unsigned long long>(c.reportsReceived),
              static_cast<unsigned long long>(c.reportsSent),
              static_cast<unsigned long long>(c.featuresReceived),
              static_cast<unsigned long long>(c.featuresSent),
              static_cast<unsigned long long>(c.simulatedMicros));
}

// Serial input for the chip: a file, or standard input for "-".
bool ReadInput(const std::string& path, std::vector<uint8_t>* bytes) {
  // Both sources are read to their end. Reaching end of file sets the fail bit, so only bad()
  // counts as a read error.
  if (path == "-") {
    bytes->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The program's serial output goes to stdout as it is; what the run came to goes to stderr,
// so the output can be piped or compared on its own.
int Run(sim::Bench& bench, uint64_t instructions, const std::string& inputPath) {
  std::vector<uint8_t> input;
  // Without --input the chip's receiver gets no bytes.
  if (!inputPath.empty() && !ReadInput(inputPath, &input)) return Fail("cannot read " + inputPath);
  sim::RunReport r;
  if (Status s = bench.RunProgram(instructions, input, &r); !s.ok) return Fail(s.message);
  std::fwrite(r.serialOutput.data(), 1, r.serialOutput.size(), stdout);
  std::fflush(stdout);
  // The summary then starts on its own line when both streams share a terminal.
  if (!r.serialOutput.empty() && r.serialOutput.back() != '\n') std::fprintf(stderr, "\n");
  std::fprintf(stderr, "harbrin-sim: %llu instructions, %llu machine cycles, %zu bytes sent",
               static_cast<unsigned long long>(r.instructions),
               static_cast<unsigned long long>(r.cycles), r.serialOutput.size());
  // Bytes taken are the total minus those the run left unread, so 10 given and 4 left reads "6 of
  // 10".
  if (!input.empty()) std::fprintf(stderr, ", %zu of %zu input bytes taken", input.size() - r.inputLeft, input.size());
  // P1.0 is bit 0 of the P1 latch.
  std::fprintf(stderr, "\nharbrin-sim: ports P0 %s  P1 %s  P2 %s  P3 %s (P1.0 %s)\n", Hex(r.ports[0], 2).c_str(),
               Hex(r.ports[1], 2).c_str(), Hex(r.ports[2], 2).c_str(), Hex(r.ports[3], 2).c_str(),
               (r.ports[1] & 1) != 0 ? "high" : "low");
  return 0;
}

// The file ending decides the format, and a name of just ".hex" is treated as binary. Intel HEX is
// laid into a 64 KiB image filled with 0xFF, so gaps read as erased flash, while a binary file is
// taken byte for byte. Either way the image is written from address 0.
int Program(sim::Bench& bench, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot open " + path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> image;
  const bool hex = path.size() > 4 && (path.ends_with(".hex") || path.ends_with(".ihx") ||
                                       path.ends_with(".HEX") || path.ends_with(".IHX"));
  if (hex) {
    image.assign(0x10000, 0xFF);
    const sim::mcs51::HexLoadResult r = sim::mcs51::LoadIntelHex(text, image);
    if (!r.ok) return Fail(path + ": " + r.error);
    // Keeps only the first r.highest bytes, so the programmed length ends where the file's data
    // ends.
    image.resize(r.highest);
  } else {
    image.assign(text.begin(), text.end());
  }
  // A failed erase stops before anything is programmed.
  if (Status s = bench.EraseChip(); !s.ok) return Fail(s.message);
  if (Status s = bench.ProgramFlash(0, image); !s.ok) return Fail(s.message);
  std::printf("chip erased and %zu bytes programmed from %s\n", image.size(), path.c_str());
  return 0;
}

}  // namespace

// At most one subcommand is parsed. Each branch below handles one and returns, and with none or
// "show" the bench is printed. Several subcommands share one variable (numberText, infoText, yes),
// which works because only one of them can parse.
int main(int argc, char** argv) {
  CLI::App app{"Bench tool of the simulated ICE adapter and its chip. The bench lives in "
               "HARBRIN_SIM_DIR (default $XDG_STATE_HOME/harbrin-sim); of several there "
               "(a rack, DIR1:DIR2...) the first.",
               "harbrin-sim"};
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", std::string("harbrin-sim ") + HARBRIN_VERSION_TEXT,
                       "Print the version and exit");
  // The bench directory defaults to the first of the rack directories; --dir overrides it.
  std::string dir = sim::RackDirs().front();
  app.add_option("--dir", dir, "state directory of the bench");

  auto* show = app.add_subcommand("show", "show the bench (the default)");
  auto* types = app.add_subcommand("types", "list the device types the bench can simulate");
  std::string typeText;
  auto* chip = app.add_subcommand("chip", "put a fresh, erased chip of a device type on the bench");
  chip->add_option("type", typeText, "device type, e.g. 0x5D004")->required();
  auto* lock = app.add_subcommand("lock", "read-protect the chip (as a chip locked earlier)");
  bool yes = false;
  auto* unlock = app.add_subcommand("unlock", "unlock the chip: a chip erase, the code is lost");
  unlock->add_flag("--yes", yes, "confirm that the chip is erased");
  auto* erase = app.add_subcommand("erase", "erase the chip: flash and option bytes");
  erase->add_flag("--yes", yes, "confirm that the program is lost");
  std::string majorText, minorText, infoText;
  auto* firmware = app.add_subcommand("firmware", "set the adapter's firmware version");
  firmware->add_option("major", majorText, "major version, e.g. 0x02")->required();
  firmware->add_option("minor", minorText, "minor version, e.g. 0x43")->required();
  firmware->add_option("--info", infoText, "adapter info byte");
  auto* info = app.add_subcommand("info", "set the adapter info byte");
  info->add_option("value", infoText, "info byte")->required();
  auto* plug = app.add_subcommand("plug", "plug the adapter in (normal firmware)");
  auto* unplug = app.add_subcommand("unplug", "pull the adapter");
  std::string faultName, faultValue = "1";
  auto* fault = app.add_subcommand("fault", "set a fault (\"clear\" clears them all)");
  fault->add_option("name", faultName, "fault name, or clear")->required();
  fault->add_option("value", faultValue, "count, or report number for unplug-at (default 1)");
  fault->footer("Faults:\n" + sim::FaultHelp());
  std::string numberText;
  auto* latency = app.add_subcommand("latency", "set the simulated latency per report");
  latency->add_option("microseconds", numberText, "microseconds per report")->required();
  auto* featureLength = app.add_subcommand("feature-length", "set the feature report length");
  featureLength->add_option("bytes", numberText, "2 to 65")->required();
  bool resetCounters = false;
  auto* counters = app.add_subcommand("counters", "show the report counters alone");
  counters->add_flag("--reset", resetCounters, "set them back to 0");
  std::string file;
  auto* program = app.add_subcommand("program", "erase the chip and program a .hex/.ihx or binary file");
  program->add_option("file", file, "code file")->required()->check(CLI::ExistingFile);
  auto* offline = app.add_subcommand("offline-run", "program the chip from the stored off-line job");
  std::string inputPath;
  auto* run = app.add_subcommand(
      "run", "reset the chip, run its program and print its serial output; then (on stderr) the "
             "instructions and machine cycles it took and the port latches (the example's LED is "
             "P1.0, on when low)");
  run->add_option("instructions", numberText, "instructions to run (default 1000000)");
  run->add_option("--input", inputPath,
                  "bytes waiting at the chip's serial receiver: a file, or - for standard input");

  // --help and --version arrive as CLI::Success and exit with its code; a parse error prints its
  // message and exits with 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }

  // Listing types needs no bench, so it runs before the bench is opened.
  if (types->parsed()) {
    PrintTypes();
    return 0;
  }
  // Every remaining command works on the bench opened from dir.
  std::shared_ptr<sim::Bench> bench = sim::Bench::Open(dir);
  uint64_t n = 0;
  if (chip->parsed()) {
    if (!ParseNumber(typeText, 0xFFFFFF, &n)) return Usage("not a device type: " + typeText);
    // The type is checked here only as a number of at most 24 bits; whatever SetChipType returns
    // is reported.
    return Report(bench->SetChipType(static_cast<uint32_t>(n)), ("chip is now " + Hex(uint32_t(n), 6) + ", erased").c_str());
  }
  if (lock->parsed()) return Report(bench->LockChip(), "chip locked");
  // Unlock and erase make the same bench call and differ only in the message; both need --yes.
  if (unlock->parsed() || erase->parsed()) {
    if (!yes) return Usage("this erases the chip's program; add --yes to go ahead");
    return Report(bench->EraseChip(), unlock->parsed() ? "chip erased and unlocked" : "chip erased");
  }
  if (firmware->parsed() || info->parsed()) {
    // Starts from the current firmware so that "info" keeps the version and "firmware" without
    // --info keeps the info byte. With 2.43 stored, "info 0x10" sets 2.43 with info byte 0x10.
    sim::FirmwareVersion v = bench->Snapshot().firmware;
    uint64_t major = v.major, minor = v.minor, infoByte = v.info;
    if (firmware->parsed() && (!ParseNumber(majorText, 0xFF, &major) || !ParseNumber(minorText, 0xFF, &minor))) {
      return Usage("firmware versions are bytes, e.g. 0x02 0x43");
    }
    if (!infoText.empty() && !ParseNumber(infoText, 0xFF, &infoByte)) return Usage("the info byte is 0 to 255");
    char done[64];
    std::snprintf(done, sizeof done, "firmware %X.%02X, info byte 0x%02X", unsigned(major), unsigned(minor),
                  unsigned(infoByte));
    return Report(bench->SetFirmware(uint8_t(major), uint8_t(minor), uint8_t(infoByte)), done);
  }
  if (plug->parsed()) return Report(bench->SetPlugged(true), "adapter plugged in");
  if (unplug->parsed()) return Report(bench->SetPlugged(false), "adapter unplugged");
  if (fault->parsed()) {
    // "clear" is checked before the value, which it ignores.
    if (faultName == "clear") return Report(bench->SetFaults({}), "faults cleared");
    if (!ParseNumber(faultValue, 0xFFFFFFFF, &n)) return Usage("not a count: " + faultValue);
    sim::Faults probe;
    // The name is tried on a scratch Faults, so an unknown name is a usage error (exit 2) rather
    // than a bench refusal.
    if (Status known = sim::SetFaultByName(probe, faultName, 0); !known.ok) return Usage(known.message);
    return Report(bench->SetFault(faultName, static_cast<uint32_t>(n)), ("fault " + faultName + " set").c_str());
  }
  if (latency->parsed()) {
    // The bound is ten seconds per report; values above it are usage errors.
    if (!ParseNumber(numberText, 10'000'000, &n)) return Usage("latency is 0 to 10000000 microseconds");
    return Report(bench->SetLatency(static_cast<uint32_t>(n)), "latency set");
  }
  if (featureLength->parsed()) {
    // Any byte passes here; whatever SetFeatureLength returns is what gets reported.
    if (!ParseNumber(numberText, 0xFF, &n)) return Usage("not a length: " + numberText);
    return Report(bench->SetFeatureLength(static_cast<uint8_t>(n)), "feature report length set");
  }
  if (counters->parsed()) {
    // --reset clears the counters instead of showing them.
    if (resetCounters) return Report(bench->ResetCounters(), "counters reset");
    PrintCounters(bench->GetCounters());
    return 0;
  }
  if (program->parsed()) return Program(*bench, file);
  if (offline->parsed()) {
    const sim::OfflineRunResult r = bench->RunOfflineJob();
    // A failed job is reported with its reason and exit 1.
    if (!r.status.ok) return Fail("off-line job failed: " + r.status.message);
    std::printf("chip programmed from the stored job (%u so far)", r.programmed);
    // The written serial value is shown only when it is nonzero.
    if (r.serialWritten != 0) std::printf(", serial %s", Hex(r.serialWritten, 8).c_str());
    std::printf("\n");
    return 0;
  }
  if (run->parsed()) {
    // The default count applies when no number was given.
    n = 1'000'000;
    // UINT64_MAX as the limit accepts any count strtoull can read.
    if (!numberText.empty() && !ParseNumber(numberText, UINT64_MAX, &n)) return Usage("not a count: " + numberText);
    return Run(*bench, n, inputPath);
  }
  (void)show;
  // Reached for "show" and for no subcommand at all.
  PrintShow(bench->Snapshot());
  return 0;
}
