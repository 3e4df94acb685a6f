#pragma once
// setup's command line: install, uninstall and status of the database in a Keil installation.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace setup {

enum ExitCode : int {
  kExitOk = 0,
  kExitRunStopped = 1,   // the run stopped at a failing line; `status`: not installed
  kExitUsage = 2,
  kExitNoKeil = 3,       // "Keil C is not found !"
  kExitScript = 4,       // the install script cannot be read, has no driver entry, or the kit
                         // beside it lacks files it names
  kExitRegistry = 5,     // files done, but the Tools-menu entry could not be written/removed
};

inline constexpr const char* kExitCodesHelp =
    "Exit status:\n"
    "  0  done (status: every piece is in place)\n"
    "  1  the run stopped at a failing line (status: a piece is missing)\n"
    "  2  usage error\n"
    "  3  no Keil installation in the folder (\"Keil C is not found !\")\n"
    "  4  the install script cannot be read, names no Harbrin.dll, or files it names are missing\n"
    "  5  files done, but the Tools-menu entry could not be written or removed\n";

// `args` without the program name. `program` is the program's file: the default install script
// is its name with ".ini" beside it. `dialog` is run for no arguments (null: there is none in
// this build).
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const std::filesystem::path& program, int (*dialog)() = nullptr);

}  // namespace setup
