// setup: the database installer. Its dialog without arguments (Qt, or Win32 on Windows), its
// command line with them.
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "platform/resources/module.h"

#if defined(HARBRIN_SETUP_DIALOG)
#include "dialog.h"
#elif defined(HARBRIN_SETUP_WIN32_DIALOG)
#include "dialog_win32.h"
#endif

namespace {
int g_argc = 0;
char** g_argv = nullptr;

#if defined(HARBRIN_SETUP_DIALOG)
int Dialog() { return setup::RunDialog(g_argc, g_argv); }
#elif defined(HARBRIN_SETUP_WIN32_DIALOG)
int Dialog() { return setup::RunWin32Dialog(); }
#endif
}  // namespace

int main(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::filesystem::path program = platform::res::OwnModulePath();
#if defined(HARBRIN_SETUP_DIALOG) || defined(HARBRIN_SETUP_WIN32_DIALOG)
  return setup::RunCommandLine(args, std::cout, std::cerr, program, &Dialog);
#else
  return setup::RunCommandLine(args, std::cout, std::cerr, program);
#endif
}
