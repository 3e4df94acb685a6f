#pragma once
// Setup.exe's one dialog on Windows, over the same installer core as the command line.
namespace setup {

// Control IDs of the dialog (the same numbers as the dialog resource it stands for).
enum DialogControl : int {
  kInstallButton = 1000,
  kUninstallButton = 1001,
  kExitButton = 1002,
  kBrowseButton = 1003,
  kFolderEdit = 1004,
  kStatusBar = 1005,
};

// Runs the dialog until Exit; the install script is the program's name with
// ".ini" beside it (Setup.ini).
int RunWin32Dialog();

}  // namespace setup
