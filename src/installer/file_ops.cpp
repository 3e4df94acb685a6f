/*
 * Turns [FILE] and [CDB] script lines into a source path below the kit folder and a destination
 * path below the Keil root, then copies or deletes those files. Lines that cannot be parsed, or
 * whose paths contain a ".." part, are refused, and errors are shown through the run's UI when one
 * is set. DestinationOf is the shared step that only computes paths. Checked adds parsing and
 * error display, and the copy and delete entries act on its result. Create-folder entries record
 * their folder in ctx.ownFolders so uninstall can later remove it if it is empty. CopyFolder
 * copies the plain files of the kit's H or INC folder into fixed folders below the root.
 */
#include "installer/file_ops.h"

#include <cerrno>

#include "installer/installation.h"
#include "installer/texts.h"
#include "platform/winfs/winfs.h"

namespace installer {

namespace fsw = platform::winfs;

namespace {
// With no UI set (as in the status checks), errors are dropped silently.
void ShowError(RunContext& ctx, const std::string& text) {
  if (ctx.ui) ctx.ui->Message(text, text::kCaption, platform::Icon::kWarning);
}
}  // namespace

namespace {
// Takes the text up to the last backslash as the folder. If it already exists, the result is
// success. Otherwise only that one folder is made. A path with no backslash is refused with
// EINVAL.
fsw::FsStatus FolderStep(const std::string& path) {
  size_t slash = path.rfind('\\');
  if (slash == std::string::npos) return {EINVAL, path + ": no folder in the path"};
  std::string folder = path.substr(0, slash);
  if (fsw::IsDirectory(folder)) return {};
  return fsw::MakeFolder(folder);
}

// The folder an entry's create-folder step makes, for uninstall to tidy up.
void NoteOwnFolder(RunContext& ctx, const std::string& step) {
  size_t slash = step.rfind('\\');
  if (slash == std::string::npos) return;
  std::string folder = step.substr(0, slash);
  // The root itself is never recorded, so uninstall's tidy step never removes the Keil folder.
  if (folder != ctx.root) ctx.ownFolders.push_back(folder);
}
}  // namespace

bool CreateFolderStep(const std::string& path) { return FolderStep(path).Ok(); }

bool ClimbsOut(std::string_view path) {
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = path.size();
    if (Trim(path.substr(pos, end - pos)) == "..") return true;
    pos = end + 1;
  }
  return false;
}

// Only computes paths and touches no files. It reports a refusal through why, which the caller may
// leave null.
std::optional<Destination> DestinationOf(const RunContext& ctx, Section section, const Entry& entry,
                                         std::string* why) {
  auto refuse = [&](std::string text) -> std::optional<Destination> {
    if (why) *why = std::move(text);
    return std::nullopt;
  };
  Destination d;
  const Generation* g = FindGeneration(ctx.generation);
  std::string source;
  std::string dest;
  if (section == Section::kFile) {
    auto versionFlag = entry.Number(1);
    auto createFlag = entry.Number(2);
    auto destText = entry.Text(4);
    if (!versionFlag || !createFlag || !destText) {
      return refuse("a [FILE] line needs two flags, a number and the destination");
    }
    if (*versionFlag == 1 && !g) return refuse("no IDE generation for the version folder");
    source = entry.key;
    dest = *destText;
    d.path = ctx.root + (*versionFlag == 1 ? g->versionFolder : "") + dest;
    d.createFolder = *createFlag == 1;
    d.folderStep = d.path;
  } else if (section == Section::kCdb) {
    auto sourceText = entry.Text(1);
    auto versionFlag = entry.Number(2);
    auto createFlag = entry.Number(3);
    auto destText = entry.Text(5);
    if (!sourceText || !versionFlag || !createFlag || !destText) {
      return refuse("a [CDB] line needs the source, two flags, a number and the destination");
    }
    // A [CDB] entry for another generation (or when no generation is known) is skipped without
    // error, before the path checks below.
    if (!g || entry.key != g->versionPrefix) {
      d.skipped = true;
      return d;
    }
    source = *sourceText;
    dest = *destText;
    // With the version flag, a backslash is appended. The folder step then runs on this base, so
    // the version folder itself is what gets made.
    const std::string base = ctx.root + (*versionFlag == 1 ? std::string(g->versionFolder) + "\\" : "");
    d.path = base + dest;
    d.createFolder = *createFlag == 1;
    d.folderStep = base;
  } else {
    return refuse("not a file line");
  }
  // These checks run for both sections. Only the source name is relative to the kit's start
  // folder.
  if (Trim(dest).empty()) return refuse("the destination is empty");
  if (Trim(source).empty()) return refuse("the source file is empty");
  if (ClimbsOut(dest)) return refuse("the destination \"" + dest + "\" leaves the Keil folder");
  if (ClimbsOut(source)) return refuse("the source \"" + source + "\" leaves the install kit's folder");
  d.source = ctx.startFolder + "\\" + source;
  return d;
}

