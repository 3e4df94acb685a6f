#pragma once
// harbrin-debug --dap: the Debug Adapter Protocol over standard input and output, a front end
// over the debugging engine (src/debugger) as the gdb-style command line is. Requests are read
// and answered on the main thread; a run (continue, the steps) goes on a thread of its own, so
// that `pause`, `threads` and `disconnect` are answered while the chip runs.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "dap_wire.h"
#include "debugger.h"
#include "debugger/value.h"
#include "periph/host_menu.h"
#include "output.h"

namespace hdb::dap {

struct ServerOptions {
  std::string driver;  // the driver library; launch's "driver" overrides it
  bool verbose = false;  // the driver's chatter as console output
};

// Serves one debug session on the two file descriptors; the exit status of harbrin-debug.
int Serve(int in, int out, const ServerOptions& options);

class Server {
 public:
  Server(int in, int out, ServerOptions options);
  ~Server();
  int Run();

  using Handler = void (Server::*)(const Incoming& request);
  struct Command {
    const char* name;
    Handler run;
    bool whileRunning;  // answered while the chip runs (the others wait for a stop)
    bool needsTarget;   // needs a launched or attached session
  };
  static std::span<const Command> Commands();

 private:
  // The wire: every message gets the next seq; events may come from the run's thread.
  void Send(Json message);
  void Reply(const Incoming& request, Json body = Json::object());
  void Refuse(const Incoming& request, const std::string& message);
  void SendEvent(const std::string& event, Json body = Json::object());
  void SendOutput(const std::string& category, const std::string& text);
  // What the command line front end says while it works: the driver's and the chip's output
  // become output events; with a repl command running, its text is gathered for the answer.
  void OnOutputEvent(const std::string& event, const std::string& text, const std::vector<Field>& fields);

  // Session.
  void Initialize(const Incoming& r);
  void Launch(const Incoming& r);
  void Attach(const Incoming& r);
  bool Start(const Incoming& r, bool attach, std::string* error);
  // Undoes a Start that failed.
  void Abandon();
  void ConfigurationDone(const Incoming& r);
  void Disconnect(const Incoming& r);
  void Terminate(const Incoming& r);
  void EndSession();

  // Breakpoints (dap_breakpoints.cpp). The four hardware breakpoints are shared by all kinds.
  void SetBreakpoints(const Incoming& r);
  void SetFunctionBreakpoints(const Incoming& r);
  void SetInstructionBreakpoints(const Incoming& r);
  void SetExceptionBreakpoints(const Incoming& r);
  // Replaces the breakpoints of one kind; `want` are code addresses (nullopt: no code there,
  // with its reason), the answer is one breakpoint object per entry.
  Json PlaceBreakpoints(std::vector<int>* kept, const std::vector<std::pair<std::optional<uint32_t>, std::string>>& want);
  Json BreakpointAt(int number, uint32_t address);

  // Run control.
  void Threads(const Incoming& r);
  void Continue(const Incoming& r);
  void Next(const Incoming& r);
  void StepIn(const Incoming& r);
  void StepOut(const Incoming& r);
  void Pause(const Incoming& r);
  // Starts a run on the run thread; `reason` names a plain end of it in the stopped event.
  void StartRun(std::function<debugger::Status(debugger::Stop*)> run, std::string reason);
  void ReportStop(const debugger::Status& status, const debugger::Stop& stop, const std::string& reason);
  void JoinRun();
  // Stops a run and waits for its end (pause, terminate, disconnect).
  void StopRun();

  // Inspection (dap_inspect.cpp).
  void StackTrace(const Incoming& r);
  void Scopes(const Incoming& r);
  void Variables(const Incoming& r);
  void SetVariable(const Incoming& r);
  void Evaluate(const Incoming& r);
  void ReadMemory(const Incoming& r);
  void WriteMemory(const Incoming& r);
  void Disassemble(const Incoming& r);
  // A variables reference for `node`, valid until the chip runs again.
  struct Node {
    enum class Kind { kLocals, kGlobals, kRegisters, kPeripherals, kView, kValue } kind;
    int frame = 0;
    int index = 0;           // kView: the peripheral menu entry
    debugger::Value value;   // kValue: a struct, array or pointer to expand
  };
  int64_t Reference(const Node& node);
  // A value as the protocol's variable: formatted, typed, its children behind a reference.
  Json VariableOf(const std::string& name, const debugger::Value& value, int frame);
  // The named values under a locals, globals or value node; `error` says why there are none.
  std::vector<std::pair<std::string, debugger::Value>> Members(const Node& node, std::string* error);
  // The peripheral view of menu entry `index`, opened if it is not yet.
  PeriphWindow* View(int index);
  std::string SourcePath(const std::string& file) const;
  Json SourceOf(const std::string& file) const;

  int in_, out_;
  ServerOptions options_;
  std::mutex sendLock_;
  int64_t seq_ = 1;

  // The command line front end runs repl commands and owns the engine.
  std::unique_ptr<Output> output_;
  std::unique_ptr<Debugger> cli_;
  debugger::Session* engine_ = nullptr;
  std::string programDir_;
  bool stopOnEntry_ = false;
  bool configured_ = false;
  bool ended_ = false;
  bool quit_ = false;
  int64_t linesStartAt_ = 1;  // the client's first line number (1 unless it says 0)

  std::thread run_;
  std::atomic<bool> running_{false};
  std::mutex runLock_;
  std::condition_variable runDone_;
  std::mutex gatherLock_;
  bool gathering_ = false;  // a repl command's text goes to `gathered_`
  std::string gathered_;

  std::map<std::string, std::vector<int>> sourceBreakpoints_;  // by source path
  std::vector<int> functionBreakpoints_, instructionBreakpoints_;
  std::vector<Node> nodes_;  // reference N is nodes_[N - 1]
};

}  // namespace hdb::dap
