// The call stack, frames, C values and expressions, displays and watchpoints.
#include <cstdio>

#include "debugger.h"

namespace hdb {
namespace {

std::string Dec(int64_t v) { return std::to_string(v); }

// Adapter reports a software watchpoint costs per instruction: the step and one value read.
constexpr int kWatchReportsPerStep = 3;
// Instructions a watched continue runs before it reports that nothing changed.
constexpr uint32_t kMaxWatchSteps = 1000000;

}  // namespace

// Returns what follows the first `words` blank-separated words of line, with leading blanks and
// trailing blanks or carriage returns trimmed, or an empty string when nothing follows. For "print
// a + b \r" with words 1, the loop stops at the space after "print", begin lands on 'a' and end on
// 'b', giving "a + b". Commands read line_ this way so that expressions keep the inner spaces that
// splitting into Args would lose.
std::string Debugger::Rest(const std::string& line, size_t words) const {
  size_t at = 0;
  for (size_t w = 0; w < words; ++w) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return "";
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) return "";
  }
  const size_t begin = line.find_first_not_of(" \t", at);
  if (begin == std::string::npos) return "";
  // begin is a non-blank character, so end is never before it and the substring length cannot go
  // negative.
  const size_t end = line.find_last_not_of(" \t\r");
  return line.substr(begin, end - begin + 1);
}

// Evaluates the rest of the line in the selected frame. A lone $name in frame 0 is first tried as
// a driver register. When no register has that name, it falls through to the evaluator rather than
// failing.
bool Debugger::Print(const Args& a) {
  const std::string expression = Rest(line_, 1);
  if (expression.empty()) return Fail("usage: print EXPRESSION");
  if (!session_.Connected()) return Fail("not connected: use \"connect\"");
  if (a.size() == 2 && a[1][0] == '$' && frame_ == 0) {
    // A register as the driver's register window has it.
    auto v = session_.Register(a[1].substr(1));
    if (v) {
      // Keeps the low 16 bits so that the decimal and the four-digit hex agree. $pc and $dptr are
      // shown with four hex digits, other registers with two.
      if (a[1] == "$pc") *v &= 0xFFFF;  // without the code-space tag
      out_.Emit("value", a[1] + " = " + Dec(*v) + " (" + Hex(*v, a[1] == "$pc" || a[1] == "$dptr" ? 4 : 2) + ")",
                {{"name", a[1]}, {"value", int64_t{*v}}});
      return true;
    }
  }
  debugger::Value value;
  if (const debugger::Status s = session_.Evaluate(expression, frame_, &value); !s) return Fail(s);
  const std::string shown = session_.Format(value, frame_);
  std::vector<Field> fields = {{"name", expression}, {"type", value.type ? value.type->name : ""}};
  // Non-pointer integers go out as a numeric field for machine readers. Pointers and other values
  // carry their formatted text instead.
  if (const auto n = debugger::AsInteger(value); n && value.type->kind != debugger::TypeKind::kPointer) {
    fields.push_back({"value", *n});
  } else {
    fields.push_back({"value", shown});
  }
  // An address is attached only when the first place names a memory space.
  if (!value.places.empty() && !value.places[0].space.empty()) {
    fields.push_back({"space", value.places[0].space});
    fields.push_back({"address", int64_t{value.places[0].address}});
  }
  out_.Emit("value", expression + " = " + shown, std::move(fields));
  return true;
}

// Type names are tried first, so they work without a connection. Only an expression needs the
// target. The last DescribeType argument is true only when the command was invoked as "ptype".
bool Debugger::PrintType(const Args& a) {
  const std::string expression = Rest(line_, 1);
  if (expression.empty()) return Fail("usage: " + a[0] + " EXPRESSION|TYPE");
  debugger::TypeRef type;
  // A type name itself ("struct point", "unsigned int").
  if (auto basic = debugger::BasicType(expression)) {
    type = basic;
  } else {
    if (!session_.Connected()) return Fail("not connected: use \"connect\"");
    debugger::Value value;
    if (const debugger::Status s = session_.Evaluate(expression, frame_, &value); !s) return Fail(s);
    type = value.type;
  }
  const std::string text = debugger::DescribeType(session_.Symbols(), type, a[0] == "ptype");
  out_.Emit("type", "type = " + text, {{"name", expression}, {"type", type ? type->name : ""}});
  return true;
}

