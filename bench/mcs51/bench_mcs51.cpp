// Instructions per second of our core and of s51 on the same CPU-bound program (a CRC loop
// compiled by sdcc). Prints figures; never fails a test run.
//
// With --callgrind it runs itself under valgrind's callgrind, counting only the host
// instructions inside Core::Run, and prints host instructions per 8051 instruction for the
// CRC program and for a tight loop: a count that a busy machine does not disturb.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

struct CoreFigures {
  uint64_t instructions = 0;
  uint64_t clocks = 0;
  double seconds = 0;
};

// The program writes 's' to XRAM 0xFFFF when done and then spins on SJMP $; the run stops
// at that spin through a breakpoint, so no hook sits on the MOVX path while timing.
bool RunCore(const std::string& hex, CoreFigures& out) {
  Core core;
  if (!sim::mcs51::LoadIntelHex(hex, core.Code()).ok) return false;
  // Find the final "SJMP $" (0x80 0xFE) that follows the MOVX to 0xFFFF.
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

bool RunS51(const char* path, S51Figures& out) {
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

}  // namespace

// A tight loop: INC A; DJNZ R7,$-1; SJMP back to the start.
constexpr uint8_t kTightLoop[] = {0x04, 0xDF, 0xFD, 0x80, 0xFB};
constexpr uint64_t kMeasuredInstructions = 2'000'000;

// One measured run for callgrind: `which` is "crc" or "loop"; prints the 8051 instructions.
int Inner(const std::string& which, const std::string& hex) {
  Core core;
  if (which == "crc") {
    if (!sim::mcs51::LoadIntelHex(hex, core.Code()).ok) return 1;
  } else {
    std::copy(std::begin(kTightLoop), std::end(kTightLoop), core.Code().begin());
  }
  auto result = core.Run({.instructions = kMeasuredInstructions});
  std::printf("instructions %llu\n", static_cast<unsigned long long>(result.instructions));
  return 0;
}

// Runs this program under callgrind for one workload; host instructions inside Core::Run
// divided by the 8051 instructions it executed, or a negative value when that failed.
double HostInstructionsPerInstruction(const std::string& self, const std::string& which) {
  char out[] = "/tmp/bench-mcs51-callgrind-XXXXXX";
  const int fd = mkstemp(out);
  if (fd < 0) return -1;
  close(fd);
  const std::string command = "valgrind --tool=callgrind --callgrind-out-file=" + std::string(out) +
                              " '--toggle-collect=sim::mcs51::Core::Run(*' '" + self + "' --inner " +
                              which + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  unsigned long long instructions = 0;
  char line[256];
  while (fgets(line, sizeof line, pipe) != nullptr) std::sscanf(line, "instructions %llu", &instructions);
  pclose(pipe);
  unsigned long long host = 0;
  std::ifstream in(out);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("summary: ", 0) == 0 || l.rfind("totals: ", 0) == 0) {
      host = std::strtoull(l.c_str() + l.find(' ') + 1, nullptr, 10);
    }
  }
  std::remove(out);
  if (instructions == 0 || host == 0) return -1;
  return double(host) / double(instructions);
}

int Callgrind(const std::string& self) {
  std::printf("host instructions per 8051 instruction (callgrind, inside Core::Run, %llu instructions)\n",
              static_cast<unsigned long long>(kMeasuredInstructions));
  for (const char* which : {"crc", "loop"}) {
    const double ratio = HostInstructionsPerInstruction(self, which);
    if (ratio < 0) {
      std::printf("  %-5s could not be measured (is valgrind installed?)\n", which);
    } else {
      std::printf("  %-5s %.1f\n", which, ratio);
    }
  }
  return 0;
}

// With --core-only, s51 is skipped (for quick looks at the core alone).
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--inner" && argc > 2) return Inner(argv[2], ReadFile(CRC_PROGRAM));
  if (mode == "--callgrind") return Callgrind(argv[0]);
  const bool coreOnly = mode == "--core-only";
  const std::string hex = ReadFile(CRC_PROGRAM);
  CoreFigures ours;
  if (!RunCore(hex, ours)) {
    std::fprintf(stderr, "our core did not reach the end of %s\n", CRC_PROGRAM);
    return 0;
  }
  // The spin loop that the breakpoint caught counts as one extra instruction for s51, which
  // stops at the MOVX before it; immaterial at this size.
  const double ourRate = double(ours.instructions) / ours.seconds;
  std::printf("program: %s\n", CRC_PROGRAM);
  std::printf("instructions: %llu (%llu clocks at 12 per cycle)\n",
              static_cast<unsigned long long>(ours.instructions),
              static_cast<unsigned long long>(ours.clocks));
  std::printf("our core: %.3f s, %.1f M instructions/s\n", ours.seconds, ourRate / 1e6);
  if (coreOnly) return 0;
  S51Figures ref;
  if (!RunS51(CRC_PROGRAM, ref)) {
    std::printf("s51: did not run\n");
    return 0;
  }
  const double s51Time = ref.hostSeconds > 0 ? ref.hostSeconds : ref.seconds;
  const double s51Rate = double(ours.instructions) / s51Time;
  std::printf("s51: %.3f s simulating (%.3f s wall), %.1f M instructions/s, %llu ticks%s\n",
              s51Time, ref.seconds, s51Rate / 1e6, static_cast<unsigned long long>(ref.ticks),
              ref.ticks + 12 == ours.clocks ? " (same clock count)" : " (clock counts differ!)");
  std::printf("ratio: %.1fx\n", ourRate / s51Rate);
  return 0;
}
