#include "debugger.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mcs51dis/mcs51dis.h"
#include "programmer/intel_hex.h"

namespace hdb {
namespace {

struct SpaceInfo {
  const char* name;
  uint32_t tag;
  uint32_t size;
};
// The host's memory-space tags. SFRs are DATA from 0x80.
constexpr SpaceInfo kSpaces[] = {
    {"code", 0xFF000000, 0x10000}, {"xdata", 0x01000000, 0x10000}, {"pdata", 0xFE000000, 0x100},
    {"data", 0xF0000000, 0x100},   {"idata", 0xF3000000, 0x100},   {"sfr", 0xF0000000, 0x100},
};

const SpaceInfo* FindSpace(const std::string& name) {
  for (const SpaceInfo& s : kSpaces)
    if (name == s.name) return &s;
  return nullptr;
}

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
  char buf[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    if (i > 0) out += ' ';
    out += buf;
  }
  return out;
}

bool ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *bytes = ss.str();
  return !in.bad();
}

constexpr size_t kMaxFile = 16 * 1024 * 1024;

}  // namespace

std::optional<uint32_t> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s, &end, 0);
  if (end == s || *end != '\0' || errno != 0 || v > 0xFFFFFFFFull || text[0] == '-') return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::span<const Debugger::Command> Debugger::Commands() {
  static const Command kCommands[] = {
    {"target", nullptr, "target PART", "select the device by part name (as `chipforge parts` lists it)", &Debugger::Target},
    {"options", nullptr, "options [target|flash|TEXT]", "the driver options: the two option dialogs, or the option text", &Debugger::Options},
    {"connect", nullptr, "connect", "connect to the chip (its debug area is erased)", &Debugger::Connect},
    {"load", nullptr, "load FILE [ADDRESS]", "write a HEX or binary file into code memory", &Debugger::Load},
    {"compare-sections", nullptr, "compare-sections FILE [ADDRESS]", "read code back and compare it with a file", &Debugger::Compare},
    {"x", nullptr, "x[/N[i]] [SPACE:]ADDRESS", "examine memory: code, xdata, pdata, data, idata, sfr", &Debugger::Examine},
    {"set", nullptr, "set $REG = VALUE | set SPACE:ADDRESS = BYTE...", "write a register, the PC or memory", &Debugger::Set},
    {"info", "i", "info registers|breakpoints|symbol ADDRESS", "registers, breakpoints, the symbol at an address", &Debugger::Info},
    {"run", "r", "run", "run the program (from where it stands)", &Debugger::Run},
    {"continue", "c", "continue", "go on running", &Debugger::Run},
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
    {"print", "p", "print VARIABLE|$REG", "a global or static variable, or a register", &Debugger::Print},
    {"disassemble", nullptr, "disassemble [ADDRESS [COUNT]]", "disassemble code (at the PC by default)", &Debugger::Disassemble},
    {"periph", nullptr, "periph [show|set|close NAME [FIELD VALUE]]", "the peripheral register views of the device's family", &Debugger::Periph},
    {"disconnect", nullptr, "disconnect", "end the debug session (the driver's exit)", &Debugger::Disconnect},
    {"help", "h", "help", "this list", &Debugger::Help},
    {"quit", "q", "quit", "leave harbrin-debug", &Debugger::Quit},
  };
  return kCommands;
}

Debugger::Debugger(Ide& ide, Output& out) : ide_(ide), out_(out) {
  ide_.onCommand = [this](const std::string& text) { OnDriverCommand(text); };
}

bool Debugger::Fail(const std::string& message) {
  out_.Error(message);
  return false;
}

