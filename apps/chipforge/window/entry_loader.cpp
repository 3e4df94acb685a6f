// The program's side of the window: decides whether the arguments ask for it and loads the
// window module (libchipforge-window.so, which links Qt) only then. The command line never
// loads Qt.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "entry.h"
#include "platform/fs/search.h"
#include "platform/module/module.h"

namespace chipforge::window {

bool WantsWindow(int argc, char** argv, const std::function<bool(const std::string&)>& isCommand) {
  if (argc <= 1) return true;
  const std::string first = argv[1];
  return !first.empty() && first[0] != '-' && !isCommand(first);
}

int Main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // Beside the program (the build tree), then where the window package installs it relative to
  // the program's bin folder: code is taken from where it was installed, never searched for.
  const fs::path programDir = platform::ProgramDir();
  const std::vector<fs::path> candidates = {
      programDir / kWindowModuleName,
      (programDir / HARBRIN_WINDOW_MODULE_RELDIR / kWindowModuleName).lexically_normal(),
  };
  std::string looked;
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (!fs::exists(candidate, ec)) {
      looked += "\n  " + candidate.string();
      continue;
    }
    if (!platform::TrustedForCode(candidate)) {
      looked += "\n  " + candidate.string() + " (passed over: others may change it)";
      continue;
    }
    std::string why;
    // Kept loaded until the process ends: Qt's threads and exit handlers live in it.
    void* handle = platform::OpenLibrary(candidate.string(), &why);
    if (handle == nullptr) {
      std::fprintf(stderr, "chipforge: the window cannot be loaded: %s: %s\n", candidate.c_str(), why.c_str());
      return 7;
    }
    auto entry = reinterpret_cast<WindowEntryFn>(platform::LibrarySymbol(handle, kWindowEntrySymbol));
    if (entry == nullptr) {
      std::fprintf(stderr, "chipforge: %s lacks %s\n", candidate.c_str(), kWindowEntrySymbol);
      return 7;
    }
    return entry(argc, argv);
  }
  std::fprintf(stderr,
               "chipforge: the window is not installed (%s, in the chipforge-window package); "
               "looked in:%s\n"
               "The command line works without it: see `chipforge --help`.\n",
               kWindowModuleName, looked.c_str());
  return 2;
}

}  // namespace chipforge::window
