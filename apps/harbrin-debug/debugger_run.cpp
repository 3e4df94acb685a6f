// Run control, breakpoints and source-level debugging from sdcc's debug information.
#include <cstdio>
#include <cstring>

#include "debugger.h"
#include "mcs51dis/mcs51dis.h"

namespace hdb {
namespace {

// Steps that one source-level step may take before it gives up looking for the next line.
constexpr uint32_t kMaxLineSteps = 20000;

bool IsCall(uint8_t opcode) { return opcode == 0x12 || (opcode & 0x1F) == 0x11; }

std::string Dec(int64_t v) { return std::to_string(v); }

}  // namespace

bool Debugger::NeedRunControl() {
  if (!NeedConnection()) return false;
  if (!ide_.HasRunControl()) return Fail("this driver has no run control");
  return true;
}

void Debugger::Interrupt() {
  if (!running_) return;
  interrupted_ = true;
  // The IDE's stop button: the stop call on another thread while the go blocks its own.
  ide_.Api().goStep(1, 0, nullptr);
}

std::string Debugger::Describe(uint32_t address) const {
  if (!haveInfo_) return "";
  std::string out;
  if (const Function* f = info_.FunctionAt(address)) {
    out = f->name;
    if (address != f->start) out += " + " + Dec(address - f->start);
  }
  if (auto line = info_.LineAt(address)) out += (out.empty() ? "" : ", ") + line->file + ":" + Dec(line->line);
  return out;
}

std::optional<std::vector<uint8_t>> Debugger::Instruction(uint32_t address) {
  std::vector<uint8_t> bytes(3);
  AgdiAddress a{0xFF000000 | (address & 0xFFFF), 0};
  if (ide_.Api().memAcc(4, bytes.data(), &a, 3) != 0) return std::nullopt;
  return bytes;
}

void Debugger::ShowStop(const std::string& reason) {
  const uint32_t pc = Pc();
  std::string text = reason;
  const std::string where = Describe(pc);
  text += (text.empty() ? "" : ", ") + std::string("stopped at ") + Hex(pc, 4) + (where.empty() ? "" : " in " + where) + "\n";
  if (haveInfo_) {
    if (auto line = info_.LineAt(pc)) text += Dec(line->line) + "\t" + info_.SourceText(*line) + "\n";
  }
  uint32_t length = 1;
  text += DisassembleAt(pc, &length);
  out_.Emit("stop", text, {{"pc", int64_t{pc}}, {"reason", reason}, {"where", where}});
  RefreshViews();
}

bool Debugger::Resume(uint32_t code, uint32_t count, uint32_t target, Why why, bool quiet) {
  interrupted_ = false;
  uint32_t address = 0xFF000000 | target;
  running_ = true;
  ide_.Api().goStep(code, count, code == 3 ? &address : nullptr);
  running_ = false;
  if (quiet) return true;
  const uint32_t pc = Pc();
  std::string reason;
  if (interrupted_) {
    reason = "Interrupted";
  } else {
    for (Ide::Breakpoint& b : ide_.Breakpoints()) {
      if ((b.record.flags & kAgdiBpEnabled) != 0 && (b.record.address & 0xFFFF) == pc && why != Why::kStep) {
        reason = "Breakpoint " + Dec(b.number);
        break;
      }
    }
    if (reason.empty() && why == Why::kUntil) reason = "Reached " + Hex(target, 4);
    if (reason.empty() && why == Why::kFinish) reason = "Returned";
  }
  ShowStop(reason);
  return true;
}

std::optional<uint32_t> Debugger::CodeLocation(const std::string& text, std::string* error) {
  if (auto v = ParseNumber(text)) {
    if (*v > 0xFFFF) {
      *error = "code addresses are 16 bits";
      return std::nullopt;
    }
    return *v;
  }
  if (text.rfind("code:", 0) == 0) return CodeLocation(text.substr(5), error);
  if (!haveInfo_) {
    *error = "no debug information: load a program built with sdcc --debug, or give an address";
    return std::nullopt;
  }
  if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
    const auto line = ParseNumber(text.substr(colon + 1));
    if (!line) {
      *error = "bad line \"" + text.substr(colon + 1) + "\"";
      return std::nullopt;
    }
    if (auto a = info_.LineAddress(text.substr(0, colon), *line)) return *a;
    *error = "no code at or after " + text;
    return std::nullopt;
  }
  if (const Function* f = info_.FindFunction(text)) return f->start;
  *error = "Function \"" + text + "\" not defined.";
  return std::nullopt;
}

