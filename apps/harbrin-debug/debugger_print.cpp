// `print`: values of variables and registers.
#include <cstdio>

#include "debugger.h"

namespace hdb {

// Takes a single bare name. A name starting with $ is read as a register, which must exist. Any
// other name must be a symbol, and its raw bytes are read from its memory space at its address.
bool Debugger::Print(const Args& a) {
  if (a.size() != 2) return Fail("usage: print VARIABLE");
  if (!session_.Connected()) return Fail("not connected: use \"connect\"");
  if (a[1][0] == '$') {
    auto v = session_.Register(a[1].substr(1));
    if (!v) return Fail("unknown register \"" + a[1] + "\"");
    if (a[1] == "$pc") *v &= 0xFFFF;  // without the code-space tag
    out_.Emit("value", a[1] + " = " + std::to_string(*v) + " (" + Hex(*v, a[1] == "$pc" || a[1] == "$dptr" ? 4 : 2) + ")",
              {{"name", a[1]}, {"value", int64_t{*v}}});
    return true;
  }
  if (!session_.HaveSymbols()) return Fail("no debug information: load a program built with sdcc --debug");
  const debugger::Variable* v = session_.Symbols().FindVariable(a[1]);
  if (v == nullptr) return Fail("No symbol \"" + a[1] + "\" in current context.");
  // Sizes of 0 or more than 256 bytes are refused, which keeps the read buffer bounded.
  if (v->size == 0 || v->size > 256) return Fail(a[1] + ": cannot show a variable of " + std::to_string(v->size) + " bytes");
  std::vector<uint8_t> bytes(v->size);
  if (const debugger::Status s = session_.Read(debugger::At(v->space, v->address), bytes.data(), v->size); !s) return Fail(s);
  std::string text = a[1] + " = ";
  if (v->isArray) {
    // Arrays of characters show as text, others as their elements.
    std::string shown;
    if (v->elementSize == 1) {
      shown = "\"";
      for (uint8_t c : bytes) {
        // Character arrays stop at the first NUL. A newline shows as \n and other non-printable
        // bytes as \xNN.
        if (c == 0) break;
        if (c == '\n') shown += "\\n";
        else if (c < 0x20 || c > 0x7E) { char b[8]; std::snprintf(b, sizeof b, "\\x%02x", c); shown += b; }
        else shown += static_cast<char>(c);
      }
      shown += "\"";
    } else {
      shown = "{";
      // Elements are assembled little-endian, and a trailing partial element is skipped: size 5
      // with elementSize 2 shows two elements.
      for (uint32_t i = 0; i + v->elementSize <= v->size; i += v->elementSize) {
        uint32_t e = 0;
        for (uint32_t k = 0; k < v->elementSize; ++k) e |= uint32_t(bytes[i + k]) << (8 * k);
        shown += (i ? ", " : "") + std::to_string(e);
      }
      shown += "}";
    }
    out_.Emit("value", text + shown, {{"name", a[1]}, {"value", shown}});
    return true;
  }
  // sdcc keeps multi-byte values little-endian.
  uint64_t raw = 0;
  // Only the first 8 bytes are used.
  for (uint32_t i = 0; i < v->size && i < 8; ++i) raw |= uint64_t(bytes[i]) << (8 * i);
  int64_t value = static_cast<int64_t>(raw);
  // Sign extension: for size 2, raw 0xFFFE has bit 15 set, and 65534 - 65536 gives -2.
  if (v->isSigned && v->size < 8 && (raw >> (8 * v->size - 1)) & 1) value -= int64_t{1} << (8 * v->size);
  // The hex shows at most 8 digits: 2 per byte, from the low 32 bits of raw.
  out_.Emit("value", text + std::to_string(value) + " (" + Hex(static_cast<uint32_t>(raw), static_cast<int>(2 * std::min<uint32_t>(v->size, 4))) + ")",
            {{"name", a[1]}, {"value", value}, {"space", v->space}, {"address", int64_t{v->address}}});
  return true;
}

}  // namespace hdb