bool Debugger::Execute(const std::string& line) {
  const Args args = Split(line);
  if (collecting_ != nullptr) {
    if (args.size() == 1 && args[0] == "end") {
      std::string text;
      for (const std::string& c : collecting_->commands) text += (text.empty() ? "" : "; ") + c;
      collecting_->commandText = text;
      ide_.Relink();
      collecting_ = nullptr;
    } else if (!args.empty()) {
      collecting_->commands.push_back(line.substr(line.find_first_not_of(" \t")));
    }
    return true;
  }
  if (args.empty() || args[0][0] == '#') return true;
  std::string name = args[0];
  // gdb's x/N form carries its count in the command word.
  if (name.rfind("x/", 0) == 0) name = "x";
  for (const Command& c : Commands()) {
    if (name != c.name && (c.alias == nullptr || name != c.alias)) continue;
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
  if (connected_) return Fail("disconnect first");
  // Part names carry their package after a dash ("T5F604-B"); the device key names the chip.
  std::string part = a[1];
  std::string key = part.rfind("-p", 0) == 0 ? part : "-p" + part.substr(0, part.find('-'));
  if (part.rfind("-p", 0) == 0) part = part.substr(2);
  AgdiDeviceRecord& d = ide_.Device();
  std::memset(&d, 0, sizeof d);
  std::snprintf(d.deviceKey, sizeof d.deviceKey, "%s", key.c_str());
  std::snprintf(d.optionText, sizeof d.optionText, "%s", optionText_.c_str());
  std::snprintf(d.deviceName, sizeof d.deviceName, "%s", part.c_str());
  if (ide_.Api().enumDevices(&d, 2) != 8051) return Fail("the driver refused the device record");
  partName_ = part;
  selected_ = true;
  out_.Emit("target", "Target " + part + " (" + key + "), options " + optionText_,
            {{"part", part}, {"key", key}, {"options", optionText_}});
  return true;
}

bool Debugger::Options(const Args& a) {
  auto run = [&](uint32_t code) {
    char text[kAgdiOptionTextMin] = {};
    std::snprintf(text, sizeof text, "%s", optionText_.c_str());
    AgdiOptionRecord record{};
    record.optionText = text;
    const bool ok = ide_.Api().cap(code, &record) == 1;
    if (ok) optionText_ = text;
    return ok;
  };
  if (a.size() == 1 || (a.size() == 2 && (a[1] == "target" || a[1] == "flash"))) {
    if (a.size() == 1 || a[1] == "target") run(1);
    if (a.size() == 1 || a[1] == "flash") run(110);
  } else {
    optionText_ = Join(a, 1);
    // The IDE keeps the text in its project and gives it to the driver with the device.
    if (selected_ && !connected_) std::snprintf(ide_.Device().optionText, sizeof ide_.Device().optionText, "%s", optionText_.c_str());
    if (selected_ && !connected_) ide_.Api().enumDevices(&ide_.Device(), 2);
  }
  out_.Emit("options", "Options " + optionText_, {{"options", optionText_}});
  return true;
}

bool Debugger::Connect(const Args&) {
  if (!selected_) return Fail("no target: select one with \"target PART\"");
  if (connected_) return Fail("already connected");
  if (!ide_.HandedOver()) ide_.HandOver();
  ide_.ClearExitPosted();
  if (ide_.Api().init(0x0100, nullptr) != 0) return Fail("Cannot connect to " + partName_ + ".");
  connected_ = true;
  out_.Emit("connected", "Connected to " + partName_ + ".", {{"part", partName_}});
  return true;
}

bool Debugger::Disconnect(const Args&) {
  if (!connected_) return Fail("not connected");
  ide_.Api().init(0x040C, nullptr);
  connected_ = false;
  // The IDE reads the options back from the device record after exit.
  optionText_ = std::string(ide_.Device().optionText, strnlen(ide_.Device().optionText, sizeof ide_.Device().optionText));
  out_.Emit("disconnected", "Disconnected.");
  return true;
}

void Debugger::Shutdown() {
  if (connected_) Disconnect({});
  ide_.Unload();
}

bool Debugger::NeedConnection() {
  if (!connected_) return Fail("not connected: use \"connect\"");
  return true;
}

std::optional<Location> Debugger::ParseLocation(const std::string& text, std::string* error) {
  Location at;
  std::string number = text;
  at.space = "code";
  if (const size_t colon = text.find(':'); colon != std::string::npos) {
    at.space = text.substr(0, colon);
    number = text.substr(colon + 1);
  }
  const SpaceInfo* space = FindSpace(at.space);
  if (space == nullptr) {
    *error = "unknown memory space \"" + at.space + "\" (code, xdata, pdata, data, idata, sfr)";
    return std::nullopt;
  }
  const auto value = ParseNumber(number);
  if (!value || *value >= space->size) {
    *error = "bad address \"" + number + "\" for " + at.space;
    return std::nullopt;
  }
  if (at.space == "sfr" && *value < 0x80) {
    *error = "SFR addresses are 0x80-0xFF";
    return std::nullopt;
  }
  at.offset = *value;
  at.hostAddress = space->tag | *value;
  return at;
}

bool Debugger::ReadMemory(const Location& at, uint8_t* buffer, uint32_t count) {
  AgdiAddress address{at.hostAddress, 0};
  const uint32_t code = at.space == "code" ? 4 : 1;
  const uint32_t r = ide_.Api().memAcc(code, buffer, &address, count);
  if (r != 0) return Fail("cannot read " + at.space + " memory (driver answer " + std::to_string(r) + ")");
  return true;
}

bool Debugger::WriteMemory(const Location& at, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> copy = bytes;
  AgdiAddress address{at.space == "code" ? at.offset : at.hostAddress, 0};
  const uint32_t code = at.space == "code" ? 3 : 2;
  const uint32_t r = ide_.Api().memAcc(code, copy.data(), &address, static_cast<uint32_t>(copy.size()));
  if (r != 0) {
    return Fail("cannot write " + at.space + " memory at " + Hex(address.errorAddress & 0xFFFF, 4) +
                " (driver answer " + std::to_string(r) + ")");
  }
  return true;
}

bool Debugger::Examine(const Args& a) {
  uint32_t count = 1;
  bool instructions = false;
  if (const size_t slash = a[0].find('/'); slash != std::string::npos) {
    std::string format = a[0].substr(slash + 1);
    while (!format.empty() && std::isalpha(static_cast<unsigned char>(format.back()))) {
      if (format.back() == 'i') instructions = true;
      format.pop_back();
    }
    if (!format.empty()) {
      const auto n = ParseNumber(format);
      if (!n || *n == 0 || *n > 0x10000) return Fail("bad count \"" + format + "\"");
      count = *n;
    }
  }
  if (a.size() != 2) return Fail("usage: x[/N[i]] [SPACE:]ADDRESS");
  std::string error;
  const auto at = ParseLocation(a[1], &error);
  if (!at) return Fail(error);
  if (!NeedConnection()) return false;
  if (instructions) {
    if (at->space != "code") return Fail("x/i reads code");
    std::string text;
    uint32_t address = at->offset;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t length = 1;
      text += DisassembleAt(address, &length) + "\n";
      address = (address + length) & 0xFFFF;
    }
    out_.Emit("disassembly", text);
    return true;
  }
  const SpaceInfo* space = FindSpace(at->space);
  count = std::min(count, space->size - at->offset);
  std::vector<uint8_t> bytes(count);
  if (!ReadMemory(*at, bytes.data(), count)) return false;
  std::string text;
  for (uint32_t i = 0; i < count; i += 16) {
    const uint32_t n = std::min<uint32_t>(16, count - i);
    text += at->space + ":" + Hex(at->offset + i, at->space == "code" || at->space == "xdata" ? 4 : 2) +
            ": " + HexBytes(bytes.data() + i, n) + "\n";
  }
  out_.Emit("memory", text,
            {{"space", at->space}, {"address", int64_t{at->offset}}, {"bytes", HexBytes(bytes.data(), count)}});
  return true;
}

