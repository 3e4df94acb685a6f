// What the editor shows of a halted chip: the call stack, the scopes of a frame (locals,
// globals, registers, the peripheral register views), values with their children, memory in
// each space, disassembly, and the debug console where gdb-style commands run.
#include <cstring>
#include <filesystem>

#include "dap_server.h"
#include "periph/host_view.h"

namespace hdb::dap {
namespace {

// Formats `value` as uppercase hex with "0x" and at least `digits` digits: 0x3A gives "0x003A"
// with the default 4 and "0x3A" with 2, and a wider value keeps all of its digits.
std::string HexText(uint32_t value, int digits = 4) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
  return buf;
}

// The standard base64 alphabet, where a character's index is the 6-bit value it stands for.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs each group of three bytes into 24 bits and emits four 6-bit digits, with '=' for the
// missing ones in a short last group: bytes 0x41 0x42 give n = 0x414200, digits 16, 20 and 8, so
// "QUI=". Empty input gives an empty string.
std::string Base64(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0) |
                       (i + 2 < bytes.size() ? uint32_t{bytes[i + 2]} : 0);
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kBase64[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kBase64[n & 63] : '=';
  }
  return out;
}

// Shifts 6 bits in per character and emits a byte whenever 8 or more bits are pending; leftover
// bits under 8 are dropped, and decoding stops at the first '='. "QUI=" yields 0x41 after 'U' and
// 0x42 after 'I'. Any character outside the alphabet, whitespace included, gives nullopt, while
// empty text gives an empty vector.
std::optional<std::vector<uint8_t>> FromBase64(const std::string& text) {
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int have = 0;
  for (char c : text) {
    if (c == '=') break;
    const char* at = std::strchr(kBase64, c);
    // strchr also matches the alphabet's terminating NUL, so an embedded '\0' has to be refused
    // separately.
    if (at == nullptr || c == '\0') return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(at - kBase64);
    have += 6;
    if (have >= 8) {
      have -= 8;
      out.push_back(static_cast<uint8_t>(bits >> have));
    }
  }
  return out;
}

// A memory reference is "SPACE:ADDRESS" (a plain address is code), as the command line writes
// places; an offset moves it within its space.
std::optional<debugger::Location> Place(const std::string& reference, int64_t offset, std::string* error) {
  // Parse errors come back through `error` as they are.
  auto at = debugger::ParseLocation(reference, error);
  if (!at) return std::nullopt;
  // The sum is taken in 64 bits, so a negative offset below the start is caught: "code:0x0010"
  // with offset -0x20 gives -16 and is refused.
  const int64_t address = static_cast<int64_t>(at->offset) + offset;
  if (address < 0 || address >= static_cast<int64_t>(debugger::SpaceSize(at->space))) {
    *error = "the address lies outside " + at->space + " memory";
    return std::nullopt;
  }
  return debugger::At(at->space, static_cast<uint32_t>(address));
}

// The memory reference of a value whose bytes lie in one space, one after the other.
std::string MemoryReference(const debugger::Value& v) {
  // A value with no places, a place with no space, or a nonzero bit address has no memory
  // reference, and an empty string means none.
  if (v.places.empty() || v.places[0].space.empty() || v.bitAddress != 0) return "";
  // Byte i must sit at the first place's address plus i in the same space: data:0x30 and data:0x31
  // give "data:0x0030", while bytes split across spaces or addresses give nothing.
  for (size_t i = 1; i < v.places.size(); ++i) {
    if (v.places[i].space != v.places[0].space || v.places[i].address != v.places[0].address + i) return "";
  }
  return v.places[0].space + ":" + HexText(v.places[0].address);
}

}  // namespace