bool Debugger::Run(const Args& a) {
  if (a.size() != 1) return Fail("usage: " + a[0]);
  if (!NeedRunControl()) return false;
  out_.Emit("running", "Continuing.");
  return Resume(4, 0, 0, Why::kGo);
}

bool Debugger::StepInstruction(const Args& a) {
  if (!NeedRunControl()) return false;
  uint32_t n = 1;
  if (a.size() == 2) {
    const auto v = ParseNumber(a[1]);
    if (!v || *v == 0) return Fail("bad count \"" + a[1] + "\"");
    n = *v;
  } else if (a.size() > 2) {
    return Fail("usage: stepi [N]");
  }
  return Resume(2, n, 0, Why::kStep);
}

// `step` and `next`: instruction steps until the PC reaches the start of another source line;
// `next` runs each call it meets to its return address instead of stepping into it.
bool Debugger::StepLine(const Args& a) {
  if (!haveInfo_) return StepInstruction(a);
  if (!NeedRunControl()) return false;
  uint32_t n = 1;
  if (a.size() == 2) {
    const auto v = ParseNumber(a[1]);
    if (!v || *v == 0) return Fail("bad count \"" + a[1] + "\"");
    n = *v;
  }
  const bool over = a[0] == "next" || a[0] == "n";
  for (uint32_t i = 0; i < n; ++i) {
    const auto startLine = info_.LineAt(Pc());
    uint32_t steps = 0;
    for (; steps < kMaxLineSteps && !interrupted_; ++steps) {
      const uint32_t pc = Pc();
      const auto bytes = Instruction(pc);
      if (over && bytes && IsCall((*bytes)[0])) {
        const uint32_t back = (pc + mcs51dis::GetOpcodeInfo((*bytes)[0]).length) & 0xFFFF;
        Resume(3, 0, back, Why::kUntil, true);
        // A breakpoint inside the call ends the next there.
        if (Pc() != back) break;
      } else {
        Resume(2, 1, 0, Why::kStep, true);
      }
      const uint32_t now = Pc();
      if (!info_.LineStartsAt(now)) continue;
      const auto line = info_.LineAt(now);
      if (line && (!startLine || line->line != startLine->line || line->file != startLine->file || now == pc)) break;
    }
    if (steps == kMaxLineSteps) out_.Emit("warning", "No new source line after " + Dec(kMaxLineSteps) + " steps.");
  }
  ShowStop("");
  return true;
}

bool Debugger::Next(const Args& a) { return StepLine(a); }

bool Debugger::Until(const Args& a) {
  if (a.size() != 2) return Fail("usage: until LOCATION");
  if (!NeedRunControl()) return false;
  std::string error;
  const auto at = CodeLocation(a[1], &error);
  if (!at) return Fail(error);
  return Resume(3, 0, *at, Why::kUntil);
}

bool Debugger::Finish(const Args& a) {
  if (a.size() != 1) return Fail("usage: finish");
  if (!NeedRunControl()) return false;
  if (!haveInfo_) return Fail("finish needs debug information (sdcc --debug)");
  const Function* f = info_.FunctionAt(Pc());
  if (f == nullptr || !f->end) return Fail("\"finish\" not meaningful here: no function with a known end");
  if (f->name == "main") return Fail("\"finish\" not meaningful in the outermost frame.");
  out_.Emit("running", "Run till exit from " + f->name);
  // Run to the function's return instruction, then execute it.
  if (Pc() != *f->end) Resume(3, 0, *f->end, Why::kUntil, true);
  if (Pc() == *f->end) Resume(2, 1, 0, Why::kStep, true);
  ShowStop("Returned from " + f->name);
  return true;
}

bool Debugger::Break(const Args& a) {
  if (a.size() != 2) return Fail("usage: break LOCATION (ADDRESS, FUNCTION or FILE:LINE)");
  if (!NeedRunControl()) return false;
  std::string error;
  const auto at = CodeLocation(a[1], &error);
  if (!at) return Fail(error);
  Ide::Breakpoint& b = ide_.AddBreakpoint(0xFF000000 | *at, kAgdiBpExecution, 1);
  // As the IDE does: ask whether the driver takes the breakpoint, then for a hardware one.
  uint32_t address = b.record.address;
  if (ide_.Api().breakFunc(5, 0, &address, &b.record) == nullptr || ide_.Api().bpInfo(11, &address) == 0x80000000u) {
    const int number = b.number;
    ide_.RemoveBreakpoint(number);
    return Fail("Cannot insert breakpoint at " + Hex(*at, 4) + ": no hardware breakpoint left.");
  }
  const std::string where = Describe(*at);
  out_.Emit("breakpoint", "Breakpoint " + Dec(b.number) + " at " + Hex(*at, 4) + (where.empty() ? "" : ": " + where),
            {{"number", int64_t{b.number}}, {"address", int64_t{*at}}, {"where", where}});
  return true;
}

