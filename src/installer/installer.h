#pragma once
// The install and uninstall runs over the install script, and the install state of a Keil
// installation. The same core serves the dialog and the command line; everything shown goes
// through Ui (caption "Database Installer"), progress through the status callback.
//
// The start folder (where the script and its source files are) is a path the runs use; the
// process's current folder is never changed, so a program embedding this core is unaffected.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/ui/ui.h"

namespace installer {

enum class InstallState { kUnknown, kNotInstalled, kInstalled };

// The install script of a program: its name with ".ini" in place of a ".exe" (Setup.exe reads
// Setup.ini, setup reads setup.ini), beside it; found in any case.
std::filesystem::path DefaultScript(const std::filesystem::path& program);

struct RunResult {
  bool completed = false;  // false: the run stopped at a failing line (text says which kind)
  std::string text;        // what was shown at the end
  // The Tools-menu entry could not be written or removed (the files are done).
  std::vector<std::string> registryProblems;
};

// One piece of an installation and whether it is in place.
struct Piece {
  std::string name;    // for people: "files", "TOOLS.INI [C51]", a Tools-menu key
  bool present = false;
  std::string detail;  // what is there or what is missing, and why
};

// Each piece on its own: the files (every destination the script names for the generation),
// each [TOOL] entry in TOOLS.INI, and each Tools-menu entry.
struct StatusReport {
  std::vector<Piece> pieces;
  bool Complete() const {
    for (const Piece& p : pieces)
      if (!p.present) return false;
    return !pieces.empty();
  }
};

class Installer {
 public:
  explicit Installer(platform::Ui& ui) : ui_(ui) {}

  // Reads the script once; its folder becomes the start folder. A script that cannot be read
  // shows the file error's text (no icon) and leaves the line list empty.
  bool LoadScript(const std::filesystem::path& script);
  // For tests and embedding: lines as read from a script in `startFolder`.
  void SetScript(std::vector<std::string> lines, std::string startFolder);
  const std::vector<std::string>& Lines() const { return lines_; }
  const std::string& StartFolder() const { return startFolder_; }

  // Installed when the script's Harbrin.dll destination exists below `root` ("Parsing ini
  // file error !" when the script has no readable entry for it; kUnknown for an empty root).
  InstallState RefreshState(const std::string& root);

  // `registry` may be null (nowhere to register: reported as a registry problem). `programRoot`
  // is the Keil root as the IDE sees it, for the Tools-menu program path (a Wine prefix's
  // "C:\Keil" for a root inside it); empty means `root` itself.
  RunResult Install(const std::string& root, platform::Registry* registry,
                    const std::string& programRoot = {});
  RunResult Uninstall(const std::string& root, platform::Registry* registry);

  // Each piece of the installation below `root` (generation detected there); Tools-menu
  // entries are looked up in `registry` (null: reported as unknown, so not complete).
  StatusReport Status(const std::string& root, platform::Registry* registry,
                      const std::string& registryProblem = {});

  // The source files that the script names for `generation` and that the start folder lacks
  // (the kit is incomplete: say so before a run copies half of it).
  std::vector<std::string> MissingSources(int generation) const;

  // Status bar text: cleared at the start of a run, then each step.
  std::function<void(const std::string&)> onStatus;

 private:
  RunResult Stop(const std::string& text);
  void Status(const std::string& text) {
    if (onStatus) onStatus(text);
  }

  // "setup.ini line 12: <the line>", for messages about a line.
  std::string Where(size_t index) const;

  platform::Ui& ui_;
  std::vector<std::string> lines_;
  std::vector<size_t> lineNumbers_;  // of lines_ in the script file; empty for SetScript
  std::string scriptName_ = "install script";
  std::string startFolder_;
};

}  // namespace installer
