// Run control, breakpoints and source-level debugging from sdcc's debug information.
#include <cstdio>
#include <cstring>

#include "debugger.h"

namespace hdb {
namespace {

std::string Dec(int64_t v) { return std::to_string(v); }

// Reads the optional repeat count of a step command: a lone command name means 1, and a single
// argument must parse to a nonzero number. On failure it sets *error and returns nullopt, so
// "stepi 0" gives bad count "0" and "stepi 1 2" gives the usage text.
std::optional<uint32_t> Count(const Debugger::Args& a, std::string* error) {
  if (a.size() == 1) return 1;
  const auto v = a.size() == 2 ? ParseNumber(a[1]) : std::nullopt;
  if (!v || *v == 0) {
    *error = a.size() == 2 ? "bad count \"" + a[1] + "\"" : "usage: " + a[0] + " [N]";
    return std::nullopt;
  }
  return *v;
}

}  // namespace

// Builds one "stop" event from a stop. The stop kind decides the reason and replaces `given`,
// except for a plain step, which keeps `given` even when it is empty. The text then adds the stop
// address, where Describe places it, the source line when debug information covers pc, and the
// disassembly there. Displays and views are refreshed afterwards, and the method always returns
// true so a command can return it directly.
bool Debugger::ShowStop(const debugger::Stop& stop, const std::string& given) {
  std::string reason = given;
  switch (stop.kind) {
    case debugger::StopKind::kInterrupted: reason = "Interrupted"; break;
    case debugger::StopKind::kBreakpoint: reason = "Breakpoint " + Dec(stop.breakpoint); break;
    case debugger::StopKind::kReached: reason = "Reached " + Hex(stop.target, 4); break;
    case debugger::StopKind::kReturned: reason = "Returned from " + stop.function; break;
    case debugger::StopKind::kStep: break;
  }
  if (!stop.warning.empty()) out_.Emit("warning", stop.warning);
  // The earlier frame selection describes the stack as it was before the run, so the innermost
  // frame is selected again; Finish branches on frame_.
  frame_ = 0;
  const uint32_t pc = stop.pc;
  std::string text = reason;
  const std::string where = session_.Describe(pc);
  // With reason "Breakpoint 2", pc 0x0123 and Describe giving main, this reads "Breakpoint 2,
  // stopped at 0x0123 in main"; an empty reason drops the comma.
  text += (text.empty() ? "" : ", ") + std::string("stopped at ") + Hex(pc, 4) + (where.empty() ? "" : " in " + where) + "\n";
  if (session_.HaveSymbols()) {
    if (auto line = session_.Symbols().LineAt(pc)) text += Dec(line->line) + "\t" + session_.Symbols().SourceText(*line) + "\n";
  }
  uint32_t length = 1;
  text += DisassembleAt(pc, &length);
  out_.Emit("stop", text, {{"pc", int64_t{pc}}, {"reason", reason}, {"where", where}});
  ShowDisplays();
  RefreshViews();
  return true;
}

// Serves both run and continue. Only "run" and "r" reset the chip first, and a failed reset stops
// before anything is shown. With watches set, RunWatched does the run and reports its own failure,
// so false is passed on without another Fail.
bool Debugger::Run(const Args& a) {
  if (a.size() != 1) return Fail("usage: " + a[0]);
  if (!session_.Connected()) return Fail("not connected: use \"connect\"");
  if (!session_.HasRunControl()) return Fail("this driver has no run control");
  // run starts the program again from reset; continue goes on from where it stands.
  if ((a[0] == "run" || a[0] == "r")) {
    if (const debugger::Status s = session_.Reset(); !s) return Fail(s);
  }
  out_.Emit("running", "Continuing.");
  debugger::Stop stop;
  if (!watches_.empty()) {
    if (!RunWatched(&stop)) return false;
  } else if (const debugger::Status s = session_.Go(&stop); !s) {
    return Fail(s);
  }
  return ShowStop(stop);
}

bool Debugger::StepInstruction(const Args& a) {
  std::string error;
  const auto n = Count(a, &error);
  if (!n) return Fail(error);
  debugger::Stop stop;
  if (const debugger::Status s = session_.StepInstruction(*n, &stop); !s) return Fail(s);
  return ShowStop(stop);
}

bool Debugger::StepLine(const Args& a) {
  std::string error;
  const auto n = Count(a, &error);
  if (!n) return Fail(error);
  debugger::Stop stop;
  // Only "next" and "n" set `over`, so Step and any other name routed here pass false; Next relies
  // on this by forwarding its arguments unchanged.
  const bool over = a[0] == "next" || a[0] == "n";
  if (const debugger::Status s = session_.StepLine(over, *n, &stop); !s) return Fail(s);
  return ShowStop(stop);
}

bool Debugger::Next(const Args& a) { return StepLine(a); }

// The argument is first resolved as a code location. Failing that, AddressOf parses Rest(line_, 1)
// from the raw command line, and the result is accepted only in code space. Either way, the error
// shown is CodeLocation's.
bool Debugger::Until(const Args& a) {
  if (a.size() < 2) return Fail("usage: until LOCATION");
  std::string error;
  if (!session_.Connected()) return Fail("not connected: use \"connect\"");
  auto at = session_.CodeLocation(a[1], &error);
  if (!at) {
    std::string ignored;
    const auto place = AddressOf(Rest(line_, 1), &ignored);
    if (!place || place->space != "code") return Fail(error);
    at = place->offset;
  }
  debugger::Stop stop;
  if (const debugger::Status s = session_.RunTo(*at, &stop); !s) return Fail(s);
  return ShowStop(stop);
}

// With a caller's frame selected, that frame is finished. Otherwise FinishTarget names the
// function before the run, so the "Run till exit" line appears before the program moves, and
// Finish then runs until that function returns.
bool Debugger::Finish(const Args& a) {
  if (a.size() != 1) return Fail("usage: finish");
  debugger::Stop stop;
  if (frame_ > 0) {
    // From a caller's frame: run until that frame returns.
    out_.Emit("running", "Run till exit from frame " + Dec(static_cast<int64_t>(frame_)));
    if (const debugger::Status s = session_.FinishFrame(frame_, &stop); !s) return Fail(s);
    return ShowStop(stop);
  }
  std::string function;
  if (const debugger::Status s = session_.FinishTarget(&function); !s) return Fail(s);
  out_.Emit("running", "Run till exit from " + function);
  if (const debugger::Status s = session_.Finish(&stop); !s) return Fail(s);
  return ShowStop(stop);
}

// Resolves the location, adds the breakpoint, and reports the number the session assigned through
// b, the address and where it lies.
bool Debugger::Break(const Args& a) {
  if (a.size() != 2) return Fail("usage: break LOCATION (ADDRESS, FUNCTION or FILE:LINE)");
  if (!session_.Connected()) return Fail("not connected: use \"connect\"");
  std::string error;
  const auto at = session_.CodeLocation(a[1], &error);
  if (!at) return Fail(error);
  debugger::Breakpoint* b = nullptr;
  if (const debugger::Status s = session_.AddBreakpoint(*at, &b); !s) return Fail(s);
  const std::string where = session_.Describe(*at);
  out_.Emit("breakpoint", "Breakpoint " + Dec(b->number) + " at " + Hex(*at, 4) + (where.empty() ? "" : ": " + where),
            {{"number", int64_t{b->number}}, {"address", int64_t{*at}}, {"where", where}});
  return true;
}

bool Debugger::Ignore(const Args& a) {
  if (a.size() != 3) return Fail("usage: ignore N COUNT");
  const auto n = ParseNumber(a[1]);
  const auto count = ParseNumber(a[2]);
  // The breakpoint number must fit in an int for the cast; the count is taken as ParseNumber gives
  // it, and 0 is accepted.
  if (!n || !count || *n > 0x7FFFFFFF) return Fail("usage: ignore N COUNT");
  if (const debugger::Status s = session_.IgnoreBreakpoint(static_cast<int>(*n), *count); !s) return Fail(s);
  out_.Emit("ignore", "Will ignore next " + Dec(*count) + " crossings of breakpoint " + Dec(*n) + ".");
  return true;
}

// Only arms collection: collecting_ names the breakpoint and collected_ is emptied, while the
// lines up to "end" are gathered outside this method. The number must be nonzero, fit in an int
// and name an existing breakpoint.
bool Debugger::Commands(const Args& a) {
  const auto n = a.size() == 2 ? ParseNumber(a[1]) : std::nullopt;
  if (!n || *n == 0 || *n > 0x7FFFFFFF || session_.FindBreakpoint(static_cast<int>(*n)) == nullptr)
    return Fail("usage: commands N, then one command a line and \"end\"");
  collecting_ = static_cast<int>(*n);
  collected_.clear();
  return true;
}

bool Debugger::Delete(const Args& a) {
  if (a.size() > 2) return Fail("usage: delete [N]");
  std::vector<int> numbers;
  // Without a number, every watch and breakpoint goes. The numbers are copied first so the
  // deletions do not shrink the list being walked, and deleting stops at the first failure.
  if (a.size() == 1) {
    watches_.clear();
    for (const debugger::Breakpoint& b : session_.Breakpoints()) numbers.push_back(b.number);
  } else {
    const auto n = ParseNumber(a[1]);
    if (!n || *n > 0x7FFFFFFF) return Fail("bad breakpoint number \"" + a[1] + "\"");
    numbers.push_back(static_cast<int>(*n));
  }
  for (int number : numbers)
    if (const debugger::Status s = session_.DeleteBreakpoint(number); !s) return Fail(s);
  return true;
}

bool Debugger::InfoBreakpoints() {
  if (session_.Breakpoints().empty()) {
    out_.Emit("breakpoints", "No breakpoints.");
    return true;
  }
  std::string text = "Num  Address  Pass  Where\n";
  for (const debugger::Breakpoint& b : session_.Breakpoints()) {
    char buf[160];
    // Only the low 16 bits are shown, matching the four-digit code addresses used elsewhere.
    const uint32_t at = b.record.address & 0xFFFF;
    std::snprintf(buf, sizeof buf, "%-4d %s   %-5u %s\n", b.number, Hex(at, 4).c_str(), b.record.passCount,
                  session_.Describe(at).c_str());
    text += buf;
    for (const std::string& c : b.commands) text += "         " + c + "\n";
  }
  out_.Emit("breakpoints", text);
  return true;
}

bool Debugger::List(const Args& a) {
  if (!session_.HaveSymbols()) return Fail("no debug information: load a program built with sdcc --debug");
  const debugger::DebugInfo& info = session_.Symbols();
  debugger::SourceLine center;
  if (a.size() == 2) {
    std::string error;
    const auto at = session_.CodeLocation(a[1], &error);
    if (!at) return Fail(error);
    const auto line = info.LineAt(*at);
    if (!line) return Fail("no source line at " + Hex(*at, 4));
    center = *line;
  } else if (auto line = session_.Connected() ? info.LineAt(session_.Pc()) : std::nullopt) {
    center = *line;
  } else {
    center = {info.MainFile(), 1};
  }
  std::string text;
  bool found = false;
  const uint32_t first = center.line > 5 ? center.line - 5 : 1;
  for (uint32_t l = first; l < first + 10; ++l) {
    const std::string src = info.SourceText(debugger::SourceLine{center.file, l});
    if (src.empty() && l > center.line) break;
    found = found || !src.empty();
    text += Dec(l) + "\t" + src + "\n";
  }
  if (!found) return Fail(center.file + ": cannot read the source");
  out_.Emit("source", text, {{"file", center.file}, {"line", int64_t{center.line}}});
  return true;
}

// ParseLocation gives a space and an offset. Code offsets are matched to the function containing
// them and other spaces to a variable there, with any distance from its start added, so offset
// 0x105 in a function starting at 0x100 reads "NAME + 5 in code".
bool Debugger::InfoSymbol(const Args& a) {
  if (a.size() != 3) return Fail("usage: info symbol ADDRESS");
  if (!session_.HaveSymbols()) return Fail("no debug information: load a program built with sdcc --debug");
  const debugger::DebugInfo& info = session_.Symbols();
  std::string error;
  const auto at = debugger::ParseLocation(a[2], &error);
  if (!at) return Fail(error);
  std::string text;
  if (at->space == "code") {
    if (const debugger::Function* f = info.FunctionAt(at->offset)) {
      text = f->name + (at->offset != f->start ? " + " + Dec(at->offset - f->start) : "") + " in code";
    }
  } else if (const debugger::Variable* v = info.VariableAt(at->space, at->offset)) {
    text = v->name + (at->offset != v->address ? " + " + Dec(at->offset - v->address) : "") + " in " + at->space;
  }
  if (text.empty()) text = "No symbol matches " + a[2] + ".";
  out_.Emit("symbol", text);
  return true;
}

}  // namespace hdb
