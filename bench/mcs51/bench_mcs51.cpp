// The 8051 core on three workloads, against s51 on the same programs:
//   crc   the CRC program of the core's tests (sdcc, a CRC-16 loop over XDATA),
//   loop  a tight loop (INC A under three DJNZ counters),
//   mixed MOVX, MUL, DIV and bit operations on PSW.P, a port latch and a bit variable.
// Prints figures; never fails a test run.
//
// With --callgrind it runs itself under valgrind's callgrind, counting only the host
// instructions inside Core::Run, for two run lengths of each workload; the difference of the
// two counts over the difference of the 8051 instructions is what one more instruction costs,
// without the start-up of a run. A count that a busy machine does not disturb.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/mcs51/ihex.h"
#include "sim/mcs51/mcs51.h"

namespace {

using Clock = std::chrono::steady_clock;
using sim::mcs51::Core;

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every program ends as the test programs do: 's' into XRAM 0xFFFF, then SJMP $. s51 starts
// with other memory contents than ours, so the programs set their counters and take the same
// time whatever the data.
// clang-format off
// INC A; DJNZ R7; DJNZ R6; DJNZ R4 (200 rounds): about 26 M instructions.
const std::vector<uint8_t> kTightLoop = {
    0x7C, 200,               // 0000 MOV R4,#200
    0x7E, 0x00,              // 0002 MOV R6,#0
    0x7F, 0x00,              // 0004 MOV R7,#0
    0x04,                    // 0006 INC A
    0xDF, 0xFD,              // 0007 DJNZ R7,0006
    0xDE, 0xFB,              // 0009 DJNZ R6,0006
    0xDC, 0xF9,              // 000B DJNZ R4,0006
    0x90, 0xFF, 0xFF,        // 000D MOV DPTR,#0FFFFh
    0x74, 's',               // 0010 MOV A,#'s'
    0xF0,                    // 0012 MOVX @DPTR,A
    0x80, 0xFE,              // 0013 SJMP $
};
// Over 256 bytes of XDATA: read, multiply, divide, parity into a bit, toggle a port pin,
// write back; 256 passes times 28 rounds: about 26 M instructions.
const std::vector<uint8_t> kMixedLoop = {
    0x7C, 28,                // 0000 MOV R4,#28
    0x7D, 0x00,              // 0002 MOV R5,#0
    0x90, 0x01, 0x00,        // 0004 MOV DPTR,#0100h
    0xE0,                    // 0007 MOVX A,@DPTR
    0x75, 0xF0, 0x07,        // 0008 MOV B,#7
    0xA4,                    // 000B MUL AB
    0x75, 0xF0, 0x05,        // 000C MOV B,#5
    0x84,                    // 000F DIV AB
    0xA2, 0xD0,              // 0010 MOV C,P
    0x92, 0x00,              // 0012 MOV 20h.0,C
    0xB2, 0x90,              // 0014 CPL P1.0
    0x30, 0x00, 0x00,        // 0016 JNB 20h.0,0019
    0x04,                    // 0019 INC A
    0xF0,                    // 001A MOVX @DPTR,A
    0xA3,                    // 001B INC DPTR
    0xE5, 0x82,              // 001C MOV A,DPL
    0x70, 0xE7,              // 001E JNZ 0007
    0xDD, 0xE2,              // 0020 DJNZ R5,0004
    0xDC, 0xE0,              // 0022 DJNZ R4,0004
    0x90, 0xFF, 0xFF,        // 0024 MOV DPTR,#0FFFFh
    0x74, 's',               // 0027 MOV A,#'s'
    0xF0,                    // 0029 MOVX @DPTR,A
    0x80, 0xFE,              // 002A SJMP $
};
// clang-format on

struct Workload {
  const char* name;
  std::vector<uint8_t> image;  // empty: the CRC program, read from its HEX file
};

std::vector<Workload> Workloads() {
  return {{"crc", {}}, {"loop", kTightLoop}, {"mixed", kMixedLoop}};
}

bool LoadWorkload(const Workload& w, Core& core) {
  if (w.image.empty()) return sim::mcs51::LoadIntelHex(ReadFile(CRC_PROGRAM), core.Code()).ok;
  std::copy(w.image.begin(), w.image.end(), core.Code().begin());
  return true;
}

// The image as Intel HEX for s51.
std::string HexOf(const std::vector<uint8_t>& image) {
  std::string out;
  char buf[16];
  for (size_t at = 0; at < image.size(); at += 16) {
    const size_t n = std::min<size_t>(16, image.size() - at);
    unsigned sum = unsigned(n) + unsigned(at >> 8) + unsigned(at & 0xFF);
    std::snprintf(buf, sizeof buf, ":%02X%04X00", unsigned(n), unsigned(at));
    out += buf;
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(buf, sizeof buf, "%02X", image[at + i]);
      out += buf;
      sum += image[at + i];
    }
    std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out += buf;
  }
  return out + ":00000001FF\n";
}