bool Debugger::ReadCodeFile(const std::string& path, uint32_t base, std::vector<uint8_t>* image) {
  std::string bytes;
  if (!ReadFile(path, &bytes)) return Fail(path + ": cannot read the file");
  if (bytes.size() > kMaxFile) return Fail(path + ": larger than 16 MiB");
  if (!bytes.empty() && bytes[0] == ':') {
    programmer::HexConversion c = programmer::ConvertIntelHex(bytes);
    if (c.badLine || c.recordsUsed == 0) {
      return Fail(path + ": not a usable Intel HEX file" +
                  (c.stopLine != 0 ? " (line " + std::to_string(c.stopLine) + ": " + c.stopReason + ")" : ""));
    }
    if (c.image.size() > 0x10000) return Fail(path + ": reaches beyond 64 KiB of code");
    *image = std::move(c.image);
    return true;
  }
  if (base + bytes.size() > 0x10000) return Fail(path + ": reaches beyond 64 KiB of code");
  image->assign(0x10000, 0xFF);
  std::copy(bytes.begin(), bytes.end(), image->begin() + base);
  return true;
}

bool Debugger::Load(const Args& a) {
  if (a.size() != 2 && a.size() != 3) return Fail("usage: load FILE [ADDRESS]");
  if (!NeedConnection()) return false;
  uint32_t base = 0;
  if (a.size() == 3) {
    const auto v = ParseNumber(a[2]);
    if (!v || *v > 0xFFFF) return Fail("bad address \"" + a[2] + "\"");
    base = *v;
  }
  std::vector<uint8_t> image;
  if (!ReadCodeFile(a[1], base, &image)) return false;
  // The IDE writes the program after connect, whose erase left the flash blank: blocks of
  // nothing but 0xFF need no write.
  uint32_t written = 0, first = UINT32_MAX, last = 0;
  for (uint32_t at = 0; at < image.size(); at += 256) {
    const uint32_t n = std::min<uint32_t>(256, static_cast<uint32_t>(image.size()) - at);
    const auto begin = image.begin() + at;
    if (std::all_of(begin, begin + n, [](uint8_t b) { return b == 0xFF; })) continue;
    Location where{"code", at, 0xFF000000 | at};
    if (!WriteMemory(where, std::vector<uint8_t>(begin, begin + n))) return false;
    written += n;
    first = std::min(first, at);
    last = at + n;
  }
  if (written == 0) return Fail(a[1] + ": holds no code");
  // sdcc --debug writes its debug information beside the HEX file.
  std::string cdb = a[1].substr(0, a[1].rfind('.')) + ".cdb";
  if (std::ifstream(cdb).good()) {
    std::string error;
    DebugInfo info;
    if (info.Load(cdb, &error)) {
      info_ = std::move(info);
      haveInfo_ = true;
      out_.Emit("symbols", "Reading symbols from " + cdb + ".", {{"file", cdb}});
    } else {
      out_.Error(error);
    }
  }
  out_.Emit("loaded", "Loaded " + a[1] + ": " + std::to_string(written) + " bytes, " + Hex(first, 4) + "-" +
                          Hex(last - 1, 4) + ".",
            {{"file", a[1]}, {"bytes", int64_t{written}}, {"first", int64_t{first}}, {"last", int64_t{last - 1}}});
  return true;
}