// The program's folder is listed ahead of the symbols' source folders. A found file is returned
// absolute and normalized, or as found if making it absolute fails; a file that is not found gives
// an empty string.
std::string Server::SourcePath(const std::string& file) const {
  std::vector<std::string> folders;
  if (!programDir_.empty()) folders.push_back(programDir_);
  for (const std::string& f : engine_->Symbols().SourceFolders()) folders.push_back(f);
  const std::string found = debugger::FindSourceFile(file, folders);
  if (found.empty()) return "";
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(found, ec);
  return ec ? found : absolute.lexically_normal().string();
}

// The name is always the file's last component; "path" is added only when the file was found, so
// the editor gets a name-only source otherwise.
Json Server::SourceOf(const std::string& file) const {
  Json source = {{"name", std::filesystem::path(file).filename().string()}};
  if (const std::string path = SourcePath(file); !path.empty()) source["path"] = path;
  return source;
}

// Ids are 1-based positions in nodes_, which leaves 0 for "no children". An id holds only until
// nodes_ is cleared, as a run, a console command or a memory write does.
int64_t Server::Reference(const Node& node) {
  nodes_.push_back(node);
  return static_cast<int64_t>(nodes_.size());
}

void Server::StackTrace(const Incoming& r) {
  debugger::Stack stack;
  std::vector<debugger::Frame> frames;
  std::string end;
  // A failed backtrace leaves `frames` empty, which the next step fills with a single frame at the
  // current pc.
  if (debugger::Status s = engine_->Backtrace(&stack); s) {
    frames = stack.Frames();
    end = stack.End();
  }
  if (frames.empty()) {
    debugger::Frame top;
    top.pc = engine_->Pc();
    frames.push_back(top);
  }
  // A negative startFrame counts as 0, and a levels of 0 or less means every remaining frame.
  const size_t first = static_cast<size_t>(std::max<int64_t>(0, r.arguments.value("startFrame", int64_t{0})));
  const int64_t levels = r.arguments.value("levels", int64_t{0});
  Json list = Json::array();
  for (size_t i = first; i < frames.size() && (levels <= 0 || static_cast<int64_t>(i - first) < levels); ++i) {
    const debugger::Frame& f = frames[i];
    const debugger::Function* function =
        f.function != nullptr ? f.function : (engine_->HaveSymbols() ? engine_->Symbols().FunctionAt(f.pc) : nullptr);
    // Frame ids are the index plus one; Scopes subtracts the one again.
    Json frame = {{"id", static_cast<int64_t>(i) + 1},
                  {"name", function != nullptr ? function->name : HexText(f.pc)},
                  {"line", 0},
                  {"column", 0},
                  {"instructionPointerReference", HexText(f.pc)}};
    if (engine_->HaveSymbols()) {
      if (auto line = engine_->Symbols().LineAt(f.pc)) {
        frame["source"] = SourceOf(line->file);
        frame["line"] = static_cast<int64_t>(line->line) - 1 + linesStartAt_;
        frame["column"] = 1;
      }
    }
    if (!frame.contains("source")) frame["presentationHint"] = "subtle";
    list.push_back(std::move(frame));
  }
  // totalFrames counts the whole stack, whatever startFrame and levels cut from it.
  Reply(r, {{"stackFrames", std::move(list)}, {"totalFrames", frames.size()}});
}

void Server::Scopes(const Incoming& r) {
  // frameId is clamped to at least 1, then made 0-based for the engine.
  const int frame = static_cast<int>(std::max<int64_t>(1, r.arguments.at("frameId").get<int64_t>())) - 1;
  Json scopes = Json::array();
  scopes.push_back({{"name", "Locals"}, {"presentationHint", "locals"}, {"expensive", false},
                    {"variablesReference", Reference({Node::Kind::kLocals, frame, 0, {}})}});
  scopes.push_back({{"name", "Globals"}, {"presentationHint", "globals"}, {"expensive", false},
                    {"variablesReference", Reference({Node::Kind::kGlobals, frame, 0, {}})}});
  scopes.push_back({{"name", "Registers"}, {"presentationHint", "registers"}, {"expensive", false},
                    {"variablesReference", Reference({Node::Kind::kRegisters, frame, 0, {}})}});
  // Peripherals appear only when the driver offers a menu; "expensive" lets the editor leave the
  // scope closed until it is asked for.
  if (engine_->PeripheralMenu() != nullptr) {
    scopes.push_back({{"name", "Peripherals"}, {"expensive", true},
                      {"variablesReference", Reference({Node::Kind::kPeripherals, frame, 0, {}})}});
  }
  Reply(r, {{"scopes", std::move(scopes)}});
}

