#pragma once
// The debugging engine: one debug session of a Talbrex 8051 chip through the IDE driver
// (libharbrin.so / Harbrin.dll), driven through its IDE entry points exactly as the IDE does,
// with sdcc's debug symbols on top. Front ends (harbrin-debug's command line, its DAP server)
// own one Session and a Listener; they parse what people type and format what they see, the
// engine does the rest and says what failed in a Status whose message is ready to show.
//
// The API in order of a session:
//   Session s(listener);   s.LoadDriver(path);
//   s.SelectTarget("T5D007");  s.SetOptionText(...) / s.OptionDialog(1|110);  s.Connect();
//   s.LoadProgram("prog.ihx", 0, &loaded)   code writes; reads prog.cdb beside it (Symbols())
//   memory:      Read/Write(Location), ParseLocation("xdata:0x100"), Disassemble(address)
//   registers:   Registers(), Register("a"), SetRegister("dptr", v), Pc()
//   breakpoints: AddBreakpoint(address), DeleteBreakpoint(n), Breakpoints(), FindBreakpoint(n)
//                (four hardware breakpoints; the driver refuses a fifth)
//   run control: Go, StepInstruction, StepLine (over or into calls), RunTo, Finish, Interrupt
//                (from another thread while one of them runs; the only call that may).
//                Each fills a Stop: the PC and why it stopped. Call them from one thread.
//   source:      CodeLocation("file.c:12" | "func" | "0x1234"), Describe(pc), Symbols()
//                (functions, lines, variables and types of the .cdb: symbols.h)
//   frames:      Backtrace() (frame 0 is where the PC is; see unwind.h for the limits)
//   values:      Evaluate("p->x", frame), Locals(frame), Arguments(frame), Assign(...)
//                (value.h: a Value is a typed place in a memory space, with children)
//   views:       PeripheralMenu(), UpdateViews() after every stop, as the IDE does
//   Disconnect(); Shutdown() at the end (the driver's exit, then it is unloaded).
// The Listener hears the driver's output lines, the chip's serial output on the simulated
// bench, the driver's callbacks and the halts of breakpoints with commands.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "debugger/host.h"
#include "debugger/listener.h"
#include "debugger/symbols.h"
#include "debugger/unwind.h"
#include "debugger/value.h"
#include "intelhex/code_image.h"

namespace debugger {

// What an engine call came to: ok, or a message for the person that says what failed.
struct Status {
  bool ok = true;
  std::string message;
  static Status Fail(std::string why) { return Status{false, std::move(why)}; }
  explicit operator bool() const { return ok; }
};

// A place in one of the chip's memory spaces, from "SPACE:ADDRESS" or a plain code address.
struct Location {
  std::string space;  // code, xdata, pdata, data, idata, sfr
  uint32_t offset = 0;
  uint32_t hostAddress = 0;  // with the host's memory-space tag
};
// Parses "SPACE:ADDRESS" or "ADDRESS" (code); nullopt with the reason in `error`.
std::optional<Location> ParseLocation(const std::string& text, std::string* error);
// The location of `offset` in `space` (which must be one of the six names).
Location At(const std::string& space, uint32_t offset);
// The size of a memory space (0 for an unknown name).
uint32_t SpaceSize(const std::string& space);
// A non-negative number in C notation (decimal, 0x hex, 0 octal) of at most 32 bits.
std::optional<uint32_t> ParseNumber(const std::string& text);

struct RegisterInfo {
  std::string name;  // "r0"... "a", "b", "sp", "dptr", "psw", "pc", the flags
  uint32_t value = 0;
  std::string text;  // as the driver's register window shows it
  uint8_t group = 0;  // 0 "Regs", 1 "Sys"
  uint16_t id = 0;    // above 0x100: a flag of the PSW
};

struct Instruction {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;  // its length
  std::string text;            // "MOV A,DPL"
};

enum class StopKind {
  kStep,         // a step ended where it should
  kBreakpoint,   // at breakpoint `breakpoint`
  kInterrupted,  // Interrupt()
  kReached,      // RunTo reached its target
  kReturned,     // Finish returned from `function`
};
struct Stop {
  uint32_t pc = 0;
  StopKind kind = StopKind::kStep;
  int breakpoint = 0;
  uint32_t target = 0;      // kReached: the address asked for
  std::string function;     // kReturned: the function left
  std::string warning;      // a step that ran out of patience says so here
};

struct LoadResult {
  uint32_t written = 0;      // bytes the file placed (a binary file's length)
  uint32_t first = 0, last = 0;  // the first and last address it placed a byte at
  std::string symbolsFile;   // the .cdb read, "" when there was none
  std::string symbolsError;  // why a .cdb beside the program could not be used
  std::string looksLike;     // a file refused as text: what it looks like ("C source")
};

struct CompareResult {
  bool matched = true;
  uint32_t compared = 0;  // bytes of the file compared, up to the first difference
  uint32_t address = 0, fileByte = 0, chipByte = 0;  // the first difference
  std::string looksLike;  // as LoadResult's
};

class Session {
 public:
  explicit Session(Listener& listener);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Status LoadDriver(const std::string& path);
  Host& DriverHost() { return host_; }

  // Device and connection.
  Status SelectTarget(const std::string& part, std::string* key);
  const std::string& Part() const { return partName_; }
  const std::string& OptionText() const { return optionText_; }
  // The driver's option text as the IDE keeps it in its project.
  void SetOptionText(const std::string& text);
  // The driver's option dialogs: 1 the target options, 110 the flash options.
  bool OptionDialog(uint32_t code);
  Status Connect();
  Status Disconnect();
  bool Connected() const { return connected_; }
  // The end of the session: disconnect when connected, then the driver is unloaded.
  void Shutdown();