bool Debugger::Compare(const Args& a) {
  if (a.size() != 2 && a.size() != 3) return Fail("usage: compare-sections FILE [ADDRESS]");
  if (!NeedConnection()) return false;
  uint32_t base = 0;
  if (a.size() == 3) {
    const auto v = ParseNumber(a[2]);
    if (!v || *v > 0xFFFF) return Fail("bad address \"" + a[2] + "\"");
    base = *v;
  }
  std::vector<uint8_t> image;
  if (!ReadCodeFile(a[1], base, &image)) return false;
  std::vector<uint8_t> chip(image.size());
  if (!ReadMemory(Location{"code", 0, 0xFF000000}, chip.data(), static_cast<uint32_t>(chip.size()))) return false;
  uint32_t compared = 0;
  for (uint32_t i = 0; i < image.size(); ++i) {
    if (image[i] == 0xFF) continue;  // not part of the program
    ++compared;
    if (chip[i] != image[i]) {
      out_.Emit("compare", "MIS-MATCHED at " + Hex(i, 4) + ": file " + Hex(image[i], 2) + ", chip " + Hex(chip[i], 2),
                {{"matched", false}, {"address", int64_t{i}}});
      return false;
    }
  }
  out_.Emit("compare", a[1] + ": matched " + std::to_string(compared) + " bytes.",
            {{"matched", true}, {"bytes", int64_t{compared}}});
  return true;
}