Json Server::VariableOf(const std::string& name, const debugger::Value& value, int frame) {
  // An unavailable value shows its reason in angle brackets in place of a formatted value.
  Json v = {{"name", name}, {"value", value.unavailable.empty() ? engine_->Format(value, frame) : "<" + value.unavailable + ">"}};
  if (value.type) v["type"] = debugger::DescribeType(engine_->Symbols(), value.type, false);
  // Only an available value with children gets a reference, and the node stores a copy of the
  // value for Members to expand later.
  v["variablesReference"] = value.unavailable.empty() && debugger::HasChildren(value)
                                ? Reference({Node::Kind::kValue, frame, 0, value})
                                : 0;
  if (const std::string m = MemoryReference(value); !m.empty()) v["memoryReference"] = m;
  return v;
}

// Yields display-name and value pairs for the locals, globals and child-value nodes; any other
// kind yields nothing. Failures set `error` but return whatever was already collected.
std::vector<std::pair<std::string, debugger::Value>> Server::Members(const Node& node, std::string* error) {
  std::vector<std::pair<std::string, debugger::Value>> out;
  const size_t frame = static_cast<size_t>(node.frame);
  auto add = [&](const std::vector<debugger::Value>& values) {
    for (const debugger::Value& v : values) out.emplace_back(v.expression, v);
  };
  switch (node.kind) {
    case Node::Kind::kLocals: {
      std::vector<debugger::Value> values;
      // Arguments come before locals. A failure here returns nothing, while a failure reading
      // locals returns the arguments already added.
      if (debugger::Status s = engine_->Arguments(frame, &values); !s) {
        *error = s.message;
        return out;
      }
      add(values);
      values.clear();
      if (debugger::Status s = engine_->Locals(frame, &values); !s) {
        *error = s.message;
        return out;
      }
      add(values);
      break;
    }
    case Node::Kind::kGlobals:
      if (!engine_->HaveSymbols()) break;
      for (const debugger::Variable& g : engine_->Symbols().Variables()) {
        // SFRs and their bits are the Registers' and Peripherals' business.
        if (g.scope != 'G' || g.space == "sfr" || (g.storage == debugger::Storage::kBit && g.address >= 0x80)) continue;
        debugger::Value value;
        // A global that fails to evaluate is left out with no error.
        if (debugger::Status s = engine_->Evaluate(g.name, frame, &value); s) out.emplace_back(g.name, value);
      }
      break;
    case Node::Kind::kValue: {
      for (const debugger::Value& child : engine_->Children(node.value, frame)) {
        std::string name = child.expression;
        // A member shows by its own name, an element by its index, as editors show them.
        const std::string& parent = node.value.expression;
        // Strips the parent's expression: parent "s" with child "s.x" gives "x", "p" with
        // "p->next" gives "next", and "a" with "a[2]" gives "[2]". The size check keeps name[0] in
        // range.
        if (name.rfind(parent, 0) == 0 && name.size() > parent.size()) {
          name = name.substr(parent.size());
          if (name.rfind("->", 0) == 0) name = name.substr(2);
          else if (name[0] == '.') name = name.substr(1);
        }
        out.emplace_back(name, child);
      }
      break;
    }
    default:
      break;
  }
  return out;
}

