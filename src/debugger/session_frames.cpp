// The call stack and the values of the program's variables in each of its frames.
#include <cstdio>

#include "debugger/session.h"

namespace debugger {
namespace {

// Registers that live in SFRs, by name.
struct SfrRegister {
  const char* name;
  uint32_t address;
  uint32_t size;
};
// Maps each register name to its SFR address and byte count. "a" and "acc" name the same byte,
// 0xE0. "dptr" covers two bytes from 0x82, so its low byte dpl comes first and dph follows at
// 0x83.
constexpr SfrRegister kSfrRegisters[] = {{"a", 0xE0, 1},  {"acc", 0xE0, 1}, {"b", 0xF0, 1},
                                         {"psw", 0xD0, 1}, {"dptr", 0x82, 2}, {"dpl", 0x82, 1}, {"dph", 0x83, 1}};

}  // namespace

// The evaluator's view of one frame: its locals first, then the module's statics, the
// globals and the SFRs; registers as the frame had them.
class Session::FrameContext : public ValueContext {
 public:
  FrameContext(Session& s, size_t frame) : s_(s), frame_(frame) {}

  // Must succeed before Current, Symbol or RegisterValue are used, because stack_ stays empty
  // until it runs. It unwinds a fresh stack through Backtrace. A frame past the end fails, e.g.
  // frame 3 of a two-frame stack gives "No frame at level 3.".
  Status Prepare() {
    if (Status st = s_.NeedConnection(); !st) return st;
    if (Status st = s_.Backtrace(&stack_); !st) return st;
    if (frame_ >= stack_.Frames().size()) return Status::Fail("No frame at level " + std::to_string(frame_) + ".");
    return {};
  }
  const Frame& Current() const { return stack_.Frames()[frame_]; }

  const DebugInfo& Info() const override { return s_.info_; }

  bool ReadBytes(const std::string& space, uint32_t address, uint32_t count, uint8_t* out, std::string* error) override {
    const uint32_t size = SpaceSize(space);
    // Comparing count against size - address instead of address + count cannot overflow. With
    // address at size - 1, a count of 2 fails because 2 > 1.
    if (size == 0 || address >= size || count > size - address) {
      *error = "Cannot access memory at " + space + ":" + std::to_string(address);
      return false;
    }
    const Status st = s_.Read(At(space, address), out, count);
    if (!st) *error = st.message;
    return st.ok;
  }
  bool WriteBytes(const std::string& space, uint32_t address, const std::vector<uint8_t>& bytes, std::string* error) override {
    // Refused here, so a write to code space never reaches Session::Write.
    if (space == "code") {
      *error = "code memory is read-only while the program runs";
      return false;
    }
    const Status st = s_.Write(At(space, address), bytes);
    if (!st) *error = st.message;
    return st.ok;
  }

  // Builds a Value whose places list one (space, address) pair per byte of the variable's type. A
  // Value that cannot be placed carries its reason in `unavailable` instead.
  Value FromVariable(const Variable& v) {
    Value out;
    out.type = v.type;
    out.expression = v.name;
    const uint32_t size = v.type->size;
    switch (v.storage) {
      case Storage::kMemory:
        out.lvalue = v.space != "code";
        // Consecutive bytes from the variable's address. A variable in code space can be read but
        // not assigned.
        for (uint32_t i = 0; i < size; ++i) out.places.push_back({v.space, v.address + i});
        break;
      case Storage::kRegisters:
        // Needs one register number per byte. Each byte is resolved to a data address as that
        // register stood in this frame. If any byte is unresolved, the value turns unavailable and
        // loses its lvalue.
        if (v.registers.size() < size) {
          out.unavailable = "optimized out";
          break;
        }
        out.lvalue = true;
        for (uint32_t i = 0; i < size; ++i) {
          const RegisterPlace p = stack_.Register(frame_, v.registers[i]);
          if (!p.address) {
            out.unavailable = p.why;
            out.lvalue = false;
            break;
          }
          out.places.push_back({"data", *p.address});
        }
        break;
      case Storage::kStack:
        if (!Current().base) {
          out.unavailable = "the frame base of " + v.function + " is not known here";
          break;
        }
        out.lvalue = true;
        for (uint32_t i = 0; i < size; ++i)
          out.places.push_back({"idata", static_cast<uint32_t>(*Current().base + v.stackOffset + static_cast<int32_t>(i)) & 0xFF});
        break;
      case Storage::kBit:
        out.lvalue = true;
        out.bitAddress = v.address;
        // Bit addresses below 0x80 lie in data bytes 0x20..0x2F, e.g. bit 0x13 is in byte 0x20 + 2
        // = 0x22. Higher bit addresses are in the SFR whose address is the bit's with the low
        // three bits cleared, e.g. 0xD7 is in 0xD0. bitAddress keeps which bit.
        if (v.address < 0x80) {
          out.places.push_back({"data", 0x20 + v.address / 8});
        } else {
          out.places.push_back({"sfr", v.address & 0xF8});
        }
        break;
      case Storage::kNone:
        out.unavailable = "optimized out";
        break;
    }
    if (v.storage == Storage::kBit) {
      // A copy of the type is changed, so the type shared with the debug information keeps its own
      // kind and size.
      auto t = std::make_shared<Type>(*v.type);
      t->kind = TypeKind::kBit;
      t->size = 1;
      out.type = t;
    }
    return out;
  }

