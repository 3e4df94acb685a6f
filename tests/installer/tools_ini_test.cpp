/*
 * Tests the TOOLS.INI editor at two levels. EditToolsIniBytes turns file bytes and a DriverLine
 * into new bytes, a changed flag and a result code; EditToolsIni finds the file under a root in
 * any case, backs it up, rewrites it and reports failures through the UI. A DriverLine is built
 * from a [TOOL] entry and a generation, and its compare field is how an existing line is
 * recognised as the driver. Cases cover TDRV numbering, line ends and encodings, byte-exact round
 * trips, and files that are not regular or whose backup is cut off by a kill.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>

#include "fixture.h"
#include "installer/texts.h"
#include "installer/tools_ini.h"
#include "platform/resources/utf.h"
#include "platform/winfs/winfs.h"

namespace installer {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The kit's [TOOL] entry: section C51, prefix TDRV, second field 0 so no version prefix, and the
// value with its quoted description.
constexpr const char* kEntry = "C51 = \"TDRV\", 0, 0, \"BIN\\Harbrin.dll (\"Talbrex ICE Driver\")\"";

// Expects DriverLineOf to succeed and dereferences its result, so only valid entries may be
// passed.
DriverLine Driver(const char* line = kEntry, int generation = 3) {
  auto e = ParseEntry(line);
  auto d = DriverLineOf(*e, generation);
  EXPECT_TRUE(d);
  return *d;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string Text(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// Drivers(3) gives TDRV0 to TDRV2, each pointing at BIN\Dn.DLL and ending with the given line end.
std::string Drivers(int count, const char* end = "\r\n") {
  std::string s;
  for (int i = 0; i < count; ++i) s += "TDRV" + std::to_string(i) + "=BIN\\D" + std::to_string(i) + ".DLL (\"D\")" + end;
  return s;
}

TEST(ToolsIni, DriverLineFromTheEntry) {
  DriverLine d = Driver();
  EXPECT_EQ(d.header, "[C51]");
  EXPECT_EQ(d.prefix, "TDRV");
  EXPECT_EQ(d.value, "BIN\\Harbrin.dll (\"Talbrex ICE Driver\")");
  // compare is the value's path part without the description, upper-cased.
  EXPECT_EQ(d.compare, "BIN\\HARBRIN.DLL");
  // The version prefix goes in front of the value when field 2 is 1.
  DriverLine v = Driver("c51 = \"tdrv\", 1, 0, \"\\Harbrin.dll (x)\"", 2);
  EXPECT_EQ(v.header, "[C51]");
  EXPECT_EQ(v.prefix, "TDRV");
  // Generation 2 with the second field at 1 puts UV3 in front of the value's leading backslash.
  EXPECT_EQ(v.value, "UV3\\Harbrin.dll (x)");
  EXPECT_EQ(v.compare, "UV3\\HARBRIN.DLL");
  // An entry with only two fields gives no DriverLine.
  EXPECT_FALSE(DriverLineOf(*ParseEntry("C51 = \"TDRV\", 0"), 3));
}

struct EditCase {
  const char* label;
  ToolsIniMode mode;
  std::string in;
  int result;
  std::string out;  // expected file when changed; empty = unchanged
};

// head ends with the [C51] header and tail opens the next section, so each case varies only what
// lies between; ours is the line expected after three drivers.
TEST(ToolsIni, EditsOfTheDriverSection) {
  const std::string head = "[UV2]\r\nX=1\r\n[C51]\r\n";
  const std::string tail = "[A51]\r\nTDRV0=Y (\"y\")\r\n";
  const std::string ours = "TDRV3=BIN\\Harbrin.dll (\"Talbrex ICE Driver\")\r\n";
  // A section of 40 drivers is full; a new entry takes the first number after the unbroken run
  // from 0, so TDRV0 and TDRV2 give TDRV1, placed right after the last numbered line; the driver
  // is recognised by its path in any case or spacing; the file's own line ends are kept.
  const EditCase cases[] = {
      {"full section: nothing written", ToolsIniMode::kAdd, head + Drivers(40) + tail, kToolsIniFull, ""},
      {"inserted after the last numbered entry", ToolsIniMode::kAdd,
       head + "PATH=x\r\n" + Drivers(3) + "RTOS0=r (\"r\")\r\n" + tail, kToolsIniDone,
       head + "PATH=x\r\n" + Drivers(3) + ours + "RTOS0=r (\"r\")\r\n" + tail},
      {"empty section: entry 0 after the header", ToolsIniMode::kAdd, head + tail, kToolsIniDone,
       head + "TDRV0=BIN\\Harbrin.dll (\"Talbrex ICE Driver\")\r\n" + tail},
      {"already listed under another case and description", ToolsIniMode::kAdd,
       head + Drivers(2) + "tdrv2 =  bin\\HARBRIN.dll(\"old name\")\r\n" + tail, kToolsIniPresent, ""},
      {"remove deletes exactly that line", ToolsIniMode::kRemove,
       head + Drivers(2) + "tdrv2 =  bin\\HARBRIN.dll(\"old name\")\r\nTDRV3=Z (\"z\")\r\n" + tail,
       kToolsIniDone, head + Drivers(2) + "TDRV3=Z (\"z\")\r\n" + tail},
      {"remove of a driver not listed writes nothing", ToolsIniMode::kRemove, head + Drivers(2) + tail,
       kToolsIniDone, ""},
      {"a gap in the numbers: the next number after the run", ToolsIniMode::kAdd,
       head + "TDRV0=a (\"a\")\r\nTDRV2=b (\"b\")\r\n" + tail, kToolsIniDone,
       head + "TDRV0=a (\"a\")\r\nTDRV1=BIN\\Harbrin.dll (\"Talbrex ICE Driver\")\r\nTDRV2=b (\"b\")\r\n" + tail},
      {"the same driver in another section is not ours", ToolsIniMode::kAdd,
       "[A51]\r\nTDRV0=BIN\\Harbrin.dll (\"x\")\r\n[C51]\r\n", kToolsIniDone,
       "[A51]\r\nTDRV0=BIN\\Harbrin.dll (\"x\")\r\n[C51]\r\nTDRV0=BIN\\Harbrin.dll (\"Talbrex ICE Driver\")\r\n"},
      {"no such section", ToolsIniMode::kAdd, "[UV2]\r\n[A51]\r\n", kToolsIniFailed, ""},
      {"header found in any case", ToolsIniMode::kAdd, "[c51]\n", kToolsIniDone,
       "[c51]\nTDRV0=BIN\\Harbrin.dll (\"Talbrex ICE Driver\")\n"},
      {"LF line ends stay LF", ToolsIniMode::kAdd, "[C51]\n" + Drivers(1, "\n") + "[X]\n", kToolsIniDone,
       "[C51]\n" + Drivers(1, "\n") + "TDRV1=BIN\\Harbrin.dll (\"Talbrex ICE Driver\")\n[X]\n"},
      {"a last line without a line end stays without", ToolsIniMode::kAdd, "[C51]\r\nTDRV0=a (\"a\")",
       kToolsIniDone, "[C51]\r\nTDRV0=a (\"a\")\r\nTDRV1=BIN\\Harbrin.dll (\"Talbrex ICE Driver\")"},
      {"removing that last line gives the line end back", ToolsIniMode::kRemove,
       "[C51]\r\nTDRV0=a (\"a\")\r\nTDRV1=BIN\\Harbrin.dll (\"Talbrex ICE Driver\")", kToolsIniDone,
       "[C51]\r\nTDRV0=a (\"a\")"},
      {"a lone carriage return at the end stays the file's end", ToolsIniMode::kAdd,
       "[X]\n[C51]\r", kToolsIniDone, "[X]\n[C51]\nTDRV0=BIN\\Harbrin.dll (\"Talbrex ICE Driver\")\r"},
      {"and comes back when that line goes", ToolsIniMode::kRemove,
       "[X]\n[C51]\nTDRV0=BIN\\Harbrin.dll (\"Talbrex ICE Driver\")\r", kToolsIniDone, "[X]\n[C51]\r"},
      {"lines without = or with = first are skipped", ToolsIniMode::kAdd,
       "[C51]\r\nTDRV junk\r\n=TDRV0\r\nTDRV0=a (\"a\")\r\n", kToolsIniDone,
       "[C51]\r\nTDRV junk\r\n=TDRV0\r\nTDRV0=a (\"a\")\r\nTDRV1=BIN\\Harbrin.dll (\"Talbrex ICE Driver\")\r\n"},
  };
  for (const EditCase& c : cases) {
    ToolsIniEdit e = EditToolsIniBytes(Bytes(c.in), Driver(), c.mode);
    EXPECT_EQ(e.result, c.result) << c.label;
    // changed must be true exactly when the case gives an expected file.
    EXPECT_EQ(e.changed, !c.out.empty()) << c.label;
    if (!c.out.empty()) {
      EXPECT_EQ(Text(e.out), c.out) << c.label;
    }
  }
}

TEST(ToolsIni, TheDriverAsEntry39IsStillFound) {
  // The driver sits at TDRV39 of a full section: adding reports it present, removing drops just
  // that line.
  std::string in = "[C51]\r\n" + Drivers(39) + "TDRV39=BIN\\Harbrin.dll (\"old\")\r\n";
  EXPECT_EQ(EditToolsIniBytes(Bytes(in), Driver(), ToolsIniMode::kAdd).result, kToolsIniPresent);
  ToolsIniEdit r = EditToolsIniBytes(Bytes(in), Driver(), ToolsIniMode::kRemove);
  EXPECT_EQ(r.result, kToolsIniDone);
  EXPECT_EQ(Text(r.out), "[C51]\r\n" + Drivers(39));
}

TEST(ToolsIni, Utf16FilesStayUtf16) {
  // The UTF-16LE mark selects UTF-16: the entry is written in the same encoding and the accented
  // PATH text is kept.
  std::vector<uint8_t> in{0xFF, 0xFE};
  platform::res::AppendUtf16Le(in, u"[C51]\r\nPATH=\"C:\\K\u00E9il\"\r\n");
  ToolsIniEdit e = EditToolsIniBytes(in, Driver(), ToolsIniMode::kAdd);
  ASSERT_EQ(e.result, kToolsIniDone);
  std::vector<uint8_t> expected{0xFF, 0xFE};
  platform::res::AppendUtf16Le(
      expected, u"[C51]\r\nTDRV0=BIN\\Harbrin.dll (\"Talbrex ICE Driver\")\r\nPATH=\"C:\\K\u00E9il\"\r\n");
  EXPECT_EQ(e.out, expected);
  // Odd-length UTF-16 is not text: refused, not rewritten.
  in.push_back(0x41);
  EXPECT_EQ(EditToolsIniBytes(in, Driver(), ToolsIniMode::kAdd).result, kToolsIniFailed);
  // Script text that is not UTF-8 cannot go into a UTF-16 file: refused, not written empty.
  std::vector<uint8_t> u16{0xFF, 0xFE};
  platform::res::AppendUtf16Le(u16, u"[C51]\r\n");
  auto latin = ParseEntry("C51 = \"TDRV\", 0, 0, \"K\xE9il.dll (x)\"");
  EXPECT_EQ(EditToolsIniBytes(u16, *DriverLineOf(*latin, 3), ToolsIniMode::kAdd).result, kToolsIniFailed);
}

TEST(ToolsIni, Utf8MarkIsKept) {
  // The UTF-8 byte order mark stays in front of the rewritten text.
  ToolsIniEdit e = EditToolsIniBytes(Bytes("\xEF\xBB\xBF[C51]\r\n"), Driver(), ToolsIniMode::kAdd);
  ASSERT_EQ(e.result, kToolsIniDone);
  EXPECT_EQ(Text(e.out), "\xEF\xBB\xBF[C51]\r\nTDRV0=BIN\\Harbrin.dll (\"Talbrex ICE Driver\")\r\n");
}

// Install, uninstall, install: the uninstall gives back the file byte for byte, and the
// second install writes what the first one did, whatever odd bytes the file holds.
TEST(ToolsIni, RoundTripsKeepEveryByte) {
  // Puts the text into a little-endian UTF-16 file with its mark.
  auto utf16 = [](std::u16string_view text) {
    std::vector<uint8_t> out{0xFF, 0xFE};
    platform::res::AppendUtf16Le(out, text);
    return out;
  };
  // Stray carriage returns and unpaired surrogates must all be carried through unchanged.
  struct Case {
    const char* label;
    std::vector<uint8_t> in;
  } cases[] = {
      {"two carriage returns at the end", Bytes("[C51]\nA=1\r\r")},
      {"two carriage returns after the header", Bytes("[C51]\r\r")},
      {"carriage returns before a line feed", Bytes("[C51]\r\r\nA=1\r\r\n")},
      {"a lone carriage return line", Bytes("[C51]\n\r\r")},
      {"a lone high surrogate", utf16(u"[C51]\r\nPATH=\xD800x\r\n")},
      {"a lone low surrogate at the end", utf16(u"[C51]\r\nA=\xDC00")},
      {"a pair and a lone one", utf16(u"[C51]\r\nA=\xD83D\xDE00\xDBFF\r\r")},
  };
  for (const Case& c : cases) {
    ToolsIniEdit added = EditToolsIniBytes(c.in, Driver(), ToolsIniMode::kAdd);
    // Each result is asserted so that a failed step never feeds empty bytes into the next.
    ASSERT_EQ(added.result, kToolsIniDone) << c.label;
    ToolsIniEdit removed = EditToolsIniBytes(added.out, Driver(), ToolsIniMode::kRemove);
    ASSERT_EQ(removed.result, kToolsIniDone) << c.label;
    EXPECT_EQ(removed.out, c.in) << c.label;
    EXPECT_EQ(EditToolsIniBytes(removed.out, Driver(), ToolsIniMode::kAdd).out, added.out) << c.label;
  }
}

// The file itself: found in any case, backed up once, replaced whole, restored by removal.
TEST(ToolsIniFile, AddKeepsABackupAndRemoveRestoresTheFile) {
  TempDir dir;
  const std::string original = "[C51]\r\nTDRV0=a (\"a\")\r\n";
  WriteFile(dir.Path() / "TOOLS.INI", original);
  platform::ScriptedUi ui;
  auto entry = *ParseEntry(kEntry);
  // The first add writes TDRV1 after TDRV0 and saves the previous contents as TOOLS.INI.bak.
  ASSERT_EQ(EditToolsIni(dir.Str(), entry, 3, ToolsIniMode::kAdd, ui), kToolsIniDone);
  EXPECT_EQ(ReadFile(dir.Path() / "TOOLS.INI"),
            original + "TDRV1=BIN\\Harbrin.dll (\"Talbrex ICE Driver\")\r\n");
  EXPECT_EQ(ReadFile(dir.Path() / "TOOLS.INI.bak"), original);
  // Already there: nothing is written, the backup is not replaced.
  WriteFile(dir.Path() / "TOOLS.INI.bak", "first");
  EXPECT_EQ(EditToolsIni(dir.Str(), entry, 3, ToolsIniMode::kAdd, ui), kToolsIniPresent);
  ASSERT_EQ(EditToolsIni(dir.Str(), entry, 3, ToolsIniMode::kRemove, ui), kToolsIniDone);
  EXPECT_EQ(ReadFile(dir.Path() / "TOOLS.INI"), original);
  EXPECT_EQ(ReadFile(dir.Path() / "TOOLS.INI.bak"), "first");  // differs: kept
  ASSERT_EQ(EditToolsIni(dir.Str(), entry, 3, ToolsIniMode::kAdd, ui), kToolsIniDone);
  WriteFile(dir.Path() / "TOOLS.INI.bak", original);
  ASSERT_EQ(EditToolsIni(dir.Str(), entry, 3, ToolsIniMode::kRemove, ui), kToolsIniDone);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "TOOLS.INI.bak"));  // same again: gone
  // None of these calls shows a message.
  EXPECT_TRUE(ui.Log().empty());
  // Nothing else is left beside it (no temporary files).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(ToolsIniFile, ReadOnlyOrMissingFileIsShownAndLeftAlone) {
  TempDir dir;
  platform::ScriptedUi ui;
  auto entry = *ParseEntry(kEntry);
  // With no TOOLS.INI at all, the add fails with one warning carrying the system error and the
  // installer's caption.
  EXPECT_EQ(EditToolsIni(dir.Str(), entry, 3, ToolsIniMode::kAdd, ui), kToolsIniFailed);
  ASSERT_EQ(ui.Log().size(), 1u);
  EXPECT_NE(ui.Log()[0].text.find("No such file or directory"), std::string::npos) << ui.Log()[0].text;
  EXPECT_EQ(ui.Log()[0].caption, text::kCaption);
  EXPECT_EQ(ui.Log()[0].icon, platform::Icon::kWarning);

  // Named Tools.ini to show it is found in any case; read-only, the add fails with Permission
  // denied, leaves the bytes alone and writes no backup.
  WriteFile(dir.Path() / "Tools.ini", "[C51]\r\n");
  ASSERT_TRUE(platform::winfs::SetReadOnly((dir.Path() / "Tools.ini").string()).Ok());
  ui.ClearLog();
  EXPECT_EQ(EditToolsIni(dir.Str(), entry, 3, ToolsIniMode::kAdd, ui), kToolsIniFailed);
  ASSERT_EQ(ui.Log().size(), 1u);
  EXPECT_NE(ui.Log()[0].text.find("Permission denied"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.Path() / "Tools.ini"), "[C51]\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "Tools.ini.bak"));
}

TEST(ToolsIniFile, PermissionBitsSurviveTheRewrite) {
  TempDir dir;
  WriteFile(dir.Path() / "tools.ini", "[C51]\n");
  // A 0640 file must still be 0640 after the rewrite.
  std::filesystem::permissions(dir.Path() / "tools.ini", std::filesystem::perms(0640));
  platform::ScriptedUi ui;
  ASSERT_EQ(EditToolsIni(dir.Str(), *ParseEntry(kEntry), 3, ToolsIniMode::kAdd, ui), kToolsIniDone);
  EXPECT_EQ(std::filesystem::status(dir.Path() / "tools.ini").permissions(), std::filesystem::perms(0640));
}

#ifndef _WIN32
// A TOOLS.INI kept elsewhere and linked into the Keil folder stays linked; what it points to
// gets the new contents.
TEST(ToolsIniFile, ASymbolicLinkIsWrittenThrough) {
  TempDir dir;
  WriteFile(dir.Path() / "shared" / "tools.ini", "[C51]\r\n");
  std::filesystem::create_directories(dir.Path() / "Keil");
  // The link target is relative, resolved from the Keil folder to dir/shared/tools.ini.
  std::filesystem::create_symlink("../shared/tools.ini", dir.Path() / "Keil" / "TOOLS.INI");
  platform::ScriptedUi ui;
  const std::string root = (dir.Path() / "Keil").string();
  ASSERT_EQ(EditToolsIni(root, *ParseEntry(kEntry), 3, ToolsIniMode::kAdd, ui), kToolsIniDone);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() / "Keil" / "TOOLS.INI"));
  EXPECT_EQ(ReadFile(dir.Path() / "shared" / "tools.ini"),
            "[C51]\r\nTDRV0=BIN\\Harbrin.dll (\"Talbrex ICE Driver\")\r\n");
  ASSERT_EQ(EditToolsIni(root, *ParseEntry(kEntry), 3, ToolsIniMode::kRemove, ui), kToolsIniDone);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() / "Keil" / "TOOLS.INI"));
  EXPECT_EQ(ReadFile(dir.Path() / "shared" / "tools.ini"), "[C51]\r\n");
}

// Something that is not a file under the name is refused at once: no wait on a FIFO, no
// endless read of a device.
TEST(ToolsIniFile, OnlyARegularFileIsRead) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.Path() / "TOOLS.INI").c_str(), 0600), 0);
  platform::ScriptedUi ui;
  EXPECT_EQ(EditToolsIni(dir.Str(), *ParseEntry(kEntry), 3, ToolsIniMode::kAdd, ui), kToolsIniFailed);
  ASSERT_EQ(ui.Log().size(), 1u);
  EXPECT_NE(ui.Log()[0].text.find("not a regular file"), std::string::npos) << ui.Log()[0].text;
  std::filesystem::remove(dir.Path() / "TOOLS.INI");
  std::filesystem::create_symlink("/dev/zero", dir.Path() / "TOOLS.INI");
  // The log is not cleared, so only the result code is checked for the /dev/zero link.
  EXPECT_EQ(EditToolsIni(dir.Str(), *ParseEntry(kEntry), 3, ToolsIniMode::kAdd, ui), kToolsIniFailed);
}

// A run killed while it writes the backup (here by the file-size limit, whose signal ends the
// process in the middle of a write) leaves no partial TOOLS.INI.bak, which would otherwise
// count as done for good. The next run tidies up and keeps the whole original.
TEST(ToolsIniFile, AKillWhileWritingTheBackupLeavesNoPartialBackup) {
  TempDir dir;
  std::string original = "[C51]\r\n";
  while (original.size() < 256 * 1024) original += "; a long comment line of the IDE's own settings\r\n";
  // The file is about 256 KiB, four times the child's 64 KiB limit, so writing its backup must
  // cross the limit.
  WriteFile(dir.Path() / "TOOLS.INI", original);
  // The edit runs in a forked child so that the signal ends only the child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // SIGXFSZ is set back to its default action, so crossing the limit ends the process instead of
  // failing the write.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    // 64 KiB as both soft and hard limit on any file the child writes.
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // If the edit returns, the child exits normally and the WIFSIGNALED check below fails.
    platform::ScriptedUi ui;
    (void)EditToolsIni(dir.Str(), *ParseEntry(kEntry), 3, ToolsIniMode::kAdd, ui);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child was not stopped by the size limit";
  EXPECT_EQ(ReadFile(dir.Path() / "TOOLS.INI"), original);
  // A backup may or may not exist after the kill, but if one does it must be whole.
  if (std::filesystem::exists(dir.Path() / "TOOLS.INI.bak")) {
    EXPECT_EQ(ReadFile(dir.Path() / "TOOLS.INI.bak"), original) << "a partial backup";
  }
  platform::ScriptedUi ui;
  // The next run, without a limit, completes and leaves only TOOLS.INI and its full backup.
  ASSERT_EQ(EditToolsIni(dir.Str(), *ParseEntry(kEntry), 3, ToolsIniMode::kAdd, ui), kToolsIniDone);
  EXPECT_EQ(ReadFile(dir.Path() / "TOOLS.INI.bak"), original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);  // no leftovers
}

#endif

// Temporary files of killed runs go, earlier versions' too ("TOOLS.INI.XXXXXX"), but only when
// they hold the start of the file: a file of someone's own under such a name stays.
TEST(ToolsIniFile, LeftoversOfKilledRunsAreRemoved) {
  TempDir dir;
  const std::string original = "[C51]\r\nTDRV0=a (\"a\")\r\n";
  WriteFile(dir.Path() / "TOOLS.INI", original);
  // Three leftovers hold the start of the original and must go; TOOLS.INI.backup holds other text
  // and stays.
  WriteFile(dir.Path() / "TOOLS.INI.tmp-Ab12Cd", "[C5");
  WriteFile(dir.Path() / "TOOLS.INI.bak.tmp-x9", "[C51]\r\nTD");
  WriteFile(dir.Path() / "TOOLS.INI.Qz81kP", original.substr(0, 12));
  WriteFile(dir.Path() / "TOOLS.INI.backup", "my own copy");
  platform::ScriptedUi ui;
  ASSERT_EQ(EditToolsIni(dir.Str(), *ParseEntry(kEntry), 3, ToolsIniMode::kAdd, ui), kToolsIniDone);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    std::string name = e.path().filename().string();
    // Windows keeps the case the backup was named with.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // After the add, only the file, the user's own copy and the new backup remain.
  EXPECT_EQ(names, (std::vector<std::string>{"TOOLS.INI", "TOOLS.INI.BACKUP", "TOOLS.INI.BAK"}));
}

}  // namespace
}  // namespace installer
