// Every test program runs in s51 and in our core; the final IRAM, SFRs, XRAM, serial output,
// stop address and clock count must agree.
#include <gtest/gtest.h>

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

TEST_P(Differential, FinalStateMatchesS51) {
  const std::string path = ProgramPath(GetParam());
  std::string error;
  auto ref = RunInS51(path, &error);
  ASSERT_TRUE(ref) << error;
  auto ours = RunInCore(path, &error, S51Compatible());
  ASSERT_TRUE(ours) << error;

  EXPECT_EQ(ours->pc, ref->pc);
  // s51 stops in the middle of the MOVX that asks it to, one machine cycle early.
  EXPECT_EQ(ours->clocks, ref->clocks + 12);
  EXPECT_EQ(ours->serial, ref->serial);
  for (unsigned a = 0; a < 256; ++a)
    EXPECT_EQ(Hex2(ours->iram[a]), Hex2(ref->iram[a])) << "IRAM 0x" << Hex2(a);
  for (unsigned a = 0; a < 128; ++a)
    EXPECT_EQ(Hex2(ours->sfr[a]), Hex2(ref->sfr[a])) << "SFR 0x" << Hex2(0x80 + a);
  unsigned xramDiffs = 0;
  for (unsigned a = 0; a < 0x10000 && xramDiffs < 16; ++a) {
    if (ours->xram[a] != ref->xram[a]) {
      ++xramDiffs;
      ADD_FAILURE() << "XRAM 0x" << std::hex << a << ": ours " << Hex2(ours->xram[a])
                    << ", s51 " << Hex2(ref->xram[a]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, Differential,
                         ::testing::Values("arith", "bits", "muldiv", "crc", "sort", "recurse",
                                           "printf", "timer_irq"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace sim::mcs51::test