  // Of the frame function's locals with this name, the one with the highest level wins, so an
  // inner block's variable hides an outer one. Otherwise the name is looked up with the function's
  // module as "module.c". A frame without a function passes an empty module.
  std::optional<Value> Symbol(const std::string& name, std::string* error) override {
    const Frame& f = Current();
    if (f.function != nullptr) {
      const Variable* best = nullptr;
      for (const Variable* v : s_.info_.LocalsOf(f.function->name))
        if (v->name == name && (best == nullptr || v->level > best->level)) best = v;
      if (best != nullptr) return FromVariable(*best);
    }
    const std::string module = f.function != nullptr ? f.function->module + ".c" : "";
    if (const Variable* v = s_.info_.FindVariable(name, module)) return FromVariable(*v);
    *error = "No symbol \"" + name + "\" in current context.";
    return std::nullopt;
  }

  std::optional<Value> RegisterValue(const std::string& name, std::string* error) override {
    const Frame& f = Current();
    // r0..r7 resolve through the unwound stack, so a deeper frame sees the register as that frame
    // had it.
    if (name.size() == 2 && name[0] == 'r' && name[1] >= '0' && name[1] <= '7') {
      Value out;
      out.type = BasicType("unsigned char");
      const RegisterPlace p = stack_.Register(frame_, uint32_t(name[1] - '0'));
      if (p.address) {
        out.places.push_back({"data", *p.address});
        out.lvalue = true;
      } else {
        out.unavailable = p.why;
      }
      return out;
    }
    // pc and sp come from the frame rather than from memory. The low byte comes first, then the
    // bytes are cut to the type's size. The places are left default and lvalue stays false, so
    // these two cannot be assigned.
    if (name == "pc" || name == "sp") {
      Value out;
      out.type = BasicType(name == "pc" ? "unsigned int" : "unsigned char");
      const uint32_t v = name == "pc" ? f.pc : f.sp;
      out.bytes = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
      out.bytes.resize(out.type->size);
      out.places.resize(out.type->size);
      return out;
    }
    // These SFRs are read live from sfr space; they are the same in every frame.
    for (const SfrRegister& r : kSfrRegisters) {
      if (name != r.name) continue;
      Value out;
      out.type = BasicType(r.size == 1 ? "unsigned char" : "unsigned int");
      out.lvalue = true;
      for (uint32_t i = 0; i < r.size; ++i) out.places.push_back({"sfr", r.address + i});
      return out;
    }
    *error = "unknown register \"$" + name + "\"";
    return std::nullopt;
  }

