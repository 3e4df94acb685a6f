#pragma once
// The MCS-51 instruction set as data: length, machine cycles and assembly format of every
// opcode. The simulated core executes by it and the debugger disassembles with it, so the
// debugger needs nothing of the simulator.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace mcs51dis {

// Static description of one opcode.
struct OpcodeInfo {
  uint8_t length;  // bytes, 1-3
  uint8_t cycles;  // machine cycles
  // Assembly text with operand placeholders, e.g. "MOV {d1},{#2}": {R} Rn and {@} @Ri from
  // the opcode's low bits; {d1}/{d2} a direct address in byte 1/2; {#1}/{#2} an immediate
  // byte, {#16} the 16-bit immediate; {b1} a bit address, {/b1} its complement; {j1}/{j2} a
  // relative target; {a11}, {a16} absolute targets.
  const char* format;
};

namespace detail {
constexpr std::array<OpcodeInfo, 256> BuildOpcodeTable() {
  std::array<OpcodeInfo, 256> t{};
  auto set = [&t](unsigned op, uint8_t len, uint8_t cyc, const char* fmt) {
    t[op] = OpcodeInfo{len, cyc, fmt};
  };
  // Eight register forms (xn) and two indirect forms (x6, x7) of one row.
  auto rows = [&](unsigned base, uint8_t len, uint8_t cyc, const char* fmtAtRi,
                  const char* fmtRn) {
    set(base + 6, len, cyc, fmtAtRi);
    set(base + 7, len, cyc, fmtAtRi);
    for (unsigned r = 8; r < 16; ++r) set(base + r, len, cyc, fmtRn);
  };
  for (unsigned page = 0; page < 8; ++page) {
    set(page << 5 | 0x01, 2, 2, "AJMP {a11}");
    set(page << 5 | 0x11, 2, 2, "ACALL {a11}");
  }
  set(0x00, 1, 1, "NOP");
  set(0x02, 3, 2, "LJMP {a16}");
  set(0x03, 1, 1, "RR A");
  set(0x04, 1, 1, "INC A");
  set(0x05, 2, 1, "INC {d1}");
  rows(0x00, 1, 1, "INC {@}", "INC {R}");
  set(0x10, 3, 2, "JBC {b1},{j2}");
  set(0x12, 3, 2, "LCALL {a16}");
  set(0x13, 1, 1, "RRC A");
  set(0x14, 1, 1, "DEC A");
  set(0x15, 2, 1, "DEC {d1}");
  rows(0x10, 1, 1, "DEC {@}", "DEC {R}");
  set(0x20, 3, 2, "JB {b1},{j2}");
  set(0x22, 1, 2, "RET");
  set(0x23, 1, 1, "RL A");
  set(0x24, 2, 1, "ADD A,{#1}");
  set(0x25, 2, 1, "ADD A,{d1}");
  rows(0x20, 1, 1, "ADD A,{@}", "ADD A,{R}");
  set(0x30, 3, 2, "JNB {b1},{j2}");
  set(0x32, 1, 2, "RETI");
  set(0x33, 1, 1, "RLC A");
  set(0x34, 2, 1, "ADDC A,{#1}");
  set(0x35, 2, 1, "ADDC A,{d1}");
  rows(0x30, 1, 1, "ADDC A,{@}", "ADDC A,{R}");
  set(0x40, 2, 2, "JC {j1}");
  set(0x42, 2, 1, "ORL {d1},A");
  set(0x43, 3, 2, "ORL {d1},{#2}");
  set(0x44, 2, 1, "ORL A,{#1}");
  set(0x45, 2, 1, "ORL A,{d1}");
  rows(0x40, 1, 1, "ORL A,{@}", "ORL A,{R}");
  set(0x50, 2, 2, "JNC {j1}");
  set(0x52, 2, 1, "ANL {d1},A");
  set(0x53, 3, 2, "ANL {d1},{#2}");
  set(0x54, 2, 1, "ANL A,{#1}");
  set(0x55, 2, 1, "ANL A,{d1}");
  rows(0x50, 1, 1, "ANL A,{@}", "ANL A,{R}");
  set(0x60, 2, 2, "JZ {j1}");
  set(0x62, 2, 1, "XRL {d1},A");
  set(0x63, 3, 2, "XRL {d1},{#2}");
  set(0x64, 2, 1, "XRL A,{#1}");
  set(0x65, 2, 1, "XRL A,{d1}");
  rows(0x60, 1, 1, "XRL A,{@}", "XRL A,{R}");
  set(0x70, 2, 2, "JNZ {j1}");
  set(0x72, 2, 2, "ORL C,{b1}");
  set(0x73, 1, 2, "JMP @A+DPTR");
  set(0x74, 2, 1, "MOV A,{#1}");
  set(0x75, 3, 2, "MOV {d1},{#2}");
  rows(0x70, 2, 1, "MOV {@},{#1}", "MOV {R},{#1}");
  set(0x80, 2, 2, "SJMP {j1}");
  set(0x82, 2, 2, "ANL C,{b1}");
  set(0x83, 1, 2, "MOVC A,@A+PC");
  set(0x84, 1, 4, "DIV AB");
  set(0x85, 3, 2, "MOV {d2},{d1}");
  rows(0x80, 2, 2, "MOV {d1},{@}", "MOV {d1},{R}");
  set(0x90, 3, 2, "MOV DPTR,{#16}");
  set(0x92, 2, 2, "MOV {b1},C");
  set(0x93, 1, 2, "MOVC A,@A+DPTR");
  set(0x94, 2, 1, "SUBB A,{#1}");
  set(0x95, 2, 1, "SUBB A,{d1}");
  rows(0x90, 1, 1, "SUBB A,{@}", "SUBB A,{R}");
  set(0xA0, 2, 2, "ORL C,{/b1}");
  set(0xA2, 2, 1, "MOV C,{b1}");
  set(0xA3, 1, 2, "INC DPTR");
  set(0xA4, 1, 4, "MUL AB");
  set(0xA5, 1, 0, "TRAP");
  rows(0xA0, 2, 2, "MOV {@},{d1}", "MOV {R},{d1}");
  set(0xB0, 2, 2, "ANL C,{/b1}");
  set(0xB2, 2, 1, "CPL {b1}");
  set(0xB3, 1, 1, "CPL C");
  set(0xB4, 3, 2, "CJNE A,{#1},{j2}");
  set(0xB5, 3, 2, "CJNE A,{d1},{j2}");
  rows(0xB0, 3, 2, "CJNE {@},{#1},{j2}", "CJNE {R},{#1},{j2}");
  set(0xC0, 2, 2, "PUSH {d1}");
  set(0xC2, 2, 1, "CLR {b1}");
  set(0xC3, 1, 1, "CLR C");
  set(0xC4, 1, 1, "SWAP A");
  set(0xC5, 2, 1, "XCH A,{d1}");
  rows(0xC0, 1, 1, "XCH A,{@}", "XCH A,{R}");
  set(0xD0, 2, 2, "POP {d1}");
  set(0xD2, 2, 1, "SETB {b1}");
  set(0xD3, 1, 1, "SETB C");
  set(0xD4, 1, 1, "DA A");
  set(0xD5, 3, 2, "DJNZ {d1},{j2}");
  rows(0xD0, 1, 1, "XCHD A,{@}", "DJNZ {R},{j1}");
  for (unsigned r = 0xD8; r < 0xE0; ++r) set(r, 2, 2, "DJNZ {R},{j1}");
  set(0xE0, 1, 2, "MOVX A,@DPTR");
  set(0xE2, 1, 2, "MOVX A,{@}");
  set(0xE3, 1, 2, "MOVX A,{@}");
  set(0xE4, 1, 1, "CLR A");
  set(0xE5, 2, 1, "MOV A,{d1}");
  rows(0xE0, 1, 1, "MOV A,{@}", "MOV A,{R}");
  set(0xF0, 1, 2, "MOVX @DPTR,A");
  set(0xF2, 1, 2, "MOVX {@},A");
  set(0xF3, 1, 2, "MOVX {@},A");
  set(0xF4, 1, 1, "CPL A");
  set(0xF5, 2, 1, "MOV {d1},A");
  rows(0xF0, 1, 1, "MOV {@},A", "MOV {R},A");
  return t;
}
}  // namespace detail

inline constexpr std::array<OpcodeInfo, 256> kOpcodeTable = detail::BuildOpcodeTable();

constexpr const OpcodeInfo& GetOpcodeInfo(uint8_t opcode) { return kOpcodeTable[opcode]; }

struct Disassembly {
  std::string text;  // e.g. "MOV A,#0x12", "SETB TI", "LJMP 0x0123"
  uint8_t length;    // bytes consumed
};
// Disassembles the instruction at `pc` from `bytes` (bytes[0] is the opcode). Missing
// operand bytes read as zero.
Disassembly Disassemble(std::span<const uint8_t> bytes, uint16_t pc);

// The classic core's SFRs and the names of their addressable bits (index = bit number; null
// where the bit has no name). The disassembler names operands by it; the C header generator
// starts every family's header with it.
struct SfrName {
  uint8_t address;
  const char* name;
  const char* bits[8];
};
std::span<const SfrName> ClassicSfrs();

}  // namespace mcs51dis
