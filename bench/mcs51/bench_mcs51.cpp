// Instructions per second of our core and of s51 on the same CPU-bound program (a CRC loop
// compiled by sdcc). Prints figures; never fails a test run.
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

// With --core-only, s51 is skipped (for quick looks at the core alone).
int main(int argc, char** argv) {
  const bool coreOnly = argc > 1 && std::string(argv[1]) == "--core-only";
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