// Lists each unwound frame with its function, arguments and source line, then the reason the
// unwind ended when the stack gives one.
bool Debugger::Backtrace(const Args&) {
  debugger::Stack stack;
  if (const debugger::Status s = session_.Backtrace(&stack); !s) return Fail(s);
  std::string text;
  const auto& frames = stack.Frames();
  for (size_t i = 0; i < frames.size(); ++i) {
    const debugger::Frame& f = frames[i];
    // A caller's line is the line of its call: the instruction before the return address.
    const uint32_t at = i == 0 ? f.pc : (f.pc - 1) & 0xFFFF;
    std::string args;
    if (f.function != nullptr) {
      std::vector<debugger::Value> values;
      // Arguments are read for frame i, not for the selected frame. A failed read leaves the list
      // empty instead of failing the whole backtrace.
      if (session_.Arguments(i, &values)) {
        for (const debugger::Value& v : values) {
          args += (args.empty() ? "" : ", ") + v.expression + "=";
          std::string shown = session_.Format(v, i);
          // For integer arguments the formatted text is cut at " (0x", so a text such as "5
          // (0x05)" shows as "5".
          if (const size_t paren = shown.find(" (0x"); paren != std::string::npos && v.type && v.type->kind == debugger::TypeKind::kInteger) shown.resize(paren);
          args += shown;
        }
      }
    }
    const auto line = session_.HaveSymbols() ? session_.Symbols().LineAt(at) : std::nullopt;
    // Every caller shows its address and "in". Frame 0 shows them only when it has a line but the
    // pc is not that line's first instruction, in the manner of gdb.
    text += "#" + Dec(static_cast<int64_t>(i)) + "  " + (i > 0 || (line && !session_.Symbols().LineStartsAt(f.pc)) ? Hex(f.pc, 4) + " in " : "") +
            (f.function != nullptr ? f.function->name : "??") + " (" + args + ")" +
            (line ? " at " + line->file + ":" + Dec(line->line) : "") + (f.function != nullptr && f.function->isInterrupt ? " <interrupt>" : "") + "\n";
  }
  if (!stack.End().empty()) text += "(" + stack.End() + ")\n";
  out_.Emit("backtrace", text, {{"frames", int64_t(frames.size())}});
  return true;
}

// Prints the selected frame's header and, when a line is known, that source line. The selection is
// clamped to the outermost frame of the stack just read.
bool Debugger::ShowFrame() {
  debugger::Stack stack;
  if (const debugger::Status s = session_.Backtrace(&stack); !s) return Fail(s);
  if (frame_ >= stack.Frames().size()) frame_ = stack.Frames().size() - 1;
  const debugger::Frame& f = stack.Frames()[frame_];
  const uint32_t at = frame_ == 0 ? f.pc : (f.pc - 1) & 0xFFFF;
  std::string text = "#" + Dec(static_cast<int64_t>(frame_)) + "  " + Hex(f.pc, 4) + " in " + (f.function != nullptr ? f.function->name : "??");
  if (auto line = session_.Symbols().LineAt(at)) {
    text += " at " + line->file + ":" + Dec(line->line) + "\n" + Dec(line->line) + "\t" + session_.Symbols().SourceText(*line);
  }
  out_.Emit("frame", text, {{"level", int64_t(frame_)}, {"pc", int64_t{f.pc}}});
  return true;
}

// Without N it shows the selected frame again. N must be below the frame count: with 3 frames,
// "frame 2" selects the outermost and "frame 3" fails.
bool Debugger::Frame(const Args& a) {
  if (a.size() > 2) return Fail("usage: frame [N]");
  debugger::Stack stack;
  if (const debugger::Status s = session_.Backtrace(&stack); !s) return Fail(s);
  if (a.size() == 2) {
    const auto n = ParseNumber(a[1]);
    if (!n || *n >= stack.Frames().size()) return Fail("No frame at level " + a[1] + ".");
    frame_ = *n;
  }
  return ShowFrame();
}

// Moves outward by N (default 1), clamped to the outermost frame, and fails only when already
// there. For example, with 4 frames and frame 2 selected, "up 5" selects frame 3.
bool Debugger::Up(const Args& a) {
  const auto n = a.size() == 2 ? ParseNumber(a[1]) : std::optional<uint32_t>(1);
  if (!n || a.size() > 2) return Fail("usage: " + a[0] + " [N]");
  debugger::Stack stack;
  if (const debugger::Status s = session_.Backtrace(&stack); !s) return Fail(s);
  const size_t top = stack.Frames().size() - 1;
  if (frame_ == top) return Fail("Initial frame selected; you cannot go up.");
  frame_ = std::min<size_t>(top, frame_ + *n);
  return ShowFrame();
}

