#include "entry.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "app.h"
#include "main_window.h"
#include "programmer/detect.h"
#include "programmer/flow.h"
#include "programmer/texts.h"

namespace chipforge::window {

namespace {

// The one-argument start on a terminal: percentages of the firmware transfer.
class TerminalProgress : public programmer::ProgressObserver {
 public:
  void OnProgress(const programmer::ProgressEvent& e) override {
    if (e.kind == programmer::ProgressKind::kProgress && e.percent / 10 != last_ / 10) {
      last_ = e.percent;
      std::fprintf(stderr, "%s ...%d%%\n", programmer::Text(1109).c_str(), e.percent);
    } else if (e.kind == programmer::ProgressKind::kStatus && !e.text.empty()) {
      std::fprintf(stderr, "%s\n", e.text.c_str());
    }
  }

 private:
  int last_ = -10;
};

int HeadlessFirmwareUpdate(App& app) {
  platform::TerminalUi ui;
  TerminalProgress progress;
  Services& s = app.GetServices();
  programmer::FlowContext ctx = MakeFlowContext(*s.driver, ui, *s.clock, progress);
  ctx.firmwareImage = &s.firmware;
  const programmer::Detection d = programmer::DetectAdapter(ctx, true);
  return d.present && d.updateRan ? 0 : 1;
}

}  // namespace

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
  if (app.GetServices().args.autoUpdateMode) return HeadlessFirmwareUpdate(app);
  MainWindow window(app.GetServices());
  window.show();
  return qapp.exec();
}

}  // namespace chipforge::window