void Server::Variables(const Incoming& r) {
  const int64_t ref = r.arguments.at("variablesReference").get<int64_t>();
  // nodes_ is cleared when the chip runs, so ids handed out before that fall outside the range and
  // are refused.
  if (ref < 1 || ref > static_cast<int64_t>(nodes_.size())) {
    Refuse(r, "no such variables reference (the program ran since)");
    return;
  }
  // Copied rather than referenced, because the loops below call Reference, whose push_back can
  // reallocate nodes_.
  const Node node = nodes_[static_cast<size_t>(ref - 1)];
  Json list = Json::array();
  switch (node.kind) {
    case Node::Kind::kRegisters: {
      std::vector<debugger::RegisterInfo> registers;
      if (debugger::Status s = engine_->Registers(&registers); !s) {
        Refuse(r, s.message);
        return;
      }
      for (const debugger::RegisterInfo& reg : registers) {
        // A register with no text of its own shows at least two hex digits.
        list.push_back({{"name", reg.name}, {"value", reg.text.empty() ? HexText(reg.value, 2) : reg.text}, {"variablesReference", 0}});
      }
      break;
    }
    case Node::Kind::kPeripherals: {
      int index = 0;
      // The menu is an array ended by a kPeriphMenuEnd entry; an entry's position is the index
      // that View looks up again.
      for (AgdiMenuEntry* e = engine_->PeripheralMenu(); e != nullptr && e->kind != kPeriphMenuEnd; ++e, ++index) {
        list.push_back({{"name", periph::host::Label(*e)},
                        {"value", ""},
                        {"presentationHint", {{"kind", "class"}}},
                        {"variablesReference", Reference({Node::Kind::kView, node.frame, index, {}})}});
      }
      break;
    }
    case Node::Kind::kView: {
      PeriphWindow* window = View(node.index);
      if (window == nullptr) {
        Refuse(r, "the peripheral view did not open");
        return;
      }
      const periph::host::DialogSnapshot d = periph::host::Read(window);
      for (const periph::host::Row& row : d.rows) {
        list.push_back({{"name", row.name}, {"value", "0x" + row.text}, {"variablesReference", 0}});
      }
      // A negative source adds no row; 1 reads as external and any other value as xram.
      if (d.source >= 0) list.push_back({{"name", "source"}, {"value", d.source == 1 ? "external" : "xram"}, {"variablesReference", 0}});
      break;
    }
    default: {
      std::string error;
      for (const auto& [name, value] : Members(node, &error)) list.push_back(VariableOf(name, value, node.frame));
      // An error is reported only when nothing was listed; otherwise the partial list is sent as a
      // success.
      if (!error.empty() && list.empty()) {
        Refuse(r, error);
        return;
      }
      break;
    }
  }
  Reply(r, {{"variables", std::move(list)}});
}

// Walks the menu to position `index`. It returns nullptr when the index is past the end or the
// entry still has no window after being opened.
PeriphWindow* Server::View(int index) {
  AgdiMenuEntry* e = engine_->PeripheralMenu();
  for (int i = 0; e != nullptr && e->kind != kPeriphMenuEnd; ++e, ++i) {
    if (i != index) continue;
    // Opened once and kept open: the driver's update walk refreshes it after every stop.
    if (periph::host::WindowOf(*e) == nullptr) e->open(e);
    return periph::host::WindowOf(*e);
  }
  return nullptr;
}

