// chipforge: the in-circuit programmer's command line. Loads libharbrin.so at run time and
// programs, reads and configures chips through the ICE adapter.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "cli.h"
#include "cli_commands.h"
#include "window/entry.h"

namespace {

using chipforge::JobOptions;

void AddPartOption(CLI::App* cmd, std::string& part, bool required) {
  auto* opt = cmd->add_option("-p,--part", part,
                              "Part name as `chipforge parts` lists it (any case), or #INDEX.\n"
                              "e.g. -p T5D007");
  if (required) opt->required();
}

// The options that shape a job, shared by program, project save and offline.
void AddJobOptions(CLI::App* cmd, JobOptions& o, bool partRequired) {
  cmd->add_option("FILE", o.files,
                  "Code files: binary, Intel HEX (.hex, any case) or project (.tpj). Later files "
                  "merge over earlier ones; FILE@ADDR places one at a hexadecimal address.\n"
                  "e.g. app.hex   or   low.bin@0 high.bin@8000   or   job.tpj");
  AddPartOption(cmd, o.part, partRequired);
  auto* load = cmd->add_option("--load-address", o.loadAddress,
                               "Where files without @ADDR land, hexadecimal (\"AP (Code)\" is 0).\n"
                               "e.g. --load-address 2000");
  cmd->add_flag("--iap", o.iap,
                "Files without @ADDR land at the part's \"IAP (Data)\" address (its record's "
                "default).\ne.g. --iap")
      ->excludes(load);
  cmd->add_option("--area", o.area,
                  "Programming area: whole (erase the whole chip) or user:ADDR (erase and write "
                  "only from ADDR on, the buffer's first byte landing at ADDR).\n"
                  "e.g. --area user:4000")
      ->default_str("whole");
  cmd->add_option("--isp-size", o.ispSize,
                  "ISP-memory size, as the part offers it (see its list): None, 1K, 1.5K, 0x600...\n"
                  "e.g. --isp-size 4K");
  cmd->add_option("--iap-size", o.iapSize,
                  "IAP-memory size in 512-byte steps: None, 0.5K, 1.5 K, 0x600...\n"
                  "e.g. --iap-size 1K");
  cmd->add_option("--option", o.options,
                  "Set an option bit by its name (see `chipforge parts`); on = the bit's feature "
                  "enabled (its bits 0). Repeatable.\ne.g. --option LOCK=on --option HWBS=off")
      ->allow_extra_args(false);
  cmd->add_option("--hwwidl", o.hwwidl,
                  "Watchdog \"HWWIDL\" option: on or off (only while HWENW leaves it enabled).\n"
                  "e.g. --hwwidl on");
  cmd->add_option("--hwps", o.hwps,
                  "Watchdog prescaler \"HWPSx\" by label or value.\ne.g. --hwps F/16");
  cmd->add_option("--isp", o.isp,
                  "Insert ISP boot code at the top of the flash: default (the part's own) or a "
                  ".bin/.hex FILE; sizes the ISP memory to fit and clears the boot bits.\n"
                  "e.g. --isp default   or   --isp myboot.hex");
  cmd->add_option("--max-count", o.maxCount,
                  "Off-line jobs: how many chips the adapter programs, 0 ... 65530 (0: no limit).\n"
                  "e.g. --max-count 500");
  cmd->add_option("--serial-string", o.serialString,
                  "Serial block text, up to 12 characters, padded with blanks; enables serial "
                  "numbers.\ne.g. --serial-string LOT42");
  cmd->add_option("--serial-number", o.serialNumber,
                  "First serial number, hexadecimal (the block's 32-bit word); enables serial "
                  "numbers.\ne.g. --serial-number 1000");
  cmd->add_option("--serial-address", o.serialAddress,
                  "Address of the 16-byte serial block, hexadecimal, at most flash size - 16 "
                  "(default: the last 16 bytes).\ne.g. --serial-address FF00");
  cmd->add_flag("--serial-increment", o.serialIncrement,
                "The adapter adds one to the serial number after every chip.\n"
                "e.g. --serial-increment");
}

const char* kFooter =
    "\nExamples:\n"
    "  chipforge parts\n"
    "  chipforge --adapter sim detect -p T5D007\n"
    "  chipforge --adapter sim program blink.hex -p T5D007 --option LOCK=on\n"
    "  chipforge program -p T5D007 --option HWENW=on      (option bytes only)\n"
    "  chipforge read -p T5D007 -o backup.hex\n"
    "  chipforge project save -p T5D007 app.hex --isp default -o app.tpj\n"
    "  chipforge offline app.tpj --max-count 100 --serial-increment\n"
    "  chipforge firmware update\n\n";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"chipforge: in-circuit programmer for Talbrex 8051 chips through the ICE adapter",
               "chipforge"};
  app.footer(std::string(kFooter) + chipforge::kExitCodesHelp);
  app.require_subcommand(1);
  // Global options may also follow the subcommand, as in `chipforge program app.hex -v`.
  app.fallthrough();
  app.get_formatter()->column_width(34);

  chipforge::Globals g;
  app.add_option("--adapter", g.adapter,
                 "Adapter: hid (real adapters over USB, the default) or sim (the simulator); sets "
                 "HARBRIN_ADAPTER for the driver library.\ne.g. --adapter sim")
      ->check(CLI::IsMember({"sim", "hid"}));
  auto* yes = app.add_flag("-y,--yes", g.yes, "Answer Yes/OK to every question (truncation, firmware "
                                             "update).\ne.g. --yes");
  app.add_flag("-n,--no", g.no, "Answer No/Cancel to every question.\ne.g. --no")->excludes(yes);
  app.add_flag("--json", g.json,
               "Machine-readable output: one JSON object per line on stdout (events, messages, "
               "then the result).\ne.g. --json");
  auto* quiet = app.add_flag("-q,--quiet", g.quiet, "Only errors.\ne.g. -q");
  app.add_flag("-v,--verbose", g.verbose, "Also the steps: driver path, files, status lines.\ne.g. -v")
      ->excludes(quiet);

  auto* parts = app.add_subcommand("parts", "List the parts this programmer knows (name, device type, "
                                            "flash size, option bytes, option bits).");

  std::string detectPart;
  auto* detect = app.add_subcommand(
      "detect", "Look for the ICE adapter: firmware version against the carried image, info byte, "
                "off-line support; with -p also the chip's ID.");
  detect->add_option("-p,--part", detectPart,
                     "Also connect as this part and read the chip's ID.\ne.g. -p T5D007");

  JobOptions programOptions;
  auto* program = app.add_subcommand(
      "program", "\"Update Target\": erase, write the option bytes, write the code, read back and "
                 "compare.");
  AddJobOptions(program, programOptions, false);

  std::string readPart, readFile;
  auto* read = app.add_subcommand(
      "read", "Read the chip's whole flash to a file (refused when the chip is locked).");
  AddPartOption(read, readPart, true);
  read->add_option("-o,--output", readFile,
                   "Output file: Intel HEX when it ends in .hex, binary otherwise.\ne.g. -o backup.hex")
      ->required();

  auto* firmware = app.add_subcommand("firmware", "The ICE adapter's own firmware.");
  firmware->require_subcommand(1);
  auto* fwCheck = firmware->add_subcommand(
      "check", "Compare the adapter's firmware with the image carried by libharbrin.so.");
  bool force = false;
  auto* fwUpdate = firmware->add_subcommand(
      "update", "Replace the adapter's firmware with the carried image, with progress.");
  fwUpdate->add_flag("--force", force, "Update even when the versions match.\ne.g. --force");

  auto* project = app.add_subcommand("project", "Project files (.tpj): code, part, options, areas, "
                                                "ISP code and serial settings in one file.");
  project->require_subcommand(1);
  JobOptions saveOptions;
  std::string saveFile;
  auto* projectSave = project->add_subcommand("save", "Save a project made from files and options.");
  AddJobOptions(projectSave, saveOptions, false);
  projectSave->add_option("-o,--output", saveFile, "The project file to write.\ne.g. -o app.tpj")
      ->required();
  std::string showFile;
  auto* projectShow = project->add_subcommand("show", "Show every header field of a project file.");
  projectShow->add_option("FILE", showFile, "The project file.\ne.g. app.tpj")->required();

  JobOptions offlineOptions;
  auto* offline = app.add_subcommand(
      "offline", "\"Update Programmer\": store a job in the adapter for off-line programming "
                 "(needs an adapter that supports it).");
  AddJobOptions(offline, offlineOptions, false);

  // No command: the window (the IDE starts it with a part and a file), or with one argument the
  // adapter firmware update.
  if (chipforge::window::WantsWindow(argc, argv, [&app](const std::string& word) {
        for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
          if (sub->get_name() == word) return true;
        }
        return false;
      })) {
    return chipforge::window::Main(argc, argv);
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return chipforge::kExitUsage;
  }

  chipforge::Output out(g);
  if (parts->parsed()) return chipforge::CmdParts(out);
  if (detect->parsed()) return chipforge::CmdDetect(g, out, detectPart);
  if (program->parsed()) return chipforge::CmdProgram(g, out, programOptions);
  if (read->parsed()) return chipforge::CmdRead(g, out, readPart, readFile);
  if (fwCheck->parsed()) return chipforge::CmdFirmwareCheck(g, out);
  if (fwUpdate->parsed()) return chipforge::CmdFirmwareUpdate(g, out, force);
  if (projectSave->parsed()) return chipforge::CmdProjectSave(g, out, saveOptions, saveFile);
  if (projectShow->parsed()) return chipforge::CmdProjectShow(out, showFile);
  if (offline->parsed()) return chipforge::CmdOffline(g, out, offlineOptions);
  return chipforge::kExitUsage;
}
