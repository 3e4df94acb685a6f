// chipforge: the in-circuit programmer's command line. Loads libharbrin.so at run time and
// programs, reads and configures chips through the ICE adapter. Each subcommand lives in its
// own cli_<command>.cpp.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "cli.h"
#include "cli_adapters.h"
#include "cli_common.h"
#include "window/entry.h"

namespace {

// Builds the CLI11 parser with the global options and every subcommand. Each subcommand pushes a
// Command holding its app and a run callback over its own shared options. Before parsing, a first
// argument that is neither an option nor a known command hands control to the window entry point.
// Parse errors produce a JSON result when --json appears anywhere. help COMMAND walks the
// subcommand tree. Otherwise the parsed command runs, and Output::Finish turns its return code
// into the exit code.
const char* kFooter =
    "\nExamples:\n"
    "  chipforge parts\n"
    "  chipforge --adapter sim detect\n"
    "  chipforge --adapter sim program app.ihx -p T5D007 --option LOCK=off\n"
    "  chipforge program app.hex -p T5D007 --dry-run\n"
    "  chipforge program -p T5D007 --option HWENW=on      (erases the chip, then option bytes only)\n"
    "  chipforge verify app.ihx -p T5D007\n"
    "  chipforge read -p T5D007 --start 4000 --length 1000 -o part.hex\n"
    "  chipforge project save -p T5D007 app.hex --isp default -o app.tpj\n"
    "  chipforge offline app.tpj --max-count 100 --serial-increment\n"
    "  chipforge firmware update\n"
    "  chipforge help program\n\n";

// The subcommand path the parser reached ("firmware update"), for a usage error's result.
std::string ParsedPath(CLI::App* app) {
  // The walk descends one level per loop. The last subcommand CLI11 lists at each level becomes
  // the next step, and the walk stops at a level with none. A top level with no parsed subcommand
  // gives an empty path.
  std::string path;
  for (CLI::App* at = app;;) {
    CLI::App* next = nullptr;
    for (CLI::App* sub : at->get_subcommands()) next = sub;
    if (next == nullptr) break;
    path += (path.empty() ? "" : " ") + next->get_name();
    at = next;
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"chipforge: in-circuit programmer for Talbrex 8051 chips through the ICE adapter",
               "chipforge"};
  app.footer(std::string(kFooter) + chipforge::kExitCodesHelp);
  // Exactly one top-level subcommand is required, so a bare option list fails to parse.
  app.require_subcommand(1);
  // Global options may also follow the subcommand, as in `chipforge program app.hex -v`.
  app.fallthrough();
  // A wider option column keeps long names such as --load-address aligned in help.
  app.get_formatter()->column_width(34);
  app.set_version_flag("--version", chipforge::kVersionText, "Print the version and exit.");

  chipforge::Globals g;
  app.add_option("--adapter", g.adapter,
                 "Adapter: hid (real adapters over USB, the default), hid:PATH or a serial number "
                 "(one of several, see `chipforge adapters`), sim (the simulator) or sim:DIR (the "
                 "bench in DIR); sets HARBRIN_ADAPTER for the driver library.\n"
                 "e.g. --adapter sim   or   --adapter TB0042")
      ->transform(CLI::Validator(
          [](std::string& value) {
            // The validator rewrites the value into what AdapterEnvironmentValue returns, so
            // g.adapter holds that value rather than the text typed. Returning an empty string
            // means the value is valid.
            std::optional<std::string> env = chipforge::AdapterEnvironmentValue(value);
            if (!env) return std::string("not an adapter: use hid, hid:PATH, SERIAL, sim or sim:DIR");
            value = *env;
            return std::string();
          },
          "ADAPTER"));
  auto* yes = app.add_flag("-y,--yes", g.yes, "Answer Yes/OK to every question (for example the "
                                             "truncation of a file too large for the part).\ne.g. --yes");
  // --yes and --no exclude each other, so a script cannot give both answers. The same holds for
  // --verbose and --quiet.
  app.add_flag("-n,--no", g.no, "Answer No/Cancel to every question.\ne.g. --no")->excludes(yes);
  app.add_flag("--json", g.json,
               "Machine-readable output: one JSON object per line on stdout (events, messages, "
               "then one result object).\ne.g. --json");
  auto* quiet = app.add_flag("-q,--quiet", g.quiet, "Only errors and warnings.\ne.g. -q");
  app.add_flag("-v,--verbose", g.verbose, "Also the steps: driver path, files, status lines.\ne.g. -v")
      ->excludes(quiet);

  chipforge::Commands commands;
  chipforge::AddPartsCommand(app, commands);
  chipforge::AddAdaptersCommand(app, commands);
  chipforge::AddDetectCommand(app, commands);
  chipforge::AddProgramCommand(app, commands);
  chipforge::AddVerifyCommand(app, commands);
  chipforge::AddEraseCommand(app, commands);
  chipforge::AddBlankCheckCommand(app, commands);
  chipforge::AddReadCommand(app, commands);
  chipforge::AddOptionsCommand(app, commands);
  chipforge::AddFirmwareCommand(app, commands);
  chipforge::AddProjectCommand(app, commands);
  chipforge::AddOfflineCommand(app, commands);

  std::vector<std::string> helpTopic;
  auto* help = app.add_subcommand("help", "Explain a command and its options: chipforge help COMMAND.");
  help->add_option("COMMAND", helpTopic, "The command, e.g. program or firmware update.");

  // No command: the window (the IDE starts it with a part and a file), or with one argument the
  // adapter firmware update.
  if (chipforge::window::WantsWindow(argc, argv, [&app](const std::string& word) {
        // The filter admits every registered subcommand, help included, so only an unknown first
        // word opens the window.
        for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
          if (sub->get_name() == word) return true;
        }
        return false;
      })) {
    return chipforge::window::Main(argc, argv);
  }

  // Usage errors end in a result object too when a script asked for JSON.
  bool json = false;
  // --json is searched for by hand because a parse error leaves g.json unset. Only the exact word
  // --json counts.
  for (int i = 1; i < argc; ++i) json |= std::strcmp(argv[i], "--json") == 0;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help and version requests end through app.exit, which prints them and gives their exit code.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    if (json) {
      chipforge::Globals jsonOnly;
      jsonOnly.json = true;
      chipforge::Output out(jsonOnly);
      out.Error(e.what());
      // The result names the subcommand path reached before the error, for example "firmware
      // update".
      return out.Finish(ParsedPath(&app), chipforge::kExitUsage);
    }
    // Without JSON, CLI11 prints the error, but the process still returns kExitUsage rather than
    // app.exit's code.
    app.exit(e);
    return chipforge::kExitUsage;
  }

  if (help->parsed()) {
    CLI::App* topic = &app;
    // Each word descends one level. An unknown name makes get_subcommand throw OptionNotFound,
    // which ends with a usage error.
    for (const std::string& word : helpTopic) {
      try {
        topic = topic->get_subcommand(word);
      } catch (const CLI::OptionNotFound&) {
        std::fprintf(stderr, "chipforge: no command \"%s\" (see: chipforge --help)\n", word.c_str());
        return chipforge::kExitUsage;
      }
    }
    std::cout << topic->help();
    return chipforge::kExitOk;
  }

  chipforge::Output out(g);
  // The first Command whose app was parsed runs, and Finish reports it under that Command's name.
  for (const chipforge::Command& c : commands) {
    if (c.app->parsed()) return out.Finish(c.name, c.run(g, out));
  }
  // This is reached only when none of the registered Commands was parsed.
  return chipforge::kExitUsage;
}
