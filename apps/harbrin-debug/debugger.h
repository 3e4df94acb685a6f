#pragma once
// harbrin-debug's commands, in the style gdb users expect, over the debugging engine.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "debugger/session.h"
#include "output.h"

namespace hdb {

class Debugger : public debugger::Listener {
 public:
  explicit Debugger(Output& out);
  // Loads the driver library; false with a message for a missing or foreign one.
  bool LoadDriver(const std::string& path, std::string* error);
  // Runs one command line; false when it failed (a batch run stops there).
  bool Execute(const std::string& line);
  bool QuitRequested() const { return quit_; }
  // Ends the session as the IDE does when it closes: exit, then the driver is let go.
  void Shutdown();
  // Ctrl-C: the stop call, from the thread that noticed it.
  void Interrupt() { session_.Interrupt(); }
  // The engine under the commands, for the DAP server, which runs them in its debug console.
  debugger::Session& Engine() { return session_; }

  using Args = std::vector<std::string>;
  struct Command {
    const char* name;
    const char* alias;
    const char* usage;
    const char* help;
    bool (Debugger::*run)(const Args& args);
  };
  static std::span<const Command> Commands();

  // debugger::Listener
  void OnOutput(const std::string& channel, const std::string& text) override;
  void OnTrace(const std::string& event, const std::string& text, const std::vector<Field>& fields) override;
  void OnBreakpointCommands(const debugger::Breakpoint& breakpoint, uint32_t pc) override;

 private:
  // Target and connection.
  bool Target(const Args& a);
  bool Options(const Args& a);
  bool Connect(const Args& a);
  bool Disconnect(const Args& a);
  bool Quit(const Args& a);
  bool Help(const Args& a);
  // Memory.
  bool Examine(const Args& a);
  bool Set(const Args& a);
  bool Load(const Args& a);
  bool Compare(const Args& a);
  bool Disassemble(const Args& a);
  // Registers.
  bool Info(const Args& a);
  bool InfoRegisters();
  // Run control and breakpoints.
  bool Run(const Args& a);
  bool StepInstruction(const Args& a);
  bool StepLine(const Args& a);
  bool Next(const Args& a);
  bool Until(const Args& a);
  bool Finish(const Args& a);
  bool Break(const Args& a);
  bool Ignore(const Args& a);
  bool Commands(const Args& a);
  bool Delete(const Args& a);
  bool InfoBreakpoints();
  // Source level.
  bool List(const Args& a);
  bool Print(const Args& a);
  bool InfoSymbol(const Args& a);
  // Frames and values (debugger_frames.cpp).
  bool Backtrace(const Args& a);
  bool Frame(const Args& a);
  bool Up(const Args& a);
  bool Down(const Args& a);
  bool ShowFrame();
  bool InfoValues(bool parameters);
  bool InfoFrame();
  bool Display(const Args& a);
  bool Undisplay(const Args& a);
  void ShowDisplays();
  bool PrintType(const Args& a);
  bool Watch(const Args& a);
  bool Directory(const Args& a);
  bool Reset(const Args& a);
  // Continues under software watchpoints: instruction steps, each followed by a comparison.
  bool RunWatched(debugger::Stop* stop);
  std::string Rest(const std::string& line, size_t words) const;
  // Peripheral register views (debugger_periph.cpp).
  bool Periph(const Args& a);
  void ShowView(AgdiMenuEntry& entry);
  // After every stop, as the IDE does: the driver's update walk, then the open views shown.
  void RefreshViews();

  // Shows where a run stopped and why.
  bool ShowStop(const debugger::Stop& stop, const std::string& reason = "");
  std::string DisassembleAt(uint32_t address, uint32_t* length);
  // A memory place from "SPACE:ADDRESS", an address or an expression.
  std::optional<debugger::Location> AddressOf(const std::string& text, std::string* error);
  bool Fail(const std::string& message);
  bool Fail(const debugger::Status& status) { return Fail(status.message); }

  Output& out_;
  debugger::Session session_;
  bool quit_ = false;
  int collecting_ = 0;       // "commands N" gathers lines until "end"
  std::vector<std::string> collected_;
  bool inCommands_ = false;  // running a breakpoint's commands
  std::string line_;         // the command line being run, for expressions with spaces
  size_t frame_ = 0;         // the selected frame, 0 after every stop
  struct Shown {
    int number;
    std::string expression;
  };
  std::vector<Shown> displays_;
  int nextDisplay_ = 1;
  struct Watchpoint {
    int number;
    std::string expression;
    std::string value;
  };
  std::vector<Watchpoint> watches_;
};

using debugger::ParseNumber;

}  // namespace hdb
