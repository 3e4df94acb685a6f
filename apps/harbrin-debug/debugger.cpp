/*
 * Implements the gdb-style command line over the debugging engine `session_`. Execute splits a
 * line into words, finds the command by name or alias in the Commands table and calls its handler
 * through a member pointer. Each handler checks its words, calls the engine and reports through
 * `out_`, with Emit for results (a text plus structured fields) and Error for failures; it returns
 * false when the command failed. The engine calls back into OnOutput, OnTrace and
 * OnBreakpointCommands, which turn its events into output the same way. Shared state: `line_`
 * keeps the raw line for commands that re-read it; `collecting_` and `collected_` gather a
 * "commands N … end" block; `inCommands_` marks breakpoint commands running; and `frame_` is the
 * frame used for expressions.
 */
#include "debugger.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>


namespace hdb {
namespace {

// Splits on any whitespace with stream extraction; quotes group nothing, so "a b" yields two
// words.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

std::string Join(const std::vector<std::string>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += words[i];
  }
  return out;
}

std::string HexBytes(const uint8_t* bytes, size_t n) {
  std::string out;
  // Four bytes hold two hex digits and the terminating NUL.
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    if (i > 0) out += ' ';
    out += buf;
  }
  return out;
}

}  // namespace

std::span<const Debugger::Command> Debugger::Commands() {
  // Execute takes the first entry whose name or alias matches, and help lists them in this order.
  // Some entries share a handler: run and continue, backtrace and where, ptype and whatis.
  static const Command kCommands[] = {
    {"target", nullptr, "target PART", "select the device by part name (as `chipforge parts` lists it)", &Debugger::Target},
    {"options", nullptr, "options [target|flash|TEXT]", "the driver options: the two option dialogs, or the option text", &Debugger::Options},
    {"connect", nullptr, "connect", "connect to the chip (its debug area is erased)", &Debugger::Connect},
    {"load", nullptr, "load FILE [ADDRESS] [bin|hex]", "write a HEX or binary file into code memory (text that is not HEX only with bin)", &Debugger::Load},
    {"compare-sections", nullptr, "compare-sections FILE [ADDRESS] [bin|hex]", "read code back and compare it with every byte of a file", &Debugger::Compare},
    {"x", nullptr, "x[/N[i]] [SPACE:]ADDRESS|EXPRESSION", "examine memory: code, xdata, pdata, data, idata, sfr", &Debugger::Examine},
    {"set", nullptr, "set var EXPR = VALUE | set $REG = VALUE | set SPACE:ADDRESS = BYTE...", "write a variable, a register, the PC or memory", &Debugger::Set},
    {"info", "i", "info registers|breakpoints|locals|args|frame|display|symbol ADDRESS", "registers, breakpoints, the selected frame's values, the symbol at an address", &Debugger::Info},
    {"run", "r", "run", "run the program from reset", &Debugger::Run},
    {"continue", "c", "continue", "go on running from where it stands", &Debugger::Run},
    {"stepi", "si", "stepi [N]", "N instructions", &Debugger::StepInstruction},
    {"step", "s", "step [N]", "N source lines, into calls (instructions without debug information)", &Debugger::StepLine},
    {"next", "n", "next [N]", "N source lines, over calls", &Debugger::Next},
    {"until", "u", "until LOCATION", "run until LOCATION (go till)", &Debugger::Until},
    {"finish", nullptr, "finish", "run until the current function returns", &Debugger::Finish},
    {"break", "b", "break LOCATION", "a breakpoint at an ADDRESS, FUNCTION or FILE:LINE", &Debugger::Break},
    {"ignore", nullptr, "ignore N COUNT", "pass breakpoint N COUNT times before it stops", &Debugger::Ignore},
    {"commands", nullptr, "commands N ... end", "commands run at every halt at breakpoint N (the run goes on)", &Debugger::Commands},
    {"delete", "d", "delete [N]", "delete breakpoint N, or all", &Debugger::Delete},
    {"list", "l", "list [LOCATION]", "source lines around the PC or LOCATION", &Debugger::List},
    {"print", "p", "print EXPRESSION", "a C expression: variables, . -> [] * &, arithmetic, casts, $REG, SFRs", &Debugger::Print},
    {"display", nullptr, "display [EXPRESSION]", "an expression shown after every stop", &Debugger::Display},
    {"undisplay", nullptr, "undisplay [N]", "stop showing display N, or all", &Debugger::Undisplay},
    {"ptype", nullptr, "ptype EXPRESSION|TYPE", "the type of an expression, structs with their members", &Debugger::PrintType},
    {"whatis", nullptr, "whatis EXPRESSION|TYPE", "the type of an expression", &Debugger::PrintType},
    {"watch", nullptr, "watch EXPRESSION", "stop when the value changes (by single steps: slow)", &Debugger::Watch},
    {"backtrace", "bt", "backtrace", "the call stack", &Debugger::Backtrace},
    {"where", nullptr, "where", "the call stack", &Debugger::Backtrace},
    {"frame", "f", "frame [N]", "select frame N (0 innermost) for print, info locals, finish", &Debugger::Frame},
    {"up", nullptr, "up [N]", "select the caller's frame", &Debugger::Up},
    {"down", nullptr, "down [N]", "select the callee's frame", &Debugger::Down},
    {"directory", "dir", "directory [DIR]", "another folder to find source files in", &Debugger::Directory},
    {"reset", nullptr, "reset", "reset the chip without running it", &Debugger::Reset},
    {"disassemble", nullptr, "disassemble [ADDRESS [COUNT]]", "disassemble code (at the PC by default)", &Debugger::Disassemble},
    {"periph", nullptr, "periph [show|set|close NAME [FIELD VALUE]]", "the peripheral register views of the device's family", &Debugger::Periph},
    {"disconnect", nullptr, "disconnect", "end the debug session (the driver's exit)", &Debugger::Disconnect},
    {"help", "h", "help", "this list", &Debugger::Help},
    {"quit", "q", "quit", "leave harbrin-debug", &Debugger::Quit},
  };
  return kCommands;
}

