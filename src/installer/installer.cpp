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

bool Installer::LoadScript(const std::filesystem::path& script) {
  lines_.clear();
  startFolder_ = script.parent_path().string();
  if (startFolder_.empty()) startFolder_ = ".";
  platform::winfs::ReadOutcome read = platform::winfs::ReadFile(script.string());
  if (!read.status.Ok()) {
    ui_.Message(read.status.text, text::kCaption, Icon::kNone);
    return false;
  }
  lines_ = SplitScriptLines(read.bytes);
  return true;
}

void Installer::SetScript(std::vector<std::string> lines, std::string startFolder) {
  lines_ = std::move(lines);
  startFolder_ = std::move(startFolder);
}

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

RunResult Installer::Stop(const std::string& text) {
  ui_.Message(text, text::kCaption, Icon::kInfo);
  Status(text);
  return {false, text, {}};
}

RunResult Installer::Install(const std::string& root, platform::Registry* registry,
                             const std::string& programRoot) {
  Status("");
  RunContext ctx{startFolder_, root, DetectGeneration(root), &ui_, {}};
  const Generation* g = FindGeneration(ctx.generation);
  if (!g) {
    ui_.Message(text::kKeilNotFound, text::kCaption, Icon::kError);
    return {false, text::kKeilNotFound, {}};
  }
  Section section = Section::kNone;
  for (const std::string& line : lines_) {
    if (IsSectionHeader(line)) {
      section = SectionOf(line);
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
        auto entry = ParseEntry(line);
        int r = entry ? EditToolsIni(root, *entry, ctx.generation, ToolsIniMode::kAdd, ui_)
                      : kToolsIniBadEntry;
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
  for (int key : g->keyNumbers) {
    if (key == 0) continue;
    if (!registry) {
      result.registryProblems.push_back("no registry to write the Tools-menu entry into");
      break;
    }
    platform::RegStatus s = AddToolsMenuEntry(*registry, key, program);
    if (!s.Ok()) result.registryProblems.push_back(platform::toolsmenu::KeyPath(key) + ": " + s.message);
  }
  if (registry) {
    if (platform::RegStatus s = registry->Flush(); !s.Ok()) result.registryProblems.push_back(s.message);
  }
  ui_.Message(text::kInstalled, text::kCaption, Icon::kInfo);
  Status(text::kInstalled);
  return result;
}

RunResult Installer::Uninstall(const std::string& root, platform::Registry* registry) {
  Status("");
  RunContext ctx{startFolder_, root, DetectGeneration(root), &ui_, {}};
  const Generation* g = FindGeneration(ctx.generation);
  if (!g) {
    ui_.Message(text::kKeilNotFound, text::kCaption, Icon::kError);
    return {false, text::kKeilNotFound, {}};
  }
  // Folders that the script's create-folder steps made, once they hold nothing of anyone's.
  auto tidy = [&] {
    for (auto it = ctx.ownFolders.rbegin(); it != ctx.ownFolders.rend(); ++it) {
      if (platform::winfs::IsDirectory(*it)) (void)platform::winfs::RemoveEmptyFolder(*it);
    }
  };
  Section section = Section::kNone;
  for (const std::string& line : lines_) {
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
        auto entry = ParseEntry(line);
        int r = entry ? EditToolsIni(root, *entry, ctx.generation, ToolsIniMode::kRemove, ui_)
                      : kToolsIniBadEntry;
        if (r == kToolsIniFailed) {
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

}  // namespace installer
