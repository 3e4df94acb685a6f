// Every opcode against hand-computed results: one table of cases, each a start state, the
// instruction bytes at 0x0100 and the cells it must leave behind (flags as a whole PSW,
// parity included), plus PC and machine cycles.
#include <gtest/gtest.h>

#include <bitset>
#include <string>
#include <vector>

#include "sim/mcs51/mcs51.h"

namespace sim::mcs51 {
namespace {

// kLatch and kSfr both name an SFR address but take different paths: kSfr goes through
// Core::Write/Read, which the port cases show returns the pins of P1, while kLatch goes through
// SetSfrStorage/SfrStorage. kPins holds a port index in the address, and kCycles is only ever
// observed.
enum class Target : uint8_t { kIram, kSfr, kLatch, kXram, kCode, kPins, kPc, kCycles };
// One state element to set before the step or check after it; value is 16 bits wide so a whole PC
// fits.
struct Cell {
  Target target;
  uint16_t address;
  uint16_t value;
};

Cell Ram(uint16_t a, uint16_t v) {
  return {Target::kIram, a, v};
}
Cell Sfr(uint16_t a, uint16_t v) {
  return {Target::kSfr, a, v};
}
Cell Xram(uint16_t a, uint16_t v) {
  return {Target::kXram, a, v};
}
Cell Code(uint16_t a, uint16_t v) {
  return {Target::kCode, a, v};
}
Cell Latch(uint16_t a, uint16_t v) {
  return {Target::kLatch, a, v};
}
// The address field carries the port index, so Pins(1, ...) pairs with the P1 latch at SFR 0x90.
Cell Pins(unsigned port, uint16_t v) {
  return {Target::kPins, uint16_t(port), v};
}
// Address is unused for PC and cycles and stays zero.
Cell Pc(uint16_t v) {
  return {Target::kPc, 0, v};
}
// Counts the machine cycles of the single step; Apply skips it, so it only has meaning in an
// expected list.
Cell Cycles(uint16_t v) {
  return {Target::kCycles, 0, v};
}
// Named shorthands for the SFRs the table touches most, by their direct addresses.
Cell A(uint16_t v) {
  return Sfr(0xE0, v);
}
Cell B(uint16_t v) {
  return Sfr(0xF0, v);
}
Cell Psw(uint16_t v) {
  return Sfr(0xD0, v);
}
Cell Sp(uint16_t v) {
  return Sfr(0x81, v);
}
Cell Dpl(uint16_t v) {
  return Sfr(0x82, v);
}
Cell Dph(uint16_t v) {
  return Sfr(0x83, v);
}

// Given cells are applied in list order, so a later cell overrides an earlier one for the same
// target; only the cells in expected are checked, so anything unlisted may change freely.
struct Case {
  std::string name;
  std::vector<uint8_t> code;
  std::vector<Cell> given;
  std::vector<Cell> expected;
};

// Code sits at 0x0100 so backward relative jumps have room (SJMP back lands on 0x0082) while
// AJMP/ACALL still stay in the first 2K block.
constexpr uint16_t kOrigin = 0x0100;

std::vector<Case> Cases() {
  std::vector<Case> t;
  // Moves every piece into the table; each call becomes one case.
  auto add = [&t](std::string name, std::vector<uint8_t> code, std::vector<Cell> given,
                  std::vector<Cell> expected) {
    t.push_back({std::move(name), std::move(code), std::move(given), std::move(expected)});
  };
  // One case per register for the Rn rows and per pointer for the @Ri rows; the operand
  // sits in bank 2 for odd registers, so bank selection is exercised too (PSW 0x10).
  auto rn = [&](const char* name, uint8_t base, std::vector<uint8_t> operands, uint8_t value,
                std::vector<Cell> given, std::vector<Cell> expected, uint8_t resultReg = 0xFF,
                int resultValue = -1) {
    // Even registers use bank 0 and odd ones bank 2 at 0x10, so R3 runs with PSW 0x10 and its
    // operand at IRAM 0x13.
    for (unsigned n = 0; n < 8; ++n) {
      uint16_t bank = (n & 1) ? 0x10 : 0x00;
      std::vector<Cell> g = given, e = expected;
      bool pswGiven = false;
      for (Cell& c : g)
        if (c.target == Target::kSfr && c.address == 0xD0) c.value |= bank, pswGiven = true;
      // Without a given PSW the bank is selected by a PSW cell of its own.
      if (!pswGiven) g.insert(g.begin(), Psw(bank));
      g.push_back(Ram(bank + n, value));
      for (Cell& c : e)
        if (c.target == Target::kSfr && c.address == 0xD0) c.value |= bank;
      // resultReg is only a flag: any value other than 0xFF adds a check of the register under
      // test, holding resultValue.
      if (resultReg != 0xFF) e.push_back(Ram(bank + n, uint16_t(resultValue)));
      // The low three opcode bits pick the register: base 0xB8 plus 5 is 0xBD, CJNE R5.
      std::vector<uint8_t> code{uint8_t(base + n)};
      code.insert(code.end(), operands.begin(), operands.end());
      add(std::string(name) + " R" + std::to_string(n), code, g, e);
    }
  };
  // Two cases, @R0 and @R1, each in bank 0: Ri holds 0xC0 or 0xC1, the operand byte is placed
  // there, and resultValue of zero or more adds a check of that byte.
  auto ri = [&](const char* name, uint8_t base, std::vector<uint8_t> operands, uint8_t value,
                std::vector<Cell> given, std::vector<Cell> expected, int resultValue = -1) {
    for (unsigned i = 0; i < 2; ++i) {
      // The pointer reaches the upper 128 bytes, which only indirect addressing sees.
      uint8_t target = uint8_t(0xC0 + i);
      std::vector<Cell> g = given, e = expected;
      g.push_back(Ram(i, target));
      g.push_back(Ram(target, value));
      if (resultValue >= 0) e.push_back(Ram(target, uint16_t(resultValue)));
      std::vector<uint8_t> code{uint8_t(base + i)};
      code.insert(code.end(), operands.begin(), operands.end());
      add(std::string(name) + " @R" + std::to_string(i), code, g, e);
    }
  };

  // A step from reset data advances PC by one byte and leaves PSW at zero, as A is zero and its
  // parity even.
  add("NOP", {0x00}, {}, {Pc(0x101), Cycles(1), Psw(0)});
  for (unsigned page = 0; page < 8; ++page) {
    // The 11-bit target is page<<8 plus the second byte, joined to the upper bits of PC 0x0102:
    // page 3 gives opcode 0x61 and target 0x0334.
    add("AJMP page " + std::to_string(page), {uint8_t(page << 5 | 0x01), 0x34}, {},
        {Pc(uint16_t(page << 8 | 0x34)), Cycles(2), Sp(7)});
    // ACALL pushes return address 0x0102 low byte first: SP goes 7 to 9, IRAM 8 gets 0x02 and IRAM
    // 9 gets 0x01.
    add("ACALL page " + std::to_string(page), {uint8_t(page << 5 | 0x11), 0x56}, {},
        {Pc(uint16_t(page << 8 | 0x56)), Cycles(2), Sp(9), Ram(8, 0x02), Ram(9, 0x01)});
  }
  add("LJMP", {0x02, 0x12, 0x34}, {}, {Pc(0x1234), Cycles(2)});
  // With SP at 0x7F the return address 0x0103 lands in upper IRAM at 0x80 and 0x81, not in the
  // SFRs.
  add("LCALL", {0x12, 0xAB, 0xCD}, {Sp(0x7F)},
      {Pc(0xABCD), Cycles(2), Sp(0x81), Ram(0x80, 0x03), Ram(0x81, 0x01)});
  // RET pops the high byte first: IRAM 9 holds 0x56 and IRAM 8 holds 0x78, giving 0x5678.
  add("RET", {0x22}, {Sp(9), Ram(8, 0x78), Ram(9, 0x56)}, {Pc(0x5678), Sp(7), Cycles(2)});
  add("RETI", {0x32}, {Sp(9), Ram(8, 0x21), Ram(9, 0x43)}, {Pc(0x4321), Sp(7), Cycles(2)});
  // Offsets count from the PC after the two-byte SJMP: 0x0102 plus 0x10 is 0x0112, 0xFE (-2)
  // returns to 0x0100, 0x80 (-128) gives 0x0082.
  add("SJMP forward", {0x80, 0x10}, {}, {Pc(0x112), Cycles(2)});
  add("SJMP to itself", {0x80, 0xFE}, {}, {Pc(0x100)});
  add("SJMP back", {0x80, 0x80}, {}, {Pc(0x0082)});
  // 0x20F8 plus A 0x10 gives 0x2108.
  add("JMP @A+DPTR", {0x73}, {A(0x10), Dph(0x20), Dpl(0xF8)}, {Pc(0x2108), Cycles(2)});
  add("JC taken", {0x40, 0x10}, {Psw(0x80)}, {Pc(0x112), Cycles(2)});
  add("JC not taken", {0x40, 0x10}, {}, {Pc(0x102)});
  // 0xF0 is -16, so 0x0102 minus 0x10 gives 0x00F2.
  add("JNC taken", {0x50, 0xF0}, {}, {Pc(0x0F2), Cycles(2)});
  add("JNC not taken", {0x50, 0xF0}, {Psw(0x80)}, {Pc(0x102)});
  add("JZ taken", {0x60, 0x05}, {A(0)}, {Pc(0x107), Cycles(2)});
  add("JZ not taken", {0x60, 0x05}, {A(1)}, {Pc(0x102)});
  add("JNZ taken", {0x70, 0x05}, {A(0x80)}, {Pc(0x107), Cycles(2)});
  add("JNZ not taken", {0x70, 0x05}, {A(0)}, {Pc(0x102)});
  // Bit 0x0F is bit 7 of IRAM 0x21; a taken three-byte jump goes to 0x0103 plus 4.
  add("JB taken (RAM bit)", {0x20, 0x0F, 0x04}, {Ram(0x21, 0x80)}, {Pc(0x107), Cycles(2)});
  // Bit 0xF3 is bit 3 of B, which is clear in 0xF7.
  add("JB not taken (SFR bit)", {0x20, 0xF3, 0x04}, {B(0xF7)}, {Pc(0x103)});
  add("JNB taken", {0x30, 0xE7, 0x04}, {A(0x7F)}, {Pc(0x107), Cycles(2)});
  add("JNB not taken", {0x30, 0x00, 0x04}, {Ram(0x20, 0x01)}, {Pc(0x103)});
  add("JBC taken clears the bit", {0x10, 0x7F, 0x04}, {Ram(0x2F, 0xFF)},
      {Pc(0x107), Ram(0x2F, 0x7F), Cycles(2)});
  add("JBC not taken", {0x10, 0x7F, 0x04}, {Ram(0x2F, 0x7F)}, {Pc(0x103), Ram(0x2F, 0x7F)});
  // 0x10 below 0x20 sets CY; P is also set because A 0x10 has one bit, so PSW is 0x81 and the jump
  // lands on 0x0103 plus 5.
  add("CJNE A,#imm below", {0xB4, 0x20, 0x05}, {A(0x10)}, {Pc(0x108), Psw(0x81), Cycles(2)});
  add("CJNE A,#imm equal", {0xB4, 0x10, 0x05}, {A(0x10), Psw(0x80)}, {Pc(0x103), Psw(0x01)});
  // 0x90 above 0x20 clears CY, and 0x90 has an even bit count, so PSW is zero.
  add("CJNE A,dir above", {0xB5, 0x30, 0x05}, {A(0x90), Ram(0x30, 0x20)}, {Pc(0x108), Psw(0)});
  // 0x30 below 0x31 sets CY; offset 0xFA (-6) from 0x0103 lands on 0x00FD.
  ri("CJNE @Ri,#imm", 0xB6, {0x31, 0xFA}, 0x30, {}, {Pc(0x0FD), Psw(0x80), Cycles(2)});
  rn("CJNE Rn,#imm", 0xB8, {0x05, 0x05}, 0x05, {Psw(0x80)}, {Pc(0x103), Psw(0x00), Cycles(2)});
  // Register goes 2 to 1 and the jump is taken; the next row reaches zero and falls through.
  rn("DJNZ Rn taken", 0xD8, {0x10}, 2, {}, {Pc(0x112), Cycles(2)}, 0, 1);
  rn("DJNZ Rn to zero", 0xD8, {0x10}, 1, {}, {Pc(0x102)}, 0, 0);
  // Decrementing zero wraps to 0xFF, which is non-zero, so the jump to 0x0103 plus 0x10 is taken.
  add("DJNZ dir taken", {0xD5, 0x30, 0x10}, {Ram(0x30, 0)},
      {Ram(0x30, 0xFF), Pc(0x113), Cycles(2)});
  add("DJNZ dir to zero", {0xD5, 0x30, 0x10}, {Ram(0x30, 1)}, {Ram(0x30, 0), Pc(0x103)});

  // Arithmetic. Expected PSW: CY 0x80, AC 0x40, OV 0x04, P 0x01.
  add("ADD carry out, half carry", {0x24, 0x86}, {A(0x7A)}, {A(0x00), Psw(0xC0), Cycles(1)});
  // 0x7F plus 1 is 0x80: half carry 0x40, overflow 0x04 and odd parity 0x01 make 0x45.
  add("ADD signed overflow", {0x24, 0x01}, {A(0x7F)}, {A(0x80), Psw(0x45)});
  add("ADD A,dir", {0x25, 0x30}, {A(0x12), Ram(0x30, 0x34)}, {A(0x46), Psw(0x01)});
  // 0x90 plus 0x90 is 0x120: A keeps 0x20, CY and OV set, parity of 0x20 set, giving 0x85.
  ri("ADD A,@Ri negative overflow", 0x26, {}, 0x90, {A(0x90)}, {A(0x20), Psw(0x85)});
  rn("ADD A,Rn", 0x28, {}, 0x01, {A(0x0F)}, {A(0x10), Psw(0x41)});
  add("ADDC with carry in", {0x34, 0x01}, {A(0x0E), Psw(0x80)}, {A(0x10), Psw(0x41)});
  add("ADDC A,dir wraps", {0x35, 0x30}, {A(0xFF), Ram(0x30, 0x00), Psw(0x80)},
      {A(0x00), Psw(0xC0)});
  ri("ADDC A,@Ri", 0x36, {}, 0x40, {A(0x40)}, {A(0x80), Psw(0x05)});
  // 0x80 plus 0x80 plus carry is 0x101: A 0x01 with CY, OV and P, giving 0x85.
  rn("ADDC A,Rn", 0x38, {}, 0x80, {A(0x80), Psw(0x80)}, {A(0x01), Psw(0x85)});
  // 0 minus 1 borrows in both nibbles (CY and AC); 0xFF has eight bits so P stays clear.
  add("SUBB borrow", {0x94, 0x01}, {A(0x00)}, {A(0xFF), Psw(0xC0), Cycles(1)});
  add("SUBB borrow in makes borrow out", {0x94, 0x05}, {A(0x05), Psw(0x80)}, {A(0xFF), Psw(0xC0)});
  // 0x80 minus 0 minus borrow gives 0x7F: a negative minus a positive turned positive, so OV, plus
  // half borrow and the odd parity of 0x7F give 0x45.
  add("SUBB A,dir overflow", {0x95, 0x30}, {A(0x80), Ram(0x30, 0x00), Psw(0x80)},
      {A(0x7F), Psw(0x45)});
  // 0x7F minus 0xFF borrows and turns negative, giving 0x80 with CY, OV and P; the low nibbles F
  // minus F need no half borrow.
  ri("SUBB A,@Ri overflow", 0x96, {}, 0xFF, {A(0x7F)}, {A(0x80), Psw(0x85)});
  rn("SUBB A,Rn half borrow", 0x98, {}, 0x05, {A(0x10), Psw(0x80)}, {A(0x0A), Psw(0x40)});
  add("INC A keeps flags", {0x04}, {A(0xFF), Psw(0x80)}, {A(0x00), Psw(0x80)});
  add("INC dir", {0x05, 0x30}, {Ram(0x30, 0x7F)}, {Ram(0x30, 0x80), Psw(0)});
  ri("INC @Ri", 0x06, {}, 0x41, {}, {Cycles(1)}, 0x42);
  rn("INC Rn", 0x08, {}, 0xFF, {}, {Psw(0)}, 0, 0x00);
  add("DEC A", {0x14}, {A(0x00)}, {A(0xFF), Psw(0x00)});
  add("DEC dir", {0x15, 0x30}, {Ram(0x30, 0x00)}, {Ram(0x30, 0xFF)});
  ri("DEC @Ri", 0x16, {}, 0x00, {}, {}, 0xFF);
  rn("DEC Rn", 0x18, {}, 0x10, {}, {}, 0, 0x0F);
  add("INC DPTR carries", {0xA3}, {Dph(0x12), Dpl(0xFF)}, {Dph(0x13), Dpl(0x00), Cycles(2)});
  add("INC DPTR wraps", {0xA3}, {Dph(0xFF), Dpl(0xFF)}, {Dph(0x00), Dpl(0x00)});
  // 0x50 times 0xA0 is 0x3200: A gets the low byte, B the high, OV is set because the product
  // exceeds 0xFF and CY is cleared.
  add("MUL AB overflow", {0xA4}, {A(0x50), B(0xA0), Psw(0x80)},
      {A(0x00), B(0x32), Psw(0x04), Cycles(4)});
  add("MUL AB small", {0xA4}, {A(12), B(10), Psw(0x84)}, {A(120), B(0), Psw(0x00)});
  // 251 divided by 18 is 13 remainder 17; 13 has three bits, so only P is left in PSW.
  add("DIV AB", {0x84}, {A(251), B(18), Psw(0x84)}, {A(13), B(17), Psw(0x01), Cycles(4)});
  // With B zero, A and B stay as they were, OV is set and CY cleared.
  add("DIV AB by zero", {0x84}, {A(0x55), B(0), Psw(0x80)}, {A(0x55), B(0), Psw(0x04)});
  // Low nibble D adds 6 to give 0xC3, high nibble C adds 0x60 to give 0x123: A 0x23 with CY and
  // odd parity.
  add("DA A both nibbles", {0xD4}, {A(0xBD)}, {A(0x23), Psw(0x81)});
  // AC forces the low correction: 0x71 plus 6 is 0x77, whose six bits leave P clear.
  add("DA A after half carry", {0xD4}, {A(0x71), Psw(0x40)}, {A(0x77), Psw(0x40)});
  // CY forces the high correction: 0x10 plus 0x60 is 0x70, and CY stays set.
  add("DA A with carry in", {0xD4}, {A(0x10), Psw(0x80)}, {A(0x70), Psw(0x81)});
  add("DA A valid BCD", {0xD4}, {A(0x42)}, {A(0x42), Psw(0x00)});
  add("RR A", {0x03}, {A(0x81)}, {A(0xC0), Psw(0x00)});
  // Bit 0 goes into CY and the old CY (0) into bit 7: 0x81 becomes 0x40 with CY and P set.
  add("RRC A", {0x13}, {A(0x81)}, {A(0x40), Psw(0x81)});
  add("RL A", {0x23}, {A(0x81)}, {A(0x03), Psw(0x00)});
  // Old CY enters bit 0 and bit 7 leaves into CY, so 0x81 becomes 0x03 and CY stays set.
  add("RLC A", {0x33}, {A(0x81), Psw(0x80)}, {A(0x03), Psw(0x80)});
  add("SWAP A", {0xC4}, {A(0x3C)}, {A(0xC3), Psw(0x00)});
  add("CPL A", {0xF4}, {A(0x0F)}, {A(0xF0), Psw(0x00)});
  add("CLR A", {0xE4}, {A(0x7F)}, {A(0x00), Psw(0x00)});

  // Logic.
  add("ORL dir,A", {0x42, 0x30}, {A(0xF0), Ram(0x30, 0x0F)}, {Ram(0x30, 0xFF), Cycles(1)});
  add("ORL dir,#imm", {0x43, 0x30, 0x80}, {Ram(0x30, 0x01)}, {Ram(0x30, 0x81), Cycles(2)});
  add("ORL A,#imm", {0x44, 0x0F}, {A(0x30)}, {A(0x3F), Psw(0)});
  add("ORL A,dir", {0x45, 0x30}, {A(0x01), Ram(0x30, 0x02)}, {A(0x03), Psw(0)});
  ri("ORL A,@Ri", 0x46, {}, 0x81, {A(0x02)}, {A(0x83), Psw(1)});
  rn("ORL A,Rn", 0x48, {}, 0x40, {A(0x04)}, {A(0x44), Psw(0)});
  add("ANL dir,A", {0x52, 0x30}, {A(0xF0), Ram(0x30, 0x3C)}, {Ram(0x30, 0x30)});
  add("ANL dir,#imm", {0x53, 0x30, 0x0F}, {Ram(0x30, 0x3C)}, {Ram(0x30, 0x0C), Cycles(2)});
  add("ANL A,#imm", {0x54, 0x0F}, {A(0x37)}, {A(0x07), Psw(1)});
  add("ANL A,dir", {0x55, 0x30}, {A(0xFF), Ram(0x30, 0x80)}, {A(0x80), Psw(1)});
  ri("ANL A,@Ri", 0x56, {}, 0x0F, {A(0xFC)}, {A(0x0C), Psw(0)});
  rn("ANL A,Rn", 0x58, {}, 0x01, {A(0x03)}, {A(0x01), Psw(1)});
  add("XRL dir,A", {0x62, 0x30}, {A(0xFF), Ram(0x30, 0x0F)}, {Ram(0x30, 0xF0)});
  add("XRL dir,#imm", {0x63, 0x30, 0xFF}, {Ram(0x30, 0xAA)}, {Ram(0x30, 0x55), Cycles(2)});
  add("XRL A,#imm", {0x64, 0x01}, {A(0x01)}, {A(0x00), Psw(0)});
  add("XRL A,dir", {0x65, 0x30}, {A(0x10), Ram(0x30, 0x01)}, {A(0x11), Psw(0)});
  ri("XRL A,@Ri", 0x66, {}, 0x80, {A(0x80)}, {A(0x00), Psw(0)});
  rn("XRL A,Rn", 0x68, {}, 0x07, {A(0x00)}, {A(0x07), Psw(1)});

  // Bit operations on RAM bits, SFR bits and the carry.
  add("ORL C,bit", {0x72, 0x00}, {Ram(0x20, 0x01)}, {Psw(0x80), Cycles(2)});
  // Bit 0x00 is bit 0 of IRAM 0x20; it is clear in 0xFE, so its complement sets CY.
  add("ORL C,/bit", {0xA0, 0x00}, {Ram(0x20, 0xFE)}, {Psw(0x80), Cycles(2)});
  add("ORL C,/bit with bit set", {0xA0, 0x00}, {Ram(0x20, 0x01)}, {Psw(0x00)});
  add("ANL C,bit", {0x82, 0x08}, {Psw(0x80), Ram(0x21, 0xFE)}, {Psw(0x00), Cycles(2)});
  add("ANL C,/bit", {0xB0, 0x08}, {Psw(0x80), Ram(0x21, 0x01)}, {Psw(0x00), Cycles(2)});
  add("ANL C,/bit with bit clear", {0xB0, 0x08}, {Psw(0x80)}, {Psw(0x80)});
  add("MOV C,bit", {0xA2, 0xF7}, {B(0x80)}, {Psw(0x80), Cycles(1)});
  add("MOV bit,C", {0x92, 0x7F}, {Psw(0x80)}, {Ram(0x2F, 0x80), Cycles(2)});
  // Clearing bit 0 of A through its bit address changes A to 0xFE, and the parity of its seven
  // bits sets P.
  add("MOV bit,C into ACC", {0x92, 0xE0}, {A(0xFF)}, {A(0xFE), Psw(0x01)});
  add("CPL bit", {0xB2, 0xF5}, {B(0x20)}, {B(0x00), Cycles(1)});
  add("CLR bit", {0xC2, 0x7F}, {Ram(0x2F, 0xFF)}, {Ram(0x2F, 0x7F)});
  add("SETB bit", {0xD2, 0xF5}, {B(0x00)}, {B(0x20)});
  // Bit 0xD3 is RS0 in PSW.
  add("SETB PSW bit selects bank", {0xD2, 0xD3}, {}, {Psw(0x08)});
  add("CPL C", {0xB3}, {Psw(0x80)}, {Psw(0x00)});
  add("CLR C", {0xC3}, {Psw(0xC4)}, {Psw(0x44)});
  add("SETB C", {0xD3}, {}, {Psw(0x80)});

  // Moves.
  add("MOV A,#imm", {0x74, 0x81}, {}, {A(0x81), Psw(0), Cycles(1)});
  add("MOV dir,#imm", {0x75, 0x30, 0x99}, {}, {Ram(0x30, 0x99), Cycles(2)});
  add("MOV SFR,#imm", {0x75, 0xF0, 0x42}, {}, {B(0x42)});
  ri("MOV @Ri,#imm", 0x76, {0x5A}, 0x00, {}, {Cycles(1)}, 0x5A);
  rn("MOV Rn,#imm", 0x78, {0xA5}, 0x00, {}, {Cycles(1)}, 0, 0xA5);
  // The source comes first in the encoding: 0x85 0x30 0x31 copies IRAM 0x30 into 0x31.
  add("MOV dir,dir (source first)", {0x85, 0x30, 0x31}, {Ram(0x30, 0x11), Ram(0x31, 0x22)},
      {Ram(0x30, 0x11), Ram(0x31, 0x11), Cycles(2)});
  ri("MOV dir,@Ri", 0x86, {0x30}, 0x77, {}, {Ram(0x30, 0x77), Cycles(2)});
  rn("MOV dir,Rn", 0x88, {0x30}, 0x66, {}, {Ram(0x30, 0x66), Cycles(2)});
  add("MOV DPTR,#imm", {0x90, 0x12, 0x34}, {}, {Dph(0x12), Dpl(0x34), Cycles(2)});
  ri("MOV @Ri,dir", 0xA6, {0x30}, 0x00, {Ram(0x30, 0x55)}, {Cycles(2)}, 0x55);
  rn("MOV Rn,dir", 0xA8, {0x30}, 0x00, {Ram(0x30, 0x44)}, {Cycles(2)}, 0, 0x44);
  add("MOV A,dir", {0xE5, 0x30}, {Ram(0x30, 0x03)}, {A(0x03), Psw(0)});
  // Parity of A 0x01 reads back as PSW 0x01, and that value is what lands in A.
  add("MOV A,PSW reads parity", {0xE5, 0xD0}, {A(0x01)}, {A(0x01), Psw(0x01)});
  ri("MOV A,@Ri", 0xE6, {}, 0x07, {}, {A(0x07), Psw(1)});
  rn("MOV A,Rn", 0xE8, {}, 0x80, {}, {A(0x80), Psw(1)});
  add("MOV dir,A", {0xF5, 0x30}, {A(0x12)}, {Ram(0x30, 0x12), Cycles(1)});
  ri("MOV @Ri,A", 0xF6, {}, 0x00, {A(0x34)}, {}, 0x34);
  rn("MOV Rn,A", 0xF8, {}, 0x00, {A(0x56)}, {}, 0, 0x56);
  // The base is the PC after the one-byte MOVC: 0x0101 plus 5 is 0x0106.
  add("MOVC A,@A+PC", {0x83}, {A(0x05), Code(0x106, 0xC3)}, {A(0xC3), Cycles(2)});
  add("MOVC A,@A+DPTR", {0x93}, {A(0x10), Dph(0x20), Dpl(0x00), Code(0x2010, 0x5A)},
      {A(0x5A), Cycles(2)});
  add("MOVX A,@DPTR", {0xE0}, {Dph(0xBE), Dpl(0xEF), Xram(0xBEEF, 0x42)}, {A(0x42), Cycles(2)});
  add("MOVX @DPTR,A", {0xF0}, {Dph(0x01), Dpl(0x02), A(0x99)}, {Xram(0x0102, 0x99), Cycles(2)});
  // P2 (SFR 0xA0) gives the high address byte and Ri the low, so 0x12 and 0x34 reach XRAM 0x1234.
  for (unsigned i = 0; i < 2; ++i) {
    add("MOVX A,@R" + std::to_string(i) + " pages with P2", {uint8_t(0xE2 + i)},
        {Sfr(0xA0, 0x12), Ram(i, 0x34), Xram(0x1234, 0x77)}, {A(0x77), Cycles(2)});
    add("MOVX @R" + std::to_string(i) + ",A pages with P2", {uint8_t(0xF2 + i)},
        {Sfr(0xA0, 0xFE), Ram(i, 0x01), A(0x66)}, {Xram(0xFE01, 0x66), Cycles(2)});
  }
  // SP is incremented before the write, so the byte lands at IRAM 8.
  add("PUSH", {0xC0, 0xF0}, {B(0x5B)}, {Sp(8), Ram(8, 0x5B), Cycles(2)});
  add("PUSH into upper IRAM", {0xC0, 0x30}, {Sp(0x9F), Ram(0x30, 0x77)},
      {Sp(0xA0), Ram(0xA0, 0x77)});
  add("POP", {0xD0, 0x30}, {Sp(8), Ram(8, 0x44)}, {Sp(7), Ram(0x30, 0x44), Cycles(2)});
  // The popped byte 0x50 written to SP wins over the decrement that would give 0x1F.
  add("POP SP loads the popped byte", {0xD0, 0x81}, {Sp(0x20), Ram(0x20, 0x50)}, {Sp(0x50)});
  add("XCH A,dir", {0xC5, 0x30}, {A(0x12), Ram(0x30, 0x34)}, {A(0x34), Ram(0x30, 0x12), Cycles(1)});
  ri("XCH A,@Ri", 0xC6, {}, 0x34, {A(0x12)}, {A(0x34)}, 0x12);
  rn("XCH A,Rn", 0xC8, {}, 0x34, {A(0x12)}, {A(0x34)}, 0, 0x12);
  // Only low nibbles swap: A 0x12 and memory 0x34 become 0x14 and 0x32.
  ri("XCHD A,@Ri", 0xD6, {}, 0x34, {A(0x12)}, {A(0x14), Cycles(1)}, 0x32);

  // Ports: read-modify-write instructions read the latch, the others the pins.
  const std::vector<Cell> port{Sfr(0x90, 0x0F), Pins(1, 0x00)};
  // Latch 0x0F and pins 0x00 are applied before a case's own cells, so the two sources give
  // different answers and show which one an instruction read.
  auto withPort = [&port](std::vector<Cell> more) {
    more.insert(more.begin(), port.begin(), port.end());
    return more;
  };
  add("MOV A,P1 reads pins", {0xE5, 0x90}, withPort({}), {A(0x00), Latch(0x90, 0x0F)});
  // Reading pins gives 0x10 OR 0 equals 0x10; the latch would have given 0x1F.
  add("ORL A,P1 reads pins", {0x45, 0x90}, withPort({A(0x10)}), {A(0x10)});
  // The latch keeps 0x0F after ANL with 0xFF, while an SFR read of P1 afterwards returns the pins,
  // zero.
  add("ANL P1,#imm reads latch", {0x53, 0x90, 0xFF}, withPort({}),
      {Latch(0x90, 0x0F), Sfr(0x90, 0)});
  // The latch 0x0F plus one is 0x10; from the pins it would be 0x01.
  add("INC P1 reads latch", {0x05, 0x90}, withPort({}), {Latch(0x90, 0x10)});
  add("CPL P1.0 reads latch", {0xB2, 0x90}, withPort({}), {Latch(0x90, 0x0E)});
  add("SETB P1.7 reads latch", {0xD2, 0x97}, withPort({}), {Latch(0x90, 0x8F)});
  add("MOV P1.6,C reads latch", {0x92, 0x96}, withPort({Psw(0x80)}), {Latch(0x90, 0x4F)});
  // Bit 0 is set in the latch, so the jump to 0x0103 plus 2 is taken and the latch bit cleared.
  add("JBC P1.0 reads latch", {0x10, 0x90, 0x02}, withPort({}), {Pc(0x105), Latch(0x90, 0x0E)});
  add("JB P1.0 reads pins", {0x20, 0x90, 0x02}, withPort({}), {Pc(0x103)});
  add("MOV C,P1.0 reads pins", {0xA2, 0x90}, withPort({Psw(0x80)}), {Psw(0x00)});
  add("DJNZ P1 reads latch", {0xD5, 0x90, 0x02}, withPort({}), {Pc(0x105), Latch(0x90, 0x0E)});
  // A takes the pin value zero while the latch receives the old A 0x33.
  add("XCH A,P1 reads pins", {0xC5, 0x90}, withPort({A(0x33)}), {A(0x00), Latch(0x90, 0x33)});
  return t;
}

// Sets one given cell on the core; kCycles has nothing to set, since cycles are only measured.
void Apply(Core& core, const Cell& c) {
  switch (c.target) {
    case Target::kIram:
      core.Write(Space::kIram, c.address, uint8_t(c.value));
      break;
    case Target::kSfr:
      core.Write(Space::kSfr, c.address, uint8_t(c.value));
      break;
    case Target::kXram:
      core.Write(Space::kXram, c.address, uint8_t(c.value));
      break;
    case Target::kCode:
      core.Write(Space::kCode, c.address, uint8_t(c.value));
      break;
    case Target::kLatch:
      core.SetSfrStorage(uint8_t(c.address), uint8_t(c.value));
      break;
    case Target::kPins:
      core.SetPortPins(c.address, uint8_t(c.value));
      break;
    case Target::kPc:
      core.SetPc(c.value);
      break;
    case Target::kCycles:
      break;
  }
}

// Reads the value an expected cell names; cycles is the step's cycle delta, cut to 16 bits.
uint16_t Observe(Core& core, const Cell& c, uint64_t cycles) {
  switch (c.target) {
    case Target::kIram:
      return core.Read(Space::kIram, c.address);
    case Target::kSfr:
      return core.Read(Space::kSfr, c.address);
    case Target::kXram:
      return core.Read(Space::kXram, c.address);
    case Target::kCode:
      return core.Read(Space::kCode, c.address);
    case Target::kLatch:
      return core.SfrStorage(uint8_t(c.address));
    case Target::kPins:
      return core.PortPins(c.address);
    case Target::kPc:
      return core.Pc();
    case Target::kCycles:
      return uint16_t(cycles);
  }
  return 0;
}

class OpcodeTable : public ::testing::Test {
 protected:
  // The table is built once, on first use, and shared by both table tests.
  static const std::vector<Case>& All() {
    static const std::vector<Case> cases = Cases();
    return cases;
  }
};

// Each case runs on a fresh core: code at kOrigin, given cells after it (so a given Pc or Code
// cell overrides), one step, then every expected cell compared; a failed Step assertion ends the
// loop for the remaining cases.
TEST_F(OpcodeTable, EveryCaseLeavesTheExpectedState) {
  for (const Case& c : All()) {
    SCOPED_TRACE(c.name);
    Core core;
    core.SetPc(kOrigin);
    for (size_t i = 0; i < c.code.size(); ++i)
      core.Write(Space::kCode, uint16_t(kOrigin + i), c.code[i]);
    for (const Cell& g : c.given) Apply(core, g);
    const uint64_t before = core.Cycles();
    ASSERT_EQ(core.Step(), StopReason::kStep);
    const uint64_t cycles = core.Cycles() - before;
    for (const Cell& e : c.expected) {
      EXPECT_EQ(Observe(core, e, cycles), e.value)
          << "target " << int(e.target) << " address 0x" << std::hex << e.address;
    }
  }
}

TEST_F(OpcodeTable, CoversEveryOpcode) {
  std::bitset<256> seen;
  // The first code byte of each case is its opcode, so the rn and ri expansions cover whole rows
  // such as 0xB8 to 0xBF.
  for (const Case& c : All()) seen.set(c.code[0]);
  seen.set(0xA5);  // the trap has its own test
  for (unsigned op = 0; op < 256; ++op) EXPECT_TRUE(seen.test(op)) << "opcode 0x" << std::hex << op;
}

// INC A at 0x0000 runs, then opcode 0xA5 stops Run with kTrap after one instruction and one cycle,
// PC left on the trap; another Step traps again with no instruction counted.
TEST(Trap, ReservedOpcodeStopsWithoutExecuting) {
  Core core;
  core.Write(Space::kCode, 0x0000, 0x04);  // INC A
  core.Write(Space::kCode, 0x0001, 0xA5);
  // The limit of ten instructions is never reached because the trap stops the run first.
  RunResult r = core.Run({.instructions = 10});
  EXPECT_EQ(r.reason, StopReason::kTrap);
  EXPECT_EQ(r.instructions, 1u);
  EXPECT_EQ(core.Pc(), 0x0001);
  EXPECT_EQ(core.A(), 1);
  EXPECT_EQ(core.Cycles(), 1u);
  EXPECT_EQ(core.Step(), StopReason::kTrap);
  EXPECT_EQ(core.Pc(), 0x0001);
  EXPECT_EQ(core.Instructions(), 1u);
}

}  // namespace
}  // namespace sim::mcs51
