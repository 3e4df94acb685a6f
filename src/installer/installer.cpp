/*
 * Runs a loaded setup script against a Keil root. Install walks the script lines, letting each
 * section header decide what the following entries do: it copies files and folders, adds TOOLS.INI
 * drivers, then adds Tools-menu registry entries for the detected generation. Uninstall walks the
 * same lines to delete files and remove drivers, and removes the folders that create-folder
 * entries made once they are empty. MissingSources and Status replay the script without changing
 * anything or showing messages. The script in lines_ must be set by LoadScript or SetScript first,
 * and Where turns a line index into the prefix used in messages.
 */
#include "installer/installer.h"

#include "installer/file_ops.h"
#include "installer/installation.h"
#include "installer/script.h"
#include "installer/texts.h"
#include "installer/tools_ini.h"
#include "installer/tools_menu_edit.h"
#include "platform/registry/tools_menu.h"
#include "platform/winfs/winfs.h"

namespace installer {

using platform::Icon;

namespace {
// A [TOOL] line that can be entered: one whose section name or key prefix is empty would write
// a line that no reader finds ("\"\"0=..."), so it is refused, naming the line.
std::optional<Entry> CheckedToolEntry(RunContext& ctx, const std::string& line) {
  auto entry = ParseEntry(line);
  std::string why = "not an entry of the form section = \"prefix\", flag, number, \"driver\"";
  // DriverLineOf fills in why when the entry parses but names an empty section or prefix.
  if (entry && DriverLineOf(*entry, ctx.generation, &why)) return entry;
  if (ctx.ui) ctx.ui->Message(ctx.where + ": " + why, text::kCaption, Icon::kWarning);
  return std::nullopt;
}
}  // namespace

bool Installer::LoadScript(const std::filesystem::path& script) {
  // The old script is cleared first, so a failed read leaves no lines and every later run does
  // nothing.
  lines_.clear();
  lineNumbers_.clear();
  startFolder_ = script.parent_path().string();
  // A bare file name has no parent, so sources are then taken from the current folder.
  if (startFolder_.empty()) startFolder_ = ".";
  platform::winfs::ReadOutcome read = platform::winfs::ReadFile(script.string());
  if (!read.status.Ok()) {
    ui_.Message(read.status.text, text::kCaption, Icon::kNone);
    return false;
  }
  lines_ = SplitScriptLines(read.bytes, &lineNumbers_);
  scriptName_ = script.filename().string();
  return true;
}

// Leaves lineNumbers_ empty, so Where numbers lines by index + 1. scriptName_ keeps its previous
// value.
void Installer::SetScript(std::vector<std::string> lines, std::string startFolder) {
  lines_ = std::move(lines);
  lineNumbers_.clear();
  startFolder_ = std::move(startFolder);
}

// Strips a trailing ".EXE" in any case, so "SETUP.exe" looks for "SETUP.ini" beside it. A name
// that is exactly ".exe" is left whole. The resolved path is returned only if it exists, otherwise
// the unresolved one.
std::filesystem::path DefaultScript(const std::filesystem::path& program) {
  std::string name = program.filename().string();
  if (name.size() > 4 && Upper(name.substr(name.size() - 4)) == ".EXE") name.resize(name.size() - 4);
  const std::filesystem::path script = program.parent_path() / (name + ".ini");
  std::filesystem::path found = platform::winfs::Resolve(script.string());
  return platform::winfs::Exists(found.string()) ? found : script;
}

std::string Installer::Where(size_t index) const {
  if (index >= lines_.size()) return scriptName_;
  const std::string number = std::to_string(index < lineNumbers_.size() ? lineNumbers_[index] : index + 1);
  return scriptName_ + " line " + number + ": " + lines_[index];
}

// Decides from the first entry keyed HARBRIN.DLL (in any case) after the first "[FILE]" line: the
// state depends on whether root plus its destination field exists. No "[FILE]" line, no such
// entry, or an entry without a destination shows a parsing error and returns kUnknown.
InstallState Installer::RefreshState(const std::string& root) {
  if (root.empty()) return InstallState::kUnknown;
  size_t i = 0;
  while (i < lines_.size() && lines_[i] != "[FILE]") ++i;
  for (++i; i < lines_.size(); ++i) {
    if (IsSectionHeader(lines_[i])) continue;  // later headers do not end the scan
    auto entry = ParseEntry(lines_[i]);
    if (!entry || Upper(entry->key) != "HARBRIN.DLL") continue;
    auto dest = entry->Text(4);
    if (!dest) break;
    return platform::winfs::Exists(root + *dest) ? InstallState::kInstalled
                                                  : InstallState::kNotInstalled;
  }
  ui_.Message(text::kParsingError, text::kCaption, Icon::kError);
  return InstallState::kUnknown;
}

// Shows the text as both message and status, and returns a failed result.
RunResult Installer::Stop(const std::string& text) {
  ui_.Message(text, text::kCaption, Icon::kInfo);
  Status(text);
  return {false, text, {}};
}

RunResult Installer::Install(const std::string& root, platform::Registry* registry,
                             const std::string& programRoot) {
  Status("");
  // The generation is detected from the root each run. Without one, nothing is copied.
  RunContext ctx{startFolder_, root, DetectGeneration(root), &ui_, {}, {}};
  const Generation* g = FindGeneration(ctx.generation);
  if (!g) {
    ui_.Message(text::kKeilNotFound, text::kCaption, Icon::kError);
    return {false, text::kKeilNotFound, {}};
  }
  Section section = Section::kNone;
  for (size_t index = 0; index < lines_.size(); ++index) {
    const std::string& line = lines_[index];
    ctx.where = Where(index);
    if (IsSectionHeader(line)) {
      section = SectionOf(line);
      // An unknown section header stops the run, and its text is the message shown. Work already
      // done is not undone.
      if (section == Section::kOther) return Stop(line);
      continue;
    }
    switch (section) {
      case Section::kFile:
        if (FolderLine f = FolderLineOf(line); f != FolderLine::kNone) {
          Status("Copying folder " + std::string(f == FolderLine::kH ? "H" : "INC"));
          if (CopyFolder(ctx, f) != 0) return Stop(text::kFolderCopyFailed);
        } else {
          Status("Copying " + line);
          if (CopyFileEntry(ctx, section, line) != 0) return Stop(text::kNotInstalled);
        }
        break;
      case Section::kCdb:
        Status("Copying " + line);
        if (CopyFileEntry(ctx, section, line) != 0) return Stop(text::kNotInstalled);
        break;
      case Section::kTool: {
        Status("TOOLS.INI: " + line);
        auto entry = CheckedToolEntry(ctx, line);
        int r = entry ? EditToolsIni(root, *entry, ctx.generation, ToolsIniMode::kAdd, ui_)
                      : kToolsIniBadEntry;
        // A full TOOLS.INI and a failed edit stop the run with different messages. A refused entry
        // counts as a failure.
        if (r == kToolsIniFull) return Stop(text::kTooManyDrivers);
        if (r == kToolsIniFailed || r == kToolsIniBadEntry) return Stop(text::kToolsIniFailed);
        break;
      }
      case Section::kNone:
      case Section::kOther:
        break;  // entries before any section header are not looked at
    }
  }
  RunResult result{true, text::kInstalled, {}};
  const std::string program =
      (programRoot.empty() ? root : programRoot) + platform::toolsmenu::kProgramBelowRoot;
  // Registry failures are collected in registryProblems and do not make the install fail. Without
  // a registry, one problem is recorded and the loop stops.
  for (int key : g->keyNumbers) {
    if (key == 0) continue;
    if (!registry) {
      result.registryProblems.push_back("no registry to write the Tools-menu entry into");
      break;
    }
    platform::RegStatus s = AddToolsMenuEntry(*registry, key, program);
    if (!s.Ok()) result.registryProblems.push_back(platform::toolsmenu::KeyPath(key) + ": " + s.message);
  }
  // Flushing once after all keys makes the written entries take effect, and a flush failure is
  // reported the same way.
  if (registry) {
    if (platform::RegStatus s = registry->Flush(); !s.Ok()) result.registryProblems.push_back(s.message);
  }
  ui_.Message(text::kInstalled, text::kCaption, Icon::kInfo);
  Status(text::kInstalled);
  return result;
}

RunResult Installer::Uninstall(const std::string& root, platform::Registry* registry) {
  Status("");
  RunContext ctx{startFolder_, root, DetectGeneration(root), &ui_, {}, {}};
  const Generation* g = FindGeneration(ctx.generation);
  if (!g) {
    ui_.Message(text::kKeilNotFound, text::kCaption, Icon::kError);
    return {false, text::kKeilNotFound, {}};
  }
  // Folders that the script's create-folder steps made, once they hold nothing of anyone's.
  auto tidy = [&] {
    // Reversed so later-noted folders go first, and only folders that are empty are removed. Every
    // exit path below calls this, including failures.
    for (auto it = ctx.ownFolders.rbegin(); it != ctx.ownFolders.rend(); ++it) {
      if (platform::winfs::IsDirectory(*it)) (void)platform::winfs::RemoveEmptyFolder(*it);
    }
  };
  Section section = Section::kNone;
  for (size_t index = 0; index < lines_.size(); ++index) {
    const std::string& line = lines_[index];
    ctx.where = Where(index);
    if (IsSectionHeader(line)) {
      section = SectionOf(line);
      if (section == Section::kOther) {
        tidy();
        return Stop(line);
      }
      continue;
    }
    switch (section) {
      case Section::kFile:
        // Folder lines are skipped, so files that CopyFolder copied are left in place.
        if (FolderLineOf(line) != FolderLine::kNone) break;
        [[fallthrough]];
      case Section::kCdb:
        Status("Removing " + line);
        if (DeleteFileEntry(ctx, section, line) != 0) {
          tidy();
          return Stop(text::kNotRemoved);
        }
        break;
      case Section::kTool: {
        Status("TOOLS.INI: " + line);
        auto entry = CheckedToolEntry(ctx, line);
        int r = entry ? EditToolsIni(root, *entry, ctx.generation, ToolsIniMode::kRemove, ui_)
                      : kToolsIniBadEntry;
        // Unlike Install, this does not check kToolsIniFull.
        if (r == kToolsIniFailed || r == kToolsIniBadEntry) {
          tidy();
          return Stop(text::kToolsIniFailed);
        }
        break;
      }
      case Section::kNone:
      case Section::kOther:
        break;
    }
  }
  tidy();
  RunResult result{true, text::kUninstalled, {}};
  for (int key : g->keyNumbers) {
    if (key == 0) continue;
    if (!registry) {
      result.registryProblems.push_back("no registry to remove the Tools-menu entry from");
      break;
    }
    platform::RegStatus s;
    // RemoveToolsMenuEntry reports through s. A failure is only collected, as in Install.
    RemoveToolsMenuEntry(*registry, key, &s);
    if (!s.Ok()) result.registryProblems.push_back(platform::toolsmenu::KeyPath(key) + ": " + s.message);
  }
  if (registry) {
    if (platform::RegStatus s = registry->Flush(); !s.Ok()) result.registryProblems.push_back(s.message);
  }
  ui_.Message(text::kUninstalled, text::kCaption, Icon::kInfo);
  Status(text::kUninstalled);
  return result;
}

// Returns the source names of [FILE] and [CDB] entries that are missing or are folders, for the
// given generation. Source paths depend only on the start folder, not on the root text. Entries
// that cannot be read or are refused are skipped without a message.
std::vector<std::string> Installer::MissingSources(int generation) const {
  std::vector<std::string> missing;
  RunContext ctx{startFolder_, "root", generation, nullptr, {}, {}};
  Section section = Section::kNone;
  for (const std::string& line : lines_) {
    if (IsSectionHeader(line)) {
      section = SectionOf(line);
      continue;
    }
    if ((section != Section::kFile && section != Section::kCdb) || FolderLineOf(line) != FolderLine::kNone) continue;
    auto entry = ParseEntry(line);
    if (!entry) continue;
    auto dest = DestinationOf(ctx, section, *entry);
    if (!dest || dest->skipped) continue;
    if (!platform::winfs::Exists(dest->source) || platform::winfs::IsDirectory(dest->source)) {
      // Reading Text(1) is valid here because DestinationOf refuses any [CDB] entry without it.
      missing.push_back(section == Section::kCdb ? *entry->Text(1) : entry->key);
    }
  }
  return missing;
}

// Changes nothing. An unknown generation gives an empty report. Otherwise the files piece comes
// first, then one piece per readable [TOOL] line in script order, then one per Tools-menu key.
StatusReport Installer::Status(const std::string& root, platform::Registry* registry,
                               const std::string& registryProblem) {
  StatusReport report;
  RunContext ctx{startFolder_, root, DetectGeneration(root), nullptr, {}, {}};
  const Generation* g = FindGeneration(ctx.generation);
  if (!g) return report;
  Piece files{"Files", true, {}};
  size_t total = 0;
  std::vector<std::string> missing;
  auto check = [&](const std::string& path) {
    ++total;
    // Missing paths are listed relative to the root by cutting off its length.
    if (!platform::winfs::Exists(path)) missing.push_back(path.substr(std::min(root.size(), path.size())));
  };
  Section section = Section::kNone;
  for (const std::string& line : lines_) {
    if (IsSectionHeader(line)) {
      section = SectionOf(line);
      continue;
    }
    if (section == Section::kFile || section == Section::kCdb) {
      // Only [FILE] sections hold folder lines. Each plain file in the kit's folder is checked at
      // the path CopyFolder would copy it to.
      if (FolderLine f = section == Section::kFile ? FolderLineOf(line) : FolderLine::kNone; f != FolderLine::kNone) {
        const std::string from = startFolder_ + (f == FolderLine::kH ? "\\H\\" : "\\INC\\");
        const std::string to = root + (f == FolderLine::kH ? "\\C51\\INC\\TALBREX\\" : "\\C51\\ASM\\");
        for (const std::string& name : platform::winfs::ListFolder(from).names) {
          if (!platform::winfs::IsDirectory(from + name)) check(to + name);
        }
        continue;
      }
      auto entry = ParseEntry(line);
      auto dest = entry ? DestinationOf(ctx, section, *entry) : std::nullopt;
      if (dest && !dest->skipped) check(dest->path);
    } else if (section == Section::kTool) {
      auto entry = ParseEntry(line);
      auto driver = entry ? DriverLineOf(*entry, ctx.generation) : std::nullopt;
      if (!driver) continue;
      Piece piece{"TOOLS.INI " + driver->header, false, {}};
      std::string problem;
      switch (FindToolsIniEntry(root, *entry, ctx.generation, &problem)) {
        case ToolsIniEntryState::kListed:
          piece.present = true;
          piece.detail = "the driver " + driver->compare + " is listed";
          break;
        case ToolsIniEntryState::kNotListed:
          piece.detail = "the driver " + driver->compare + " is not listed";
          break;
        case ToolsIniEntryState::kNoSection:
        case ToolsIniEntryState::kUnreadable:
          piece.detail = problem;
          break;
      }
      report.pieces.push_back(std::move(piece));
    }
  }
  // Present only when at least one file was checked and none is missing. For example, 5 checked
  // with 1 missing gives "4 of 5 in place; missing: \C51\BIN\x.dll".
  files.present = missing.empty() && total > 0;
  files.detail = std::to_string(total - missing.size()) + " of " + std::to_string(total) + " in place";
  for (size_t i = 0; i < missing.size(); ++i) files.detail += (i == 0 ? "; missing: " : ", ") + missing[i];
  report.pieces.insert(report.pieces.begin(), std::move(files));
  for (int key : g->keyNumbers) {
    if (key == 0) continue;
    Piece piece{"Tools menu (" + platform::toolsmenu::KeyPath(key) + ")", false, {}};
    // Without a registry, or when the key cannot be queried, the state is shown as unknown with
    // the reason, not as absent.
    if (!registry) {
      piece.detail = "unknown (" + registryProblem + ")";
    } else if (platform::RegStatus reachable = registry->KeyExists(platform::toolsmenu::KeyPath(key));
               reachable.code == platform::RegCode::kFailed) {
      piece.detail = "unknown (" + reachable.message + ")";
    } else if (auto path = platform::toolsmenu::FindProgrammerPath(*registry, key)) {
      piece.present = true;
      piece.detail = "\"" + std::string(platform::toolsmenu::kMenuText) + "\" starts " + *path;
    } else {
      piece.detail = "no \"" + std::string(platform::toolsmenu::kMenuText) + "\" entry";
    }
    report.pieces.push_back(std::move(piece));
  }
  return report;
}

}  // namespace installer