struct CoreFigures {
  uint64_t instructions = 0;
  uint64_t clocks = 0;
  double seconds = 0;
};

// The run stops at the final spin through a breakpoint, so no hook sits on the MOVX path.
bool RunCore(const Workload& w, CoreFigures& out) {
  Core core;
  if (!LoadWorkload(w, core)) return false;
  // The final "SJMP $" (0x80 0xFE) that follows the MOVX to 0xFFFF.
  for (unsigned a = 0; a + 1 < 0x10000; ++a)
    if (core.Code()[a] == 0x80 && core.Code()[a + 1] == 0xFE) core.AddBreakpoint(uint16_t(a));
  const auto start = Clock::now();
  auto result = core.Run({.instructions = 2'000'000'000});
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.instructions = result.instructions;
  out.clocks = core.Clocks();
  return result.reason == sim::mcs51::StopReason::kBreakpoint && core.Xram()[0xFFFF] == 's';
}

struct S51Figures {
  uint64_t ticks = 0;
  double seconds = 0;      // wall time of the whole s51 process
  double hostSeconds = 0;  // s51's own figure for the simulation
};

bool RunS51(const std::string& path, S51Figures& out) {
  const std::string command = std::string("printf 'run\\nquit\\n' | timeout 600 ") +
                              S51_EXECUTABLE + " -t 8052 -I 'if=xram[0xffff]' '" + path + "' 2>&1";
  const auto start = Clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  std::string output;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  pclose(pipe);
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  size_t at = output.find("Simulated ");
  if (at == std::string::npos || output.find("stopped itself") == std::string::npos) {
    std::fprintf(stderr, "s51 output:\n%s\n", output.c_str());
    return false;
  }
  out.ticks = std::strtoull(output.c_str() + at + 10, nullptr, 10);
  at = output.find("Host usage: ");
  if (at != std::string::npos) out.hostSeconds = std::strtod(output.c_str() + at + 12, nullptr);
  return true;
}

const Workload* FindWorkload(const std::vector<Workload>& all, const std::string& name) {
  for (const Workload& w : all)
    if (name == w.name) return &w;
  return nullptr;
}

// The two run lengths of the callgrind measurement.
constexpr uint64_t kShortRun = 1'000'000;
constexpr uint64_t kLongRun = 3'000'000;

// One measured run for callgrind; prints the 8051 instructions executed.
int Inner(const std::string& which, uint64_t instructions) {
  const auto all = Workloads();
  const Workload* w = FindWorkload(all, which);
  Core core;
  if (w == nullptr || !LoadWorkload(*w, core)) return 1;
  auto result = core.Run({.instructions = instructions});
  std::printf("instructions %llu\n", static_cast<unsigned long long>(result.instructions));
  return 0;
}

struct Count {
  unsigned long long host = 0;
  unsigned long long instructions = 0;
};

// Host instructions inside Core::Run for one run of `which`, or zeros when that failed.
Count CallgrindRun(const std::string& self, const std::string& which, uint64_t instructions) {
  Count count;
  char out[] = "/tmp/bench-mcs51-callgrind-XXXXXX";
  const int fd = mkstemp(out);
  if (fd < 0) return count;
  close(fd);
  const std::string command = "valgrind --tool=callgrind --callgrind-out-file=" + std::string(out) +
                              " '--toggle-collect=sim::mcs51::Core::Run(*' '" + self + "' --inner " +
                              which + " " + std::to_string(instructions) + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return count;
  char line[256];
  while (fgets(line, sizeof line, pipe) != nullptr) std::sscanf(line, "instructions %llu", &count.instructions);
  pclose(pipe);
  std::ifstream in(out);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("summary: ", 0) == 0 || l.rfind("totals: ", 0) == 0) {
      count.host = std::strtoull(l.c_str() + l.find(' ') + 1, nullptr, 10);
    }
  }
  std::remove(out);
  return count;
}