// Moves inward by N, clamped to 0, without reading the stack. For example, with frame 3 selected,
// "down 5" selects frame 0.
bool Debugger::Down(const Args& a) {
  const auto n = a.size() == 2 ? ParseNumber(a[1]) : std::optional<uint32_t>(1);
  if (!n || a.size() > 2) return Fail("usage: " + a[0] + " [N]");
  if (frame_ == 0) return Fail("Bottom (innermost) frame selected; you cannot go down.");
  frame_ = frame_ > *n ? frame_ - *n : 0;
  return ShowFrame();
}

// parameters chooses the frame's arguments or its locals. Each field is keyed by the variable's
// name and holds its formatted text. An empty list still succeeds, with gdb's message and no
// fields.
bool Debugger::InfoValues(bool parameters) {
  std::vector<debugger::Value> values;
  const debugger::Status s = parameters ? session_.Arguments(frame_, &values) : session_.Locals(frame_, &values);
  if (!s) return Fail(s);
  std::string text;
  std::vector<Field> fields;
  for (const debugger::Value& v : values) {
    const std::string shown = session_.Format(v, frame_);
    text += v.expression + " = " + shown + "\n";
    fields.push_back({v.expression, shown});
  }
  if (values.empty()) text = parameters ? "No arguments.\n" : "No locals.\n";
  out_.Emit(parameters ? "args" : "locals", text, std::move(fields));
  return true;
}

bool Debugger::InfoFrame() {
  debugger::Stack stack;
  if (const debugger::Status s = session_.Backtrace(&stack); !s) return Fail(s);
  // The index is clamped against the stack that was just read.
  const debugger::Frame& f = stack.Frames()[std::min(frame_, stack.Frames().size() - 1)];
  std::string text = "Stack level " + Dec(static_cast<int64_t>(frame_)) + ", frame at sp " + Hex(f.sp, 2) + ":\n";
  text += " pc = " + Hex(f.pc, 4) + " in " + (f.function ? f.function->name : "??");
  if (f.function != nullptr) text += " (" + Hex(f.function->start, 4) + ")";
  // The return address is the two idata bytes ending at the entry sp: with entrySp 0x09 they are
  // 0x08-0x09. The & 0xFF keeps an entrySp of 0 inside idata, giving 0xFF-0x00.
  text += "\n entered with sp = " + Hex(f.entrySp, 2) + ", return address at idata " + Hex((f.entrySp - 1) & 0xFF, 2) + "-" + Hex(f.entrySp, 2);
  text += "\n register bank " + Dec(f.bank);
  if (f.base) text += ", frame base (_bp) " + Hex(*f.base, 2);
  if (f.function != nullptr && f.function->isInterrupt) text += "\n interrupt handler " + Dec(f.function->interruptNumber) + " (returns with RETI)";
  if (!f.saved.empty()) {
    text += "\n saved:";
    // Each saved register is shown as register@slot, both as two hex digits.
    for (const auto& [reg, slot] : f.saved) text += " " + Hex(reg, 2) + "@" + Hex(slot, 2);
  }
  // The caller's sp appears only when an outer frame exists.
  if (frame_ + 1 < stack.Frames().size()) text += "\n called by frame at sp " + Hex(stack.Frames()[frame_ + 1].sp, 2);
  out_.Emit("frame-info", text, {{"level", int64_t(frame_)}, {"pc", int64_t{f.pc}}, {"sp", int64_t{f.sp}}});
  return true;
}

// With no expression it re-evaluates every display. Otherwise the expression must evaluate now
// before it is kept. Numbers come from a counter that only grows, so a number is not reused after
// an undisplay.
bool Debugger::Display(const Args&) {
  const std::string expression = Rest(line_, 1);
  if (expression.empty()) {
    ShowDisplays();
    return true;
  }
  debugger::Value value;
  if (const debugger::Status s = session_.Evaluate(expression, frame_, &value); !s) return Fail(s);
  displays_.push_back({nextDisplay_++, expression});
  out_.Emit("display", Dec(displays_.back().number) + ": " + expression + " = " + session_.Format(value, frame_),
            {{"number", int64_t{displays_.back().number}}, {"name", expression}});
  return true;
}

// Without an argument it clears all displays. Otherwise it removes the first display with that
// number. An unparsable number matches nothing and fails, and arguments after the first are
// ignored.
bool Debugger::Undisplay(const Args& a) {
  if (a.size() == 1) {
    displays_.clear();
    return true;
  }
  const auto n = ParseNumber(a[1]);
  const auto it = std::find_if(displays_.begin(), displays_.end(), [&](const Shown& d) { return n && d.number == static_cast<int>(*n); });
  if (it == displays_.end()) return Fail("No display number " + a[1] + ".");
  displays_.erase(it);
  return true;
}