std::string Debugger::DisassembleAt(uint32_t address, uint32_t* length) {
  uint8_t bytes[3] = {};
  Location at{"code", address & 0xFFFF, 0xFF000000 | (address & 0xFFFF)};
  AgdiAddress a{at.hostAddress, 0};
  ide_.Api().memAcc(4, bytes, &a, 3);
  const mcs51dis::Disassembly d = mcs51dis::Disassemble(bytes, static_cast<uint16_t>(address));
  *length = d.length;
  const bool here = (ide_.PcVariable() & 0xFFFF) == (address & 0xFFFF);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s %04X: %-8s  %s", here ? "=>" : "  ", address & 0xFFFF,
                HexBytes(bytes, d.length).c_str(), d.text.c_str());
  return buf;
}

bool Debugger::Disassemble(const Args& a) {
  if (!NeedConnection()) return false;
  uint32_t address = ide_.PcVariable() & 0xFFFF;
  uint32_t count = 8;
  if (a.size() >= 2) {
    std::string error;
    const auto at = ParseLocation(a[1], &error);
    if (!at || at->space != "code") return Fail(at ? "disassemble reads code" : error);
    address = at->offset;
  }
  if (a.size() >= 3) {
    const auto n = ParseNumber(a[2]);
    if (!n || *n == 0 || *n > 4096) return Fail("bad count \"" + a[2] + "\"");
    count = *n;
  }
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
  if (a.size() == 2 && (a[1] == "registers" || a[1] == "reg" || a[1] == "r")) return InfoRegisters();
  if (a.size() == 2 && (a[1] == "breakpoints" || a[1] == "break" || a[1] == "b")) return InfoBreakpoints();
  if (a.size() >= 2 && a[1] == "symbol") return InfoSymbol(a);
  return Fail("usage: info registers|breakpoints|symbol ADDRESS");
}

bool Debugger::InfoRegisters() {
  if (!NeedConnection()) return false;
  AgdiRegTree* tree = ide_.RegisterTree();
  if (tree == nullptr) return Fail("the driver registered no register window");
  // As the IDE's register window does: one update, then every item.
  tree->get(nullptr, 0x80000000u);
  std::string regs, sys, flags;
  std::vector<Field> fields;
  for (uint32_t i = 0; i < tree->itemCount; ++i) {
    AgdiRegItem& item = tree->items[i];
    if (item.name[0] == '\0') continue;
    tree->get(&item, 0);
    std::string name(item.name, strnlen(item.name, sizeof item.name));
    if (item.isPc) name = "pc";
    std::string value(item.text, strnlen(item.text, sizeof item.text));
    while (!value.empty() && value.back() == ' ') value.pop_back();
    fields.push_back({name, int64_t{item.lastValue & (item.isPc ? 0xFFFFu : 0xFFFFFFFFu)}});
    std::string& line = item.group == 0 ? regs : (item.id > 0x100 ? flags : sys);
    line += (line.empty() ? "" : "  ") + name + " " + value;
  }
  out_.Emit("registers", regs + "\n" + sys + "\n" + flags, std::move(fields));
  return true;
}

std::optional<uint32_t> Debugger::RegisterValue(const std::string& name) {
  AgdiRegTree* tree = ide_.RegisterTree();
  if (tree == nullptr) return std::nullopt;
  tree->get(nullptr, 0x80000000u);
  for (uint32_t i = 0; i < tree->itemCount; ++i) {
    AgdiRegItem& item = tree->items[i];
    std::string n(item.name, strnlen(item.name, sizeof item.name));
    if (item.isPc) n = "pc";
    if (n != name) continue;
    tree->get(&item, 0);
    const uint32_t value = item.lastValue;  // a copy: the record is packed
    return value;
  }
  return std::nullopt;
}