// `session_` is built with this object so the engine can report back through the On… callbacks.
Debugger::Debugger(Output& out) : out_(out), session_(*this) {}

bool Debugger::LoadDriver(const std::string& path, std::string* error) {
  const debugger::Status s = session_.LoadDriver(path);
  // `error` is written only on failure; on success the caller's string is left as it was.
  if (!s) *error = s.message;
  return s.ok;
}

bool Debugger::Fail(const std::string& message) {
  out_.Error(message);
  return false;
}

void Debugger::OnOutput(const std::string& channel, const std::string& text) {
  out_.Emit("output", text, {{"channel", channel}});
}

void Debugger::OnTrace(const std::string& event, const std::string& text, const std::vector<Field>& fields) {
  out_.Trace(event, text, fields);
}

void Debugger::OnBreakpointCommands(const debugger::Breakpoint& b, uint32_t pc) {
  const std::string where = session_.Describe(pc);
  // The hit is reported before the commands run. `inCommands_` stays set across them so Execute
  // refuses any command that would resume the chip while the run is already going on.
  out_.Emit("breakpoint-hit", "Breakpoint " + std::to_string(b.number) + ", " + Hex(pc, 4) + (where.empty() ? "" : " in " + where),
            {{"number", int64_t{b.number}}});
  inCommands_ = true;
  for (const std::string& c : b.commands) Execute(c);
  inCommands_ = false;
}

bool Debugger::Execute(const std::string& line) {
  const Args args = Split(line);
  line_ = line;
  // While a commands block is open, lines are stored with their leading whitespace removed instead
  // of being run. Blank lines are skipped, and a lone "end" hands the list to the engine for
  // breakpoint `collecting_`.
  if (collecting_ != 0) {
    if (args.size() == 1 && args[0] == "end") {
      session_.SetBreakpointCommands(collecting_, collected_);
      collecting_ = 0;
    } else if (!args.empty()) {
      collected_.push_back(line.substr(line.find_first_not_of(" \t")));
    }
    return true;
  }
  // Empty lines and lines whose first word starts with '#' are no-ops that succeed.
  if (args.empty() || args[0][0] == '#') return true;
  std::string name = args[0];
  // gdb's x/N form carries its count in the command word.
  if (name.rfind("x/", 0) == 0) name = "x";
  for (const Command& c : Commands()) {
    if (name != c.name && (c.alias == nullptr || name != c.alias)) continue;
    // These are the handlers that resume the chip; only they are refused inside breakpoint
    // commands.
    const bool runs = c.run == &Debugger::Run || c.run == &Debugger::StepInstruction || c.run == &Debugger::StepLine ||
                      c.run == &Debugger::Next || c.run == &Debugger::Until || c.run == &Debugger::Finish;
    if (inCommands_ && runs) return Fail("a breakpoint's commands cannot run the program: the run goes on by itself");
    return (this->*c.run)(args);
  }
  return Fail("Undefined command: \"" + args[0] + "\".  Try \"help\".");
}

