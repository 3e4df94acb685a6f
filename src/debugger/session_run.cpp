// Run control, breakpoints and source positions.
#include <cstdio>

#include "debugger/session.h"
#include "mcs51dis/mcs51dis.h"

namespace debugger {
namespace {

// Steps that one source-level step may take before it gives up looking for the next line.
constexpr uint32_t kMaxLineSteps = 20000;

bool IsCall(uint8_t opcode) { return opcode == 0x12 || (opcode & 0x1F) == 0x11; }

std::string HexText(uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
  return buf;
}

// The driver's go/step codes.
constexpr uint32_t kStop = 1, kStep = 2, kGoTill = 3, kGo = 4;

}  // namespace

Status Session::NeedRunControl() const {
  if (Status s = NeedConnection(); !s) return s;
  if (!host_.HasRunControl()) return Status::Fail("this driver has no run control");
  return {};
}

void Session::Interrupt() {
  if (!running_) return;
  interrupted_ = true;
  // The IDE's stop button: the stop call on another thread while the go blocks its own.
  host_.Api().goStep(kStop, 0, nullptr);
}

Status Session::Reset() {
  if (Status s = NeedRunControl(); !s) return s;
  if (host_.Api().init(0x040D, nullptr) != 0) return Status::Fail("the driver could not reset the chip");
  return {};
}

std::string Session::Describe(uint32_t address) const {
  if (!haveInfo_) return "";
  std::string out;
  if (const Function* f = info_.FunctionAt(address)) {
    out = f->name;
    if (address != f->start) out += " + " + std::to_string(address - f->start);
  }
  if (auto line = info_.LineAt(address)) out += (out.empty() ? "" : ", ") + line->file + ":" + std::to_string(line->line);
  return out;
}

// A run whose driver sent an error line did not end where the chip stopped: the PC and the
// registers after it are not the chip's, so the run fails instead of naming a stop.
Status Session::Resume(uint32_t code, uint32_t count, uint32_t target) {
  uint32_t address = 0xFF000000 | target;
  const uint32_t errorsBefore = host_.DriverErrors();
  running_ = true;
  if (SerialTap* line = host_.SerialLine()) line->Start();
  host_.Api().goStep(code, count, code == kGoTill ? &address : nullptr);
  running_ = false;
  if (SerialTap* line = host_.SerialLine()) line->Stop();
  if (host_.AdapterGone()) return Status::Fail("the adapter is gone; connect again once it is back");
  if (host_.DriverErrors() != errorsBefore) return Status::Fail("the run did not complete: the adapter did not answer as it should");
  return {};
}

void Session::Classify(StopKind fallback, uint32_t target, Stop* stop) {
  stop->pc = Pc();
  stop->kind = fallback;
  stop->target = target;
  if (interrupted_) {
    stop->kind = StopKind::kInterrupted;
    return;
  }
  if (fallback == StopKind::kStep) return;
  for (const Breakpoint& b : host_.Breakpoints()) {
    if ((b.record.flags & kAgdiBpEnabled) != 0 && (b.record.address & 0xFFFF) == stop->pc && !b.temporary) {
      stop->kind = StopKind::kBreakpoint;
      stop->breakpoint = b.number;
      return;
    }
  }
}

Status Session::Go(Stop* stop) {
  if (Status s = NeedRunControl(); !s) return s;
  interrupted_ = false;
  if (Status s = Resume(kGo, 0, 0); !s) return s;
  Classify(StopKind::kReached, 0, stop);
  // A go ends only at a breakpoint or a stop request; anything else is no reason to name.
  if (stop->kind == StopKind::kReached) stop->kind = StopKind::kStep;
  return {};
}

Status Session::StepInstruction(uint32_t count, Stop* stop) {
  if (Status s = NeedRunControl(); !s) return s;
  interrupted_ = false;
  if (Status s = Resume(kStep, count, 0); !s) return s;
  Classify(StopKind::kStep, 0, stop);
  return {};
}

Status Session::RunTo(uint32_t address, Stop* stop) {
  if (Status s = NeedRunControl(); !s) return s;
  interrupted_ = false;
  if (Status s = Resume(kGoTill, 0, address); !s) return s;
  Classify(StopKind::kReached, address, stop);
  return {};
}

// `step` and `next`: instruction steps until the PC reaches the start of another source line;
// `next` runs each call it meets to its return address instead of stepping into it.
Status Session::StepLine(bool over, uint32_t count, Stop* stop) {
  if (!haveInfo_) return StepInstruction(count, stop);
  if (Status s = NeedRunControl(); !s) return s;
  interrupted_ = false;
  std::string warning;
  bool haltedInCall = false;  // a breakpoint inside a call ended the step there
  for (uint32_t i = 0; i < count && !interrupted_ && !haltedInCall; ++i) {
    const auto startLine = info_.LineAt(Pc());
    uint32_t steps = 0;
    for (; steps < kMaxLineSteps && !interrupted_; ++steps) {
      const uint32_t pc = Pc();
      const Instruction in = Disassemble(pc);
      if (over && !in.bytes.empty() && IsCall(in.bytes[0])) {
        const uint32_t back = (pc + static_cast<uint32_t>(in.bytes.size())) & 0xFFFF;
        if (Status s = Resume(kGoTill, 0, back); !s) return s;
        // A breakpoint inside the call ends the next there, and is named as the stop.
        if (Pc() != back) {
          haltedInCall = !interrupted_;
          break;
        }
      } else {
        if (Status s = Resume(kStep, 1, 0); !s) return s;
      }
      const uint32_t now = Pc();
      if (!info_.LineStartsAt(now)) continue;
      const auto line = info_.LineAt(now);
      // Another line, or the same line entered again from its start (a loop onto itself: a
      // jump back to or before where the last step began).
      if (line && (!startLine || line->line != startLine->line || line->file != startLine->file || now <= pc)) break;
    }
    if (steps == kMaxLineSteps) warning = "No new source line after " + std::to_string(kMaxLineSteps) + " steps.";
  }
  Classify(haltedInCall ? StopKind::kReached : StopKind::kStep, 0, stop);
  if (stop->kind == StopKind::kReached) stop->kind = StopKind::kStep;
  stop->warning = warning;
  return {};
}

Status Session::FinishTarget(std::string* function) {
  if (Status s = NeedRunControl(); !s) return s;
  if (!haveInfo_) return Status::Fail("finish needs debug information (sdcc --debug)");
  const Function* f = info_.FunctionAt(Pc());
  if (f == nullptr || !f->end) return Status::Fail("\"finish\" not meaningful here: no function with a known end");
  if (f->name == "main") return Status::Fail("\"finish\" not meaningful in the outermost frame.");
  *function = f->name;
  return {};
}

Status Session::Finish(Stop* stop) {
  std::string name;
  if (Status s = FinishTarget(&name); !s) return s;
  interrupted_ = false;
  const Function* f = info_.FunctionAt(Pc());
  // Run to the function's return instruction, then execute it.
  bool halted = false;  // a breakpoint before the return ended the run there
  if (Pc() != *f->end) {
    if (Status s = Resume(kGoTill, 0, *f->end); !s) return s;
    halted = Pc() != *f->end && !interrupted_;
  }
  if (Pc() == *f->end && !interrupted_) {
    if (Status s = Resume(kStep, 1, 0); !s) return s;
  }
  Classify(halted ? StopKind::kReached : StopKind::kStep, 0, stop);
  if (stop->kind == StopKind::kReached) stop->kind = StopKind::kStep;
  if (stop->kind == StopKind::kStep && !halted) {
    stop->kind = StopKind::kReturned;
    stop->function = name;
  }
  return {};
}

std::optional<uint32_t> Session::CodeLocation(const std::string& text, std::string* error) const {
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
    if (!line || *line == 0 || *line > kMaxSourceLine) {
      *error = "bad line \"" + text.substr(colon + 1) + "\"";
      return std::nullopt;
    }
    if (auto a = info_.LineAddress(text.substr(0, colon), *line)) return *a;
    *error = "no code at or after " + text;
    return std::nullopt;
  }
  if (const Function* f = info_.FindFunction(text)) return info_.BodyStart(*f);
  *error = "Function \"" + text + "\" not defined.";
  return std::nullopt;
}