bool Debugger::SetRegister(const std::string& name, uint32_t value) {
  AgdiRegTree* tree = ide_.RegisterTree();
  if (tree == nullptr) return Fail("the driver registered no register window");
  if (name == "pc") {
    if (value > 0xFFFF) return Fail("the PC is 16 bits");
    for (uint32_t i = 0; i < tree->itemCount; ++i) {
      if (!tree->items[i].isPc) continue;
      tree->get(nullptr, 0x80000000u);
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
      if (tree->set(&tree->items[i], bytes) != 1) return Fail("the driver refused the PC");
      return true;
    }
    return Fail("the driver's register window has no PC");
  }
  // The other registers live in memory: the IDE writes them there.
  struct Home {
    const char* name;
    uint32_t address;
    uint32_t width;
  };
  static constexpr Home kHomes[] = {{"a", 0xF00000E0, 1}, {"acc", 0xF00000E0, 1}, {"b", 0xF00000F0, 1},
                                    {"sp", 0xF0000081, 1}, {"psw", 0xF00000D0, 1}, {"dptr", 0xF0000082, 2}};
  uint32_t address = 0, width = 1;
  if (name.size() == 2 && name[0] == 'r' && name[1] >= '0' && name[1] <= '7') {
    const auto psw = RegisterValue("psw");
    address = 0xF0000000 | (8 * ((psw.value_or(0) >> 3) & 3) + uint32_t(name[1] - '0'));
  } else {
    for (const Home& h : kHomes)
      if (name == h.name) address = h.address, width = h.width;
    if (address == 0) return Fail("unknown register \"$" + name + "\"");
  }
  if (value >= (1u << (8 * width))) return Fail("value too large for $" + name);
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(value)};
  if (width == 2) bytes.push_back(static_cast<uint8_t>(value >> 8));
  Location at{"data", address & 0xFF, address};
  return WriteMemory(at, bytes);
}

bool Debugger::Set(const Args& a) {
  // set $REG = VALUE, set SPACE:ADDRESS = BYTE..., with "var" allowed as gdb has it.
  size_t i = 1;
  if (i < a.size() && a[i] == "var") ++i;
  if (a.size() < i + 3 || a[i + 1] != "=") return Fail("usage: set $REG = VALUE | set SPACE:ADDRESS = BYTE...");
  if (!NeedConnection()) return false;
  std::vector<uint32_t> values;
  for (size_t k = i + 2; k < a.size(); ++k) {
    const auto v = ParseNumber(a[k]);
    if (!v) return Fail("bad value \"" + a[k] + "\"");
    values.push_back(*v);
  }
  const std::string& target = a[i];
  if (target[0] == '$') {
    if (values.size() != 1) return Fail("one value for a register");
    if (!SetRegister(target.substr(1), values[0])) return false;
    out_.Emit("set", "", {{"register", target.substr(1)}, {"value", int64_t{values[0]}}});
    return true;
  }
  std::string error;
  const auto at = ParseLocation(target, &error);
  if (!at) return Fail(error);
  std::vector<uint8_t> bytes;
  for (uint32_t v : values) {
    if (v > 0xFF) return Fail("memory takes bytes: " + std::to_string(v) + " is too large");
    bytes.push_back(static_cast<uint8_t>(v));
  }
  if (at->offset + bytes.size() > FindSpace(at->space)->size) return Fail("the bytes run past the end of " + at->space);
  if (!WriteMemory(*at, bytes)) return false;
  out_.Emit("set", "", {{"space", at->space}, {"address", int64_t{at->offset}}, {"bytes", HexBytes(bytes.data(), bytes.size())}});
  return true;
}


}  // namespace hdb