void Server::SetVariable(const Incoming& r) {
  const int64_t ref = r.arguments.at("variablesReference").get<int64_t>();
  const std::string name = r.arguments.at("name").get<std::string>();
  const std::string text = r.arguments.at("value").get<std::string>();
  if (ref < 1 || ref > static_cast<int64_t>(nodes_.size())) {
    Refuse(r, "no such variables reference (the program ran since)");
    return;
  }
  const Node node = nodes_[static_cast<size_t>(ref - 1)];
  if (node.kind == Node::Kind::kRegisters) {
    // Only a parsed number is accepted for a register, so register expressions are refused.
    const auto v = debugger::ParseNumber(text);
    if (!v) {
      Refuse(r, "a register takes a number: \"" + text + "\"");
      return;
    }
    if (debugger::Status s = engine_->SetRegister(name, *v); !s) {
      Refuse(r, s.message);
      return;
    }
    const auto now = engine_->Register(name);
    // The register is read back; if that read fails, the number that was written is echoed.
    Reply(r, {{"value", HexText(now.value_or(*v), 2)}});
    return;
  }
  if (node.kind == Node::Kind::kView) {
    PeriphWindow* window = View(node.index);
    const periph::host::SetOutcome outcome = window == nullptr ? periph::host::SetOutcome::kNoField
                                                               : periph::host::SetField(window, name, text);
    // Both kWritten and kUnchanged count as success, so rewriting a field with its current value
    // is not an error.
    if (outcome != periph::host::SetOutcome::kWritten && outcome != periph::host::SetOutcome::kUnchanged) {
      Refuse(r, name + ": " + periph::host::Describe(outcome));
      return;
    }
    // The reply carries the row as the dialog now shows it; if no row has that name, the text sent
    // is echoed.
    for (const periph::host::Row& row : periph::host::Read(window).rows) {
      if (row.name == name) {
        Reply(r, {{"value", "0x" + row.text}});
        return;
      }
    }
    Reply(r, {{"value", text}});
    return;
  }
  std::string error;
  // Matches the display name that Variables produced for the same node, then assigns through the
  // member's full expression and evaluates it again for the reply.
  for (const auto& [member, value] : Members(node, &error)) {
    if (member != name) continue;
    if (debugger::Status s = engine_->Assign(value.expression, text, static_cast<size_t>(node.frame)); !s) {
      Refuse(r, s.message);
      return;
    }
    debugger::Value now;
    if (debugger::Status s = engine_->Evaluate(value.expression, static_cast<size_t>(node.frame), &now); !s) {
      Refuse(r, s.message);
      return;
    }
    Json v = VariableOf(name, now, node.frame);
    Reply(r, {{"value", v["value"]}, {"type", v.value("type", "")}, {"variablesReference", v["variablesReference"]}});
    return;
  }
  // An error from Members explains a miss better than "no variable", so it takes precedence.
  Refuse(r, error.empty() ? "no variable \"" + name + "\" there" : error);
}

