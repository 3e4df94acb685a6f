/*
 * Turns the setup program's arguments into one install, uninstall or status run and an exit code.
 * RunCommandLine opens the dialog when there are no arguments; otherwise it rejects an unknown
 * first word, lets CLI11 parse one subcommand into the shared Options and command name, and passes
 * both to Run. Run loads the install script, resolves the folder, checks the IDE generation,
 * refreshes the install state and picks the registry, each failure ending with its own exit code.
 * It then reports status, or runs the installer and saves the registry. StreamUi is the
 * installer's interface for these runs.
 */
#include "cli.h"

#include <CLI/CLI.hpp>

#include "installer/installation.h"
#include "installer/installer.h"
#include "installer/registry_choice.h"
#include "installer/texts.h"
#include "platform/registry/tools_menu.h"
#include "platform/winfs/winfs.h"

namespace setup {

namespace {

// Messages of the runs on a terminal: information on standard output, the rest on standard
// error. Nothing is asked; the installer never asks.
class StreamUi : public platform::Ui {
 public:
  StreamUi(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
  // The caption is ignored; trailing newlines are stripped and exactly one is written, information
  // to out and everything else to err.
  void Message(const std::string& text, const std::string&, platform::Icon icon) override {
    std::string line = text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    (icon == platform::Icon::kInfo ? out_ : err_) << line << "\n";
  }
  // Prints the question and answers no, so each question the installer puts gets false.
  bool Ask(const std::string& text, const std::string& caption, platform::Icon icon) override {
    Message(text, caption, icon);
    return false;
  }

 private:
  std::ostream& out_;
  std::ostream& err_;
};

// Option values; an empty string means the option was not given.
struct Options {
  std::string keil;
  std::string script;
  std::string registry;
};

const char* kFooter =
    "\nExamples:\n"
    "  setup install --keil ~/.wine/drive_c/Keil\n"
    "  setup status --keil ~/.wine/drive_c/Keil\n"
    "  setup uninstall --keil /opt/keil --registry keil-user.reg\n"
    "\n"
    "The Tools-menu entry goes into the registry of the Wine prefix that holds the Keil folder\n"
    "(the nearest folder above it with drive_c and user.reg), through that prefix's own\n"
    "`wine reg`; --registry FILE keeps it in a registry file instead.\n\n";

// Returns at the first failed check, before anything is changed: the script, then the folder, then
// the state, then an unreadable --registry file.
int Run(const std::string& command, const Options& o, const std::filesystem::path& program,
        std::ostream& out, std::ostream& err) {
  StreamUi ui(out, err);
  installer::Installer inst(ui);
  // Without --script, installer::DefaultScript derives the path from the program's own path.
  const std::filesystem::path script =
      o.script.empty() ? installer::DefaultScript(program) : std::filesystem::path(o.script);
  if (!inst.LoadScript(script)) return kExitScript;

  // The folder as it exists on disk, so that an installation copied from Windows is found
  // whatever the case of the path typed.
  const std::string root = platform::winfs::Resolve(o.keil).string();
  // 0 means no recognised installation in the folder.
  const int generation = installer::DetectGeneration(root);
  if (generation == 0) {
    err << installer::text::kKeilNotFound << "\n";
    return kExitNoKeil;
  }
  installer::InstallState state = inst.RefreshState(root);
  // kUnknown is reported with the script's exit code.
  if (state == installer::InstallState::kUnknown) return kExitScript;

  installer::RegistryChoice reg = installer::ChooseRegistry(root, o.registry);
  // Without --registry a missing registry is not fatal: status shows its problem, and an install
  // or uninstall reports it at the end.
  if (!reg.registry && !o.registry.empty()) {
    // A registry file that cannot be read is refused before anything is changed.
    err << "setup: --registry: " << reg.problem << "\n";
    return kExitUsage;
  }
  const installer::Generation* g = installer::FindGeneration(generation);
  if (command == "status") {
    out << "Keil folder: " << root << "\n";
    out << "IDE: " << g->name << " (generation " << generation << ")\n";
    installer::StatusReport report = inst.Status(root, reg.registry.get(), reg.problem);
    // any is set when at least one piece is present, which separates an incomplete installation
    // from none.
    bool any = false;
    for (const installer::Piece& p : report.pieces) {
      out << p.name << ": " << p.detail << "\n";
      any = any || p.present;
    }
    out << "Database: "
        << (report.Complete() ? "installed" : any ? "incomplete (see the missing pieces above)" : "not installed")
        << "\n";
    // An incomplete or absent installation exits with kExitRunStopped, so status can be tested by
    // its exit code.
    return report.Complete() ? kExitOk : kExitRunStopped;
  }

  if (command == "install") {
    // A kit without the Windows build's files would copy half of itself and stop.
    std::vector<std::string> missing = inst.MissingSources(generation);
    if (!missing.empty()) {
      err << "setup: the install kit in " << inst.StartFolder() << " lacks";
      for (size_t i = 0; i < missing.size(); ++i) err << (i ? ", " : " ") << missing[i];
      err << " (the Windows build's files): build the Windows tree where MinGW-w64 is installed "
             "(./scripts/build-windows.sh, or a build that finds it) and install again, or give "
             "--script build-win32/bin/setup.ini\n";
      return kExitScript;
    }
  }

  // status has returned above, so this runs install or uninstall.
  installer::RunResult r = command == "install"
                               ? inst.Install(root, reg.registry.get(), reg.programRoot)
                               : inst.Uninstall(root, reg.registry.get());
  // A stopped run returns before the registry is saved.
  if (!r.completed) return kExitRunStopped;
  std::vector<std::string> problems = r.registryProblems;
  // When no registry could be chosen, its problem replaces the run's registry problems.
  if (!reg.registry && !reg.problem.empty()) problems = {reg.problem};
  // The registry is saved after the run; a failed save adds its message.
  if (platform::RegStatus s = reg.Save(); !s.Ok()) problems.push_back(s.message);
  for (const std::string& p : problems) {
    err << "setup: the Tools-menu entry was not " << (command == "install" ? "written" : "removed")
        << ": " << p << "\n";
  }
  // Files may be in place while the menu entry failed; that case exits with kExitRegistry rather
  // than kExitOk.
  return problems.empty() ? kExitOk : kExitRegistry;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const std::filesystem::path& program, int (*dialog)()) {
  // With no arguments and no dialog, parsing goes on, and the required subcommand turns it into a
  // usage error.
  if (args.empty() && dialog) return dialog();
  CLI::App app{"setup: installs the Talbrex driver, programmer and header files into a Keil "
               "installation, enters the driver into its TOOLS.INI and the programmer into the "
               "IDE's Tools menu; removes them again.\nWithout arguments it opens its dialog.",
               "setup"};
  app.footer(std::string(kFooter) + kExitCodesHelp);
  // Exactly one of install, uninstall or status must be given.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("setup ") + HARBRIN_VERSION, "Print the version and exit.");
  Options o;
  std::string command;
  // All three subcommands bind the same Options fields; only the one that is parsed fills them.
  for (const char* name : {"install", "uninstall", "status"}) {
    const char* what = std::string_view(name) == "install"
                           ? "Copy the files, enter the driver into TOOLS.INI, add the Tools-menu entry."
                       : std::string_view(name) == "uninstall"
                           ? "Delete the files, remove the driver and the Tools-menu entry."
                           : "Show the IDE generation and each piece on its own: the files, the "
                             "driver in TOOLS.INI, each Tools-menu entry (exit 0 only when all are "
                             "there).";
    CLI::App* sub = app.add_subcommand(name, what);
    sub->add_option("--keil", o.keil, "The Keil root folder (the one holding UV4, C51, TOOLS.INI).")
        ->required();
    sub->add_option("--script", o.script,
                    "The install script (default: the program's name with .ini, beside it: "
                    "setup.ini); its files are found beside it.");
    sub->add_option("--registry", o.registry,
                    "Keep the Tools-menu list in this registry file instead of a Wine prefix's "
                    "registry.");
    // Records which subcommand ran; name points to a string literal, so capturing it by value
    // stays valid after the loop.
    sub->callback([&command, name] { command = name; });
  }
  // Checked before CLI11, so a misspelt command gets a message naming the three commands;
  // arguments starting with '-', such as --help, are left to CLI11.
  if (!args.empty() && !args[0].empty() && args[0][0] != '-' && args[0] != "install" &&
      args[0] != "uninstall" && args[0] != "status") {
    err << "setup: unknown command \"" << args[0] << "\" (install, uninstall or status)\n"
        << "Try: setup --help\n";
    return kExitUsage;
  }
  // CLI11's vector form of parse consumes arguments from the back, so they are passed in reverse.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    // Help and version are normal exits on standard output; other parse errors go to standard
    // error with kExitUsage.
    out << app.help();
    return kExitOk;
  } catch (const CLI::CallForVersion& e) {
    out << e.what() << "\n";
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    err << "setup: " << e.what() << "\n" << "Try: setup --help\n";
    return kExitUsage;
  }
  return Run(command, o, program, out, err);
}

}  // namespace setup