bool Debugger::Ignore(const Args& a) {
  if (a.size() != 3) return Fail("usage: ignore N COUNT");
  const auto n = ParseNumber(a[1]);
  const auto count = ParseNumber(a[2]);
  if (!n || !count || *count >= 0xFFFFFFFFu) return Fail("usage: ignore N COUNT");
  for (Ide::Breakpoint& b : ide_.Breakpoints()) {
    if (b.number != static_cast<int>(*n)) continue;
    // The driver's pass count: the go ends at the halt where it has counted down to 1.
    b.record.passCount = *count + 1;
    out_.Emit("ignore", "Will ignore next " + Dec(*count) + " crossings of breakpoint " + Dec(b.number) + ".");
    return true;
  }
  return Fail("No breakpoint number " + a[1] + ".");
}

bool Debugger::Commands(const Args& a) {
  const auto n = a.size() == 2 ? ParseNumber(a[1]) : std::nullopt;
  for (Ide::Breakpoint& b : ide_.Breakpoints()) {
    if (!n || b.number != static_cast<int>(*n)) continue;
    b.commands.clear();
    collecting_ = &b;
    return true;
  }
  return Fail("usage: commands N, then one command a line and \"end\"");
}

void Debugger::OnDriverCommand(const std::string& text) {
  for (Ide::Breakpoint& b : ide_.Breakpoints()) {
    if (b.commandText.empty() || b.commandText != text) continue;
    // The driver runs a breakpoint's commands at every halt there and goes on running.
    out_.Emit("breakpoint-hit", "Breakpoint " + Dec(b.number) + ", " + Hex(b.record.address & 0xFFFF, 4) +
                                    (Describe(b.record.address & 0xFFFF).empty() ? "" : " in " + Describe(b.record.address & 0xFFFF)),
              {{"number", int64_t{b.number}}});
    inCommands_ = true;
    for (const std::string& c : b.commands) Execute(c);
    inCommands_ = false;
    return;
  }
  if (text == "bk 4") out_.Trace("command", "driver: bk 4 (no hardware breakpoint left)");
}

bool Debugger::Delete(const Args& a) {
  if (a.size() > 2) return Fail("usage: delete [N]");
  std::vector<int> numbers;
  if (a.size() == 1) {
    for (const Ide::Breakpoint& b : ide_.Breakpoints()) numbers.push_back(b.number);
  } else {
    const auto n = ParseNumber(a[1]);
    if (!n) return Fail("bad breakpoint number \"" + a[1] + "\"");
    numbers.push_back(static_cast<int>(*n));
  }
  for (int number : numbers) {
    bool found = false;
    for (Ide::Breakpoint& b : ide_.Breakpoints()) {
      if (b.number != number) continue;
      found = true;
      uint32_t address = b.record.address;
      if (ide_.Api().bpInfo != nullptr) ide_.Api().bpInfo(10, &address);
      break;
    }
    if (!found) return Fail("No breakpoint number " + Dec(number) + ".");
    ide_.RemoveBreakpoint(number);
  }
  return true;
}

bool Debugger::InfoBreakpoints() {
  if (ide_.Breakpoints().empty()) {
    out_.Emit("breakpoints", "No breakpoints.");
    return true;
  }
  std::string text = "Num  Address  Pass  Where\n";
  for (const Ide::Breakpoint& b : ide_.Breakpoints()) {
    char buf[160];
    const uint32_t at = b.record.address & 0xFFFF;
    std::snprintf(buf, sizeof buf, "%-4d %s   %-5u %s\n", b.number, Hex(at, 4).c_str(), b.record.passCount,
                  Describe(at).c_str());
    text += buf;
    for (const std::string& c : b.commands) text += "         " + c + "\n";
  }
  out_.Emit("breakpoints", text);
  return true;
}

bool Debugger::List(const Args& a) {
  if (!haveInfo_) return Fail("no debug information: load a program built with sdcc --debug");
  SourceLine center;
  if (a.size() == 2) {
    std::string error;
    const auto at = CodeLocation(a[1], &error);
    if (!at) return Fail(error);
    const auto line = info_.LineAt(*at);
    if (!line) return Fail("no source line at " + Hex(*at, 4));
    center = *line;
  } else if (auto line = connected_ ? info_.LineAt(Pc()) : std::nullopt) {
    center = *line;
  } else {
    center = {info_.MainFile(), 1};
  }
  std::string text;
  const uint32_t first = center.line > 5 ? center.line - 5 : 1;
  for (uint32_t l = first; l < first + 10; ++l) {
    SourceLine at{center.file, l};
    const std::string src = info_.SourceText(at);
    if (src.empty() && l > center.line) break;
    text += Dec(l) + "\t" + src + "\n";
  }
  if (text.empty()) return Fail(center.file + ": cannot read the source");
  out_.Emit("source", text, {{"file", center.file}, {"line", int64_t{center.line}}});
  return true;
}

