// setup from the installed tree: `cmake --install` of this build into a scratch root (prefix
// /usr, as the package has it), then the installed usr/libexec/talbrex/setup, with the install
// script and the Windows files beside it, works on an IDE folder inside a Wine prefix that no
// IDE has touched: install, status, uninstall, and an install that stops half way.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../installer/fixture.h"
#include "../registry/wine_prefix.h"
#include "platform/registry/tools_menu.h"
#include "platform/registry/wine_registry.h"

namespace {

namespace fs = std::filesystem;
using installer::testing::MakeKeil;
using installer::testing::ReadFile;
using installer::testing::Snapshot;
using installer::testing::TempDir;
using installer::testing::WriteFile;

struct Ran {
  int exit = -1;
  std::string out, err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell line in `dir`, standard output and error apart.
Ran Shell(const fs::path& dir, const std::string& line) {
  const fs::path out = dir / ".out", err = dir / ".err";
  const std::string cmd = "cd " + Quote(dir.string()) + " && ( " + line + " ) </dev/null >" + Quote(out.string()) +
                          " 2>" + Quote(err.string());
  const int status = std::system(cmd.c_str());
  Ran r;
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

class InstalledSetup : public ::testing::Test {
 protected:
  // One installed tree and one prefix for the tests of this program, which run one after the
  // other (the IDE's registry keys are the prefix's, not a test's own).
  static void SetUpTestSuite() {
    if (!SETUP_WINDOWS_KIT) {
      skip_ = "this build has no Windows kit for setup (MinGW-w64 was not found when it was configured)";
      return;
    }
    std::string why;
    prefix_ = platform::testing::SharedWinePrefix(why);
    if (!prefix_) {
      skip_ = why;
      return;
    }
    scratch_ = new TempDir;
    const fs::path root = scratch_->Path() / "root";
    const Ran installed = Shell(scratch_->Path(), "DESTDIR=" + Quote(root.string()) + " cmake --install " +
                                                      Quote(SETUP_BUILD_DIR) + " --prefix /usr");
    installError_ = installed.exit == 0 ? "" : installed.out + installed.err;
    kit_ = root / "usr/libexec/talbrex";
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_EQ(installError_, "") << "cmake --install failed";
    ASSERT_TRUE(fs::exists(kit_ / "Harbrin.dll")) << "cmake --install left out the Windows kit";
    // The IDE folder and its registry keys start as a fresh prefix has them: not there.
    keil_ = *prefix_ / "drive_c/Keil_v5";
    fs::remove_all(keil_);
    MakeKeil(keil_, 3, installer::testing::kToolsIni);
    Shell(scratch_->Path(), "WINEPREFIX=" + Quote(prefix_->string()) + " WINEDEBUG=-all " +
                                Quote(platform::WineRegistry::DefaultWine()) + " reg delete 'HKCU\\Software\\Keil' /f");
  }
  void TearDown() override {
    std::error_code ec;
    if (!keil_.empty()) fs::remove_all(keil_, ec);
  }

  Ran Setup(const std::string& command) {
    return Shell(scratch_->Path(), Quote((kit_ / "setup").string()) + " " + command + " --keil " + Quote(keil_.string()));
  }
  // The program the Tools-menu entry of each IDE generation starts, "" when there is none.
  std::vector<std::string> ToolsMenu() {
    platform::WineRegistry reg(*prefix_);
    std::vector<std::string> paths;
    for (int key : {4, 5}) paths.push_back(platform::toolsmenu::FindProgrammerPath(reg, key).value_or(""));
    return paths;
  }

  static inline std::string skip_, installError_;
  static inline TempDir* scratch_ = nullptr;
  static inline std::optional<fs::path> prefix_;
  static inline fs::path kit_;
  fs::path keil_;
};

TEST_F(InstalledSetup, InstallsTellsItsStatusAndUninstallsInAWinePrefix) {
  const auto before = Snapshot(keil_);
  const Ran install = Setup("install");
  ASSERT_EQ(install.exit, 0) << install.out << install.err;
  EXPECT_EQ(install.out, "Database is installed successfully !\n");

  // The installed kit's files, byte for byte, where the IDE looks for them.
  struct Copied {
    const char* kit;
    const char* keil;
  };
  const Copied copied[] = {
      {"Harbrin.dll", "C51/BIN/Harbrin.dll"},
      {"Chipforge.exe", "C51/INC/Talbrex/Chipforge.exe"},
      {"HexEdit.dll", "C51/INC/Talbrex/HexEdit.dll"},
      {"H/T5D00x.h", "C51/INC/Talbrex/T5D00x.h"},
  };
  for (const Copied& c : copied) {
    ASSERT_TRUE(fs::exists(keil_ / c.keil)) << c.keil;
    EXPECT_EQ(ReadFile(keil_ / c.keil), ReadFile(kit_ / c.kit)) << c.keil;
  }
  const std::string toolsIni = ReadFile(keil_ / "TOOLS.INI");
  EXPECT_NE(toolsIni.find("TDRV2=BIN\\Harbrin.dll (\"Talbrex 8051 ICE Driver\")\r\n"), std::string::npos) << toolsIni;
  const std::string program = "C:\\Keil_v5\\C51\\INC\\Talbrex\\Chipforge.exe";
  EXPECT_EQ(ToolsMenu(), (std::vector<std::string>{program, program}));

  const Ran installed = Setup("status");
  EXPECT_EQ(installed.exit, 0) << installed.out << installed.err;
  EXPECT_NE(installed.out.find("Database: installed\n"), std::string::npos) << installed.out;
  EXPECT_NE(installed.out.find("starts " + program), std::string::npos) << installed.out;

  const Ran uninstall = Setup("uninstall");
  ASSERT_EQ(uninstall.exit, 0) << uninstall.out << uninstall.err;
  EXPECT_EQ(Snapshot(keil_), before);
  EXPECT_EQ(ToolsMenu(), (std::vector<std::string>{"", ""}));

  const Ran gone = Setup("status");
  EXPECT_NE(gone.exit, 0) << gone.out;
  EXPECT_NE(gone.out.find("Database: not installed\n"), std::string::npos) << gone.out;
}

// A TOOLS.INI without the driver's section: the files are copied, the rest is not done, and
// status names each piece.
TEST_F(InstalledSetup, AHalfFailedInstallIsToldPieceByPiece) {
  WriteFile(keil_ / "TOOLS.INI", "[UV2]\r\nORGANIZATION=\"Talbrex\"\r\n");
  const Ran install = Setup("install");
  EXPECT_EQ(install.exit, 1) << install.out << install.err;
  EXPECT_EQ(install.out, "Fail to modify \"TOOLS.INI\" !\n");
  EXPECT_NE(install.err.find("has no [C51] section for the driver"), std::string::npos) << install.err;
  EXPECT_EQ(ToolsMenu(), (std::vector<std::string>{"", ""}));

  const Ran status = Setup("status");
  EXPECT_EQ(status.exit, 1) << status.out << status.err;
  struct Piece {
    const char* name;
    const char* said;
  };
  const Piece pieces[] = {
      {"the files", " in place\n"},
      {"the driver's TOOLS.INI entry", "TOOLS.INI [C51]: TOOLS.INI has no [C51] section for the driver\n"},
      {"the Tools-menu entries", "\\ToolM): no \"Talbrex ICP\" entry\n"},
      {"the sum", "Database: incomplete"},
  };
  for (const Piece& p : pieces) EXPECT_NE(status.out.find(p.said), std::string::npos) << p.name << "\n" << status.out;
  EXPECT_EQ(status.out.find("; missing"), std::string::npos) << status.out;
}

}  // namespace
