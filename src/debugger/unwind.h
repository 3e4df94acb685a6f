#pragma once
// The call stack of an 8051 program built by sdcc, recovered from the stack in internal RAM.
//
// Each frame's function is analysed from its first instruction to the frame's PC along its
// branches: pushes and pops, stack reservations (`mov a,sp; add a,#n; mov sp,a`, `inc sp`,
// `dec sp`), the frame base of reentrant functions (`mov _bp,sp` and back). That gives the
// stack pointer at the function's entry, so its return address, and where the registers it
// (or its callees, or an interrupt handler above it) pushed were kept.
//
// Limits: code without debug information (sdcc's library, assembly) ends the stack there; an
// indirect jump (`jmp @a+dptr`, switch tables) is not followed, so a PC reached only through
// one is not analysed; a caller's register variables are shown only where a push kept them
// across the call (sdcc's callers save what they still need); at most kMaxFrames frames.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "debugger/symbols.h"

namespace debugger {

inline constexpr size_t kMaxFrames = 64;

// Reads one byte of internal RAM (indirect addressing: idata 0x00-0xFF); nullopt on failure.
using IramReader = std::function<std::optional<uint8_t>(uint32_t address)>;
// Reads code bytes; nullopt on failure.
using CodeReader = std::function<std::optional<uint8_t>(uint32_t address)>;

struct Frame {
  uint32_t pc = 0;
  const Function* function = nullptr;  // null: code without debug information
  uint32_t sp = 0;       // the stack pointer in this frame, at `pc`
  uint32_t entrySp = 0;  // the stack pointer when the function was entered (above its return address)
  std::optional<uint32_t> base;  // a reentrant function's frame base (its `_bp`)
  uint32_t bank = 0;     // the register bank the frame's registers are in
  bool analysed = false;  // the walk from the function's start reached `pc`
  // Registers (by their internal RAM address) pushed in this frame and still on the stack at
  // `pc`, and where: internal RAM address -> stack slot.
  std::map<uint32_t, uint32_t> saved;
};

// Where the value a frame's register had is found now: a data address (the register itself),
// or nullopt when nothing kept it.
struct RegisterPlace {
  std::optional<uint32_t> address;  // in internal RAM (idata)
  std::string why;                  // why there is none
};

class Stack {
 public:
  // Unwinds from the chip's stop: `pc`, `sp`, `psw`.
  static Stack Unwind(const DebugInfo& info, const CodeReader& code, const IramReader& iram, uint32_t pc, uint32_t sp,
                      uint32_t psw);
  const std::vector<Frame>& Frames() const { return frames_; }
  // Why the stack ends where it does ("" at main).
  const std::string& End() const { return end_; }
  // Where register `number` (0-7) of frame `index` is kept now.
  RegisterPlace Register(size_t index, uint32_t number) const;

 private:
  std::vector<Frame> frames_;
  std::string end_;
};

// The walk of one function from its start to `pc`: false when `pc` is not reached.
struct Walk {
  int32_t delta = 0;                  // stack bytes above the entry SP at `pc`
  std::vector<int32_t> pushed;        // per stack byte above the entry: the register pushed, or -1
  std::optional<int32_t> baseDelta;   // where `mov _bp,sp` left the frame base
};
bool WalkFunction(const CodeReader& code, uint32_t start, std::optional<uint32_t> end, uint32_t pc, Walk* walk);

}  // namespace debugger
