// The 8051 core's run loop against its single step, over any program: Run() of n instructions
// leaves the core exactly as n calls of Step() do (PC, cycles, registers, IRAM, SFR storage,
// XRAM), whatever timers, serial port, interrupts and register banks the program sets up.
// The run loop keeps PC, the cycle count and the flags in registers and writes them back
// around every side effect; a missed write-back shows here as a difference.
//   byte 0-1: instructions to run (at most 4095); the rest: code from address 0.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sim/mcs51/mcs51.h"

namespace {

using sim::mcs51::Core;
using sim::mcs51::Space;
using sim::mcs51::StopReason;

void Load(Core& core, const uint8_t* code, size_t size) {
  std::memcpy(core.Code().data(), code, size);
  const uint8_t serialIn[] = {0x55, 0xA3, 0x00};
  core.PushSerialInput(serialIn);
}

bool Same(Core& a, Core& b) {
  if (a.Pc() != b.Pc() || a.Cycles() != b.Cycles() || a.Instructions() != b.Instructions()) return false;
  for (unsigned address = 0; address < 0x100; ++address) {
    if (a.Read(Space::kIram, uint16_t(address)) != b.Read(Space::kIram, uint16_t(address))) return false;
  }
  for (unsigned address = 0x80; address < 0x100; ++address) {
    if (a.SfrStorage(uint8_t(address)) != b.SfrStorage(uint8_t(address))) return false;
  }
  if (a.Psw() != b.Psw()) return false;
  return std::memcmp(a.Xram().data(), b.Xram().data(), 0x10000) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint64_t n = (unsigned(data[0]) | unsigned(data[1]) << 8) & 0xFFF;
  const size_t codeSize = std::min<size_t>(size - 2, 0x10000);
  auto run = std::make_unique<Core>();
  auto step = std::make_unique<Core>();
  Load(*run, data + 2, codeSize);
  Load(*step, data + 2, codeSize);

  const auto result = run->Run({.instructions = n});
  uint64_t steps = 0;
  while (steps < n) {
    const StopReason reason = step->Step();
    if (reason == StopReason::kTrap) break;
    ++steps;
  }
  if (result.instructions != steps) std::abort();
  if (!Same(*run, *step)) std::abort();
  return 0;
}
