// Every test program runs in s51 and in our core; the final IRAM, SFRs, XRAM, serial output,
// stop address and clock count must agree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "reference.h"

namespace sim::mcs51::test {
namespace {

std::string Hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", v);
  return b;
}

// s51 charges one machine cycle for entering an interrupt handler where the classic core
// takes two; everything else runs with the core's defaults.
Config S51Compatible() {
  Config config;
  config.interruptEntryCycles = 1;
  return config;
}

class Differential : public ::testing::TestWithParam<const char*> {};

void ExpectSameState(const MachineState& ours, const MachineState& ref) {
  EXPECT_EQ(ours.pc, ref.pc);
  // s51 stops in the middle of the MOVX that asks it to, one machine cycle early.
  EXPECT_EQ(ours.clocks, ref.clocks + 12);
  EXPECT_EQ(ours.serial, ref.serial);
  for (unsigned a = 0; a < 256; ++a)
    EXPECT_EQ(Hex2(ours.iram[a]), Hex2(ref.iram[a])) << "IRAM 0x" << Hex2(a);
  for (unsigned a = 0; a < 128; ++a)
    EXPECT_EQ(Hex2(ours.sfr[a]), Hex2(ref.sfr[a])) << "SFR 0x" << Hex2(0x80 + a);
  unsigned xramDiffs = 0;
  for (unsigned a = 0; a < 0x10000 && xramDiffs < 16; ++a) {
    if (ours.xram[a] != ref.xram[a]) {
      ++xramDiffs;
      ADD_FAILURE() << "XRAM 0x" << std::hex << a << ": ours " << Hex2(ours.xram[a]) << ", s51 "
                    << Hex2(ref.xram[a]);
    }
  }
}

TEST_P(Differential, FinalStateMatchesS51) {
  const std::string path = ProgramPath(GetParam());
  std::string error;
  auto ref = RunInS51(path, &error);
  ASSERT_TRUE(ref) << error;
  auto ours = RunInCore(path, &error, S51Compatible());
  ASSERT_TRUE(ours) << error;
  ExpectSameState(*ours, *ref);
}

INSTANTIATE_TEST_SUITE_P(Programs, Differential,
                         ::testing::Values("arith", "bits", "muldiv", "crc", "sort", "recurse",
                                           "printf", "timer_irq", "timers"),
                         [](const auto& info) { return std::string(info.param); });

// Random straight-line programs over every opcode that does not leave the program, with
// random operands and a random start state. Conditional jumps skip one filler instruction
// when taken, so every decision shows in the final state.
class RandomInstructions : public ::testing::TestWithParam<unsigned> {};

std::vector<uint8_t> RandomProgram(unsigned seed) {
  std::mt19937 rng(seed);
  auto byte = [&rng] { return uint8_t(rng() & 0xFF); };
  // Direct operands: RAM and the SFRs that have no peripheral behind them. DPL/DPH and P2
  // stay out of reach so that MOVX never hits the stop address.
  //
  // Two places where s51 departs from the classic core, which ours follows, are kept out of the
  // random programs (the opcode table checks our behaviour there):
  // - a write to PSW keeps the P bit written until A changes, where P always follows A;
  // - a bit instruction on RS0/RS1 does not switch the register bank (a byte write does).
  // So PSW is no direct operand, and its bits P, RS0 and RS1 are no bit operands.
  auto direct = [&] {
    static constexpr uint8_t kSfrs[] = {0xE0, 0xF0, 0x80, 0x90};
    return rng() % 4 ? uint8_t(rng() % 0x80) : kSfrs[rng() % 4];
  };
  auto bit = [&] {
    static constexpr uint8_t kSfrBytes[] = {0xE0, 0xF0, 0xD0, 0x80, 0x90};
    for (;;) {
      uint8_t b = rng() % 2 ? uint8_t(rng() % 0x80) : uint8_t(kSfrBytes[rng() % 5] + rng() % 8);
      if (b != 0xD0 && b != 0xD3 && b != 0xD4) return b;
    }
  };
  std::vector<uint8_t> code;
  auto emit = [&code](std::initializer_list<uint8_t> bytes) { code.insert(code.end(), bytes); };
  // Start state: all of IRAM, A, B, PSW, SP, P2 (the MOVX @Ri page).
  for (unsigned a = 0; a < 0x80; ++a) emit({0x75, uint8_t(a), byte()});
  for (unsigned a = 0x80; a < 0x100; ++a)
    emit({0x78, uint8_t(a), 0x76, byte()});  // MOV R0,#a; MOV @R0,#v
  emit({0x75, 0x81, uint8_t(0x40 + rng() % 0x40), 0x75, 0xA0, 0x12, 0x75, 0xF0, byte(), 0x75, 0xD0,
        byte(), 0x74, byte()});
  for (unsigned n = 0; n < 8; ++n) emit({uint8_t(0x78 + n), byte()});

  std::vector<uint8_t> ops;
  for (unsigned op = 0; op < 256; ++op) {
    std::string_view f = GetOpcodeInfo(uint8_t(op)).format;
    bool leaves = f.find("{a") != std::string_view::npos || f.starts_with("RET") ||
                  f.starts_with("JMP") || f.starts_with("TRAP");
    if (!leaves) ops.push_back(uint8_t(op));
  }
  for (unsigned i = 0; i < 400; ++i) {
    const uint8_t op = ops[rng() % ops.size()];
    std::string_view f = GetOpcodeInfo(op).format;
    if (op == 0xF0 || op == 0xE0 || op == 0x93)
      emit({0x90, uint8_t(rng() % 0x70), byte()});  // DPTR below the stop
    uint8_t operand[3] = {op, 0, 0};
    bool jumps = false;
    for (int k = 1; k <= 2; ++k) {
      const std::string d = "{d" + std::to_string(k) + "}", imm = "{#" + std::to_string(k) + "}",
                        b = "b" + std::to_string(k) + "}", j = "{j" + std::to_string(k) + "}";
      if (f.find(d) != std::string_view::npos)
        operand[k] = direct();
      else if (f.find(imm) != std::string_view::npos)
        operand[k] = byte();
      else if (f.find(b) != std::string_view::npos)
        operand[k] = bit();
      else if (f.find(j) != std::string_view::npos)
        operand[k] = 1, jumps = true;
    }
    if (op == 0x90) operand[1] = uint8_t(rng() % 0x70), operand[2] = byte();
    for (unsigned k = 0; k < GetOpcodeInfo(op).length; ++k) code.push_back(operand[k]);
    if (jumps) emit({0x0F});  // INC R7, skipped when the jump is taken
  }
  // Stop: MOV DPTR,#0xFFFF; MOV A,#'s'; MOVX @DPTR,A; SJMP $.
  emit({0x90, 0xFF, 0xFF, 0x74, 's', 0xF0, 0x80, 0xFE});
  // MOVC A,@A+PC may look up to 255 bytes past the stop.
  for (unsigned i = 0; i < 256; ++i) code.push_back(byte());
  return code;
}

TEST_P(RandomInstructions, FinalStateMatchesS51) {
  char path[] = "/tmp/mcs51-random-XXXXXX.ihx";
  int fd = mkstemps(path, 4);
  ASSERT_GE(fd, 0);
  close(fd);
  WriteHexFile(path, RandomProgram(GetParam()));
  std::string error;
  auto ref = RunInS51(path, &error);
  auto ours = RunInCore(path, &error, S51Compatible());
  std::remove(path);
  ASSERT_TRUE(ref) << error;
  ASSERT_TRUE(ours) << error;
  ExpectSameState(*ours, *ref);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomInstructions, ::testing::Range(1u, 21u));

}  // namespace
}  // namespace sim::mcs51::test