// Evaluation errors show inline in angle brackets, so one expression that cannot be evaluated does
// not hide the others.
void Debugger::ShowDisplays() {
  for (const Shown& d : displays_) {
    debugger::Value value;
    const debugger::Status s = session_.Evaluate(d.expression, frame_, &value);
    const std::string shown = s ? session_.Format(value, frame_) : "<" + s.message + ">";
    out_.Emit("display", Dec(d.number) + ": " + d.expression + " = " + shown, {{"number", int64_t{d.number}}, {"name", d.expression}});
  }
}

// Evaluates in frame 0 whatever frame is selected, the same frame RunWatched compares in. The
// stored value is formatted text, so changes are detected textually.
bool Debugger::Watch(const Args&) {
  const std::string expression = Rest(line_, 1);
  if (expression.empty()) return Fail("usage: watch EXPRESSION");
  debugger::Value value;
  if (const debugger::Status s = session_.Evaluate(expression, 0, &value); !s) return Fail(s);
  if (!value.lvalue) return Fail("Cannot watch constant value `" + expression + "'.");
  const int number = static_cast<int>(watches_.size()) + 1;
  watches_.push_back({number, expression, session_.Format(value, 0)});
  // The adapter breaks on execution only: a watched run steps every instruction.
  out_.Emit("watchpoint",
            "Software watchpoint " + Dec(number) + ": " + expression +
                " (the adapter cannot break on a data access: continue steps each instruction and compares, about " +
                Dec(kWatchReportsPerStep) + " adapter reports per instruction)",
            {{"number", int64_t{number}}, {"name", expression}, {"hardware", false}});
  return true;
}

// Single-steps up to kMaxWatchSteps instructions. After each step, the watches are re-evaluated in
// order and compared with their stored text. The first change reports the old and new values,
// stores the new text and becomes a step stop. An interrupt ends the run as it is. A step failure
// fails the command. Reaching the limit still succeeds, with a warning on the stop.
bool Debugger::RunWatched(debugger::Stop* stop) {
  for (uint32_t step = 0; step < kMaxWatchSteps; ++step) {
    if (const debugger::Status s = session_.StepInstruction(1, stop); !s) return Fail(s);
    if (stop->kind == debugger::StopKind::kInterrupted) return true;
    for (Watchpoint& w : watches_) {
      debugger::Value value;
      const debugger::Status s = session_.Evaluate(w.expression, 0, &value);
      // An error text is compared too, so a value that becomes unreadable counts as a change.
      const std::string now = s ? session_.Format(value, 0) : "<" + s.message + ">";
      if (now == w.value) continue;
      out_.Emit("watch-hit", "\nWatchpoint " + Dec(w.number) + ": " + w.expression + "\n\nOld value = " + w.value + "\nNew value = " + now,
                {{"number", int64_t{w.number}}, {"old", w.value}, {"new", now}});
      w.value = now;
      stop->kind = debugger::StopKind::kStep;
      // Returning at the first change leaves later watches with their old text, so a change they
      // made on the same step is reported on a later comparison.
      return true;
    }
    // Watches are checked before breakpoints, so a change and a breakpoint on the same step report
    // the change.
    for (const debugger::Breakpoint& b : session_.Breakpoints()) {
      // Only the low 16 bits of the breakpoint address are compared with the stop pc.
      if ((b.record.address & 0xFFFF) == stop->pc) {
        stop->kind = debugger::StopKind::kBreakpoint;
        stop->breakpoint = b.number;
        return true;
      }
    }
  }
  stop->warning = "The watched values did not change in " + Dec(kMaxWatchSteps) + " instructions.";
  return true;
}

// Without an argument it lists the source folders. Adding a folder requires loaded symbols, and
// the reply names only the folder just added.
bool Debugger::Directory(const Args&) {
  const std::string dir = Rest(line_, 1);
  if (dir.empty()) {
    std::string text = "Source directories searched:";
    for (const std::string& d : session_.Symbols().SourceFolders()) text += " " + d;
    out_.Emit("directories", text);
    return true;
  }
  if (!session_.HaveSymbols()) return Fail("no debug information: load a program built with sdcc --debug");
  session_.AddSourceFolder(dir);
  out_.Emit("directories", "Source directories searched: " + dir, {{"directory", dir}});
  return true;
}

bool Debugger::Reset(const Args& a) {
  if (a.size() != 1) return Fail("usage: reset");
  if (const debugger::Status s = session_.Reset(); !s) return Fail(s);
  // Frames from before the reset no longer exist, so the selection returns to the innermost frame.
  frame_ = 0;
  out_.Emit("reset", "Reset, PC " + Hex(session_.Pc(), 4) + ".", {{"pc", int64_t{session_.Pc()}}});
  return true;
}

}  // namespace hdb
