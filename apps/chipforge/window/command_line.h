#pragma once
// The window's start-up arguments (the window model reads them). No Qt here.
#include <string>
#include <vector>

#include "programmer/window_model.h"

namespace chipforge::window {

using StartArgs = programmer::WindowStart;

// `args` without the program path.
StartArgs ParseStartArgs(const std::vector<std::string>& args);

// Paths longer than the system takes are refused at start-up.
inline constexpr size_t kMaxPathLength = 4095;

}  // namespace chipforge::window