bool Debugger::Help(const Args&) {
  std::string text;
  for (const Command& c : Commands()) {
    char buf[160];
    // Usage is padded to 48 columns; a line longer than 159 characters would be cut by `buf`.
    std::snprintf(buf, sizeof buf, "%-48s %s\n", c.usage, c.help);
    text += buf;
  }
  out_.Emit("help", text);
  return true;
}

bool Debugger::Quit(const Args&) {
  quit_ = true;
  return true;
}

bool Debugger::Target(const Args& a) {
  if (a.size() != 2) return Fail("usage: target PART");
  std::string key;
  if (const debugger::Status s = session_.SelectTarget(a[1], &key); !s) return Fail(s);
  const std::string& part = session_.Part();
  out_.Emit("target", "Target " + part + " (" + key + "), options " + session_.OptionText(),
            {{"part", part}, {"key", key}, {"options", session_.OptionText()}});
  return true;
}

bool Debugger::Options(const Args& a) {
  // With no argument both dialogs open; "target" or "flash" opens one. Any other words replace the
  // option text, joined by single spaces.
  if (a.size() == 1 || (a.size() == 2 && (a[1] == "target" || a[1] == "flash"))) {
    if (a.size() == 1 || a[1] == "target") session_.OptionDialog(1);
    if (a.size() == 1 || a[1] == "flash") session_.OptionDialog(110);
  } else {
    session_.SetOptionText(Join(a, 1));
  }
  out_.Emit("options", "Options " + session_.OptionText(), {{"options", session_.OptionText()}});
  return true;
}

bool Debugger::Connect(const Args&) {
  if (const debugger::Status s = session_.Connect(); !s) return Fail(s);
  out_.Emit("connected", "Connected to " + session_.Part() + ".", {{"part", session_.Part()}});
  return true;
}

bool Debugger::Disconnect(const Args&) {
  if (const debugger::Status s = session_.Disconnect(); !s) return Fail(s);
  out_.Emit("disconnected", "Disconnected.");
  return true;
}

void Debugger::Shutdown() {
  // A connected chip is disconnected through the command first, so the "disconnected" output
  // appears before the engine shuts down.
  if (session_.Connected()) Disconnect({});
  session_.Shutdown();
}

bool Debugger::Examine(const Args& a) {
  uint32_t count = 1;
  bool instructions = false;
  if (const size_t slash = a[0].find('/'); slash != std::string::npos) {
    std::string format = a[0].substr(slash + 1);
    // Trailing letters are stripped from the format; only 'i' has an effect. "x/16i" gives count
    // 16 with instructions, and "x/i" gives count 1.
    while (!format.empty() && std::isalpha(static_cast<unsigned char>(format.back()))) {
      if (format.back() == 'i') instructions = true;
      format.pop_back();
    }
    if (!format.empty()) {
      const auto n = ParseNumber(format);
      // The count must be between 1 and 0x10000; zero and non-numbers are refused.
      if (!n || *n == 0 || *n > 0x10000) return Fail("bad count \"" + format + "\"");
      count = *n;
    }
  }
  if (a.size() < 2) return Fail("usage: x[/N[i]] [SPACE:]ADDRESS");
  std::string error;
  // All words after the first are joined, so an expression containing spaces still reaches
  // AddressOf whole.
  const auto at = AddressOf(Join(a, 1), &error);
  if (!at) return Fail(error);
  if (!session_.Connected()) return Fail("not connected: use \"connect\"");
  if (instructions) {
    if (at->space != "code") return Fail("x/i reads code");
    std::string text;
    uint32_t address = at->offset;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t length = 1;
      text += DisassembleAt(address, &length) + "\n";
      // Addresses wrap within 16 bits, so disassembly past 0xFFFF continues at 0000.
      address = (address + length) & 0xFFFF;
    }
    out_.Emit("disassembly", text);
    return true;
  }
  // The read is clamped to the end of the space. For example, in a space of 0x100 bytes at offset
  // 0xF0, x/64 reads 16 bytes.
  count = std::min(count, debugger::SpaceSize(at->space) - at->offset);
  std::vector<uint8_t> bytes(count);
  if (const debugger::Status s = session_.Read(*at, bytes.data(), count); !s) return Fail(s);
  std::string text;
  for (uint32_t i = 0; i < count; i += 16) {
    const uint32_t n = std::min<uint32_t>(16, count - i);
    // Sixteen bytes per row, with four-digit addresses for code and xdata and two digits for the
    // other spaces.
    text += at->space + ":" + Hex(at->offset + i, at->space == "code" || at->space == "xdata" ? 4 : 2) +
            ": " + HexBytes(bytes.data() + i, n) + "\n";
  }
  out_.Emit("memory", text,
            {{"space", at->space}, {"address", int64_t{at->offset}}, {"bytes", HexBytes(bytes.data(), count)}});
  return true;
}