 private:
  Session& s_;
  size_t frame_;
  Stack stack_;
};

// Reads sp and psw, then a snapshot of all 256 bytes of idata, then unwinds from the current PC.
// Code memory is fetched only where the analysis looks.
Status Session::Backtrace(Stack* stack) {
  if (Status s = NeedConnection(); !s) return s;
  if (!haveInfo_) return Status::Fail("No stack: no debug information (load a program built with sdcc --debug).");
  const auto sp = Register("sp"), psw = Register("psw");
  if (!sp || !psw) return Status::Fail("the registers could not be read");
  uint8_t iram[256];
  if (Status s = Read(At("idata", 0), iram, 256); !s) return s;
  // Code is read in blocks as the analysis reaches it.
  std::map<uint32_t, std::vector<uint8_t>> blocks;
  CodeReader code = [&](uint32_t address) -> std::optional<uint8_t> {
    if (address > 0xFFFF) return std::nullopt;
    // Blocks are 256 bytes, keyed by their start, and each is read at most once per backtrace. For
    // example, address 0x1234 reads block 0x1200 and returns its byte 0x34.
    const uint32_t block = address & ~0xFFu;
    auto it = blocks.find(block);
    if (it == blocks.end()) {
      std::vector<uint8_t> bytes(256);
      if (!Read(At("code", block), bytes.data(), 256)) return std::nullopt;
      it = blocks.emplace(block, std::move(bytes)).first;
    }
    return it->second[address & 0xFF];
  };
  IramReader ram = [&](uint32_t address) -> std::optional<uint8_t> { return iram[address & 0xFF]; };
  *stack = Stack::Unwind(info_, code, ram, Pc(), *sp, *psw);
  return {};
}

Status Session::Evaluate(const std::string& expression, size_t frame, Value* value) {
  // Without debug information, only expressions that name a register with '$' can be evaluated.
  // Prepare is skipped for them, and only the connection is checked.
  if (!haveInfo_ && expression.find('$') == std::string::npos)
    return Status::Fail("no debug information: load a program built with sdcc --debug");
  FrameContext context(*this, frame);
  if (!haveInfo_) {
    // Registers only: a stack of one frame without a function.
    if (Status s = NeedConnection(); !s) return s;
  } else if (Status s = context.Prepare(); !s) {
    return s;
  }
  std::string error;
  auto v = debugger::Evaluate(context, expression, &error);
  if (!v) return Status::Fail(error);
  *value = std::move(*v);
  return {};
}

// Keeps the frame function's variables whose isParameter matches `parameters`. Each one is
// evaluated by name through Session::Evaluate. One that fails stays in the list with its declared
// type and the failure as its unavailable reason, so one bad variable does not lose the others.
static Status Collect(Session& s, size_t frame, bool parameters, std::vector<Value>* values, const DebugInfo& info,
                      const Stack& stack) {
  values->clear();
  if (frame >= stack.Frames().size()) return Status::Fail("No frame at level " + std::to_string(frame) + ".");
  const Frame& f = stack.Frames()[frame];
  if (f.function == nullptr) return Status::Fail("No symbol table info available.");
  for (const Variable* v : info.LocalsOf(f.function->name)) {
    if (v->isParameter != parameters) continue;
    Value value;
    if (Status st = s.Evaluate(v->name, frame, &value); !st) {
      value.type = v->type;
      value.unavailable = st.message;
    }
    value.expression = v->name;
    values->push_back(std::move(value));
  }
  return {};
}

Status Session::Arguments(size_t frame, std::vector<Value>* values) {
  Stack stack;
  if (Status s = Backtrace(&stack); !s) return s;
  return Collect(*this, frame, true, values, info_, stack);
}

Status Session::Locals(size_t frame, std::vector<Value>* values) {
  Stack stack;
  if (Status s = Backtrace(&stack); !s) return s;
  return Collect(*this, frame, false, values, info_, stack);
}

// The target and the value are evaluated in the same frame context. Unlike Evaluate, this path has
// no register-only case without debug information.
Status Session::Assign(const std::string& target, const std::string& value, size_t frame) {
  FrameContext context(*this, frame);
  if (Status s = context.Prepare(); !s) return s;
  std::string error;
  auto place = debugger::Evaluate(context, target, &error);
  if (!place) return Status::Fail(error);
  auto v = debugger::Evaluate(context, value, &error);
  if (!v) return Status::Fail(error);
  if (!debugger::Assign(context, *place, *v, &error)) return Status::Fail(error);
  return {};
}

std::string Session::Format(const Value& value, size_t frame) {
  FrameContext context(*this, frame);
  return debugger::Format(context, value);
}

std::vector<Value> Session::Children(const Value& value, size_t frame) {
  FrameContext context(*this, frame);
  return debugger::Children(context, value);
}

// For frame 0 this is Finish. For a deeper frame, the run goes to the caller's PC and counts as
// returned only once the stack pointer is back at the caller's.
Status Session::FinishFrame(size_t frame, Stop* stop) {
  if (frame == 0) return Finish(stop);
  if (Status s = NeedRunControl(); !s) return s;
  Stack stack;
  if (Status s = Backtrace(&stack); !s) return s;
  const auto& frames = stack.Frames();
  if (frame + 1 >= frames.size() || frames[frame].function == nullptr)
    return Status::Fail("\"finish\" not meaningful in the outermost frame.");
  const uint32_t target = frames[frame + 1].pc;
  const uint32_t callerSp = frames[frame + 1].sp;
  const std::string name = frames[frame].function->name;
  interrupted_ = false;
  // A recursive function passes the return address in deeper frames first: go on until the
  // stack pointer is the caller's.
  for (int pass = 0; pass < 1000 && !interrupted_; ++pass) {
    if (Status s = Resume(3, 0, target); !s) return s;
    if (Pc() != target) break;
    const auto sp = Register("sp");
    if (!sp || *sp == callerSp) break;
  }
  // When no breakpoint or interrupt explains the stop, it is reported as a return from the frame's
  // function.
  Classify(StopKind::kReached, target, stop);
  if (stop->kind == StopKind::kReached) {
    stop->kind = StopKind::kReturned;
    stop->function = name;
  }
  return {};
}

}  // namespace debugger
