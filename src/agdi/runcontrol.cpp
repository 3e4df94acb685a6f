// Run control: go, step, go till and stop, the arm and disarm passes over the host's
// breakpoints, the attribute marks of breakpoints, the history and the serial hand-over.
#include <chrono>

#include "agdi/driver.h"
#include "ice/api.h"
#include "ice/device_table.h"
#include "ice/ice_shared.h"
#include "ice/protocol.h"
#include "ice/transaction.h"
#include "platform/clock/clock.h"

namespace agdi {
namespace {

constexpr uint16_t kBpEnabled = 0x0008;   // attribute bit 3
constexpr uint16_t kBpDisabled = 0x0040;  // attribute bit 6
constexpr uint32_t kNoTarget = 0xFFFFFFFF;
constexpr char kRealTimeWarning[] =
    "Application does not run in real time because of conditional breakpoint(s) !\n";

// Code addresses compare by their 16-bit offset: the host tags them, the chip does not.
uint32_t Key(uint32_t address) { return address & 0xFFFF; }

void Recount(const std::vector<BreakpointRef>& list) {
  DriverState& s = State();
  s.executionCount = s.conditionalCount = s.accessCount = 0;
  for (const BreakpointRef& b : list) {
    if (!b.enabled) continue;
    if (b.type == 0) ++s.executionCount;
    if (b.type == 1) ++s.conditionalCount;
    if (b.type == 2) ++s.accessCount;
  }
}

bool SlowBreakpoints() { return State().conditionalCount != 0 || State().accessCount != 0; }

const BreakpointRef* ExecutionAt(const std::vector<BreakpointRef>& list, uint32_t address) {
  for (const BreakpointRef& b : list)
    if (b.enabled && b.type == 0 && Key(b.address) == Key(address)) return &b;
  return nullptr;
}

// 1 armed (or nothing to arm), 0 when the chip refused a breakpoint.
int ArmPass(bool arm, uint32_t target, bool* breakpointAtTarget) {
  DriverState& s = State();
  const std::vector<BreakpointRef> list = Host().Breakpoints();
  Recount(list);
  if (arm == s.armed) return 1;
  s.armed = arm;
  if (SlowBreakpoints()) return 1;
  ice::Transaction t;
  for (const BreakpointRef& b : list) {
    if (!b.enabled || b.type != 0) continue;
    if (target != kNoTarget && Key(b.address) == Key(target) && breakpointAtTarget != nullptr)
      *breakpointAtTarget = true;
    const int ok = arm ? ice::SetBreak(Key(b.address)) : ice::ClearBreak(Key(b.address));
    if (ok != 1) return 0;
  }
  return 1;
}

// 2 no breakpoint here, 1 the go ends here, 0 it runs on (pass count or command).
int BreakpointCheck(uint32_t address) {
  const std::vector<BreakpointRef> list = Host().Breakpoints();
  const BreakpointRef* b = ExecutionAt(list, address);
  if (b == nullptr) return 2;
  const uint32_t pass = b->passCount != nullptr ? *b->passCount : 1;
  if (pass <= 1) {
    if (b->command != nullptr && b->command[0] != '\0') {
      Host().Command(b->command);
      return 0;
    }
    return 1;
  }
  --*b->passCount;
  return 0;
}

uint32_t ReadPc() {
  const int64_t pc = ice::GetPc();
  State().currentPc = static_cast<uint32_t>(pc) | kCodeTag;
  return State().currentPc;
}

void GoLoop(uint32_t target) {
  DriverState& s = State();
  bool atTarget = false;
  if (s.stopRequest.exchange(false)) return;
  if (SlowBreakpoints()) {
    SendText(kRealTimeWarning);
  } else if (ArmPass(true, target, &atTarget) == 0) {
    s.stopRequest = false;
    return;
  }
  bool ended = false;
  while (!s.stopRequest && !ended) {
    // A breakpoint at the PC would stop the run before it starts, and conditional
    // breakpoints are only seen one instruction at a time: step past them.
    while (!s.stopRequest && (ExecutionAt(Host().Breakpoints(), s.currentPc) != nullptr || SlowBreakpoints())) {
      {
        std::lock_guard lock(StateMutex());
        ice::Transaction t;
        ice::Set(ice::cmd::kStep);
        InvalidateAfterRun();
        ReadPc();
      }
      if (BreakpointCheck(s.currentPc) == 1) {
        ended = true;
        break;
      }
    }
    if (ended || s.stopRequest) break;
    bool temporary = false;
    if (!atTarget && target != kNoTarget) {
      if (ice::SetBreak(Key(target)) != 1) return;
      temporary = true;
    }
    ice::Set(ice::cmd::kRun);
    // Query halted back to back: every request and its answer stay together, so a stop
    // from another thread falls between two polls, never inside one.
    bool halted = false;
    while (!s.stopRequest && !(halted = ice::IsHalted() == 1)) {
    }
    // A stop request ends the poll while the chip still runs. The stop call halts it only
    // after its pause, and only while this go still counts as running; a go that returned
    // first would leave the chip running behind the host's back. So the loop halts it itself,
    // and exactly one of the two sends the halt.
    if (!halted && s.running.exchange(false)) ice::Set(ice::cmd::kHalt);
    if (temporary) ice::ClearBreak(Key(target));
    if (s.terminated) return;
    {
      std::lock_guard lock(StateMutex());
      ReadPc();
    }
    if (BreakpointCheck(s.currentPc) != 0) ended = true;
  }
  ArmPass(false, target, nullptr);
}

// After every step, go and stop: the chip changed under the caches.
void AfterRun() {
  DriverState& s = State();
  InvalidateAfterRun();
  s.historyCount = 0;
  if (s.terminated) {
    AfterExitCleanup();
    return;
  }
  RefreshRegisters();
  Host().SetPcVariable(s.currentPc);
}

}  // namespace

uint32_t GoStep(uint32_t code, uint32_t count, const uint32_t* address) {
  DriverState& s = State();
  if (s.terminated) return 0;
  uint32_t result = 0;
  switch (code) {
    case 1: {
      const bool wasRunning = s.running.load();
      s.stopRequest = true;
      platform::CurrentClock().SleepFor(std::chrono::milliseconds(100));
      if (s.running.exchange(false)) ice::Set(ice::cmd::kHalt);
      // Halted here or by the go loop that saw the request.
      result = wasRunning ? 1 : 0;
      break;
    }
    case 2:
      s.running = true;
      for (uint32_t i = 0; i < count && !s.stopRequest; ++i) {
        if (ice::Set(ice::cmd::kStep) != 1) break;
      }
      break;
    case 3:
      s.running = true;
      GoLoop(address != nullptr ? *address : kNoTarget);
      break;
    case 4:
      s.running = true;
      GoLoop(kNoTarget);
      break;
    default: {
      std::lock_guard lock(StateMutex());
      RefreshRegisters();
      Host().SetPcVariable(s.currentPc);
      return 0;
    }
  }
  if (code != 1) {
    s.stopRequest = false;
    s.running = false;
  }
  std::lock_guard lock(StateMutex());
  AfterRun();
  return result;
}

uint32_t BpInfo(uint32_t code, uint32_t address) {
  DriverState& s = State();
  if (s.terminated) return 0;
  std::lock_guard lock(StateMutex());
  if (code == 5 || code == 6) {
    uint32_t n = 0;
    for (const BreakpointRef& b : Host().Breakpoints()) {
      if (b.type != 0 || (code == 5 && !b.enabled)) continue;
      ++n;
      uint16_t* word = AttributeWord(kCodeTag | Key(b.address));
      if (word == nullptr) continue;
      if (code == 5) {
        if (*word & kBpEnabled) *word = static_cast<uint16_t>((*word & ~kBpEnabled) | kBpDisabled);
      } else {
        *word = static_cast<uint16_t>(*word & ~(kBpEnabled | kBpDisabled));
      }
    }
    if (code == 6) s.breakBudget = static_cast<uint8_t>(ice::kBreakpointSlots - 1);
    return n;
  }
  uint16_t* word = AttributeWord(address);
  if (word == nullptr) return kRefused;
  switch (code) {
    case 1:
    case 7:
      return *word & 0x58u;
    case 8:
      if (*word & kBpDisabled) *word = static_cast<uint16_t>((*word & ~kBpDisabled) | kBpEnabled);
      return 0;
    case 9:
      if (*word & kBpEnabled) *word = static_cast<uint16_t>((*word & ~kBpEnabled) | kBpDisabled);
      return 0;
    case 10:
      *word = static_cast<uint16_t>(*word & ~(kBpEnabled | kBpDisabled));
      ++s.breakBudget;
      return 0;
    case 11:
      if (s.breakBudget > 0) {
        *word = static_cast<uint16_t>((*word & ~kBpDisabled) | kBpEnabled);
        --s.breakBudget;
        return 0;
      }
      *word = static_cast<uint16_t>(*word & ~(kBpEnabled | kBpDisabled));
      for (const BreakpointRef& b : Host().Breakpoints()) {
        if (Key(b.address) == Key(address)) Host().Command("bk 4");
      }
      return kRefused;
    default:
      return 0;
  }
}

bool BreakFunc(uint32_t code, uint32_t address, bool enabled, uint32_t type) {
  if (State().terminated) return false;
  if (code == 5) return type != 2;  // access breakpoints are refused
  std::lock_guard lock(StateMutex());
  uint16_t* word = AttributeWord(address);
  if (word == nullptr) return false;
  if (code == 1 || code == 4) {
    if (*word & (kBpEnabled | kBpDisabled)) {
      *word = static_cast<uint16_t>((*word & ~(kBpEnabled | kBpDisabled)) | (enabled ? kBpEnabled : kBpDisabled));
    }
  } else if (code == 2) {
    *word = static_cast<uint16_t>(*word & ~(kBpEnabled | kBpDisabled));
  }
  return true;
}

uint32_t HistFunc(uint32_t code, int32_t index, int32_t direction) {
  DriverState& s = State();
  if (s.terminated) return 0;
  switch (code) {
    case 0:
      if (s.historyCount == 0) return 0;
      if (direction != 0) return index < static_cast<int32_t>(s.historyCount) ? static_cast<uint32_t>(index + 1) : 0;
      return index > 0 ? static_cast<uint32_t>(index - 1) : 0;
    case 1:
      return index >= 0 && index < 256 ? s.history[static_cast<size_t>(index)] | kCodeTag : 0;
    case 3: {
      if (s.running) return 0;
      if (s.historyCount == 0) {
        constexpr uint32_t kFixed[] = {0x0000, 0x0047, 0x0049, 0x004B, 0x004C, 0x0050,
                                       0x0050, 0x0050, 0x0050, 0x0050, 0x0050};
        for (size_t i = 0; i < std::size(kFixed); ++i) s.history[i] = kFixed[i];
        s.historyCount = 10;
      }
      return s.historyCount;
    }
    default:
      return 0;
  }
}

uint32_t Serial(uint32_t code, uint32_t a, uint32_t b, uint32_t c) {
  if (State().terminated) return 0;
  if (code == 1) Host().SendSerial(a, b, c);
  return 0;
}

}  // namespace agdi
