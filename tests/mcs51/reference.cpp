/*
 * Runs one Intel HEX program two ways for comparison. RunInS51 drives the s51 simulator through a
 * shell pipeline and parses the memory dumps it prints. RunInCore loads the same file into Core
 * and reads memory directly. Both stop on a write of 's' to XRAM 0xFFFF and fill the same
 * MachineState: 256 IRAM bytes, 128 SFR bytes, 64K of XRAM, serial output, clocks and PC.
 * WriteHexFile emits Intel HEX from a byte vector.
 */
#include "reference.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim/mcs51/ihex.h"

namespace sim::mcs51::test {

// For name "sort" this gives MCS51_PROGRAM_DIR/sort/sort.ihx.
std::string ProgramPath(const std::string& name) {
  return std::string(MCS51_PROGRAM_DIR) + "/" + name + "/" + name + ".ihx";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {

// Parses "0xADDR b0 b1 ... b7 ascii" dump lines in the order s51 printed them.
std::vector<std::vector<uint8_t>> DumpLines(const std::string& text) {
  std::vector<std::vector<uint8_t>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Skips every line not starting with "0x", which drops the command echoes and status text.
    if (line.rfind("0x", 0) != 0) continue;
    std::istringstream words(line);
    std::string address;
    words >> address;
    std::vector<uint8_t> bytes;
    std::string w;
    // Parsing stops at the first word that is not two characters, such as the ASCII column. Lines
    // with fewer than eight bytes are dropped below.
    while (bytes.size() < 8 && words >> w) {
      if (w.size() != 2) break;
      bytes.push_back(uint8_t(std::strtoul(w.c_str(), nullptr, 16)));
    }
    if (bytes.size() == 8) lines.push_back(bytes);
  }
  return lines;
}

}  // namespace

std::optional<MachineState> RunInS51(const std::string& ihxPath, std::string* error) {
  // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array.
  char dir[] = "/tmp/mcs51-s51-XXXXXX";
  if (!mkdtemp(dir)) {
    *error = "mkdtemp failed";
    return std::nullopt;
  }
  // The serial file sits in the temporary directory and is read back and deleted after s51 exits.
  const std::string serialPath = std::string(dir) + "/serial.out";
  // s51 reads its commands from a pipe; it never waits for a terminal that way. The time
  // limit guards against a program that never stops itself.
  const std::string command =
      "printf 'fill xram 0 0xffff 0\\nrun\\ndi 0 0xff\\nds 0x80 0xff\\ndx 0 0xffff\\nquit\\n' | "
      "timeout 60 " S51_EXECUTABLE " -t 8052 -I 'if=xram[0xffff]' -S 'out=" +
      serialPath + "' '" + ihxPath + "' 2>&1";
  // Because of 2>&1, the stop message and the dumps both arrive through this pipe.
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *error = "cannot start s51";
    return std::nullopt;
  }
  std::string output;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  pclose(pipe);
  MachineState state;
  state.serial = ReadFile(serialPath);
  std::remove(serialPath.c_str());
  rmdir(dir);
  // This check runs after cleanup, so the temporary directory is removed on this failure too.
  if (output.find("Program stopped itself") == std::string::npos) {
    *error = "s51 did not see the program stop:\n" + output.substr(0, 2000);
    return std::nullopt;
  }
  // "Simulated " is 10 characters and "Stop at " is 8, so the parse starts at the number, and
  // "0x..." is accepted by base-16 strtoul.
  size_t ticks = output.find("Simulated ");
  if (ticks != std::string::npos)
    state.clocks = std::strtoull(output.c_str() + ticks + 10, nullptr, 10);
  size_t stopAt = output.find("Stop at 0x");
  if (stopAt != std::string::npos)
    state.pc = uint16_t(std::strtoul(output.c_str() + stopAt + 8, nullptr, 16));
  auto lines = DumpLines(output);
  // di 0 0xff gives 256 bytes in 32 lines, ds 0x80 0xff gives 128 bytes in 16, and dx 0 0xffff
  // gives 65536 in 8192. The lines are consumed in that order.
  if (lines.size() != 32 + 16 + 8192) {
    *error = "unexpected s51 dump (" + std::to_string(lines.size()) + " lines)";
    return std::nullopt;
  }
  size_t li = 0;
  for (size_t i = 0; i < 32; ++i, ++li)
    for (size_t b = 0; b < 8; ++b) state.iram[i * 8 + b] = lines[li][b];
  for (size_t i = 0; i < 16; ++i, ++li)
    for (size_t b = 0; b < 8; ++b) state.sfr[i * 8 + b] = lines[li][b];
  for (size_t i = 0; i < 8192; ++i, ++li)
    for (size_t b = 0; b < 8; ++b) state.xram[i * 8 + b] = lines[li][b];
  return state;
}

bool LoadProgram(Core& core, const std::string& ihxPath, std::string* error) {
  std::string text = ReadFile(ihxPath);
  HexLoadResult loaded = LoadIntelHex(text, core.Code());
  if (!loaded.ok) {
    *error = ihxPath + ": " + loaded.error;
    return false;
  }
  // The hooks capture core by reference, so they are valid only while that Core lives.
  core.SetXramHooks([&core](uint16_t a) { return core.Xram()[a]; },
                    [&core](uint16_t a, uint8_t v) {
                      core.Xram()[a] = v;
                      if (a == 0xFFFF && v == 's') core.RequestHalt();
                    });
  return true;
}

std::optional<MachineState> RunInCore(const std::string& ihxPath, std::string* error,
                                      const Config& config) {
  Core core(config);
  if (!LoadProgram(core, ihxPath, error)) return std::nullopt;
  MachineState state;
  core.SetSerialSink([&state](uint8_t b) { state.serial.push_back(char(b)); });
  // A program that never writes the stop byte ends for another reason and is reported as an error.
  RunResult result = core.Run({.instructions = 100'000'000});
  if (result.reason != StopReason::kHaltRequest) {
    *error = std::string("core stopped with reason ") + StopReasonName(result.reason);
    return std::nullopt;
  }
  for (unsigned a = 0; a < 256; ++a) state.iram[a] = core.Read(Space::kIram, uint16_t(a));
  // SFR addresses 0x80 to 0xFF land in sfr[0..127], matching the layout of the ds dump.
  for (unsigned a = 0; a < 128; ++a) state.sfr[a] = core.Read(Space::kSfr, uint16_t(0x80 + a));
  for (unsigned a = 0; a < 0x10000; ++a) state.xram[a] = core.Read(Space::kXram, uint16_t(a));
  state.clocks = core.Clocks();
  state.pc = core.Pc();
  return state;
}

void WriteHexFile(const std::string& path, const std::vector<uint8_t>& code) {
  std::ofstream out(path);
  for (size_t at = 0; at < code.size(); at += 16) {
    size_t n = std::min<size_t>(16, code.size() - at);
    // The checksum starts with the count plus the address high and low bytes. For example, at =
    // 0x0110 with 16 bytes gives 0x10+0x01+0x10. Record type 00 adds nothing.
    uint8_t sum = uint8_t(n + (at >> 8) + at);
    char line[64];
    std::snprintf(line, sizeof line, ":%02zX%04zX00", n, at);
    out << line;
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(line, sizeof line, "%02X", code[at + i]);
      out << line;
      sum = uint8_t(sum + code[at + i]);
    }
    // The two's complement makes every byte of the record sum to zero modulo 256.
    std::snprintf(line, sizeof line, "%02X\n", uint8_t(-sum));
    out << line;
  }
  // This is the end-of-file record.
  out << ":00000001FF\n";
}

}  // namespace sim::mcs51::test
