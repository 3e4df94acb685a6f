/*
 * Turns one MCS-51 instruction into text. It walks the opcode's format string from the shared
 * table and replaces each {token} with operand text built from the instruction bytes and pc.
 * Direct addresses from 0x80 up and bit addresses take names from kSfrNames when listed there, and
 * are written in hex otherwise. ClassicSfrs exposes the same table to other users.
 */
#include <cstdio>
#include <string_view>

#include "mcs51dis/mcs51dis.h"

namespace mcs51dis {

namespace {

// bits is indexed by bit number, and a null entry is written as NAME.n.
constexpr SfrName kSfrNames[] = {
    {0x80, "P0", {}},
    {0x81, "SP", {}},
    {0x82, "DPL", {}},
    {0x83, "DPH", {}},
    {0x87, "PCON", {}},
    {0x88, "TCON", {"IT0", "IE0", "IT1", "IE1", "TR0", "TF0", "TR1", "TF1"}},
    {0x89, "TMOD", {}},
    {0x8A, "TL0", {}},
    {0x8B, "TL1", {}},
    {0x8C, "TH0", {}},
    {0x8D, "TH1", {}},
    {0x90, "P1", {}},
    {0x98, "SCON", {"RI", "TI", "RB8", "TB8", "REN", "SM2", "SM1", "SM0"}},
    {0x99, "SBUF", {}},
    {0xA0, "P2", {}},
    {0xA8, "IE", {"EX0", "ET0", "EX1", "ET1", "ES", "ET2", nullptr, "EA"}},
    {0xB0, "P3", {"RXD", "TXD", "INT0", "INT1", "T0", "T1", "WR", "RD"}},
    {0xB8, "IP", {"PX0", "PT0", "PX1", "PT1", "PS", "PT2", nullptr, nullptr}},
    {0xD0, "PSW", {"P", "F1", "OV", "RS0", "RS1", "F0", "AC", "CY"}},
    {0xE0, "ACC", {}},
    {0xF0, "B", {}},
};

}  // namespace

std::span<const SfrName> ClassicSfrs() { return kSfrNames; }

namespace {

// Linear search that returns the first entry with the address, or null.
const SfrName* FindSfr(uint8_t address) {
  for (const SfrName& s : kSfrNames)
    if (s.address == address) return &s;
  return nullptr;
}

// Output is assembled with snprintf into fixed buffers: g++ 12 reports false -Wrestrict
// overlaps for chains of std::string concatenation at -O3.
void AppendHex(std::string& out, unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
  out.append(buf);
}

void AppendDirect(std::string& out, uint8_t address) {
  // Addresses below 0x80 are internal RAM and always print in hex.
  if (address >= 0x80) {
    if (const SfrName* s = FindSfr(address)) {
      out.append(s->name);
      return;
    }
  }
  AppendHex(out, address, 2);
}

void AppendBit(std::string& out, uint8_t bit) {
  char buf[24];
  unsigned n = bit & 7;
  if (bit < 0x80) {
    // Bit addresses below 0x80 lie in bytes 0x20 to 0x2F. For example, bit 0x0B is byte 0x21, bit
    // 3, written "0x21.3".
    std::snprintf(buf, sizeof buf, "0x%02X.%u", 0x20 + (bit >> 3), n);
  } else if (const SfrName* s = FindSfr(bit & 0xF8)) {
    if (s->bits[n])
      std::snprintf(buf, sizeof buf, "%s", s->bits[n]);
    else
      std::snprintf(buf, sizeof buf, "%s.%u", s->name, n);
  } else {
    std::snprintf(buf, sizeof buf, "0x%02X.%u", bit & 0xF8, n);
  }
  out.append(buf);
}

}  // namespace

Disassembly Disassemble(std::span<const uint8_t> bytes, uint16_t pc) {
  // Reading past the end yields 0, so a short buffer still produces text.
  auto byteAt = [&bytes](size_t i) -> uint8_t { return i < bytes.size() ? bytes[i] : 0; };
  const uint8_t op = byteAt(0);
  const OpcodeInfo& info = GetOpcodeInfo(op);
  // Address after the instruction, wrapping at 16 bits; relative and 11-bit targets are built from
  // it.
  const uint16_t next = uint16_t(pc + info.length);
  std::string out;
  std::string_view format = info.format;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '{') {
      out += format[i];
      continue;
    }
    size_t close = format.find('}', i);
    std::string_view token = format.substr(i + 1, close - i - 1);
    i = close;
    // Operand tokens name the instruction byte they come from by their last digit.
    const uint8_t operand = byteAt(size_t(token.back() - '0') < 3 ? size_t(token.back() - '0') : 0);
    if (token == "R") {
      // For example, opcode 0xE9 gives R1.
      out.append("R").push_back(char('0' + (op & 7)));
    } else if (token == "@") {
      // For example, opcode 0xE6 gives @R0 and 0xE7 gives @R1.
      out.append("@R").push_back(char('0' + (op & 1)));
    } else if (token == "#16") {
      out.push_back('#');
      AppendHex(out, unsigned(byteAt(1)) << 8 | byteAt(2), 4);
    } else if (token == "a16") {
      AppendHex(out, unsigned(byteAt(1)) << 8 | byteAt(2), 4);
    } else if (token == "a11") {
      // The top five bits come from next, bits 8 to 10 from the opcode's top three bits, and the
      // low byte from byte 1. For example, pc 0x1234 with 0x21 0x56 gives 0x1000 | 0x100 | 0x56 =
      // 0x1156.
      AppendHex(out, (next & 0xF800) | (op >> 5) << 8 | byteAt(1), 4);
    } else if (token[0] == 'd') {
      AppendDirect(out, operand);
    } else if (token[0] == '#') {
      out.push_back('#');
      AppendHex(out, operand, 2);
    } else if (token[0] == 'b') {
      AppendBit(out, operand);
    } else if (token[0] == '/') {
      out.push_back('/');
      AppendBit(out, operand);
    } else if (token[0] == 'j') {
      // The signed offset is added to next. For example, SJMP 0xFE at 0x0100 gives 0x0102 - 2 =
      // 0x0100.
      AppendHex(out, uint16_t(next + int8_t(operand)), 4);
    }
  }
  // The length comes from the table even when fewer bytes were given.
  return {out, info.length};
}

}  // namespace mcs51dis
