#pragma once
// Running another program to its end and collecting what it printed (the installer drives a
// Wine prefix's `wine reg` this way). Starting a program and leaving it running is another
// matter (program launch).
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct RunOutput {
  bool started = false;  // false: the program could not be started (message says why)
  int exitCode = -1;     // the exit status; -1 when it was killed by a signal
  std::string output;    // standard output and standard error, interleaved
  std::string message;
};

// Runs argv[0] (a path, or a name looked up on PATH) with argv, standard input from /dev/null,
// the environment of this process plus `environment` (replacing same-named variables), and
// waits for it. Output beyond `maxOutput` bytes is read and dropped.
RunOutput RunAndWait(const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& environment = {},
                     size_t maxOutput = 1 << 20);

// The first executable file `name` on PATH, or nullopt.
std::optional<std::filesystem::path> FindOnPath(const std::string& name);

}  // namespace platform
