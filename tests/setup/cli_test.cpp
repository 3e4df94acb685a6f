/*
 * Runs the setup program's command line in-process through RunCommandLine and checks its exit code
 * and what it wrote to standard output and standard error. Each test builds a Keil tree with
 * MakeKeil and a kit from the built one, then runs install, status and uninstall in some order.
 * The checks cover the files copied into the Keil folder, the driver line in TOOLS.INI and the
 * Tools-menu entries. Those entries go to a .reg file given with --registry or, without it,
 * through the program named by WINE into the Wine prefix that holds the Keil folder. A snapshot
 * taken before install is compared after uninstall to show the tree is back as it was.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "../installer/fixture.h"
#include "cli.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/tools_menu.h"
#include "platform/registry/wine_registry.h"
#include "../registry/wine_prefix.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using installer::testing::MakeKeil;
using installer::testing::ReadFile;
using installer::testing::Snapshot;
using installer::testing::TempDir;
using installer::testing::WriteFile;

// What one run gives: its exit code and everything it wrote to standard output and standard error.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// RunCommandLine gets programDir/program, and the default script is looked up beside that path
// under the program's name. Tests pass another folder or name to steer or break that lookup.
Outcome Invoke(std::vector<std::string> args, const fs::path& programDir = HARBRIN_KIT_DIR,
               const char* program = "setup") {
  std::ostringstream out, err;
  int code = RunCommandLine(args, out, err, programDir / program);
  return {code, out.str(), err.str()};
}

// The kit as built (script and headers) plus stand-ins for the Windows build's files.
fs::path MakeKit(const fs::path& dir) {
  // The real setup.ini and H headers come from HARBRIN_KIT_DIR. The three Windows binaries are
  // short text files, so tests can compare the copies with their contents.
  fs::path kit = dir / "kit";
  fs::create_directories(kit);
  fs::copy(fs::path(HARBRIN_KIT_DIR) / "setup.ini", kit / "setup.ini");
  fs::copy(fs::path(HARBRIN_KIT_DIR) / "H", kit / "H", fs::copy_options::recursive);
  WriteFile(kit / "Harbrin.dll", "MZ driver");
  WriteFile(kit / "Chipforge.exe", "MZ programmer");
  WriteFile(kit / "HexEdit.dll", "MZ hex view");
  return kit;
}

class WineVariable {
 public:
  // Sets WINE while the object lives, overwriting any value, and removes it on destruction so
  // later code sees no WINE.
  explicit WineVariable(const char* value) { ::setenv("WINE", value, 1); }
  ~WineVariable() { ::unsetenv("WINE"); }
};

TEST(SetupCli, InstallStatusUninstallWithARegistryFile) {
  TempDir dir;
  fs::path root = dir.Path() / "Keil";
  MakeKeil(root, 3, installer::testing::kToolsIni);
  fs::path kit = MakeKit(dir.Path());
  const std::string reg = (dir.Path() / "user.reg.txt").string();
  // Taken before anything runs, so that after uninstall the whole tree can be compared back to it.
  auto before = Snapshot(root);
  const std::vector<std::string> common{"--keil", root.string(), "--script", (kit / "setup.ini").string(),
                                        "--registry", reg};
  // The command comes first, then the shared options.
  auto with = [&](const char* command) {
    std::vector<std::string> a{command};
    a.insert(a.end(), common.begin(), common.end());
    return a;
  };

  // Before install, status reports each missing piece and exits kExitRunStopped rather than a
  // usage or script error.
  Outcome status = Invoke(with("status"));
  EXPECT_EQ(status.code, kExitRunStopped);
  EXPECT_NE(status.out.find("Database: not installed"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("TOOLS.INI [C51]: the driver BIN\\HARBRIN.DLL is not listed"), std::string::npos)
      << status.out;

  Outcome install = Invoke(with("install"));
  ASSERT_EQ(install.code, kExitOk) << install.err;
  EXPECT_EQ(install.out, "Database is installed successfully !\n");
  EXPECT_EQ(ReadFile(root / "C51/BIN/Harbrin.dll"), "MZ driver");
  EXPECT_EQ(ReadFile(root / "C51/INC/Talbrex/T5D00x.h"), ReadFile(kit / "H/T5D00x.h"));
  EXPECT_NE(ReadFile(root / "TOOLS.INI").find("TDRV2=BIN\\Harbrin.dll (\"Talbrex 8051 ICE Driver\")\r\n"),
            std::string::npos);
  platform::MemoryRegistry saved;
  ASSERT_TRUE(platform::LoadRegFile(reg, saved).Ok());
  // With --registry the Tools-menu entries go to that .reg file, which LoadRegFile reads back.
  // Entries 4 and 5 both exist, and entry 4 starts Chipforge.exe under the Keil root in Windows
  // path form.
  EXPECT_EQ(platform::toolsmenu::FindProgrammerPath(saved, 4),
            root.string() + "\\C51\\INC\\Talbrex\\Chipforge.exe");
  EXPECT_TRUE(platform::toolsmenu::FindProgrammerEntry(saved, 5));

  status = Invoke(with("status"));
  EXPECT_EQ(status.code, kExitOk);
  EXPECT_NE(status.out.find("Database: installed"), std::string::npos);
  EXPECT_NE(status.out.find("generation 3"), std::string::npos);
  EXPECT_NE(status.out.find("TOOLS.INI [C51]: the driver BIN\\HARBRIN.DLL is listed"), std::string::npos);
  EXPECT_NE(status.out.find("Files: "), std::string::npos);
  EXPECT_NE(status.out.find("\"Talbrex ICP\" starts " + root.string()), std::string::npos) << status.out;

  Outcome uninstall = Invoke(with("uninstall"));
  ASSERT_EQ(uninstall.code, kExitOk) << uninstall.err;
  EXPECT_EQ(uninstall.out, "Database is un-installed successfully !\n");
  // Uninstall must leave the Keil tree exactly as before, TOOLS.INI included, and remove the entry
  // from the .reg file.
  EXPECT_EQ(Snapshot(root), before);
  platform::MemoryRegistry after;
  ASSERT_TRUE(platform::LoadRegFile(reg, after).Ok());
  EXPECT_FALSE(platform::toolsmenu::FindProgrammerEntry(after, 4));
}

TEST(SetupCli, TheKeilFolderIsFoundInAnyCase) {
  TempDir dir;
  MakeKeil(dir.Path() / "Keil", 3, installer::testing::kToolsIni);
  fs::path kit = MakeKit(dir.Path());
  // The folder exists as "Keil" but is given as "KEIL". Install still writes into "Keil", so the
  // lookup ignores case even on a case-sensitive file system.
  Outcome r = Invoke({"install", "--keil", (dir.Path() / "KEIL").string(), "--script",
                   (kit / "setup.ini").string(), "--registry", (dir.Path() / "r.reg").string()});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_TRUE(fs::exists(dir.Path() / "Keil/C51/BIN/Harbrin.dll"));
}

// An installation inside a Wine prefix: the entry goes through the prefix's `wine reg`, and
// the program path is the one the IDE under Wine starts.
TEST(SetupCli, InsideAWinePrefixTheEntryGoesThroughWine) {
  TempDir dir;
  fs::path prefix = dir.Path() / "prefix";
  fs::create_directories(prefix / "drive_c/windows/temp");
  WriteFile(prefix / "user.reg", "WINE REGISTRY Version 2\n");
  fs::path root = prefix / "drive_c/Keil_v5";
  MakeKeil(root, 3, installer::testing::kToolsIni);
  fs::path kit = MakeKit(dir.Path());
  // Without --registry the entries go through the program named by WINE. This one records the
  // imported file in imports.log and its calls in calls.log, both inside the prefix.
  WineVariable wine(HARBRIN_FAKE_WINE);
  Outcome r = Invoke({"install", "--keil", root.string(), "--script", (kit / "setup.ini").string()});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  std::string imports = ReadFile(prefix / "imports.log");
  // Under drive_c the root is C:\Keil_v5 to Wine. The .reg text doubles each backslash and the
  // imported file is UTF-16 little-endian, so each character is searched as itself followed by a
  // zero byte.
  std::u16string expected = u"C:\\\\Keil_v5\\\\C51\\\\INC\\\\Talbrex\\\\Chipforge.exe";
  std::string needle;
  for (char16_t c : expected) {
    needle.push_back(static_cast<char>(c));
    needle.push_back('\0');
  }
  EXPECT_NE(imports.find(needle), std::string::npos);
  // The file to import is written to the prefix's C:\windows\temp, which is why that folder is
  // created above.
  EXPECT_NE(ReadFile(prefix / "calls.log").find("import C:\\windows\\temp\\"), std::string::npos);
}

// The whole round on a real Wine prefix, where Wine is installed.
TEST(SetupCli, InstallAndUninstallInARealWinePrefix) {
  std::string why;
  // Without a usable Wine this gives no prefix and a reason, and the test is skipped with that
  // reason.
  auto prefix = platform::testing::SharedWinePrefix(why);
  if (!prefix) GTEST_SKIP() << why;
  // The process id keeps this folder apart from other runs that share the same prefix.
  const std::string name = "Keil_" + std::to_string(::getpid());
  const fs::path root = *prefix / "drive_c" / name;
  // Removes the folder when the test ends, also when an ASSERT returns early. The error_code
  // overload keeps the destructor from throwing.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{root};
  MakeKeil(root, 3, installer::testing::kToolsIni);
  TempDir dir;
  fs::path kit = MakeKit(dir.Path());
  auto before = Snapshot(root);
  const std::vector<std::string> where{"--keil", root.string(), "--script", (kit / "setup.ini").string()};
  auto with = [&](const char* command) {
    std::vector<std::string> a{command};
    a.insert(a.end(), where.begin(), where.end());
    return a;
  };
  Outcome install = Invoke(with("install"));
  ASSERT_EQ(install.code, kExitOk) << install.err;
  // Inside the prefix the IDE sees the folder on drive C:, so the expected program is the C: path,
  // not the host path.
  const std::string program = "C:\\" + name + "\\C51\\INC\\Talbrex\\Chipforge.exe";
  {
    platform::WineRegistry reg(*prefix);
    EXPECT_EQ(platform::toolsmenu::FindProgrammerPath(reg, 4), program);
    EXPECT_EQ(platform::toolsmenu::FindProgrammerPath(reg, 5), program);
  }
  Outcome status = Invoke(with("status"));
  EXPECT_EQ(status.code, kExitOk);
  EXPECT_NE(status.out.find("starts " + program), std::string::npos) << status.out;
  Outcome uninstall = Invoke(with("uninstall"));
  ASSERT_EQ(uninstall.code, kExitOk) << uninstall.err;
  EXPECT_EQ(Snapshot(root), before);
  platform::WineRegistry reg(*prefix);
  EXPECT_FALSE(platform::toolsmenu::FindProgrammerEntry(reg, 4));
  EXPECT_FALSE(platform::toolsmenu::FindProgrammerEntry(reg, 5));
}

TEST(SetupCli, RegistryProblemsAreSaidAndGiveTheirOwnExitStatus) {
  TempDir dir;
  fs::path prefix = dir.Path() / "prefix";
  fs::create_directories(prefix / "drive_c");
  WriteFile(prefix / "user.reg", "WINE REGISTRY Version 2\n");
  MakeKeil(prefix / "drive_c/Keil", 3, installer::testing::kToolsIni);
  MakeKeil(dir.Path() / "plain", 3, installer::testing::kToolsIni);
  fs::path kit = MakeKit(dir.Path());
  {
    WineVariable wine("/nonexistent/wine");
    Outcome r = Invoke({"install", "--keil", (prefix / "drive_c/Keil").string(), "--script",
                     (kit / "setup.ini").string()});
    // With WINE naming no program the files are still installed and success is printed. The
    // registry step then fails, giving kExitRegistry and the reason on standard error.
    EXPECT_EQ(r.code, kExitRegistry);
    EXPECT_EQ(r.out, "Database is installed successfully !\n");
    EXPECT_NE(r.err.find("Wine is not installed"), std::string::npos) << r.err;
    Outcome status = Invoke({"status", "--keil", (prefix / "drive_c/Keil").string(), "--script",
                             (kit / "setup.ini").string()});
    EXPECT_EQ(status.code, kExitRunStopped);  // the Tools-menu entries cannot be told
    // The Tools-menu line says unknown with the reason, not that the entry is missing.
    EXPECT_NE(status.out.find("ToolM): unknown (Wine is not installed"), std::string::npos) << status.out;
  }
  // WINE is unset here, and this Keil folder is in no Wine prefix, so without --registry the
  // entries have nowhere to go. The files are copied anyway.
  Outcome r = Invoke({"install", "--keil", (dir.Path() / "plain").string(), "--script",
                   (kit / "setup.ini").string()});
  EXPECT_EQ(r.code, kExitRegistry);
  EXPECT_NE(r.err.find("no Wine prefix holds"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir.Path() / "plain/C51/BIN/Harbrin.dll"));
}

TEST(SetupCli, ErrorsAndTheirExitStatus) {
  TempDir dir;
  MakeKeil(dir.Path() / "Keil", 3, installer::testing::kToolsIni);
  fs::create_directories(dir.Path() / "empty");
  fs::path kit = MakeKit(dir.Path());
  const std::string keil = (dir.Path() / "Keil").string();
  const std::string script = (kit / "setup.ini").string();
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {"no command", {}, kExitUsage, "A subcommand is required"},
      {"no folder", {"install"}, kExitUsage, "--keil is required"},
      {"unknown command", {"frobnicate", "--keil", keil}, kExitUsage, "frobnicate"},
      {"no Keil there", {"install", "--keil", (dir.Path() / "empty").string(), "--script", script},
       kExitNoKeil, "Keil C is not found !"},
      {"no script", {"install", "--keil", keil, "--script", (dir.Path() / "none.ini").string()},
       kExitScript, "none.ini"},
      {"default script beside the program is missing", {"status", "--keil", keil}, kExitScript,
       "setup.ini"},
      {"a folder as the registry file",
       {"install", "--keil", keil, "--script", script, "--registry", (dir.Path() / "empty").string()}, kExitUsage,
       "setup: --registry: " + (dir.Path() / "empty").string() + ": is a folder"},
  };
  for (const Case& c : cases) {
    // programDir is the test folder, which holds no setup.ini, so the case without --script fails
    // to find the default script.
    Outcome r = Invoke(c.args, dir.Path());
    EXPECT_EQ(r.code, c.code) << c.label << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.label << ": " << r.err;
  }
  // A kit without the Windows build's files says in one line which ones and how to get them,
  // before anything is copied.
  fs::remove(kit / "Chipforge.exe");
  // Two of the three Windows files are removed. The one-line message lists them, Harbrin.dll
  // first, and exits kExitScript before anything is copied, as the unchanged snapshot shows.
  fs::remove(kit / "Harbrin.dll");
  auto before = Snapshot(dir.Path() / "Keil");
  Outcome r = Invoke({"install", "--keil", keil, "--script", script, "--registry", (dir.Path() / "r").string()});
  EXPECT_EQ(r.code, kExitScript);
  EXPECT_EQ(r.err, "setup: the install kit in " + kit.string() +
                       " lacks Harbrin.dll, Chipforge.exe (the Windows build's files): build the Windows "
                       "tree where MinGW-w64 is installed (./scripts/build-windows.sh, or a build that finds "
                       "it) and install again, or give --script build-win32/bin/setup.ini\n");
  EXPECT_EQ(Snapshot(dir.Path() / "Keil"), before);
  // --version needs no command and no --keil.
  Outcome v = Invoke({"--version"});
  EXPECT_EQ(v.code, kExitOk);
  EXPECT_EQ(v.out, std::string("setup ") + HARBRIN_VERSION + "\n");
}

// The install script is the program's own name with ".ini", beside it, found in any case.
TEST(SetupCli, TheScriptIsNamedAfterTheProgram) {
  TempDir dir;
  MakeKeil(dir.Path() / "Keil", 3, installer::testing::kToolsIni);
  fs::path kit = MakeKit(dir.Path());
  // With the script renamed Setup.ini, the names Setup.exe, SETUP.EXE and setup all find it
  // whatever the case and the .exe ending, while talbrex-setup finds its own copy.
  fs::rename(kit / "setup.ini", kit / "Setup.ini");
  fs::copy_file(kit / "Setup.ini", kit / "talbrex-setup.ini");
  const std::vector<std::string> args{"status", "--keil", (dir.Path() / "Keil").string(), "--registry",
                                      (dir.Path() / "r.reg").string()};
  for (const char* program : {"Setup.exe", "SETUP.EXE", "setup", "talbrex-setup"}) {
    Outcome r = Invoke(args, kit, program);
    // kExitRunStopped shows the script was read and that status found nothing installed.
    EXPECT_EQ(r.code, kExitRunStopped) << program << ": " << r.err;  // read, and not installed
    EXPECT_NE(r.out.find("Database: not installed"), std::string::npos) << program;
  }
  // Without its own script, talbrex-setup does not fall back to Setup.ini but fails, naming
  // talbrex-setup.ini.
  fs::remove(kit / "talbrex-setup.ini");
  Outcome r = Invoke(args, kit, "talbrex-setup");
  EXPECT_EQ(r.code, kExitScript);
  EXPECT_NE(r.err.find("talbrex-setup.ini"), std::string::npos) << r.err;
}

// Status tells each piece on its own, and exits 0 only when every one is there: after an
// install that stopped half way (no driver section in TOOLS.INI), the files are there but the
// TOOLS.INI entry and the Tools-menu entries are not.
TEST(SetupCli, StatusAfterAHalfFailedInstall) {
  TempDir dir;
  fs::path root = dir.Path() / "Keil";
  // This TOOLS.INI has no [C51] section, so install copies the files but cannot add the driver
  // line.
  MakeKeil(root, 3, "[UV2]\r\nORGANIZATION=\"x\"\r\n");
  fs::path kit = MakeKit(dir.Path());
  const std::vector<std::string> common{"--keil", root.string(), "--script", (kit / "setup.ini").string(),
                                        "--registry", (dir.Path() / "r.reg").string()};
  auto with = [&](const char* command) {
    std::vector<std::string> a{command};
    a.insert(a.end(), common.begin(), common.end());
    return a;
  };
  Outcome install = Invoke(with("install"));
  // The half-done install exits kExitRunStopped, with the TOOLS.INI failure on standard output and
  // its cause on standard error.
  EXPECT_EQ(install.code, kExitRunStopped);
  EXPECT_NE(install.err.find("has no [C51] section for the driver"), std::string::npos) << install.err;
  EXPECT_EQ(install.out, "Fail to modify \"TOOLS.INI\" !\n");
  Outcome status = Invoke(with("status"));
  EXPECT_EQ(status.code, kExitRunStopped);
  // Status reports each piece: the files in place with no missing list, TOOLS.INI with the same
  // cause, no Tools-menu entry, and an overall verdict of incomplete.
  EXPECT_NE(status.out.find(" in place\nTOOLS.INI"), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("; missing"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("TOOLS.INI [C51]: TOOLS.INI has no [C51] section for the driver\n"), std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("\\ToolM): no \"Talbrex ICP\" entry\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Database: incomplete"), std::string::npos) << status.out;
  // One file gone after a complete install: status names it.
  WriteFile(root / "TOOLS.INI", installer::testing::kToolsIni);
  ASSERT_EQ(Invoke(with("install")).code, kExitOk);
  ASSERT_EQ(Invoke(with("status")).code, kExitOk);
  fs::remove(root / "C51/INC/Talbrex/T5D00x.h");
  status = Invoke(with("status"));
  // With one header gone, status exits kExitRunStopped and names the header by its Windows-form
  // path below the Keil root.
  EXPECT_EQ(status.code, kExitRunStopped);
  EXPECT_NE(status.out.find(" in place; missing: \\C51\\INC\\Talbrex\\T5D00x.h\n"), std::string::npos)
      << status.out;
}

TEST(SetupKit, TheScriptNamesEveryGeneratedHeader) {
  // Each header in the built kit's H folder must be named twice in setup.ini: as the source H\name
  // and as the quoted destination under \C51\INC\Talbrex.
  const std::string script = ReadFile(fs::path(HARBRIN_KIT_DIR) / "setup.ini");
  int headers = 0;
  for (const auto& e : fs::directory_iterator(fs::path(HARBRIN_KIT_DIR) / "H")) {
    ++headers;
    const std::string name = e.path().filename().string();
    EXPECT_NE(script.find("H\\" + name), std::string::npos) << name;
    EXPECT_NE(script.find("\"\\C51\\INC\\Talbrex\\" + name + "\""), std::string::npos) << name;
  }
  // The count fixes the generated headers at ten, so adding or dropping one fails here until the
  // script and this number agree.
  EXPECT_EQ(headers, 10);
}

}  // namespace
}  // namespace setup
