#include "entry.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "app.h"
#include "main_window.h"
#include "programmer/texts.h"

namespace chipforge::window {


bool WantsWindow(int argc, char** argv, const std::function<bool(const std::string&)>& isCommand) {
  if (argc <= 1) return true;
  const std::string first = argv[1];
  return !first.empty() && first[0] != '-' && !isCommand(first);
}

int Main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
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
