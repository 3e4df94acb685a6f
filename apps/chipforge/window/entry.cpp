#include "entry.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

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

}  // namespace

bool WantsWindow(int argc, char** argv, const std::function<bool(const std::string&)>& isCommand) {
  if (argc <= 1) return true;
  const std::string first = argv[1];
  return !first.empty() && first[0] != '-' && !isCommand(first);
}

int Main(int argc, char** argv) {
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

}  // namespace chipforge::window