namespace {

// A code file's command: FILE, then an ADDRESS (where a binary file lands) and the format
// ("bin" takes any file as a binary image, "hex" insists on Intel HEX) in either order.
struct CodeFileArgs {
  uint32_t base = 0;
  intelhex::CodeFormat format = intelhex::CodeFormat::kAuto;
};
// Words from index 2 on are read in either order. The first "bin" or "hex" sets the format, and
// any other word must be a number up to 0xFFFF given once. "load f.bin 0x100 bin" gives base 0x100
// in binary format, while "load f hex hex" fails with bad address "hex".
std::optional<CodeFileArgs> ParseCodeFileArgs(const std::vector<std::string>& a, std::string* error) {
  CodeFileArgs out;
  bool haveBase = false, haveFormat = false;
  for (size_t i = 2; i < a.size(); ++i) {
    if ((a[i] == "bin" || a[i] == "hex") && !haveFormat) {
      out.format = a[i] == "bin" ? intelhex::CodeFormat::kBinary : intelhex::CodeFormat::kHex;
      haveFormat = true;
      continue;
    }
    const auto v = ParseNumber(a[i]);
    if (haveBase || !v || *v > 0xFFFF) {
      *error = "bad address \"" + a[i] + "\"";
      return std::nullopt;
    }
    out.base = *v;
    haveBase = true;
  }
  return out;
}

// A text file refused as a binary image: how to ask for it all the same.
std::string WithBinaryHint(const std::string& message, const std::string& looksLike, const char* command) {
  // A non-empty `looksLike` means the engine took the file for text, so the hint on forcing binary
  // is added only then.
  if (looksLike.empty()) return message;
  return message + " (\"" + command + " FILE bin\" takes it as a binary image)";
}

}  // namespace

bool Debugger::Load(const Args& a) {
  if (a.size() < 2 || a.size() > 4) return Fail("usage: load FILE [ADDRESS] [bin|hex]");
  std::string error;
  const auto args = ParseCodeFileArgs(a, &error);
  if (!args) return Fail(error);
  debugger::LoadResult r;
  // `r` is passed even when loading fails, because its `looksLike` feeds the hint in the failure
  // message.
  if (const debugger::Status s = session_.LoadProgram(a[1], args->base, &r, args->format); !s)
    return Fail(WithBinaryHint(s.message, r.looksLike, "load"));
  if (!r.symbolsFile.empty()) out_.Emit("symbols", "Reading symbols from " + r.symbolsFile + ".", {{"file", r.symbolsFile}});
  // A symbols error is reported, but the load itself still counts as done.
  if (!r.symbolsError.empty()) out_.Error(r.symbolsError);
  out_.Emit("loaded", "Loaded " + a[1] + ": " + std::to_string(r.written) + " bytes, " + Hex(r.first, 4) + "-" +
                          Hex(r.last, 4) + ".",
            {{"file", a[1]}, {"bytes", int64_t{r.written}}, {"first", int64_t{r.first}}, {"last", int64_t{r.last}}});
  return true;
}

bool Debugger::Compare(const Args& a) {
  if (a.size() < 2 || a.size() > 4) return Fail("usage: compare-sections FILE [ADDRESS] [bin|hex]");
  std::string error;
  const auto args = ParseCodeFileArgs(a, &error);
  if (!args) return Fail(error);
  debugger::CompareResult r;
  if (const debugger::Status s = session_.CompareProgram(a[1], args->base, &r, args->format); !s)
    return Fail(WithBinaryHint(s.message, r.looksLike, "compare-sections"));
  if (!r.matched) {
    // `compared` includes the byte that differed, hence compared - 1 matched before it. A mismatch
    // returns false like a failure.
    out_.Emit("compare", "MIS-MATCHED at " + Hex(r.address, 4) + ": file " + Hex(r.fileByte, 2) + ", chip " +
                             Hex(r.chipByte, 2) + " (" + std::to_string(r.compared - 1) + " bytes matched before it)",
              {{"matched", false}, {"address", int64_t{r.address}}, {"bytes", int64_t{r.compared}}});
    return false;
  }
  out_.Emit("compare", a[1] + ": matched " + std::to_string(r.compared) + " bytes.",
            {{"matched", true}, {"bytes", int64_t{r.compared}}});
  return true;
}

