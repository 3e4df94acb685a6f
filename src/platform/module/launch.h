#pragma once
// Starting another program and leaving it running (the shell's "open" of a program).
#include <string>
#include <vector>

namespace platform {

// Starts `path` with `args`, not waiting for it; true when it started.
bool LaunchProgram(const std::string& path, const std::vector<std::string>& args);

// The running program's own file.
std::string ProgramPath();

// Sets a variable of this process's environment, seen by modules loaded afterwards.
void SetEnvironmentValue(const std::string& name, const std::string& value);

}  // namespace platform
