#pragma once
// Copying the script's files and folders into the installation, and deleting them again.
// Paths are built the Windows way (root + "\C51\INC\..."), and found on disk in any case.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/script.h"
#include "platform/ui/ui.h"

namespace installer {

// What every file operation of one run needs.
struct RunContext {
  std::string startFolder;  // where the script and its source files are
  std::string root;         // the Keil root as shown
  int generation = 0;
  platform::Ui* ui = nullptr;
  // Folders that entries with the create-folder flag may have made; uninstall removes the
  // ones it leaves empty.
  std::vector<std::string> ownFolders;
  // The script line being run, as people find it ("setup.ini line 12: ..."), for messages
  // about the line itself.
  std::string where;
};

// The folder of `path` (up to its last "\") exists or is created, one level only. False when
// the path has no "\" or the folder cannot be made.
bool CreateFolderStep(const std::string& path);

// Whether a path from the script climbs out of the folder it is taken below (a ".." part).
bool ClimbsOut(std::string_view path);

// The destination of a [FILE] or [CDB] entry, or nullopt when the entry cannot be read or a
// path of it would leave its folder (the destination the Keil folder, the source the kit's
// folder); `why` says which.
struct Destination {
  std::string path;
  std::string source;      // start folder + "\" + source name
  bool createFolder = false;
  std::string folderStep;  // the path the create-folder step runs on
  bool skipped = false;    // a [CDB] entry of another generation
};
std::optional<Destination> DestinationOf(const RunContext& ctx, Section section, const Entry& entry,
                                         std::string* why = nullptr);

// 0, or non-zero after the error was shown (a line that cannot be read or leaves its folder
// is shown with ctx.where).
int CopyFileEntry(RunContext& ctx, Section section, const std::string& line);
// 0, or the system's error code after it was shown.
int CopyFolder(RunContext& ctx, FolderLine which);
// 0, or -1 after the error was shown.
int DeleteFileEntry(RunContext& ctx, Section section, const std::string& line);

}  // namespace installer