std::string Debugger::DisassembleAt(uint32_t address, uint32_t* length) {
  const debugger::Instruction in = session_.Disassemble(address);
  *length = static_cast<uint32_t>(in.bytes.size());
  // The instruction at the PC is marked "=>", and the others are indented to line up with it.
  const bool here = session_.Pc() == in.address;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s %04X: %-8s  %s", here ? "=>" : "  ", in.address,
                HexBytes(in.bytes.data(), in.bytes.size()).c_str(), in.text.c_str());
  return buf;
}

bool Debugger::Disassemble(const Args& a) {
  if (!session_.Connected()) return Fail("not connected: use \"connect\"");
  // With no arguments, 8 instructions are shown from the PC. COUNT may be 1 to 4096, and the
  // address must lie in code.
  uint32_t address = session_.Pc();
  uint32_t count = 8;
  if (a.size() >= 2) {
    std::string error;
    const auto at = AddressOf(a[1], &error);
    if (!at || at->space != "code") return Fail(at ? "disassemble reads code" : error);
    address = at->offset;
  }
  if (a.size() >= 3) {
    const auto n = ParseNumber(a[2]);
    if (!n || *n == 0 || *n > 4096) return Fail("bad count \"" + a[2] + "\"");
    count = *n;
  }
  // Too many words are checked only after the address and count have been parsed, so a bad value
  // there is reported first.
  if (a.size() > 3) return Fail("usage: disassemble [ADDRESS [COUNT]]");
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 1;
    text += DisassembleAt(address, &length) + "\n";
    address = (address + length) & 0xFFFF;
  }
  out_.Emit("disassembly", text);
  return true;
}

bool Debugger::Info(const Args& a) {
  // Each keyword takes exactly one word after "info" except symbol, which takes its address words
  // after it.
  if (a.size() == 2 && (a[1] == "registers" || a[1] == "reg" || a[1] == "r")) return InfoRegisters();
  if (a.size() == 2 && (a[1] == "breakpoints" || a[1] == "break" || a[1] == "b")) return InfoBreakpoints();
  if (a.size() == 2 && (a[1] == "locals" || a[1] == "args")) return InfoValues(a[1] == "args");
  if (a.size() == 2 && a[1] == "frame") return InfoFrame();
  if (a.size() == 2 && a[1] == "display") {
    ShowDisplays();
    return true;
  }
  if (a.size() >= 2 && a[1] == "symbol") return InfoSymbol(a);
  return Fail("usage: info registers|breakpoints|locals|args|frame|display|symbol ADDRESS");
}

bool Debugger::InfoRegisters() {
  std::vector<debugger::RegisterInfo> registers;
  if (const debugger::Status s = session_.Registers(&registers); !s) return Fail(s);
  std::string regs, sys, flags;
  std::vector<Field> fields;
  for (const debugger::RegisterInfo& r : registers) {
    fields.push_back({r.name, int64_t{r.value}});
    // Group 0 goes to the first line; other registers go to the third line when their id is above
    // 0x100 and to the second otherwise.
    std::string& line = r.group == 0 ? regs : (r.id > 0x100 ? flags : sys);
    line += (line.empty() ? "" : "  ") + r.name + " " + r.text;
  }
  out_.Emit("registers", regs + "\n" + sys + "\n" + flags, std::move(fields));
  return true;
}

