// Runs a compiled test program in s51 and in our core and captures the final machine state
// of each, so that the two can be compared byte by byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/mcs51/mcs51.h"

namespace sim::mcs51::test {

struct MachineState {
  std::array<uint8_t, 256> iram{};
  std::array<uint8_t, 128> sfr{};  // 0x80-0xFF
  std::vector<uint8_t> xram = std::vector<uint8_t>(0x10000);
  std::string serial;
  uint64_t clocks = 0;
  uint16_t pc = 0;
};

std::string ProgramPath(const std::string& name);  // the .ihx built from programs/<name>.c
std::string ReadFile(const std::string& path);

// The program must stop itself by writing 's' to XRAM 0xFFFF. XRAM starts zeroed in both.
std::optional<MachineState> RunInS51(const std::string& ihxPath, std::string* error);
std::optional<MachineState> RunInCore(const std::string& ihxPath, std::string* error,
                                      const Config& config = {});
// Loads a HEX image into a fresh core whose XRAM write of 's' to 0xFFFF requests a halt.
bool LoadProgram(Core& core, const std::string& ihxPath, std::string* error);

// Writes raw code bytes as an Intel HEX file.
void WriteHexFile(const std::string& path, const std::vector<uint8_t>& code);

}  // namespace sim::mcs51::test