bool Debugger::Print(const Args& a) {
  if (a.size() != 2) return Fail("usage: print VARIABLE");
  if (!NeedConnection()) return false;
  if (a[1][0] == '$') {
    auto v = RegisterValue(a[1].substr(1));
    if (!v) return Fail("unknown register \"" + a[1] + "\"");
    if (a[1] == "$pc") *v &= 0xFFFF;  // without the code-space tag
    out_.Emit("value", a[1] + " = " + Dec(*v) + " (" + Hex(*v, a[1] == "$pc" || a[1] == "$dptr" ? 4 : 2) + ")",
              {{"name", a[1]}, {"value", int64_t{*v}}});
    return true;
  }
  if (!haveInfo_) return Fail("no debug information: load a program built with sdcc --debug");
  const Variable* v = info_.FindVariable(a[1]);
  if (v == nullptr) return Fail("No symbol \"" + a[1] + "\" in current context.");
  if (v->size == 0 || v->size > 256) return Fail(a[1] + ": cannot show a variable of " + Dec(v->size) + " bytes");
  std::string error;
  const auto at = ParseLocation(v->space + ":" + Hex(v->address, 4), &error);
  if (!at) return Fail(a[1] + ": " + error);
  std::vector<uint8_t> bytes(v->size);
  if (!ReadMemory(*at, bytes.data(), v->size)) return false;
  std::string text = a[1] + " = ";
  if (v->isArray) {
    // Arrays of characters show as text, others as their elements.
    std::string shown;
    if (v->elementSize == 1) {
      shown = "\"";
      for (uint8_t c : bytes) {
        if (c == 0) break;
        if (c == '\n') shown += "\\n";
        else if (c < 0x20 || c > 0x7E) { char b[8]; std::snprintf(b, sizeof b, "\\x%02x", c); shown += b; }
        else shown += static_cast<char>(c);
      }
      shown += "\"";
    } else {
      shown = "{";
      for (uint32_t i = 0; i + v->elementSize <= v->size; i += v->elementSize) {
        uint32_t e = 0;
        for (uint32_t k = 0; k < v->elementSize; ++k) e |= uint32_t(bytes[i + k]) << (8 * k);
        shown += (i ? ", " : "") + Dec(e);
      }
      shown += "}";
    }
    out_.Emit("value", text + shown, {{"name", a[1]}, {"value", shown}});
    return true;
  }
  // sdcc keeps multi-byte values little-endian.
  uint64_t raw = 0;
  for (uint32_t i = 0; i < v->size && i < 8; ++i) raw |= uint64_t(bytes[i]) << (8 * i);
  int64_t value = static_cast<int64_t>(raw);
  if (v->isSigned && v->size < 8 && (raw >> (8 * v->size - 1)) & 1) value -= int64_t{1} << (8 * v->size);
  out_.Emit("value", text + Dec(value) + " (" + Hex(static_cast<uint32_t>(raw), static_cast<int>(2 * std::min<uint32_t>(v->size, 4))) + ")",
            {{"name", a[1]}, {"value", value}, {"space", v->space}, {"address", int64_t{v->address}}});
  return true;
}

bool Debugger::InfoSymbol(const Args& a) {
  if (a.size() != 3) return Fail("usage: info symbol ADDRESS");
  if (!haveInfo_) return Fail("no debug information: load a program built with sdcc --debug");
  std::string error;
  const auto at = ParseLocation(a[2], &error);
  if (!at) return Fail(error);
  std::string text;
  if (at->space == "code") {
    if (const Function* f = info_.FunctionAt(at->offset)) {
      text = f->name + (at->offset != f->start ? " + " + Dec(at->offset - f->start) : "") + " in code";
    }
  } else if (const Variable* v = info_.VariableAt(at->space, at->offset)) {
    text = v->name + (at->offset != v->address ? " + " + Dec(at->offset - v->address) : "") + " in " + at->space;
  }
  if (text.empty()) text = "No symbol matches " + a[2] + ".";
  out_.Emit("symbol", text);
  return true;
}

}  // namespace hdb