void Server::Evaluate(const Incoming& r) {
  const std::string expression = r.arguments.at("expression").get<std::string>();
  const std::string context = r.arguments.value("context", "repl");
  // A missing frameId defaults to 1, which is engine frame 0.
  const int frame = static_cast<int>(std::max<int64_t>(1, r.arguments.value("frameId", int64_t{1}))) - 1;
  if (context == "repl") {
    // The debug console: a gdb-style command, as typed at harbrin-debug's prompt. Commands that
    // run the chip go through the editor's buttons, so its view of the run stays true.
    const std::string word = expression.substr(0, expression.find(' '));
    for (const char* runs : {"run", "r", "continue", "c", "step", "s", "next", "n", "stepi", "si", "until", "u",
                             "finish", "quit", "q", "connect", "disconnect", "target", "load"}) {
      if (word == runs) {
        Refuse(r, "\"" + word + "\" is not run from the debug console: use the debugger's controls");
        return;
      }
    }
    {
      // While gathering_ is set, OnOutputEvent appends the command's output to gathered_ instead
      // of sending it, except for the chip's serial output; the flag changes under gatherLock_
      // because output events arrive through that callback.
      std::lock_guard<std::mutex> hold(gatherLock_);
      gathering_ = true;
      gathered_.clear();
    }
    const bool ok = cli_->Execute(expression);
    std::string text;
    {
      std::lock_guard<std::mutex> hold(gatherLock_);
      gathering_ = false;
      text.swap(gathered_);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (!ok) {
      Refuse(r, text.empty() ? "the command failed" : text);
      return;
    }
    nodes_.clear();  // a command may have changed anything
    Reply(r, {{"result", text}, {"variablesReference", 0}});
    return;
  }
  // Other contexts, such as watch or hover, evaluate an expression in the frame and reply with the
  // same fields a variable gets.
  debugger::Value value;
  if (debugger::Status s = engine_->Evaluate(expression, static_cast<size_t>(frame), &value); !s) {
    Refuse(r, s.message);
    return;
  }
  Json v = VariableOf(expression, value, frame);
  Json body = {{"result", v["value"]}, {"variablesReference", v["variablesReference"]}};
  if (v.contains("type")) body["type"] = v["type"];
  if (v.contains("memoryReference")) body["memoryReference"] = v["memoryReference"];
  Reply(r, std::move(body));
}

void Server::ReadMemory(const Incoming& r) {
  const std::string reference = r.arguments.at("memoryReference").get<std::string>();
  const int64_t offset = r.arguments.value("offset", int64_t{0});
  const int64_t count = r.arguments.at("count").get<int64_t>();
  std::string error;
  // The start must lie inside the space, and that is checked before the count.
  const auto at = Place(reference, offset, &error);
  if (!at) {
    Refuse(r, error);
    return;
  }
  if (count < 0) {
    Refuse(r, "a negative count");
    return;
  }
  // What lies past the end of the space is unreadable, as DAP lets a readMemory answer say.
  const uint32_t size = debugger::SpaceSize(at->space);
  // Reads stop at the end of the space: with a space of 0x100, a start of 0xF0 and a count of
  // 0x20, 0x10 bytes are read and 0x10 are reported unreadable.
  const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count, size - at->offset));
  std::vector<uint8_t> bytes(n);
  if (n > 0) {
    if (debugger::Status s = engine_->Read(*at, bytes.data(), n); !s) {
      Refuse(r, s.message);
      return;
    }
  }
  // The address is the offset alone, without the space prefix.
  Json body = {{"address", HexText(at->offset)}, {"data", Base64(bytes)}};
  if (static_cast<int64_t>(n) < count) body["unreadableBytes"] = count - n;
  Reply(r, std::move(body));
}

void Server::WriteMemory(const Incoming& r) {
  const std::string reference = r.arguments.at("memoryReference").get<std::string>();
  const int64_t offset = r.arguments.value("offset", int64_t{0});
  const auto bytes = FromBase64(r.arguments.at("data").get<std::string>());
  std::string error;
  const auto at = Place(reference, offset, &error);
  if (!at || !bytes) {
    // When both the place and the data fail, the place's error is the one reported.
    Refuse(r, at ? "the data is not base64" : error);
    return;
  }
  // A write that would run past the end is refused whole, so nothing is written partly.
  if (bytes->size() > debugger::SpaceSize(at->space) - at->offset) {
    Refuse(r, "the bytes run past the end of " + at->space + " memory");
    return;
  }
  if (!bytes->empty()) {
    if (debugger::Status s = engine_->Write(*at, *bytes); !s) {
      Refuse(r, s.message);
      return;
    }
  }
  // Cached references may show stale bytes, so they are dropped and the editor is told to refetch
  // its variables. This happens even when the data was empty.
  nodes_.clear();
  Reply(r, {{"bytesWritten", bytes->size()}});
  SendEvent("invalidated", {{"areas", Json::array({"variables"})}});
}