bool Debugger::Set(const Args& a) {
  // set $REG = VALUE, set SPACE:ADDRESS = BYTE..., with "var" allowed as gdb has it.
  size_t i = 1;
  if (i < a.size() && (a[i] == "var" || a[i] == "variable")) ++i;
  // A C lvalue: anything but a register or a SPACE:ADDRESS.
  if (i < a.size() && a[i][0] != '$' && a[i].find(':') == std::string::npos && session_.HaveSymbols()) {
    const std::string rest = Rest(line_, i);
    const size_t equals = rest.find('=');
    // Refuses a missing '=', an empty left side, and a first '=' that begins "==", as in "set var
    // a == 1".
    if (equals == std::string::npos || equals == 0 || rest.compare(equals, 2, "==") == 0) return Fail("usage: set var EXPRESSION = VALUE");
    const std::string target = rest.substr(0, equals), value = rest.substr(equals + 1);
    if (const debugger::Status s = session_.Assign(target, value, frame_); !s) return Fail(s);
    out_.Emit("set", "", {{"name", target}, {"value", value}});
    return true;
  }
  // The register and memory forms need the target, a separate "=", and at least one value.
  if (a.size() < i + 3 || a[i + 1] != "=") return Fail("usage: set $REG = VALUE | set SPACE:ADDRESS = BYTE...");
  if (!session_.Connected()) return Fail("not connected: use \"connect\"");
  std::vector<uint32_t> values;
  for (size_t k = i + 2; k < a.size(); ++k) {
    const auto v = ParseNumber(a[k]);
    if (!v) return Fail("bad value \"" + a[k] + "\"");
    values.push_back(*v);
  }
  const std::string& target = a[i];
  if (target[0] == '$') {
    if (values.size() != 1) return Fail("one value for a register");
    if (const debugger::Status s = session_.SetRegister(target.substr(1), values[0]); !s) return Fail(s);
    out_.Emit("set", "", {{"register", target.substr(1)}, {"value", int64_t{values[0]}}});
    return true;
  }
  std::string error;
  const auto at = debugger::ParseLocation(target, &error);
  if (!at) return Fail(error);
  std::vector<uint8_t> bytes;
  for (uint32_t v : values) {
    // Every value is checked before anything is written, so a bad byte leaves memory untouched.
    if (v > 0xFF) return Fail("memory takes bytes: " + std::to_string(v) + " is too large");
    bytes.push_back(static_cast<uint8_t>(v));
  }
  // The write must fit in the space; for example, three bytes at the last address of a space are
  // refused.
  if (at->offset + bytes.size() > debugger::SpaceSize(at->space)) return Fail("the bytes run past the end of " + at->space);
  if (const debugger::Status s = session_.Write(*at, bytes); !s) return Fail(s);
  out_.Emit("set", "", {{"space", at->space}, {"address", int64_t{at->offset}}, {"bytes", HexBytes(bytes.data(), bytes.size())}});
  return true;
}

std::optional<debugger::Location> Debugger::AddressOf(const std::string& text, std::string* error) {
  auto at = debugger::ParseLocation(text, error);
  // A plain location is returned as parsed. Otherwise, without symbols or a connection, the parse
  // error stands.
  if (at || !session_.HaveSymbols() || !session_.Connected()) return at;
  // A function's code, or where an expression's value lies (an array, a struct) or points.
  if (const debugger::Function* f = session_.Symbols().FindFunction(text)) return debugger::At("code", f->start);
  debugger::Value value;
  if (!session_.Evaluate(text, frame_, &value)) return at;
  // The pointer is used only when all its bytes were read. A pointer type without a space of its
  // own reads its third byte as a tag naming the space; an unknown tag leaves `space` empty, and
  // the parse error is returned.
  if (value.type && value.type->kind == debugger::TypeKind::kPointer && value.bytes.size() == value.type->size) {
    std::string space = value.type->space;
    if (space.empty()) {
      const uint8_t tag = value.bytes[2];
      space = tag == 0x00 ? "xdata" : tag == 0x40 ? "idata" : tag == 0x60 ? "pdata" : tag == 0x80 ? "code" : "";
    }
    // The address is little-endian: bytes 34 12 give 0x1234, and a one-byte pointer uses only its
    // first byte.
    const uint32_t address = value.bytes[0] | (value.type->size > 1 ? uint32_t(value.bytes[1]) << 8 : 0);
    if (!space.empty() && address < debugger::SpaceSize(space)) return debugger::At(space, address);
  } else if (value.type && (value.type->kind == debugger::TypeKind::kArray || value.type->kind == debugger::TypeKind::kStruct ||
                            value.type->kind == debugger::TypeKind::kUnion) &&
             !value.places.empty() && !value.places[0].space.empty()) {
    // For an array, struct or union, the address is where its first byte lies.
    return debugger::At(value.places[0].space, value.places[0].address);
  } else if (auto n = debugger::AsInteger(value); n && *n >= 0 && *n <= 0xFFFF) {
    // Any other integer value from 0 to 0xFFFF is taken as a code address; for example, a value of
    // 256 gives code:0100.
    return debugger::At("code", static_cast<uint32_t>(*n));
  }
  // When nothing usable came from the value, the original parse failure is returned with its error
  // text.
  return at;
}

}  // namespace hdb
