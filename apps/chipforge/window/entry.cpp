// The window module's entry: what the program calls after loading libchipforge-window.so.
#include "entry.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "app.h"
#include "main_window.h"
#include "programmer/texts.h"

namespace chipforge::window {
namespace {

// Without a display Qt aborts with a message about platform plugins; a person who typed a
// word that is not a command deserves to hear what happened and what to type instead.
bool HaveDisplay() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

int RunWindow(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "chipforge: no display for the window (DISPLAY is not set).\n"
                 "Without arguments, with the IDE's part and file, or with one argument (the "
                 "adapter firmware update) chipforge opens its window;\n"
                 "for the command line give a command, e.g. `chipforge --help` or "
                 "`chipforge firmware update`.\n");
    return 2;
  }
  programmer::SetLanguageIndex(LanguageFromEnvironment());
  QApplication qapp(argc, argv);
  QtUi startUi(nullptr);
  App app;
  if (!app.Start(args, startUi)) return app.ExitCode();
  MainWindow window(app.GetServices());
  window.show();
  return qapp.exec();
}

}  // namespace
}  // namespace chipforge::window

// No exception may leave the module: the program that loaded it is plain C++ of another build.
extern "C" __attribute__((visibility("default"))) int chipforge_window_main(int argc, char** argv) {
  static_assert(std::is_same_v<decltype(&chipforge_window_main), chipforge::window::WindowEntryFn>);
  try {
    return chipforge::window::RunWindow(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "chipforge: the window stopped: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "chipforge: the window stopped on an unknown error\n");
  }
  return 1;
}
