// Run control: go, step, go till and stop, the arm and disarm passes over the host's
// breakpoints, the attribute marks of breakpoints, the history and the serial hand-over.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agdi/driver.h"
#include "ice/api.h"
#include "ice/device_table.h"
#include "ice/ice_shared.h"
#include "ice/link.h"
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

// The PC after a stop; false (the host told) when the chip's answer failed.
bool ReadPc() {
  const int64_t pc = ice::GetPc();
  if (pc < 0) {
    ReportLinkFailure("Cannot read the PC");
    return false;
  }
  State().currentPc = static_cast<uint32_t>(pc) | kCodeTag;
  return true;
}

struct RunGate {
  std::mutex mutex;
  std::condition_variable ended;
  uint64_t counter = 0;
  bool active = false;  // from the start of a step or go until its call has done its refresh
  std::thread::id thread;
};
RunGate& Gate() {
  static RunGate g;
  return g;
}

uint64_t BeginRun() {
  RunGate& g = Gate();
  std::lock_guard lock(g.mutex);
  DriverState& s = State();
  const uint64_t epoch = ++g.counter;
  s.stopEpoch = 0;
  s.runEpoch = epoch;
  s.running = true;
  g.active = true;
  g.thread = std::this_thread::get_id();
  return epoch;
}

// The chip no longer runs for this call; its refresh may follow.
void StopRunning() {
  std::lock_guard lock(Gate().mutex);
  State().running = false;
}

void EndRun() {
  RunGate& g = Gate();
  {
    std::lock_guard lock(g.mutex);
    State().running = false;
    State().runEpoch = 0;
    State().stopEpoch = 0;
    g.active = false;
  }
  g.ended.notify_all();
}

bool StopRequested(uint64_t epoch) { return State().stopEpoch.load() == epoch; }

// Exactly one of the stop call and the run's own loop sends the halt: the first to take it.
bool TakeHalt(uint64_t epoch) {
  std::lock_guard lock(Gate().mutex);
  DriverState& s = State();
  if (s.runEpoch.load() != epoch || !s.running.load()) return false;
  s.running = false;
  return true;
}

bool Halt() {
  if (ice::Set(ice::cmd::kHalt) == 1) return true;
  ReportLinkFailure("Cannot halt the target");
  return false;
}

// Ends with false (the host told) when the link failed under the go.
bool GoLoop(uint32_t target, uint64_t epoch) {
  DriverState& s = State();
  bool atTarget = false;
  if (StopRequested(epoch)) return true;
  if (SlowBreakpoints()) {
    SendText(kRealTimeWarning);
  } else if (ArmPass(true, target, &atTarget) == 0) {
    // The host hears why its go did not run instead of seeing an ordinary stop.
    if (ice::LinkLost() || ice::OpenDevice() == nullptr) {
      ReportLinkFailure("Cannot set the breakpoints");
    } else {
      SendError("Cannot set the breakpoints: the adapter refused one or did not answer");
    }
    ArmPass(false, target, nullptr);
    return false;
  }
  bool ended = false;
  bool ok = true;
  while (ok && !StopRequested(epoch) && !ended) {
    // A breakpoint at the PC would stop the run before it starts, and conditional
    // breakpoints are only seen one instruction at a time: step past them.
    while (!StopRequested(epoch) &&
           (ExecutionAt(Host().Breakpoints(), s.currentPc) != nullptr || SlowBreakpoints())) {
      {
        std::lock_guard lock(StateMutex());
        ice::Transaction t;
        if (ice::Set(ice::cmd::kStep) != 1) {
          ReportLinkFailure("The step was not acknowledged");
          ok = false;
          break;
        }
        InvalidateAfterRun();
        if (!ReadPc()) {
          ok = false;
          break;
        }
      }
      if (BreakpointCheck(s.currentPc) == 1) {
        ended = true;
        break;
      }
    }
    if (!ok || ended || StopRequested(epoch)) break;
    bool temporary = false;
    if (!atTarget && target != kNoTarget) {
      if (ice::SetBreak(Key(target)) != 1) {
        ReportLinkFailure("Cannot set the breakpoint at the go-till address");
        ok = false;
        break;
      }
      temporary = true;
    }
    if (ice::Set(ice::cmd::kRun) != 1) {
      ReportLinkFailure("The run was not acknowledged");
      ok = false;
      if (temporary) ice::ClearBreak(Key(target));
      break;
    }
    // Query halted back to back: every request and its answer stay together, so a stop
    // from another thread falls between two polls, never inside one. A link that stops
    // answering ends the go: no loop polls a dead adapter.
    ice::Halt poll = ice::Halt::kRunning;
    while (!StopRequested(epoch) && (poll = ice::QueryHalted()) == ice::Halt::kRunning) {
    }
    const bool halted = poll == ice::Halt::kHalted;
    if (poll == ice::Halt::kLost || poll == ice::Halt::kNoAnswer) {
      ReportLinkFailure("The target does not answer while it runs");
      ok = false;
    }
    // A stop request ends the poll while the chip still runs. The stop call halts it only
    // after its pause, and only while this go still counts as running; a go that returned
    // first would leave the chip running behind the host's back. So the loop halts it itself,
    // and exactly one of the two sends the halt.
    if (!halted && poll != ice::Halt::kLost && TakeHalt(epoch)) Halt();
    if (temporary && ok) ice::ClearBreak(Key(target));
    if (s.terminated) return ok;
    if (!ok) break;
    {
      std::lock_guard lock(StateMutex());
      if (!ReadPc()) {
        ok = false;
        break;
      }
    }
    if (BreakpointCheck(s.currentPc) != 0) ended = true;
  }
  if (ok || !(ice::LinkLost() || ice::OpenDevice() == nullptr)) ArmPass(false, target, nullptr);
  return ok;
}

