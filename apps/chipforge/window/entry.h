#pragma once
// Where chipforge's command line hands over to its window: no arguments, or arguments that do
// not start with a command or an option (the IDE's part string and file path), open the
// window; exactly one such argument starts the adapter firmware update.
//
// The program links no toolkit. On Linux the Qt window is the module libchipforge-window.so,
// loaded only here; it exports kWindowEntrySymbol, a WindowEntryFn.
#include <functional>
#include <string>

namespace chipforge::window {

// `isCommand` tells whether a word names a command of the command line. False when this build
// has no window.
bool WantsWindow(int argc, char** argv, const std::function<bool(const std::string&)>& isCommand);

// Runs the window (or the one-argument firmware update) and returns the exit status.
int Main(int argc, char** argv);

inline constexpr const char* kWindowModuleName = "libchipforge-window.so";
inline constexpr const char* kWindowEntrySymbol = "chipforge_window_main";
using WindowEntryFn = int (*)(int argc, char** argv);

}  // namespace chipforge::window