// Host instructions per 8051 instruction, or a negative value when it could not be measured.
double HostPerInstruction(const std::string& self, const std::string& which) {
  const Count a = CallgrindRun(self, which, kShortRun);
  const Count b = CallgrindRun(self, which, kLongRun);
  if (a.host == 0 || b.host <= a.host || b.instructions <= a.instructions) return -1;
  return double(b.host - a.host) / double(b.instructions - a.instructions);
}

int Callgrind(const std::string& self) {
  std::printf("host instructions per 8051 instruction (callgrind, inside Core::Run, runs of %llu and %llu "
              "instructions)\n",
              static_cast<unsigned long long>(kShortRun), static_cast<unsigned long long>(kLongRun));
  for (const Workload& w : Workloads()) {
    const double ratio = HostPerInstruction(self, w.name);
    if (ratio < 0) {
      std::printf("  %-6s could not be measured (is valgrind installed?)\n", w.name);
    } else {
      std::printf("  %-6s %.1f\n", w.name, ratio);
    }
  }
  return 0;
}

}  // namespace

// With --core-only, s51 is skipped (for quick looks at the core alone).
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--inner" && argc > 3) return Inner(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (mode == "--callgrind") return Callgrind(argv[0]);
  const bool coreOnly = mode == "--core-only";
  std::printf("%-6s %12s %9s %10s %10s %7s  %s\n", "", "instructions", "our M/s", "s51 M/s", "s51 CPU s",
              "ratio", "clock counts");
  for (const Workload& w : Workloads()) {
    CoreFigures ours;
    if (!RunCore(w, ours)) {
      std::printf("%-6s our core did not reach the end of the program\n", w.name);
      continue;
    }
    const double ourRate = double(ours.instructions) / ours.seconds;
    std::printf("%-6s %12llu %9.1f", w.name, static_cast<unsigned long long>(ours.instructions), ourRate / 1e6);
    if (coreOnly) {
      std::printf("\n");
      continue;
    }
    std::string path = CRC_PROGRAM;
    char tmp[] = "/tmp/bench-mcs51-XXXXXX.ihx";
    if (!w.image.empty()) {
      const int fd = mkstemps(tmp, 4);
      if (fd < 0) return 1;
      const std::string hex = HexOf(w.image);
      const bool written = write(fd, hex.data(), hex.size()) == ssize_t(hex.size());
      close(fd);
      if (!written) return 1;
      path = tmp;
    }
    S51Figures ref;
    const bool ran = RunS51(path, ref);
    if (!w.image.empty()) std::remove(tmp);
    if (!ran) {
      std::printf("  s51 did not run\n");
      continue;
    }
    // s51 stops at the MOVX before the final spin, which our run counts as one more
    // instruction; immaterial at this size.
    const double s51Time = ref.hostSeconds > 0 ? ref.hostSeconds : ref.seconds;
    const double s51Rate = double(ours.instructions) / s51Time;
    std::printf(" %10.1f %10.3f %6.1fx  %s\n", s51Rate / 1e6, s51Time, ourRate / s51Rate,
                ref.ticks + 12 == ours.clocks ? "same" : ("differ: s51 " + std::to_string(ref.ticks) + ", ours " + std::to_string(ours.clocks)).c_str());
  }
  return 0;
}