Status Session::AddBreakpoint(uint32_t address, Breakpoint** added) {
  if (Status s = NeedRunControl(); !s) return s;
  Breakpoint& b = host_.AddBreakpoint(0xFF000000 | address, kAgdiBpExecution, 1);
  // As the IDE does: ask whether the driver takes the breakpoint, then for a hardware one.
  uint32_t hostAddress = b.record.address;
  if (host_.Api().breakFunc(5, 0, &hostAddress, &b.record) == nullptr ||
      host_.Api().bpInfo(11, &hostAddress) == 0x80000000u) {
    host_.RemoveBreakpoint(b.number);
    return Status::Fail("Cannot insert breakpoint at " + HexText(address, 4) + ": no hardware breakpoint left.");
  }
  if (added != nullptr) *added = &b;
  return {};
}

Breakpoint* Session::FindBreakpoint(int number) {
  for (Breakpoint& b : host_.Breakpoints())
    if (b.number == number) return &b;
  return nullptr;
}

Status Session::DeleteBreakpoint(int number) {
  Breakpoint* b = FindBreakpoint(number);
  if (b == nullptr) return Status::Fail("No breakpoint number " + std::to_string(number) + ".");
  uint32_t address = b->record.address;
  if (host_.Api().bpInfo != nullptr) host_.Api().bpInfo(10, &address);
  host_.RemoveBreakpoint(number);
  return {};
}

Status Session::IgnoreBreakpoint(int number, uint32_t count) {
  Breakpoint* b = FindBreakpoint(number);
  if (b == nullptr) return Status::Fail("No breakpoint number " + std::to_string(number) + ".");
  if (count >= 0xFFFFFFFFu) return Status::Fail("usage: ignore N COUNT");
  // The driver's pass count: the go ends at the halt where it has counted down to 1.
  b->record.passCount = count + 1;
  return {};
}

Status Session::SetBreakpointCommands(int number, const std::vector<std::string>& commands) {
  Breakpoint* b = FindBreakpoint(number);
  if (b == nullptr) return Status::Fail("No breakpoint number " + std::to_string(number) + ".");
  b->commands = commands;
  std::string text;
  for (const std::string& c : commands) text += (text.empty() ? "" : "; ") + c;
  b->commandText = text;
  host_.Relink();
  return {};
}

void Session::OnDriverCommand(const std::string& text) {
  for (const Breakpoint& b : host_.Breakpoints()) {
    if (b.commandText.empty() || b.commandText != text) continue;
    // The driver runs a breakpoint's commands at every halt there and goes on running.
    haltPc_ = b.record.address & 0xFFFF;
    listener_.OnBreakpointCommands(b, b.record.address & 0xFFFF);
    haltPc_.reset();
    return;
  }
  if (text == "bk 4") listener_.OnTrace("command", "driver: bk 4 (no hardware breakpoint left)", {});
}

}  // namespace debugger
