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

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

Outcome Invoke(std::vector<std::string> args, const fs::path& programDir = HARBRIN_KIT_DIR) {
  std::ostringstream out, err;
  int code = RunCommandLine(args, out, err, programDir);
  return {code, out.str(), err.str()};
}

// The kit as built (script and headers) plus stand-ins for the Windows build's two files.
fs::path MakeKit(const fs::path& dir) {
  fs::path kit = dir / "kit";
  fs::create_directories(kit);
  fs::copy(fs::path(HARBRIN_KIT_DIR) / "setup.ini", kit / "setup.ini");
  fs::copy(fs::path(HARBRIN_KIT_DIR) / "H", kit / "H", fs::copy_options::recursive);
  WriteFile(kit / "Harbrin.dll", "MZ driver");
  WriteFile(kit / "Chipforge.exe", "MZ programmer");
  return kit;
}

class WineVariable {
 public:
  explicit WineVariable(const char* value) { ::setenv("WINE", value, 1); }
  ~WineVariable() { ::unsetenv("WINE"); }
};

TEST(SetupCli, InstallStatusUninstallWithARegistryFile) {
  TempDir dir;
  fs::path root = dir.Path() / "Keil";
  MakeKeil(root, 3, installer::testing::kToolsIni);
  fs::path kit = MakeKit(dir.Path());
  const std::string reg = (dir.Path() / "user.reg.txt").string();
  auto before = Snapshot(root);
  const std::vector<std::string> common{"--keil", root.string(), "--script", (kit / "setup.ini").string(),
                                        "--registry", reg};
  auto with = [&](const char* command) {
    std::vector<std::string> a{command};
    a.insert(a.end(), common.begin(), common.end());
    return a;
  };

  Outcome status = Invoke(with("status"));
  EXPECT_EQ(status.code, kExitRunStopped);
  EXPECT_NE(status.out.find("Database: not installed"), std::string::npos) << status.out;

  Outcome install = Invoke(with("install"));
  ASSERT_EQ(install.code, kExitOk) << install.err;
  EXPECT_EQ(install.out, "Database is installed successfully !\n");
  EXPECT_EQ(ReadFile(root / "C51/BIN/Harbrin.dll"), "MZ driver");
  EXPECT_EQ(ReadFile(root / "C51/INC/Talbrex/T5D00x.h"), ReadFile(kit / "H/T5D00x.h"));
  EXPECT_NE(ReadFile(root / "TOOLS.INI").find("TDRV2=BIN\\Harbrin.dll (\"Talbrex 8051 ICE Driver\")\r\n"),
            std::string::npos);
  platform::MemoryRegistry saved;
  ASSERT_TRUE(platform::LoadRegFile(reg, saved).Ok());
  EXPECT_EQ(platform::toolsmenu::FindProgrammerPath(saved, 4),
            root.string() + "\\C51\\INC\\Talbrex\\Chipforge.exe");
  EXPECT_TRUE(platform::toolsmenu::FindProgrammerEntry(saved, 5));

  status = Invoke(with("status"));
  EXPECT_EQ(status.code, kExitOk);
  EXPECT_NE(status.out.find("Database: installed"), std::string::npos);
  EXPECT_NE(status.out.find("generation 3"), std::string::npos);
  EXPECT_NE(status.out.find("\"Talbrex ICP\" starts " + root.string()), std::string::npos) << status.out;

  Outcome uninstall = Invoke(with("uninstall"));
  ASSERT_EQ(uninstall.code, kExitOk) << uninstall.err;
  EXPECT_EQ(uninstall.out, "Database is un-installed successfully !\n");
  EXPECT_EQ(Snapshot(root), before);
  platform::MemoryRegistry after;
  ASSERT_TRUE(platform::LoadRegFile(reg, after).Ok());
  EXPECT_FALSE(platform::toolsmenu::FindProgrammerEntry(after, 4));
}

TEST(SetupCli, TheKeilFolderIsFoundInAnyCase) {
  TempDir dir;
  MakeKeil(dir.Path() / "Keil", 3, installer::testing::kToolsIni);
  fs::path kit = MakeKit(dir.Path());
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
  WineVariable wine(HARBRIN_FAKE_WINE);
  Outcome r = Invoke({"install", "--keil", root.string(), "--script", (kit / "setup.ini").string()});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  std::string imports = ReadFile(prefix / "imports.log");
  std::u16string expected = u"C:\\\\Keil_v5\\\\C51\\\\INC\\\\Talbrex\\\\Chipforge.exe";
  std::string needle;
  for (char16_t c : expected) {
    needle.push_back(static_cast<char>(c));
    needle.push_back('\0');
  }
  EXPECT_NE(imports.find(needle), std::string::npos);
  EXPECT_NE(ReadFile(prefix / "calls.log").find("import C:\\windows\\temp\\"), std::string::npos);
}

// The whole round on a real Wine prefix, where Wine is installed.
TEST(SetupCli, InstallAndUninstallInARealWinePrefix) {
  std::string why;
  auto prefix = platform::testing::SharedWinePrefix(why);
  if (!prefix) GTEST_SKIP() << why;
  const std::string name = "Keil_" + std::to_string(::getpid());
  const fs::path root = *prefix / "drive_c" / name;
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
    EXPECT_EQ(r.code, kExitRegistry);
    EXPECT_EQ(r.out, "Database is installed successfully !\n");
    EXPECT_NE(r.err.find("Wine is not installed"), std::string::npos) << r.err;
    Outcome status = Invoke({"status", "--keil", (prefix / "drive_c/Keil").string(), "--script",
                             (kit / "setup.ini").string()});
    EXPECT_EQ(status.code, kExitOk);
    EXPECT_NE(status.out.find("ToolM): unknown (Wine is not installed"), std::string::npos) << status.out;
  }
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
    const char* err;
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
  };
  for (const Case& c : cases) {
    Outcome r = Invoke(c.args, dir.Path());
    EXPECT_EQ(r.code, c.code) << c.label << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.label << ": " << r.err;
  }
  fs::remove(kit / "Chipforge.exe");
  Outcome r = Invoke({"install", "--keil", keil, "--script", script, "--registry", (dir.Path() / "r").string()});
  EXPECT_EQ(r.code, kExitRunStopped);
  EXPECT_NE(r.err.find("Chipforge.exe: No such file or directory"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "Database is not installed !\n");
  Outcome v = Invoke({"--version"});
  EXPECT_EQ(v.code, kExitOk);
  EXPECT_EQ(v.out, std::string("setup ") + HARBRIN_VERSION + "\n");
}

TEST(SetupKit, TheScriptNamesEveryGeneratedHeader) {
  const std::string script = ReadFile(fs::path(HARBRIN_KIT_DIR) / "setup.ini");
  int headers = 0;
  for (const auto& e : fs::directory_iterator(fs::path(HARBRIN_KIT_DIR) / "H")) {
    ++headers;
    const std::string name = e.path().filename().string();
    EXPECT_NE(script.find("H\\" + name), std::string::npos) << name;
    EXPECT_NE(script.find("\"\\C51\\INC\\Talbrex\\" + name + "\""), std::string::npos) << name;
  }
  EXPECT_EQ(headers, 10);
}

}  // namespace
}  // namespace setup
