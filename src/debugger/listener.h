#pragma once
// What the debugging engine tells its front end while it works: the driver's messages, the
// chip's serial output, the driver's callbacks, and the halts of breakpoints that carry
// commands. A front end (the command line, the DAP server) implements it.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace debugger {

// A named value of an event, for front ends that print structured records.
struct Field {
  std::string key;
  std::variant<std::string, int64_t, bool> value;
};

struct Breakpoint;

class Listener {
 public:
  virtual ~Listener() = default;
  // Text meant for the person: `channel` is "driver" (the driver's output window lines),
  // "download" (flash download messages) or "serial" (bytes the chip sent on its serial line,
  // on the simulated bench, as they are sent: these come from a thread of the engine while the
  // chip runs, so a front end that prints them guards its output).
  virtual void OnOutput(const std::string& channel, const std::string& text) = 0;
  // The driver's chatter: callbacks, hand-over, progress. For verbose front ends and logs.
  virtual void OnTrace(const std::string& event, const std::string& text, const std::vector<Field>& fields) = 0;
  // A breakpoint that has commands halted at `pc`; the driver goes on running once this
  // returns (the commands must not run the program). Called on the thread of the go.
  virtual void OnBreakpointCommands(const Breakpoint& breakpoint, uint32_t pc) = 0;
};

}  // namespace debugger