// After every step, go and stop: the chip changed under the caches. Only the PC is read now;
// the registers wait for a reader (or an open peripheral view) to ask for them.
void AfterRun(bool linkOk) {
  DriverState& s = State();
  InvalidateAfterRun();
  MarkRegistersStale();
  s.historyCount = 0;
  if (s.terminated) {
    AfterExitCleanup();
    return;
  }
  // A stop call that finds a go still on its way out leaves the PC to that go.
  if (!linkOk || s.running) return;
  if (ReadPc()) Host().SetPcVariable(s.currentPc);
}

}  // namespace

void StopAndWaitForRun() {
  RunGate& g = Gate();
  std::unique_lock lock(g.mutex);
  if (!g.active || g.thread == std::this_thread::get_id()) return;
  if (State().runEpoch != 0) State().stopEpoch = State().runEpoch.load();
  g.ended.wait(lock, [&] { return !g.active; });
}

uint32_t GoStep(uint32_t code, uint32_t count, const uint32_t* address) {
  DriverState& s = State();
  if (s.terminated) return 0;
  uint32_t result = 0;
  bool ok = true;
  switch (code) {
    case 1: {
      // The stop is meant for the run of this moment; with nothing running it is nothing.
      uint64_t epoch = 0;
      {
        std::lock_guard lock(Gate().mutex);
        epoch = s.runEpoch.load();
        if (epoch != 0) s.stopEpoch = epoch;
      }
      platform::CurrentClock().SleepFor(std::chrono::milliseconds(100));
      // Halted here or by the go loop that saw the request.
      if (epoch != 0 && TakeHalt(epoch)) ok = Halt();
      result = epoch != 0 ? 1 : 0;
      break;
    }
    case 2: {
      const uint64_t epoch = BeginRun();
      for (uint32_t i = 0; i < count && !StopRequested(epoch); ++i) {
        if (ice::Set(ice::cmd::kStep) != 1) {
          ReportLinkFailure("The step was not acknowledged");
          ok = false;
          break;
        }
      }
      break;
    }
    case 3:
    case 4: {
      const uint64_t epoch = BeginRun();
      ok = GoLoop(code == 3 && address != nullptr ? *address : kNoTarget, epoch);
      break;
    }
    default: {
      std::lock_guard lock(StateMutex());
      if (RefreshRegisters()) Host().SetPcVariable(s.currentPc);
      return 0;
    }
  }
  if (code == 1) {
    std::lock_guard lock(StateMutex());
    AfterRun(ok);
    return result;
  }
  StopRunning();
  {
    std::lock_guard lock(StateMutex());
    AfterRun(ok);
  }
  EndRun();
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
