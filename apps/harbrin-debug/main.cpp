// harbrin-debug: loads libharbrin.so and drives it through its IDE entry points exactly as
// the IDE does, with gdb-style commands for people and --batch/--json for scripts and tools.
#ifdef HARBRIN_HAVE_READLINE
#include <readline/history.h>
#include <readline/readline.h>
#endif
#include <unistd.h>

#include <functional>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "completion.h"
#include "dap_server.h"
#include "debugger.h"
#include "output.h"
#include "platform/module/interrupt.h"
#include "platform/module/launch.h"
#include "platform/module/module.h"
#include "programmer/driver.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitDriver = 7;  // as chipforge: the driver library is missing or foreign

const char kUsage[] =
    "Usage: harbrin-debug [OPTIONS] [SCRIPT]\n"
    "Debug a Talbrex 8051 chip through libharbrin.so, as the IDE does.\n"
    "\n"
    "  --driver PATH     the driver library (default: libharbrin.so beside harbrin-debug)\n"
    "  --adapter sim|hid the adapter (sets HARBRIN_ADAPTER)\n"
    "  --batch           read commands from SCRIPT or standard input; stop at the first error\n"
    "  --json            one JSON object per event on standard output\n"
    "  --dap             speak the Debug Adapter Protocol on standard input and output (editors)\n"
    "  --yes, --no       the answer to the driver's questions (unlocking a locked chip)\n"
    "  -v, --verbose     show the driver's callbacks and messages to the host\n"
    "  --version         the version\n"
    "  -h, --help        this text\n"
    "\n"
    "Example:\n"
    "  harbrin-debug --adapter sim --batch session.hdb\n"
    "Type \"help\" at the prompt for the commands.\n";

std::string DefaultDriver() {
  const std::string dir = platform::ProgramDir();
  for (const char* folder : {"/", "/../lib/"}) {
    const std::string p = dir + folder + programmer::kDriverFileName;
    if (std::ifstream(p).good()) return p;
  }
  return dir + "/" + programmer::kDriverFileName;
}

}  // namespace

int main(int argc, char** argv) {
  std::string driver, script, adapter;
  bool batch = false, json = false, verbose = false, dap = false;
  const char* answer = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "--driver") {
      if (!value(driver)) return std::fprintf(stderr, "--driver needs a path\n"), kExitUsage;
    } else if (a == "--adapter") {
      if (!value(adapter) || (adapter != "sim" && adapter != "hid"))
        return std::fprintf(stderr, "--adapter takes sim or hid\n"), kExitUsage;
    } else if (a == "--batch") {
      batch = true;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--dap") {
      dap = true;
    } else if (a == "--yes" || a == "--no") {
      answer = a == "--yes" ? "yes" : "no";
    } else if (a == "-v" || a == "--verbose") {
      verbose = true;
    } else if (a == "--version") {
      std::printf("harbrin-debug %s\n", HARBRIN_VERSION_TEXT);
      return 0;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "unknown option %s\n%s", a.c_str(), kUsage);
      return kExitUsage;
    } else if (script.empty()) {
      script = a;
    } else {
      std::fprintf(stderr, "one script at most\n%s", kUsage);
      return kExitUsage;
    }
  }
  // The library reads these when it is loaded and when it first asks.
  if (!adapter.empty()) platform::SetEnvironmentValue("HARBRIN_ADAPTER", adapter);
  if (answer != nullptr) platform::SetEnvironmentValue("HARBRIN_ANSWER", answer);
  // An editor's session: the driver is loaded when the editor launches or attaches.
  if (dap) return hdb::dap::Serve(STDIN_FILENO, STDOUT_FILENO, {driver.empty() ? DefaultDriver() : driver, verbose});

  // Ctrl-C arrives on a thread of its own and stops a running program from there. Its stop
  // call may still be inside the driver when the run has already ended on this thread, so the
  // debugger (and with it the driver library) goes away only once that call has returned.
  std::mutex interruptLock;
  hdb::Debugger* current = nullptr;
  platform::InterruptWatcher interrupts([&interruptLock, &current] {
    std::lock_guard<std::mutex> hold(interruptLock);
    if (current != nullptr) current->Interrupt();
  });
  auto setCurrent = [&interruptLock, &current](hdb::Debugger* d) {
    std::lock_guard<std::mutex> hold(interruptLock);
    current = d;
  };
  hdb::Output out(json, verbose);
  hdb::Debugger debugger(out);
  std::string error;
  if (!debugger.LoadDriver(driver.empty() ? DefaultDriver() : driver, &error)) {
    out.Error(error);
    return kExitDriver;
  }
  setCurrent(&debugger);
  // Every way out forgets the debugger before it and the driver are destroyed.
  struct Forget {
    std::function<void()> run;
    ~Forget() { run(); }
  } forget{[&setCurrent] { setCurrent(nullptr); }};

  std::ifstream file;
  std::istream* in = &std::cin;
  if (!script.empty()) {
    file.open(script);
    if (!file) {
      out.Error(script + ": cannot read the script");
      return kExitUsage;
    }
    in = &file;
    batch = true;
  }
  const bool interactive = !batch && isatty(STDIN_FILENO) != 0;
  if (interactive) {
    // Tab at the prompt offers the command table's names, part names and file names.
    std::vector<std::string> names;
    for (const hdb::Debugger::Command& c : hdb::Debugger::Commands()) names.push_back(c.name);
    hdb::InstallPromptCompletion(std::move(names), platform::ProgramDir());
  }
  int status = 0;
  for (;;) {
    std::string line;
    if (interactive) {
#ifdef HARBRIN_HAVE_READLINE
      char* l = readline("(hdb) ");
      if (l == nullptr) break;
      line = l;
      std::free(l);
      if (!line.empty()) add_history(line.c_str());
#else
      std::printf("(hdb) ");
      std::fflush(stdout);
      if (!std::getline(*in, line)) break;
#endif
    } else if (!std::getline(*in, line)) {
      break;
    }
    if (batch && !json && !line.empty() && line[0] != '#') {
      // A transcript shows each command before what it did.
      std::printf("(hdb) %s\n", line.c_str());
      std::fflush(stdout);
    }
    if (!debugger.Execute(line) && batch) {
      status = kExitFailed;
      break;
    }
    if (debugger.QuitRequested()) break;
  }
  setCurrent(nullptr);
  debugger.Shutdown();
  return status;
}
