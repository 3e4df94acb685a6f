// setup: the database installer. Its dialog without arguments (when built with Qt), its
// command line with them.
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "platform/resources/module.h"

#ifdef HARBRIN_SETUP_DIALOG
#include "dialog.h"
#endif

namespace {
int g_argc = 0;
char** g_argv = nullptr;

#ifdef HARBRIN_SETUP_DIALOG
int Dialog() { return setup::RunDialog(g_argc, g_argv); }
#endif
}  // namespace

int main(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::filesystem::path programDir = platform::res::OwnModulePath().parent_path();
#ifdef HARBRIN_SETUP_DIALOG
  return setup::RunCommandLine(args, std::cout, std::cerr, programDir, &Dialog);
#else
  return setup::RunCommandLine(args, std::cout, std::cerr, programDir);
#endif
}