namespace {
// The line, named, and why it is refused.
std::optional<Destination> Checked(RunContext& ctx, Section section, const std::string& line) {
  // This default reason stands when ParseEntry fails. DestinationOf replaces it when the entry
  // parses but is refused.
  std::string why = "not an entry of the form key = value, value, ...";
  auto entry = ParseEntry(line);
  std::optional<Destination> dest;
  if (entry) dest = DestinationOf(ctx, section, *entry, &why);
  // The message names the script position when ctx.where is set, and the raw line otherwise.
  if (!dest) ShowError(ctx, (ctx.where.empty() ? line : ctx.where) + ": " + why);
  return dest;
}
}  // namespace

// Returns -1 for a refused line, or the system error code of a failed copy.
int CopyFileEntry(RunContext& ctx, Section section, const std::string& line) {
  auto dest = Checked(ctx, section, line);
  if (!dest) return -1;
  if (dest->skipped) return 0;
  // A folder that cannot be made makes the copy fail, which reports why in the system's words.
  if (dest->createFolder && CreateFolderStep(dest->folderStep)) NoteOwnFolder(ctx, dest->folderStep);
  // A read-only file already at the destination is made writable so the copy can replace it. After
  // the copy, the installed file is left writable too.
  if (fsw::Exists(dest->path) && fsw::IsReadOnly(dest->path)) (void)fsw::ClearReadOnly(dest->path);
  fsw::FsStatus s = fsw::CopyFile(dest->source, dest->path);
  if (!s.Ok()) {
    ShowError(ctx, s.text);
    return s.error;
  }
  if (fsw::IsReadOnly(dest->path)) (void)fsw::ClearReadOnly(dest->path);
  return 0;
}

// Sources are the kit's H or INC folders. Targets are C51\INC\TALBREX or C51\ASM below the root.
int CopyFolder(RunContext& ctx, FolderLine which) {
  const std::string source = ctx.startFolder + (which == FolderLine::kH ? "\\H\\" : "\\INC\\");
  const std::string target =
      ctx.root + (which == FolderLine::kH ? "\\C51\\INC\\TALBREX\\" : "\\C51\\ASM\\");
  // A missing source folder is made (empty) rather than failing, as the folder step does.
  if (fsw::FsStatus s = FolderStep(source); !s.Ok()) {
    ShowError(ctx, s.text);
    return s.error;
  }
  fsw::Listing list = fsw::ListFolder(source);
  if (!list.status.Ok()) {
    ShowError(ctx, list.status.text);
    return list.status.error;
  }
  for (const std::string& name : list.names) {
    if (fsw::IsDirectory(source + name)) continue;  // files only, as the listing copy does
    const std::string to = target + name;
    if (fsw::Exists(to) && fsw::IsReadOnly(to)) (void)fsw::ClearReadOnly(to);
    fsw::FsStatus s = fsw::CopyFile(source + name, to);
    if (!s.Ok()) {
      // A failed file copy is skipped, not fatal, so once the listing succeeds the result is 0.
      // Failures on names starting with '.' are not even shown.
      if (name.empty() || name.front() != '.') ShowError(ctx, s.text);
      continue;
    }
    if (fsw::IsReadOnly(to)) (void)fsw::ClearReadOnly(to);
  }
  return 0;
}

// Records the create-folder folder even though nothing is made here, so uninstall's tidy step can
// remove it once it is empty. A destination that is already gone counts as success.
int DeleteFileEntry(RunContext& ctx, Section section, const std::string& line) {
  auto dest = Checked(ctx, section, line);
  if (!dest) return -1;
  if (dest->skipped) return 0;
  if (dest->createFolder) NoteOwnFolder(ctx, dest->folderStep);
  if (!fsw::Exists(dest->path)) return 0;
  fsw::FsStatus s = fsw::DeleteFile(dest->path);
  if (!s.Ok()) {
    ShowError(ctx, s.text);
    return -1;
  }
  return 0;
}

}  // namespace installer