  // Memory and code.
  Status Read(const Location& at, uint8_t* buffer, uint32_t count);
  Status Write(const Location& at, const std::vector<uint8_t>& bytes);
  // A code file as the programmer reads it (intelhex::ReadCodeImage): by name (.hex, .ihx,
  // .ihex are HEX) and content, readable text that is not HEX refused unless kBinary asks for
  // it; a binary file lands at `base`. `looksLike` says what a refused text file looks like.
  Status ReadCodeFile(const std::string& path, uint32_t base, intelhex::CodeFormat format,
                      intelhex::CodeImage* image, std::string* looksLike = nullptr);
  Status LoadProgram(const std::string& path, uint32_t base, LoadResult* result,
                     intelhex::CodeFormat format = intelhex::CodeFormat::kAuto);
  // Only the debug information beside a program already on the chip (attaching to it).
  Status LoadSymbols(const std::string& path, LoadResult* result);
  // The chip's code against every byte the file places.
  Status CompareProgram(const std::string& path, uint32_t base, CompareResult* result,
                        intelhex::CodeFormat format = intelhex::CodeFormat::kAuto);
  Instruction Disassemble(uint32_t address);

  // Registers of the chip at its last stop.
  Status Registers(std::vector<RegisterInfo>* registers);
  std::optional<uint32_t> Register(const std::string& name);
  Status SetRegister(const std::string& name, uint32_t value);
  uint32_t Pc() const { return haltPc_ ? *haltPc_ : host_.PcVariable() & 0xFFFF; }

  // Run control. Each call blocks until the chip halts again.
  bool HasRunControl() const { return host_.HasRunControl(); }
  Status Go(Stop* stop);
  Status StepInstruction(uint32_t count, Stop* stop);
  // Source lines: `over` runs calls to their return (next), otherwise steps into them (step).
  // Without debug information a line is one instruction.
  Status StepLine(bool over, uint32_t count, Stop* stop);
  Status RunTo(uint32_t address, Stop* stop);
  // The function that `finish` would leave, or a message why there is none.
  Status FinishTarget(std::string* function);
  Status Finish(Stop* stop);
  // Resets the chip (the driver's reset): the program starts again from address 0.
  Status Reset();
  // Stops a running Go/Step/RunTo/Finish from another thread (the IDE's stop button).
  void Interrupt();
  bool Running() const { return running_; }

  // Breakpoints (hardware execution breakpoints, four on the chip).
  Status AddBreakpoint(uint32_t address, Breakpoint** added);
  Status DeleteBreakpoint(int number);
  Breakpoint* FindBreakpoint(int number);
  const std::list<Breakpoint>& Breakpoints() const { return host_.Breakpoints(); }
  // COUNT crossings of the breakpoint pass before it halts a go.
  Status IgnoreBreakpoint(int number, uint32_t count);
  // Commands the front end runs at every halt there; the go goes on after them.
  Status SetBreakpointCommands(int number, const std::vector<std::string>& commands);

  // Debug information.
  bool HaveSymbols() const { return haveInfo_; }
  const DebugInfo& Symbols() const { return info_; }
  // A code address from "ADDRESS", "code:ADDRESS", "FUNCTION" or "FILE:LINE".
  std::optional<uint32_t> CodeLocation(const std::string& text, std::string* error) const;
  // Another folder to look for source files in (gdb's `directory`).
  void AddSourceFolder(const std::string& dir) { info_.AddSourceFolder(dir); }
  // "function + offset, file.c:line" for a code address ("" without symbols).
  std::string Describe(uint32_t address) const;

  // The call stack at the last stop (frame 0 is where the PC is), and why it ends there.
  Status Backtrace(Stack* stack);
  // Values in frame `frame` of the call stack: an expression, the parameters and the locals of
  // the frame's function, and an assignment ("g_pt.x", "5"). Format() shows a value.
  Status Evaluate(const std::string& expression, size_t frame, Value* value);
  Status Arguments(size_t frame, std::vector<Value>* values);
  Status Locals(size_t frame, std::vector<Value>* values);
  Status Assign(const std::string& target, const std::string& value, size_t frame);
  std::string Format(const Value& value, size_t frame = 0);
  std::vector<Value> Children(const Value& value, size_t frame = 0);
  // Runs until frame `frame` returns to its caller (frame 0: the function the PC is in).
  Status FinishFrame(size_t frame, Stop* stop);

  // Peripheral register views of the selected device (the driver's menu table), and the
  // driver's update walk that refreshes the open ones; the IDE calls it after every stop.
  AgdiMenuEntry* PeripheralMenu();
  void UpdateViews();

 private:
  Status NeedConnection() const;
  Status NeedRunControl() const;
  // One go or step of the driver.
  Status Resume(uint32_t code, uint32_t count, uint32_t target);
  void Classify(StopKind fallback, uint32_t target, Stop* stop);
  void OnDriverCommand(const std::string& text);
  class FrameContext;
  friend class FrameContext;

  Listener& listener_;
  Host host_;
  std::string partName_;
  std::string optionText_ = "-S1 -B115200 -O1792";
  bool selected_ = false;
  bool connected_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> interrupted_{false};
  DebugInfo info_;
  bool haveInfo_ = false;
  // While a breakpoint's commands run at a halt inside a go, the PC is the breakpoint's: the
  // host's PC variable is updated only when the go ends.
  std::optional<uint32_t> haltPc_;
};

}  // namespace debugger
