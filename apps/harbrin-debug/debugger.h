#pragma once
// harbrin-debug's commands, in the style gdb users expect, over the IDE stand-in.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cdb.h"
#include "ide.h"
#include "output.h"

namespace hdb {

// A parsed "SPACE:ADDRESS" (or a plain code address).
struct Location {
  std::string space;  // code, xdata, pdata, data, idata, sfr
  uint32_t offset = 0;
  uint32_t hostAddress = 0;  // with the host's memory-space tag
};

class Debugger {
 public:
  Debugger(Ide& ide, Output& out);
  // Runs one command line; false when it failed (a batch run stops there).
  bool Execute(const std::string& line);
  bool QuitRequested() const { return quit_; }
  // Ends the session as the IDE does when it closes: exit, then the driver is let go.
  void Shutdown();
  // Ctrl-C: the stop call, from the thread that noticed it.
  void Interrupt();

  using Args = std::vector<std::string>;
  struct Command {
    const char* name;
    const char* alias;
    const char* usage;
    const char* help;
    bool (Debugger::*run)(const Args& args);
  };
  static std::span<const Command> Commands();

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
  // A code file as an image of 64 KiB (HEX, or binary at `base`); false with a message.
  bool ReadCodeFile(const std::string& path, uint32_t base, std::vector<uint8_t>* image);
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
  // Peripheral register views (debugger_periph.cpp).
  bool Periph(const Args& a);
  AgdiMenuEntry* PeripheralMenu();
  void ShowView(AgdiMenuEntry& entry);
  // After every stop, as the IDE does: the driver's update walk, then the open views shown.
  void RefreshViews();

  bool NeedRunControl();
  // A code address from "ADDRESS", "FUNCTION" or "FILE:LINE".
  std::optional<uint32_t> CodeLocation(const std::string& text, std::string* error);
  enum class Why { kStep, kGo, kUntil, kFinish };
  // One go or step of the driver; prints where it stopped and why.
  bool Resume(uint32_t code, uint32_t count, uint32_t target, Why why, bool quiet = false);
  void ShowStop(const std::string& reason);
  uint32_t Pc() const { return ide_.PcVariable() & 0xFFFF; }
  std::string Describe(uint32_t address) const;
  std::optional<std::vector<uint8_t>> Instruction(uint32_t address);
  void OnDriverCommand(const std::string& text);

  bool Fail(const std::string& message);
  bool NeedConnection();
  bool ReadMemory(const Location& at, uint8_t* buffer, uint32_t count);
  bool WriteMemory(const Location& at, const std::vector<uint8_t>& bytes);
  std::optional<Location> ParseLocation(const std::string& text, std::string* error);
  std::optional<uint32_t> RegisterValue(const std::string& name);
  bool SetRegister(const std::string& name, uint32_t value);
  std::string DisassembleAt(uint32_t address, uint32_t* length);

  Ide& ide_;
  Output& out_;
  std::string partName_;
  std::string optionText_ = "-S1 -B115200 -O1792";
  bool selected_ = false;
  bool connected_ = false;
  bool quit_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> interrupted_{false};
  DebugInfo info_;
  bool haveInfo_ = false;
  Ide::Breakpoint* collecting_ = nullptr;  // "commands N" gathers lines until "end"
  bool inCommands_ = false;                // running a breakpoint's commands
};

std::optional<uint32_t> ParseNumber(const std::string& text);

}  // namespace hdb