void Server::Disassemble(const Incoming& r) {
  const std::string reference = r.arguments.at("memoryReference").get<std::string>();
  const int64_t offset = r.arguments.value("offset", int64_t{0});
  const int64_t instructionOffset = r.arguments.value("instructionOffset", int64_t{0});
  const int64_t count = r.arguments.at("instructionCount").get<int64_t>();
  std::string error;
  const auto at = Place(reference, offset, &error);
  // Only code space is disassembled; other spaces are refused.
  if (!at || at->space != "code") {
    Refuse(r, at ? "disassembly reads code memory" : error);
    return;
  }
  // Both the count and the backward distance are capped at 4096 instructions.
  if (count < 0 || count > 4096) {
    Refuse(r, "instructionCount is 0 to 4096");
    return;
  }
  // 8051 instructions are one to three bytes long: going back N instructions means finding a
  // start that decodes onto the reference address. The latest such start within 3N bytes wins.
  uint32_t start = at->offset;
  int64_t before = instructionOffset < 0 ? -instructionOffset : 0;
  before = std::min<int64_t>(before, 4096);
  if (before > 0) {
    // Candidate starts are tried from the farthest back (up to 3N bytes) toward the reference, and
    // the first one that decodes onto it is taken. Example: with N = 2 and the reference at 0x100,
    // if 0xFA decodes as 3 + 2 + 1 bytes it lands on 0x100 with n = 3, and skipping one
    // instruction gives a start of 0xFD.
    for (int64_t back = std::min<int64_t>(3 * before, at->offset); back >= before; --back) {
      uint32_t a = at->offset - static_cast<uint32_t>(back);
      int64_t n = 0;
      while (a < at->offset) {
        // A decode of zero bytes counts as one, so the walk always advances.
        a += static_cast<uint32_t>(std::max<size_t>(1, engine_->Disassemble(a).bytes.size()));
        ++n;
      }
      // If no candidate lands on the reference, or the reference is closer to 0 than N bytes,
      // `start` stays at the reference and fewer instructions come before it.
      if (a == at->offset && n >= before) {
        start = at->offset - static_cast<uint32_t>(back);
        // Skip the surplus so exactly `before` instructions precede the reference.
        for (int64_t k = 0; k < n - before; ++k)
          start += static_cast<uint32_t>(std::max<size_t>(1, engine_->Disassemble(start).bytes.size()));
        break;
      }
    }
    before = 0;
  }
  // A positive instructionOffset is applied by decoding and skipping that many instructions
  // forward.
  int64_t skip = instructionOffset > 0 ? instructionOffset : 0;
  Json list = Json::array();
  uint32_t address = start;
  // Source "location" and "line" are attached only to the first instruction of each run from the
  // same file and line.
  std::optional<debugger::SourceLine> lastLine;
  while (static_cast<int64_t>(list.size()) < count) {
    if (address > 0xFFFF) {
      // Past the end of code memory: placeholders, as DAP asks a disassemble answer for.
      list.push_back({{"address", HexText(address)}, {"instruction", "??"}, {"presentationHint", "invalid"}});
      ++address;
      continue;
    }
    const debugger::Instruction in = engine_->Disassemble(address);
    const uint32_t length = static_cast<uint32_t>(std::max<size_t>(1, in.bytes.size()));
    if (skip > 0) {
      --skip;
      address += length;
      continue;
    }
    std::string bytes;
    for (uint8_t b : in.bytes) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%02X", b);
      bytes += (bytes.empty() ? "" : " ") + std::string(buf);
    }
    Json i = {{"address", HexText(address)}, {"instructionBytes", bytes}, {"instruction", in.text}};
    if (engine_->HaveSymbols()) {
      // A symbol is named only on the instruction where its function starts.
      if (const debugger::Function* f = engine_->Symbols().FunctionAt(address); f != nullptr && f->start == address) {
        i["symbol"] = f->name;
      }
      if (auto line = engine_->Symbols().LineAt(address)) {
        if (!lastLine || lastLine->line != line->line || lastLine->file != line->file) {
          i["location"] = SourceOf(line->file);
          i["line"] = static_cast<int64_t>(line->line) - 1 + linesStartAt_;
        }
        lastLine = line;
      }
    }
    list.push_back(std::move(i));
    address += length;
  }
  Reply(r, {{"instructions", std::move(list)}});
}

}  // namespace hdb::dap
