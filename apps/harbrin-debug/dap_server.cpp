#include "dap_server.h"

#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <filesystem>

#include "platform/module/launch.h"

namespace hdb::dap {
namespace {

constexpr int64_t kThreadId = 1;  // the chip has one thread of execution

}  // namespace

// The commands, what may be answered while the chip runs, and what needs a target.
std::span<const Server::Command> Server::Commands() {
  static constexpr Command kCommands[] = {
    {"initialize", &Server::Initialize, true, false},
    {"launch", &Server::Launch, false, false},
    {"attach", &Server::Attach, false, false},
    {"configurationDone", &Server::ConfigurationDone, false, true},
    {"setBreakpoints", &Server::SetBreakpoints, false, true},
    {"setFunctionBreakpoints", &Server::SetFunctionBreakpoints, false, true},
    {"setInstructionBreakpoints", &Server::SetInstructionBreakpoints, false, true},
    {"setExceptionBreakpoints", &Server::SetExceptionBreakpoints, true, false},
    {"threads", &Server::Threads, true, false},
    {"continue", &Server::Continue, false, true},
    {"next", &Server::Next, false, true},
    {"stepIn", &Server::StepIn, false, true},
    {"stepOut", &Server::StepOut, false, true},
    {"pause", &Server::Pause, true, true},
    {"stackTrace", &Server::StackTrace, false, true},
    {"scopes", &Server::Scopes, false, true},
    {"variables", &Server::Variables, false, true},
    {"setVariable", &Server::SetVariable, false, true},
    {"evaluate", &Server::Evaluate, false, true},
    {"readMemory", &Server::ReadMemory, false, true},
    {"writeMemory", &Server::WriteMemory, false, true},
    {"disassemble", &Server::Disassemble, false, true},
    {"terminate", &Server::Terminate, true, false},
    {"disconnect", &Server::Disconnect, true, false},
  };
  return kCommands;
}

namespace {

}  // namespace

int Serve(int in, int out, const ServerOptions& options) {
#ifdef _WIN32
  // The framing counts bytes: the console's text mode would drop the \r of every \r\n that
  // comes in and add one before every \n that goes out.
  _setmode(in, _O_BINARY);
  _setmode(out, _O_BINARY);
#endif
  Server server(in, out, options);
  return server.Run();
}

Server::Server(int in, int out, ServerOptions options) : in_(in), out_(out), options_(std::move(options)) {}

Server::~Server() {
  JoinRun();
  if (cli_) cli_->Shutdown();
}

void Server::Send(Json message) {
  std::lock_guard<std::mutex> hold(sendLock_);
  message["seq"] = seq_++;
  const std::string bytes = Frame(message);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(out_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client is gone; the read side ends the session
    done += static_cast<size_t>(n);
  }
}

void Server::Reply(const Incoming& request, Json body) {
  Json m = {{"type", "response"}, {"request_seq", request.seq}, {"success", true}, {"command", request.command}};
  if (!body.empty()) m["body"] = std::move(body);
  Send(std::move(m));
}

void Server::Refuse(const Incoming& request, const std::string& message) {
  Send({{"type", "response"},
        {"request_seq", request.seq},
        {"success", false},
        {"command", request.command},
        {"message", message},
        {"body", {{"error", {{"id", 1}, {"format", message}, {"showUser", false}}}}}});
}

void Server::SendEvent(const std::string& event, Json body) {
  Json m = {{"type", "event"}, {"event", event}};
  if (!body.empty()) m["body"] = std::move(body);
  Send(std::move(m));
}

void Server::SendOutput(const std::string& category, const std::string& text) {
  if (text.empty()) return;
  SendEvent("output", {{"category", category}, {"output", text.back() == '\n' ? text : text + "\n"}});
}

void Server::OnOutputEvent(const std::string& event, const std::string& text, const std::vector<Field>& fields) {
  std::string channel;
  for (const Field& f : fields) {
    if (f.key == "channel" && std::holds_alternative<std::string>(f.value)) channel = std::get<std::string>(f.value);
  }
  if (event == "output" && channel == "serial") {
    // The chip's own output, byte for byte as it sent it.
    if (!text.empty()) SendEvent("output", {{"category", "stdout"}, {"output", text}});
    return;
  }
  {
    std::lock_guard<std::mutex> hold(gatherLock_);
    if (gathering_) {
      if (!text.empty()) gathered_ += text.back() == '\n' ? text : text + "\n";
      return;
    }
  }
  if (event == "output") {
    SendOutput("console", text);
  } else if (event == "error") {
    SendOutput("stderr", text);
  } else if (options_.verbose) {
    SendOutput("console", text);
  }
}

int Server::Run() {
  MessageReader reader;
  char buffer[65536];
  while (!quit_) {
    const ssize_t n = ::read(in_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the client closed the stream: the session ends as a disconnect would
    reader.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    while (!quit_) {
      std::optional<Incoming> in = reader.Next();
      if (!in) break;
      if (!in->ok) {
        Refuse(*in, in->error);
        continue;
      }
      const Command* command = nullptr;
      for (const Command& c : Commands()) {
        if (in->command == c.name) command = &c;
      }
      if (command == nullptr) {
        Refuse(*in, "unknown request \"" + in->command + "\"");
        continue;
      }
      if (running_ && !command->whileRunning) {
        Refuse(*in, "the program is running: pause it first");
        continue;
      }
      if (command->needsTarget && (engine_ == nullptr || ended_)) {
        Refuse(*in, "no debug session: launch or attach first");
        continue;
      }
      if (!running_) JoinRun();  // a run that has ended leaves its thread to be joined
      // A request whose arguments have the wrong types is refused like a malformed one.
      try {
        (this->*command->run)(*in);
      } catch (const Json::exception& e) {
        Refuse(*in, std::string("bad arguments: ") + e.what());
      }
    }
  }
  if (engine_ != nullptr) StopRun();
  EndSession();
  return 0;
}

void Server::Initialize(const Incoming& r) {
  if (r.arguments.value("linesStartAt1", true) == false) linesStartAt_ = 0;
  // Only what the server does: no conditions, hit counts or log points on the hardware's
  // breakpoints, no data breakpoints (the adapter breaks on execution only), no step back.
  Reply(r, {{"supportsConfigurationDoneRequest", true},
            {"supportsFunctionBreakpoints", true},
            {"supportsInstructionBreakpoints", true},
            {"supportsConditionalBreakpoints", false},
            {"supportsHitConditionalBreakpoints", false},
            {"supportsLogPoints", false},
            {"supportsDataBreakpoints", false},
            {"supportsEvaluateForHovers", true},
            {"supportsSetVariable", true},
            {"supportsReadMemoryRequest", true},
            {"supportsWriteMemoryRequest", true},
            {"supportsDisassembleRequest", true},
            {"supportsSteppingGranularity", true},
            {"supportsTerminateRequest", true},
            {"supportsStepBack", false},
            {"supportsRestartRequest", false},
            {"supportsCancelRequest", false},
            {"supportTerminateDebuggee", false},
            {"exceptionBreakpointFilters", Json::array()}});
}

bool Server::Start(const Incoming& r, bool attach, std::string* error) {
  const Json& a = r.arguments;
  const std::string program = a.value("program", "");
  const std::string device = a.value("device", "");
  const std::string adapter = a.value("adapter", "");
  if (device.empty()) {
    *error = "\"device\" names no part (as `chipforge parts` names them)";
    return false;
  }
  if (!attach && program.empty()) {
    *error = "\"program\" names no HEX file";
    return false;
  }
  if (!adapter.empty()) {
    if (adapter.rfind("sim", 0) != 0 && adapter.rfind("hid", 0) != 0) {
      *error = "\"adapter\" is sim or hid";
      return false;
    }
    // The library reads it when it is loaded.
    platform::SetEnvironmentValue("HARBRIN_ADAPTER", adapter);
  }
  stopOnEntry_ = a.value("stopOnEntry", attach);
  output_ = std::make_unique<Output>(
      [this](const std::string& event, const std::string& text, const std::vector<Field>& fields) {
        OnOutputEvent(event, text, fields);
      });
  cli_ = std::make_unique<Debugger>(*output_);
  engine_ = &cli_->Engine();
  const std::string driver = a.value("driver", options_.driver);
  if (!cli_->LoadDriver(driver, error)) return false;
  if (a.contains("options")) engine_->SetOptionText(a.value("options", ""));
  std::string key;
  if (debugger::Status s = engine_->SelectTarget(device, &key); !s) {
    *error = s.message;
    return false;
  }
  if (debugger::Status s = engine_->Connect(); !s) {
    *error = s.message;
    return false;
  }
  if (!program.empty()) {
    programDir_ = std::filesystem::path(program).parent_path().string();
    if (attach) {
      debugger::LoadResult loaded;
      if (debugger::Status s = engine_->LoadSymbols(program, &loaded); !s) {
        *error = s.message;
        return false;
      }
      // The driver's connect erases the debug area of the flash, as the IDE's connect does
      // before its load: the symbols fit the chip only while its code is still the program's,
      // and a session over other code would show places and values that are not there.
      debugger::CompareResult same;
      if (debugger::Status s = engine_->CompareProgram(program, 0, &same); !s) {
        *error = s.message;
        return false;
      }
      if (!same.matched) {
        char at[8];
        std::snprintf(at, sizeof at, "0x%04X", same.address);
        *error = "the chip's code differs from " + program + " at " + at +
                 " (the connect erased the debug area of the flash): launch the program instead";
        return false;
      }
    } else {
      debugger::LoadResult loaded;
      if (debugger::Status s = engine_->LoadProgram(program, 0, &loaded); !s) {
        *error = s.message;
        return false;
      }
      SendOutput("console", "Loaded " + program + ": " + std::to_string(loaded.written) + " bytes.");
      if (!loaded.symbolsError.empty()) SendOutput("stderr", loaded.symbolsError);
      if (loaded.symbolsFile.empty()) SendOutput("console", "No debug information beside " + program + " (sdcc --debug writes it).");
    }
  }
  return true;
}

void Server::Launch(const Incoming& r) {
  if (cli_) {
    Refuse(r, "a debug session is already running");
    return;
  }
  std::string error;
  if (!Start(r, false, &error)) {
    Abandon();
    Refuse(r, error);
    return;
  }
  Reply(r);
  SendEvent("initialized");
}

void Server::Attach(const Incoming& r) {
  if (cli_) {
    Refuse(r, "a debug session is already running");
    return;
  }
  std::string error;
  if (!Start(r, true, &error)) {
    Abandon();
    Refuse(r, error);
    return;
  }
  Reply(r);
  SendEvent("initialized");
}

void Server::ConfigurationDone(const Incoming& r) {
  Reply(r);
  if (configured_) return;
  configured_ = true;
  if (stopOnEntry_) {
    nodes_.clear();
    SendEvent("stopped", {{"reason", "entry"}, {"threadId", kThreadId}, {"allThreadsStopped", true}});
    return;
  }
  StartRun([this](debugger::Stop* stop) { return engine_->Go(stop); }, "breakpoint");
}

void Server::Abandon() {
  // A launch or attach that failed half-way leaves nothing behind: the client may try again.
  if (!cli_) return;
  cli_->Shutdown();
  engine_ = nullptr;
  cli_.reset();
  output_.reset();
  programDir_.clear();
}

void Server::EndSession() {
  if (ended_ || !cli_) return;
  ended_ = true;
  cli_->Shutdown();
}

void Server::Terminate(const Incoming& r) {
  if (engine_ != nullptr) StopRun();
  EndSession();
  Reply(r);
  SendEvent("terminated");
}

void Server::Disconnect(const Incoming& r) {
  if (engine_ != nullptr) StopRun();
  EndSession();
  Reply(r);
  quit_ = true;
}

void Server::Threads(const Incoming& r) {
  Reply(r, {{"threads", Json::array({{{"id", kThreadId}, {"name", "8051"}}})}});
}

void Server::JoinRun() {
  if (run_.joinable()) run_.join();
}

void Server::StopRun() {
  // The stop call reaches the driver only while a go or step is inside it; a line step makes
  // many of those, so it is repeated until the run has ended.
  while (running_) {
    engine_->Interrupt();
    std::unique_lock<std::mutex> hold(runLock_);
    runDone_.wait_for(hold, std::chrono::milliseconds(20), [this] { return !running_; });
  }
  JoinRun();
}

void Server::StartRun(std::function<debugger::Status(debugger::Stop*)> run, std::string reason) {
  JoinRun();
  nodes_.clear();  // references die when the chip runs
  running_ = true;
  run_ = std::thread([this, run = std::move(run), reason = std::move(reason)] {
    debugger::Stop stop;
    const debugger::Status status = run(&stop);
    ReportStop(status, stop, reason);
  });
}

void Server::ReportStop(const debugger::Status& status, const debugger::Stop& stop, const std::string& reason) {
  Json body = {{"threadId", kThreadId}, {"allThreadsStopped", true}};
  if (!status) {
    // A failure is said, never shown as a place the chip stopped at.
    SendOutput("stderr", status.message);
    body["reason"] = "exception";
    body["description"] = "Stopped: " + status.message;
    body["text"] = status.message;
  } else {
    switch (stop.kind) {
      case debugger::StopKind::kBreakpoint:
        body["reason"] = "breakpoint";
        body["hitBreakpointIds"] = Json::array({stop.breakpoint});
        break;
      case debugger::StopKind::kInterrupted:
        body["reason"] = "pause";
        break;
      default:
        body["reason"] = reason;
        break;
    }
    if (!stop.warning.empty()) SendOutput("console", stop.warning);
  }
  engine_->UpdateViews();
  // Requests after the stopped event find the chip halted.
  {
    std::lock_guard<std::mutex> hold(runLock_);
    running_ = false;
  }
  runDone_.notify_all();
  SendEvent("stopped", std::move(body));
}

void Server::Continue(const Incoming& r) {
  Reply(r, {{"allThreadsContinued", true}});
  StartRun([this](debugger::Stop* stop) { return engine_->Go(stop); }, "breakpoint");
}

namespace {
bool ByInstruction(const Json& arguments) { return arguments.value("granularity", "") == "instruction"; }
}  // namespace

void Server::Next(const Incoming& r) {
  Reply(r);
  if (ByInstruction(r.arguments)) {
    // Over a call at the instruction level: run to the instruction after it.
    StartRun(
        [this](debugger::Stop* stop) {
          const debugger::Instruction at = engine_->Disassemble(engine_->Pc());
          const uint8_t op = at.bytes.empty() ? 0 : at.bytes[0];
          const bool call = op == 0x12 || (op & 0x1F) == 0x11;
          if (call) return engine_->RunTo((at.address + static_cast<uint32_t>(at.bytes.size())) & 0xFFFF, stop);
          return engine_->StepInstruction(1, stop);
        },
        "step");
    return;
  }
  StartRun([this](debugger::Stop* stop) { return engine_->StepLine(true, 1, stop); }, "step");
}

void Server::StepIn(const Incoming& r) {
  Reply(r);
  if (ByInstruction(r.arguments)) {
    StartRun([this](debugger::Stop* stop) { return engine_->StepInstruction(1, stop); }, "step");
    return;
  }
  StartRun([this](debugger::Stop* stop) { return engine_->StepLine(false, 1, stop); }, "step");
}

void Server::StepOut(const Incoming& r) {
  std::string function;
  if (debugger::Status s = engine_->FinishTarget(&function); !s) {
    Refuse(r, s.message);
    return;
  }
  Reply(r);
  StartRun([this](debugger::Stop* stop) { return engine_->Finish(stop); }, "step");
}

void Server::Pause(const Incoming& r) {
  Reply(r);
  if (running_) {
    StopRun();
  } else {
    // Already halted: the client still hears where.
    SendEvent("stopped", {{"reason", "pause"}, {"threadId", kThreadId}, {"allThreadsStopped", true}});
  }
}

void Server::SetExceptionBreakpoints(const Incoming& r) {
  // The chip has no exceptions to break on; an empty list is all there is to set.
  Reply(r, {{"breakpoints", Json::array()}});
}

}  // namespace hdb::dap
