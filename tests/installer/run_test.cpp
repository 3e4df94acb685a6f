/*
 * Runs the installer end to end against real folders. Each test builds an installation root and an
 * install kit side by side in a temporary directory, loads the kit's setup.ini into an Installer
 * that reports through a ScriptedUi, and runs Install, Uninstall or RefreshState against an
 * in-memory registry. Results are read back from four places: the RunResult, the UI log of shown
 * messages (text, caption, icon), file contents with their permission bits, and the Tools-menu
 * values in the registry. The Fixture bundles this setup for one generation, so most tests only
 * pick a generation, a script and a TOOLS.INI.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"
#include "installer/installation.h"
#include "installer/installer.h"
#include "installer/texts.h"
#include "installer/tools_ini.h"
#include "platform/registry/tools_menu.h"
#include "platform/winfs/winfs.h"

namespace installer {
namespace {

namespace fs = std::filesystem;
using platform::Icon;
using platform::MemoryRegistry;
using testing::MakeKeil;
using testing::ReadFile;
using testing::Snapshot;
using testing::TempDir;
using testing::WriteFile;
namespace tm = platform::toolsmenu;

// CRLF script for the kit: [FILE] copies three files plus the H folder, [CDB] has one database
// line per generation, and [TOOL] adds the driver under the TDRV prefix of TOOLS.INI's [C51]
// section. The trailing comma on the second file line is accepted because ParseEntry drops one
// trailing comma.
const char* kScript =
    "; Talbrex kit\r\n"
    "[FILE]\r\n"
    "Harbrin.dll = 0, 0, 0, \"\\C51\\BIN\\Harbrin.dll\"\r\n"
    "Chipforge.exe = 0, 1, 0, \"\\C51\\INC\\Talbrex\\Chipforge.exe\",\r\n"
    "H\\T5D0.h = 0, 1, 0, \"\\C51\\INC\\Talbrex\\T5D0.h\"\r\n"
    "Headers = H\\*.*\r\n"
    "\r\n"
    "[CDB]\r\n"
    "UV2 = \"uv2.cdb\", 1, 0, 0, \"Talbrex.cdb\"\r\n"
    "UV3 = \"uv3.cdb\", 1, 0, 0, \"Talbrex.cdb\"\r\n"
    "UV4 = \"uv4.cdb\", 1, 0, 0, \"Talbrex.cdb\"\r\n"
    "[TOOL]\r\n"
    "C51 = \"TDRV\", 0, 0, \"BIN\\Harbrin.dll (\"Talbrex ICE Driver\")\"\r\n";

// The kit beside setup: the script and the files it names. `generation` picks the one
// device database file present, so entries for other generations must be skipped.
fs::path MakeKit(const fs::path& dir, int generation, const std::string& script = kScript) {
  fs::path kit = dir / "kit";
  WriteFile(kit / "setup.ini", script);
  WriteFile(kit / "Harbrin.dll", "driver");
  WriteFile(kit / "Chipforge.exe", "programmer");
  WriteFile(kit / "H" / "T5D0.h", "sfr P0 = 0x80;\n");
  // Only one database exists: generation 3 writes uv4.cdb, so only the UV4 line of [CDB] has a
  // source and the UV2 and UV3 lines must be skipped.
  WriteFile(kit / ("uv" + std::to_string(generation + 1) + ".cdb"), "cdb");
  return kit;
}

struct Fixture {
  TempDir dir;
  fs::path root;
  fs::path kit;
  platform::ScriptedUi ui;
  MemoryRegistry registry;
  // Declared after ui because members are built in declaration order and the Installer is
  // constructed from ui.
  Installer installer{ui};

  // A failed LoadScript is only an EXPECT, so the test body still runs and can check what the
  // later calls do.
  explicit Fixture(int generation, const std::string& script = kScript,
                   const std::string& toolsIni = testing::kToolsIni) {
    // The root and the kit share one temporary folder, so a destination that climbs one level out
    // of the root lands inside dir.Path().
    root = dir.Path() / "Keil";
    MakeKeil(root, generation, toolsIni);
    kit = MakeKit(dir.Path(), generation, script);
    EXPECT_TRUE(installer.LoadScript(kit / "setup.ini"));
  }
  std::string Root() const { return root.string(); }
  // The last thing shown, and its icon.
  const platform::ScriptedUi::Shown& Last() const { return ui.Log().back(); }
};

// The last case shows that when several programs exist the oldest generation found wins, and the
// case-changed case shows the lookup ignores case on disk.
TEST(Generation, FoundByTheFirstProgramThatExists) {
  struct Case {
    const char* label;
    std::vector<const char*> files;
    int generation;
  } cases[] = {
      {"uVision 2", {"Uv2/Uv2.exe"}, 1},
      {"uVision 3", {"Uv3/Uv3.exe"}, 2},
      {"uVision 4", {"UV4/Uv4.exe"}, 3},
      {"Uv2 and UV4 together count as the oldest", {"Uv2/Uv2.exe", "UV4/Uv4.exe"}, 1},
      {"any case on disk", {"uv4/UV4.EXE"}, 3},
      {"none", {"C51/BIN/c51.exe"}, 0},
  };
  // Each case gets its own TempDir, so files of one case never count for the next.
  for (const Case& c : cases) {
    TempDir dir;
    for (const char* f : c.files) WriteFile(dir.Path() / f, "MZ");
    EXPECT_EQ(DetectGeneration(dir.Str()), c.generation) << c.label;
  }
  TempDir dir;
  // A folder under the program's name must not count; only a file makes a generation.
  fs::create_directories(dir.Path() / "UV4" / "Uv4.exe");  // a folder is not the program
  EXPECT_EQ(DetectGeneration(dir.Str()), 0);
  // An empty root gives generation 0.
  EXPECT_EQ(DetectGeneration(""), 0);
}

TEST(InstallRun, InstallsFilesDriverAndToolsMenuEntries) {
  Fixture f(3);
  // Before any run the driver is not installed, so the state is kNotInstalled.
  EXPECT_EQ(f.installer.RefreshState(f.Root()), InstallState::kNotInstalled);
  std::vector<std::string> status;
  // Every status text is kept so the test can check that the first one is the empty string.
  f.installer.onStatus = [&](const std::string& s) { status.push_back(s); };
  // The third argument is the root as it appears in the registry; the programmer path below is
  // expected under it, not under the temporary folder.
  RunResult r = f.installer.Install(f.Root(), &f.registry, "C:\\Keil");
  EXPECT_TRUE(r.completed);
  EXPECT_TRUE(r.registryProblems.empty());
  // A clean run shows exactly one message: the final information box.
  ASSERT_EQ(f.ui.Log().size(), 1u);
  EXPECT_EQ(f.Last().text, text::kInstalled);
  EXPECT_EQ(f.Last().caption, "Database Installer");
  EXPECT_EQ(f.Last().icon, Icon::kInfo);
  EXPECT_EQ(status.front(), "");  // the status text is cleared first

  EXPECT_EQ(ReadFile(f.root / "C51/BIN/Harbrin.dll"), "driver");
  EXPECT_EQ(ReadFile(f.root / "C51/INC/Talbrex/Chipforge.exe"), "programmer");
  EXPECT_EQ(ReadFile(f.root / "C51/INC/Talbrex/T5D0.h"), "sfr P0 = 0x80;\n");
  EXPECT_EQ(ReadFile(f.root / "UV4/Talbrex.cdb"), "cdb");  // "\uV4" found as "UV4"
  // kToolsIni's [C51] section ends its numbered drivers at TDRV1, so the driver goes in as TDRV2
  // right after it.
  EXPECT_NE(ReadFile(f.root / "TOOLS.INI")
                .find("TDRV1=BIN\\ISD51.DLL (\"ISD51 Driver\")\r\nTDRV2=BIN\\Harbrin.dll (\"Talbrex ICE Driver\")\r\n"),
            std::string::npos);
  // Generation 3 registers the programmer in Tools-menu keys 4 and 5; key 3 must stay absent.
  for (int key : {4, 5}) {
    EXPECT_EQ(tm::FindProgrammerPath(f.registry, key), "C:\\Keil\\C51\\INC\\Talbrex\\Chipforge.exe") << key;
  }
  EXPECT_EQ(f.registry.KeyExists(tm::KeyPath(3)).code, platform::RegCode::kNotFound);
  EXPECT_EQ(f.installer.RefreshState(f.Root()), InstallState::kInstalled);

  // A second install changes nothing more (Reinstall).
  auto after = Snapshot(f.root);
  // Repeating the install on the snapshot taken after the first one must leave every other file,
  // byte and permission bit as it was.
  EXPECT_TRUE(f.installer.Install(f.Root(), &f.registry, "C:\\Keil").completed);
  after.erase("TOOLS.INI.bak");
  auto again = Snapshot(f.root);
  again.erase("TOOLS.INI.bak");
  EXPECT_EQ(again, after);
  // No second Tools-menu entry appears: the programmer stays at entry 0 and no Mfg2 value is
  // written.
  EXPECT_EQ(tm::FindProgrammerEntry(f.registry, 4), 0);
  platform::RegValue end;
  EXPECT_EQ(f.registry.Read(tm::KeyPath(4), "Mfg2", end).code, platform::RegCode::kNotFound);
}

// Install followed by uninstall leaves the installation byte for byte as it was, for every
// generation, and the Tools-menu list holds only what it held before.
TEST(InstallRun, UninstallLeavesTheInstallationAsItWas) {
  // The Tools-menu key is generation + 1, so generation 1 uses key 2 and generation 3 uses key 4.
  for (int generation : {1, 2, 3}) {
    Fixture f(generation);
    const int key = generation + 1;
    // Entry 0 is taken by another tool, while entry 1 is there with Mfg1 set to 0.
    ASSERT_TRUE(f.registry.Write(tm::KeyPath(key), "Mfg0", platform::RegValue::Dword(0x100)).Ok());
    ASSERT_TRUE(f.registry.Write(tm::KeyPath(key), "Mtx0", platform::RegValue::String("Editor")).Ok());
    ASSERT_TRUE(f.registry.Write(tm::KeyPath(key), "Mfg1", platform::RegValue::Dword(0)).Ok());
    // Taken after the fixture, so it holds TOOLS.INI and the empty C51 folders; the uninstall must
    // also remove folders the install created to get back to it.
    auto before = Snapshot(f.root);
    ASSERT_TRUE(f.installer.Install(f.Root(), &f.registry).completed) << generation;
    EXPECT_NE(Snapshot(f.root), before);
    // Entry 0 is occupied, so the programmer goes into entry 1, the slot whose Mfg1 was 0.
    EXPECT_EQ(tm::FindProgrammerEntry(f.registry, key), 1) << generation;
    EXPECT_EQ(tm::FindProgrammerPath(f.registry, key), f.Root() + "\\C51\\INC\\Talbrex\\Chipforge.exe");
    RunResult r = f.installer.Uninstall(f.Root(), &f.registry);
    EXPECT_TRUE(r.completed) << generation;
    EXPECT_EQ(f.Last().text, text::kUninstalled);
    EXPECT_EQ(f.Last().icon, Icon::kInfo);
    EXPECT_EQ(Snapshot(f.root), before) << generation;
    EXPECT_FALSE(tm::FindProgrammerEntry(f.registry, key)) << generation;
    platform::RegValue v;
    // Entry 1 is given back with Mfg1 at 0, as it was before the install.
    ASSERT_TRUE(f.registry.Read(tm::KeyPath(key), "Mfg1", v).Ok());
    EXPECT_EQ(v.AsDword(), 0u);
    EXPECT_EQ(f.installer.RefreshState(f.Root()), InstallState::kNotInstalled);
  }
}

TEST(InstallRun, ReadOnlyDestinationIsOverwrittenAndLeftWritable) {
  Fixture f(3);
  // The destination already exists with other bytes and is read-only; the install must still
  // replace it.
  WriteFile(f.root / "C51/BIN/Harbrin.dll", "old driver");
  ASSERT_TRUE(platform::winfs::SetReadOnly((f.root / "C51/BIN/Harbrin.dll").string()).Ok());
  // A read-only source is copied too, and its copy is writable.
  ASSERT_TRUE(platform::winfs::SetReadOnly((f.kit / "Chipforge.exe").string()).Ok());
  ASSERT_TRUE(f.installer.Install(f.Root(), &f.registry).completed);
  EXPECT_EQ(ReadFile(f.root / "C51/BIN/Harbrin.dll"), "driver");
  // Neither the replaced file nor the copy of the read-only source may keep the read-only bit.
  EXPECT_FALSE(platform::winfs::IsReadOnly((f.root / "C51/BIN/Harbrin.dll").string()));
  EXPECT_FALSE(platform::winfs::IsReadOnly((f.root / "C51/INC/Talbrex/Chipforge.exe").string()));
}

TEST(InstallRun, FailuresStopTheRunWithTheirText) {
  // A foreign section header stops the run with the header itself as its text and no warning;
  // every other case shows a warning with the system or parse message first.
  struct Case {
    const char* label;
    std::string script;
    std::string toolsIni;
    std::string systemText;  // shown first (exclamation), when not empty
    std::string text;        // the run's own text (information icon)
  } cases[] = {
      {"a foreign section header", std::string(kScript).replace(std::string(kScript).find("[CDB]"), 5, "[Registry]"),
       testing::kToolsIni, "", "[Registry]"},
      {"a missing source file", std::string("[FILE]\nNoSuch.dll = 0, 0, 0, \"\\C51\\BIN\\NoSuch.dll\"\n"),
       testing::kToolsIni, "No such file or directory", text::kNotInstalled},
      {"a malformed file line", std::string("[FILE]\nHarbrin.dll 0, 0, 0\n"), testing::kToolsIni,
       "setup.ini line 2: Harbrin.dll 0, 0, 0: not an entry", text::kNotInstalled},
      {"a file line missing its destination", std::string("[FILE]\nHarbrin.dll = 0, 0, 0\n"),
       testing::kToolsIni, "setup.ini line 2: Harbrin.dll = 0, 0, 0: a [FILE] line needs", text::kNotInstalled},
      {"a destination that climbs out of the Keil folder",
       std::string("; x\n[FILE]\nHarbrin.dll = 0, 0, 0, \"\\..\\victim.txt\"\n"), testing::kToolsIni,
       "setup.ini line 3: Harbrin.dll = 0, 0, 0, \"\\..\\victim.txt\": the destination",
       text::kNotInstalled},
      {"a [CDB] destination that climbs out", std::string("[CDB]\nUV4 = \"uv4.cdb\", 1, 0, 0, \"a/../../x.cdb\"\n"),
       testing::kToolsIni, "line 2: UV4 = ", text::kNotInstalled},
      {"a source that climbs out of the kit", std::string("[FILE]\n..\\..\\secret = 0, 0, 0, \"\\C51\\BIN\\s\"\n"),
       testing::kToolsIni, "leaves the install kit's folder", text::kNotInstalled},
      {"a quoted-empty key prefix", std::string("[TOOL]\nC51 = \"\", 0, 0, \"BIN\\Harbrin.dll (\"d\")\"\n"),
       testing::kToolsIni, "setup.ini line 2: C51 = \"\", 0, 0, \"BIN\\Harbrin.dll (\"d\")\": the TOOLS.INI key prefix is empty",
       text::kToolsIniFailed},
      {"an empty key prefix", std::string("[TOOL]\nC51 = , 0, 0, \"BIN\\Harbrin.dll (\"d\")\"\n"),
       testing::kToolsIni, "key prefix is empty", text::kToolsIniFailed},
      {"a quoted-empty section name", std::string("[TOOL]\n\"\" = \"TDRV\", 0, 0, \"BIN\\Harbrin.dll (\"d\")\"\n"),
       testing::kToolsIni, "setup.ini line 2: \"\" = ", text::kToolsIniFailed},
      {"a missing destination folder", std::string("[FILE]\nHarbrin.dll = 0, 0, 0, \"\\NoSuch\\Harbrin.dll\"\n"),
       testing::kToolsIni, "No such file or directory", text::kNotInstalled},
      {"a full driver section", kScript,
       [] {
         // Forty numbered drivers, TDRV0 to TDRV39, fill the section, so the add is refused with
         // kTooManyDrivers and no warning.
         std::string s = "[C51]\r\n";
         for (int i = 0; i < 40; ++i) s += "TDRV" + std::to_string(i) + "=D" + std::to_string(i) + " (\"d\")\r\n";
         return s;
       }(),
       "", text::kTooManyDrivers},
      {"no TOOLS.INI", kScript, "", "No such file or directory", text::kToolsIniFailed},
      {"no driver section in TOOLS.INI", kScript, "[UV2]\r\n", "has no [C51] section for the driver",
       text::kToolsIniFailed},
      {"an unreadable tool line", std::string("[TOOL]\nC51 = \"TDRV\"\n"), testing::kToolsIni,
       "setup.ini line 2: C51 = \"TDRV\": ", text::kToolsIniFailed},
  };
  // Each case runs on generation 3 with its own script and TOOLS.INI.
  for (const Case& c : cases) {
    Fixture f(3, c.script, c.toolsIni);
    // With no TOOLS.INI there is nothing to read, so this stays empty and the comparison below is
    // skipped.
    const std::string toolsIniBefore = c.toolsIni.empty() ? "" : ReadFile(f.root / "TOOLS.INI");
    RunResult r = f.installer.Install(f.Root(), &f.registry);
    EXPECT_FALSE(r.completed) << c.label;
    EXPECT_EQ(r.text, c.text) << c.label;
    // A case with a system text shows two messages, the warning and then the run's own; otherwise
    // only the run's message appears.
    ASSERT_EQ(f.ui.Log().size(), c.systemText.empty() ? 1u : 2u) << c.label;
    if (!c.systemText.empty()) {
      EXPECT_NE(f.ui.Log()[0].text.find(c.systemText), std::string::npos) << c.label << ": " << f.ui.Log()[0].text;
      EXPECT_EQ(f.ui.Log()[0].icon, Icon::kWarning) << c.label;
    }
    EXPECT_EQ(f.Last().text, c.text) << c.label;
    EXPECT_EQ(f.Last().icon, Icon::kInfo) << c.label;
    EXPECT_EQ(f.Last().caption, text::kCaption) << c.label;
    // Nothing is registered after a run that stopped, and TOOLS.INI is as it was.
    EXPECT_TRUE(f.registry.Keys().empty()) << c.label;
    if (!c.toolsIni.empty()) {
      EXPECT_EQ(ReadFile(f.root / "TOOLS.INI"), toolsIniBefore) << c.label;
    }
    // No backup may exist either, since the file was never rewritten.
    EXPECT_FALSE(fs::exists(f.root / "TOOLS.INI.bak")) << c.label;
  }
}

// A script's destination that climbs out of the Keil folder neither overwrites the file there
// on install nor deletes it on uninstall.
TEST(InstallRun, PathsStayInsideTheKeilFolder) {
  // Three spellings of one level up: plain, through C51 and back out, and with a forward slash;
  // each resolves to dir/victim.txt beside the root.
  for (const char* dest : {"\\..\\victim.txt", "\\C51\\..\\..\\victim.txt", "/../victim.txt"}) {
    Fixture f(3, std::string("[FILE]\nHarbrin.dll = 0, 0, 0, \"") + dest + "\"\n");
    // Planted after the fixture, where every destination resolves, so an overwrite or delete shows
    // in its contents.
    WriteFile(f.dir.Path() / "victim.txt", "mine");
    RunResult r = f.installer.Install(f.Root(), &f.registry);
    EXPECT_FALSE(r.completed) << dest;
    EXPECT_EQ(ReadFile(f.dir.Path() / "victim.txt"), "mine") << dest;
    EXPECT_NE(f.ui.Log().front().text.find("leaves the Keil folder"), std::string::npos) << f.ui.Log().front().text;
    // Uninstall refuses the same line and returns kNotRemoved, leaving the file in place.
    r = f.installer.Uninstall(f.Root(), &f.registry);
    EXPECT_FALSE(r.completed) << dest;
    EXPECT_EQ(r.text, text::kNotRemoved) << dest;
    EXPECT_TRUE(fs::exists(f.dir.Path() / "victim.txt")) << dest;
  }
}

TEST(InstallRun, LinesBeforeTheFailingOneStayDone) {
  // An unknown [Extra] header at the end stops the run after the file, database and tool lines are
  // done; the registry step is never reached.
  Fixture f(3, std::string(kScript) + "[Extra]\r\n");
  RunResult r = f.installer.Install(f.Root(), &f.registry);
  EXPECT_FALSE(r.completed);
  EXPECT_EQ(r.text, "[Extra]");
  EXPECT_EQ(ReadFile(f.root / "C51/BIN/Harbrin.dll"), "driver");
  EXPECT_NE(ReadFile(f.root / "TOOLS.INI").find("Harbrin"), std::string::npos);
  EXPECT_TRUE(f.registry.Keys().empty());
}

TEST(InstallRun, NoKeilNoRun) {
  // Generation 0 writes no program, so the root is not recognised and the run stops with an error
  // icon before any file is copied.
  Fixture f(0);
  RunResult r = f.installer.Install(f.Root(), &f.registry);
  EXPECT_FALSE(r.completed);
  EXPECT_EQ(f.Last().text, text::kKeilNotFound);
  EXPECT_EQ(f.Last().icon, Icon::kError);
  EXPECT_FALSE(fs::exists(f.root / "C51/BIN/Harbrin.dll"));
}

TEST(InstallRun, WithoutARegistryTheFilesAreDoneAndTheProblemIsSaid) {
  Fixture f(3);
  // Without a registry the file work still completes, and one registry problem is reported.
  RunResult r = f.installer.Install(f.Root(), nullptr);
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(r.registryProblems.size(), 1u);
  // Registry writes are made to fail with "access denied"; generation 3 writes two keys, so two
  // problems are reported, each with that text.
  f.registry.FailWritesAfter(0, "access denied");
  r = f.installer.Install(f.Root(), &f.registry);
  EXPECT_TRUE(r.completed);
  ASSERT_EQ(r.registryProblems.size(), 2u);  // keys 4 and 5
  EXPECT_NE(r.registryProblems[0].find("access denied"), std::string::npos);
}

TEST(InstallRun, AMissingSourceFolderIsMadeEmptyAndNothingIsCopiedFromIt) {
  // The INC folder line names a folder the kit lacks; the run creates it empty in the kit and
  // copies nothing, while the H line still copies its header.
  Fixture f(3, "[FILE]\nChipforge.exe = 0, 1, 0, \"\\C51\\INC\\Talbrex\\Chipforge.exe\"\nINC = INC\\*.*\n"
               "Headers = H\\*.*\n");
  ASSERT_TRUE(f.installer.Install(f.Root(), &f.registry).completed) << f.ui.Log().front().text;
  EXPECT_TRUE(fs::is_directory(f.kit / "INC"));
  EXPECT_TRUE(fs::is_empty(f.kit / "INC"));
  EXPECT_EQ(ReadFile(f.root / "C51/INC/Talbrex/T5D0.h"), "sfr P0 = 0x80;\n");
}

TEST(InstallRun, FolderCopyGoesOnPastAFileItCannotCopy) {
  Fixture f(3, "[FILE]\nHeaders = H\\*.*\n");
  // A folder named like the file blocks only that copy; a warning names it, the run completes, and
  // the other header is still copied.
  fs::create_directories(f.root / "C51/INC/TALBREX/T5D1.h");  // a folder where a file goes
  WriteFile(f.kit / "H" / "T5D1.h", "x");
  WriteFile(f.kit / "H" / "T5D2.h", "y");
  ASSERT_TRUE(f.installer.Install(f.Root(), &f.registry).completed);
  ASSERT_EQ(f.ui.Log().size(), 2u);
  EXPECT_NE(f.ui.Log()[0].text.find("T5D1.h"), std::string::npos);
  EXPECT_EQ(ReadFile(f.root / "C51/INC/TALBREX/T5D2.h"), "y");
}

TEST(UninstallRun, FailuresAndSkips) {
  // Folder lines are skipped; a missing destination is no failure; TOOLS.INI without the
  // driver is no failure; a missing TOOLS.INI is.
  Fixture f(3);
  // Uninstall straight after loading, with nothing installed, still completes.
  RunResult r = f.installer.Uninstall(f.Root(), &f.registry);
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(f.Last().text, text::kUninstalled);
  fs::remove(f.root / "TOOLS.INI");
  // The log is cleared so the count below covers only the second run.
  f.ui.ClearLog();
  r = f.installer.Uninstall(f.Root(), &f.registry);
  EXPECT_FALSE(r.completed);
  EXPECT_EQ(r.text, text::kToolsIniFailed);
  ASSERT_EQ(f.ui.Log().size(), 2u);
  EXPECT_EQ(f.ui.Log()[0].icon, Icon::kWarning);
}

TEST(UninstallRun, AFileThatCannotBeDeletedStopsTheRun) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may delete from a read-only folder";
  Fixture f(3);
  ASSERT_TRUE(f.installer.Install(f.Root(), &f.registry).completed);
  // Without write permission on C51/BIN the driver in it cannot be deleted.
  fs::permissions(f.root / "C51/BIN", fs::perms::owner_write, fs::perm_options::remove);
  f.ui.ClearLog();
  RunResult r = f.installer.Uninstall(f.Root(), &f.registry);
  fs::permissions(f.root / "C51/BIN", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_FALSE(r.completed);
  EXPECT_EQ(r.text, text::kNotRemoved);
  EXPECT_NE(f.ui.Log()[0].text.find("Permission denied"), std::string::npos);
}

// Case 1 shows the driver key matches in any case and after a later header; case 2 shows the
// [FILE] header itself must be written in upper case.
TEST(InstallState, NeedsTheDriverEntryOfTheScript) {
  struct Case {
    const char* label;
    std::string script;
    bool parses;
  } cases[] = {
      {"the entry after a later header", "[FILE]\n[TOOL]\nharbrin.DLL = 0, 0, 0, \"\\C51\\BIN\\Harbrin.dll\"\n", true},
      {"no [FILE] line", "[file]\nHarbrin.dll = 0, 0, 0, \"\\C51\\BIN\\Harbrin.dll\"\n", false},
      {"no driver entry", "[FILE]\nChipforge.exe = 0, 0, 0, \"\\x\"\n", false},
      {"no destination", "[FILE]\nHarbrin.dll = 0, 0, 0\n", false},
  };
  for (const Case& c : cases) {
    Fixture f(3, c.script);
    InstallState s = f.installer.RefreshState(f.Root());
    if (c.parses) {
      EXPECT_EQ(s, InstallState::kNotInstalled) << c.label;
      EXPECT_TRUE(f.ui.Log().empty()) << c.label;
    } else {
      EXPECT_EQ(s, InstallState::kUnknown) << c.label;
      ASSERT_EQ(f.ui.Log().size(), 1u) << c.label;
      EXPECT_EQ(f.Last().text, text::kParsingError) << c.label;
      EXPECT_EQ(f.Last().icon, Icon::kError) << c.label;
    }
  }
  Fixture f(3);
  // An empty root gives kUnknown and shows no message.
  EXPECT_EQ(f.installer.RefreshState(""), InstallState::kUnknown);
  EXPECT_TRUE(f.ui.Log().empty());
}

TEST(Script, AMissingScriptIsShownWithoutIcon) {
  TempDir dir;
  platform::ScriptedUi ui;
  Installer installer(ui);
  // A missing script shows one message that has no icon and names the file, and no lines are
  // loaded.
  EXPECT_FALSE(installer.LoadScript(dir.Path() / "setup.ini"));
  ASSERT_EQ(ui.Log().size(), 1u);
  EXPECT_EQ(ui.Log()[0].icon, Icon::kNone);
  EXPECT_NE(ui.Log()[0].text.find("setup.ini"), std::string::npos);
  EXPECT_TRUE(installer.Lines().empty());
}

// The script goes through the bounded reader: a FIFO or a device under its name is refused at
// once instead of blocking or filling memory.
TEST(Script, OnlyARegularFileIsRead) {
  TempDir dir;
  // A FIFO under the script's name and a link to /dev/zero must each be refused with "not a
  // regular file".
  ASSERT_EQ(::mkfifo((dir.Path() / "setup.ini").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.Path() / "zero.ini");
  for (const char* name : {"setup.ini", "zero.ini"}) {
    platform::ScriptedUi ui;
    Installer installer(ui);
    EXPECT_FALSE(installer.LoadScript(dir.Path() / name)) << name;
    ASSERT_EQ(ui.Log().size(), 1u) << name;
    EXPECT_NE(ui.Log()[0].text.find("not a regular file"), std::string::npos) << ui.Log()[0].text;
  }
}

TEST(InstallRun, TheProcessKeepsItsCurrentFolder) {
  Fixture f(3);
  // Install and uninstall must leave the process's working folder unchanged.
  const fs::path before = fs::current_path();
  ASSERT_TRUE(f.installer.Install(f.Root(), &f.registry).completed);
  ASSERT_TRUE(f.installer.Uninstall(f.Root(), &f.registry).completed);
  EXPECT_EQ(fs::current_path(), before);
}

}  // namespace
}  // namespace installer
