#include "debugger/unwind.h"

#include <deque>
#include <set>

#include "mcs51dis/mcs51dis.h"

namespace debugger {
namespace {

constexpr uint8_t kSp = 0x81;
constexpr size_t kMaxWalkSteps = 20000;

struct State {
  uint32_t address = 0;
  int32_t delta = 0;
  std::vector<int32_t> pushed;
  std::optional<int32_t> baseDelta;
  std::optional<uint32_t> baseAddress;  // the `_bp` variable's address
  bool aFromSp = false;                 // A holds SP plus `aAdd`
  int32_t aAdd = 0;
};

void Grow(State& s, int32_t by, int32_t what) {
  for (int32_t i = 0; i < by; ++i) s.pushed.push_back(what);
  for (int32_t i = 0; i > by && !s.pushed.empty(); --i) s.pushed.pop_back();
  s.delta += by;
}

}  // namespace

bool WalkFunction(const CodeReader& code, uint32_t start, std::optional<uint32_t> end, uint32_t pc, Walk* walk) {
  const uint32_t last = end.value_or(0xFFFF);
  std::set<uint32_t> seen;
  std::deque<State> work;
  State first;
  first.address = start;
  work.push_back(first);
  size_t steps = 0;
  while (!work.empty() && steps++ < kMaxWalkSteps) {
    State s = work.front();
    work.pop_front();
    for (;;) {
      if (s.address < start || s.address > last || !seen.insert(s.address).second) break;
      if (s.address == pc) {
        walk->delta = s.delta;
        walk->pushed = s.pushed;
        walk->baseDelta = s.baseDelta;
        return true;
      }
      uint8_t b[3] = {};
      bool readable = true;
      for (int i = 0; i < 3; ++i) {
        const auto v = code(s.address + i);
        if (!v) readable = i > 0;  // the last bytes of the code space
        b[i] = v.value_or(0);
      }
      if (!readable) return false;
      const uint8_t op = b[0];
      const uint32_t length = mcs51dis::GetOpcodeInfo(op).length;
      const uint32_t next = (s.address + length) & 0xFFFF;
      const bool aWasSp = s.aFromSp;
      s.aFromSp = false;
      auto relative = [&](uint8_t offset) { return (next + static_cast<uint32_t>(static_cast<int8_t>(offset))) & 0xFFFF; };
      auto branch = [&](uint32_t target) {
        State t = s;
        t.address = target;
        work.push_back(t);
      };
      if (op == 0xC0) {  // push direct
        Grow(s, 1, b[1]);
      } else if (op == 0xD0) {  // pop direct
        Grow(s, -1, 0);
        if (b[1] == kSp) return false;  // the stack pointer itself: nothing to follow
      } else if (op == 0xE5 && b[1] == kSp) {  // mov a,sp
        s.aFromSp = true;
        s.aAdd = 0;
      } else if (op == 0x24 && aWasSp) {  // add a,#n
        s.aFromSp = true;
        s.aAdd += static_cast<int8_t>(b[1]);
      } else if (op == 0xF5 && b[1] == kSp) {  // mov sp,a
        if (!aWasSp) return false;
        Grow(s, s.aAdd, -1);
      } else if (op == 0x05 && b[1] == kSp) {  // inc sp
        Grow(s, 1, -1);
      } else if (op == 0x15 && b[1] == kSp) {  // dec sp
        Grow(s, -1, 0);
      } else if (op == 0x85 && b[1] == kSp) {  // mov direct,sp: the frame base
        s.baseDelta = s.delta;
        s.baseAddress = b[2];
      } else if (op == 0x85 && b[2] == kSp) {  // mov sp,direct
        if (!s.baseDelta || s.baseAddress != b[1]) return false;
        Grow(s, *s.baseDelta - s.delta, -1);
      } else if (op == 0x75 && b[1] == kSp) {  // mov sp,#n: start-up code, not a function's
        return false;
      }
      if (op == 0x22 || op == 0x32) break;  // ret, reti
      if (op == 0x73) break;                // jmp @a+dptr: not followed
      if (op == 0x80) {                     // sjmp
        s.address = relative(b[1]);
        continue;
      }
      if ((op & 0x1F) == 0x01) {  // ajmp
        s.address = (next & 0xF800) | (uint32_t(op >> 5) << 8) | b[1];
        continue;
      }
      if (op == 0x02) {  // ljmp
        s.address = (uint32_t(b[1]) << 8) | b[2];
        continue;
      }
      if (op == 0x40 || op == 0x50 || op == 0x60 || op == 0x70) branch(relative(b[1]));        // jc jnc jz jnz
      if (op == 0x10 || op == 0x20 || op == 0x30 || (op >= 0xB4 && op <= 0xBF) || op == 0xD5) branch(relative(b[2]));  // jbc jb jnb cjne djnz direct
      if (op >= 0xD8 && op <= 0xDF) branch(relative(b[1]));  // djnz Rn
      s.address = next;
    }
  }
  return false;
}

Stack Stack::Unwind(const DebugInfo& info, const CodeReader& code, const IramReader& iram, uint32_t pc, uint32_t sp,
                    uint32_t psw) {
  Stack stack;
  Frame frame;
  frame.pc = pc & 0xFFFF;
  frame.sp = sp & 0xFF;
  frame.bank = (psw >> 3) & 3;
  for (size_t depth = 0; depth < kMaxFrames; ++depth) {
    frame.function = info.FunctionAt(frame.pc);
    if (frame.function == nullptr) {
      stack.frames_.push_back(frame);
      stack.end_ = "no debug information at " + std::to_string(frame.pc) + ": the stack above is not known";
      return stack;
    }
    Walk walk;
    frame.analysed = WalkFunction(code, frame.function->start, frame.function->end, frame.pc, &walk);
    if (!frame.analysed) {
      stack.frames_.push_back(frame);
      stack.end_ = "the code of " + frame.function->name + " could not be followed to its PC";
      return stack;
    }
    frame.entrySp = (frame.sp - static_cast<uint32_t>(walk.delta)) & 0xFF;
    if (walk.baseDelta) frame.base = (frame.entrySp + static_cast<uint32_t>(*walk.baseDelta)) & 0xFF;
    for (size_t i = 0; i < walk.pushed.size(); ++i) {
      if (walk.pushed[i] >= 0) frame.saved[static_cast<uint32_t>(walk.pushed[i])] = (frame.entrySp + 1 + i) & 0xFF;
    }
    stack.frames_.push_back(frame);
    if (frame.function->name == "main") return stack;
    // The return address sits just below the entry SP: high byte on top.
    const auto high = iram(frame.entrySp), low = iram((frame.entrySp - 1) & 0xFF);
    if (!high || !low) {
      stack.end_ = "the stack could not be read";
      return stack;
    }
    Frame caller;
    caller.pc = (uint32_t(*high) << 8) | *low;
    caller.sp = (frame.entrySp - 2) & 0xFF;
    caller.bank = frame.bank;
    if (frame.function->isInterrupt) {
      // The interrupted code ran in the bank its PSW held; the handler pushed that PSW.
      if (auto it = frame.saved.find(0xD0); it != frame.saved.end()) {
        if (const auto saved = iram(it->second)) caller.bank = (*saved >> 3) & 3;
      }
    }
    if (caller.sp >= frame.sp && depth > 0) {
      stack.end_ = "the stack pointer does not go down any further";
      return stack;
    }
    frame = caller;
  }
  stack.end_ = "more than " + std::to_string(kMaxFrames) + " frames";
  return stack;
}

RegisterPlace Stack::Register(size_t index, uint32_t number) const {
  if (index >= frames_.size()) return {std::nullopt, "no such frame"};
  const uint32_t address = 8 * frames_[index].bank + number;
  if (index == 0) return {address, ""};
  // Look down the frames above it: whoever pushed the register before changing it kept it.
  for (size_t k = index; k-- > 0;) {
    const Frame& callee = frames_[k];
    if (callee.function != nullptr && callee.function->isInterrupt) {
      // A handler pushes what it changes on entry; what it did not push it left alone.
      if (auto it = callee.saved.find(address); it != callee.saved.end()) return {it->second, ""};
      if (callee.bank != frames_[k + 1].bank) return {address, ""};
      continue;
    }
    // Caller-saved: the caller pushed it before the call.
    if (auto it = frames_[k + 1].saved.find(address); it != frames_[k + 1].saved.end()) return {it->second, ""};
    return {std::nullopt, "not saved across the call"};
  }
  return {address, ""};
}

}  // namespace debugger
