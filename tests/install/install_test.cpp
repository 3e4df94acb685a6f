// The tool set as it is installed: `cmake --install` into a scratch root (prefix /usr, as the
// Debian package has it), the installed programs run from there, a program of one's own built
// against the installed header and library through pkg-config, and the .deb that CPack makes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Exit status of one shell run, -1 when the shell did not exit normally, with its two output
// streams kept apart.
struct Ran {
  int exit = -1;
  std::string out;  // stdout
  std::string err;  // stderr
};

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the file whole as bytes; a file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  // Wraps the text in single quotes for the shell and turns each embedded quote into '\'' (close,
  // escaped quote, reopen), so it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  // Empty pieces are dropped, so "a,,b," gives {"a", "b"}; the same call splits command output
  // into non-blank lines.
  for (std::string part; std::getline(in, part, sep);) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// Owns a fresh temporary folder and removes it with all its contents on destruction, ignoring
// removal errors.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "harbrin-install-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Runs a shell line in `dir`, stdout and stderr apart.
Ran Shell(const fs::path& dir, const std::string& line) {
  // Output goes to two files in `dir` and not through a pipe, so both streams are kept and nothing
  // can block on a full pipe; the files are deleted afterwards.
  const fs::path out = dir / ".out", err = dir / ".err";
  // The subshell makes the redirections cover a compound line, and stdin from /dev/null keeps a
  // tool from waiting for input.
  const std::string cmd = "cd " + Quote(dir.string()) + " && ( " + line + " ) </dev/null >" +
                          Quote(out.string()) + " 2>" + Quote(err.string());
  const int status = std::system(cmd.c_str());
  Ran r;
  // A run ended by a signal gives -1, which no test accepts as success.
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadText(out);
  r.err = ReadText(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

// Every file and symbolic link below `root`, as "usr/bin/chipforge".
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> files;
  // Regular files and symbolic links are listed but folders are not, so an empty folder never
  // shows up in a comparison.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // lexically: fs::relative would resolve the library's links to the file they name.
    if (it->is_symlink() || it->is_regular_file()) files.insert(it->path().lexically_relative(root).string());
  }
  return files;
}

// kLib is the library folder below usr, kLibFile the fully versioned file, and kSoname the name
// the library records as its SONAME.
const std::string kLib = std::string("usr/") + INSTALL_LIBDIR;
const std::string kLibFile = std::string("libharbrin.so.") + INSTALL_VERSION;
const std::string kSoname = std::string("libharbrin.so.") + INSTALL_SOVERSION;

// What the tool set puts where.
std::vector<std::string> ExpectedFiles() {
  // Files every build installs; the hex editor and setup groups are added only when those parts
  // are built.
  std::vector<std::string> files = {
      kLib + "/" + kLibFile,
      kLib + "/" + kSoname,
      kLib + "/libharbrin.so",
      kLib + "/pkgconfig/harbrin.pc",
      "usr/include/harbrin/ice.h",
      "usr/lib/udev/rules.d/70-talbrex-ice.rules",
      "usr/share/doc/talbrex-tools/README.md",
      "usr/share/doc/talbrex-tools/examples/ice_id.c",
  };
  if (INSTALL_HEXEDIT) {
    files.push_back(kLib + "/libhexedit.so");
    files.push_back(kLib + "/talbrex/libchipforge-window.so");
    files.push_back("usr/share/applications/chipforge.desktop");
  }
  if (INSTALL_SETUP) {
    files.push_back("usr/libexec/talbrex/setup");
    files.push_back("usr/libexec/talbrex/setup.ini");
    files.push_back("usr/libexec/talbrex/H/T5D00x.h");
  }
  // INSTALL_TOOLS is comma-separated, and each tool adds five files: the program, its man page and
  // a completion for each of bash, zsh and fish.
  for (const std::string& tool : Split(INSTALL_TOOLS, ',')) {
    files.push_back("usr/bin/" + tool);
    files.push_back("usr/share/man/man1/" + tool + ".1");
    files.push_back("usr/share/bash-completion/completions/" + tool);
    files.push_back("usr/share/zsh/vendor-completions/_" + tool);
    files.push_back("usr/share/fish/vendor_completions.d/" + tool + ".fish");
  }
  return files;
}

class Installed : public ::testing::Test {
 protected:
  // Installs into root_ through DESTDIR with prefix /usr, so the files sit below root_/usr as they
  // would on a system, and every test starts from a fresh install. The ASSERT stops the test
  // before its body runs on a failed install.
  void SetUp() override {
    root_ = scratch_.Path() / "root";
    const Ran r = Shell(scratch_.Path(), "DESTDIR=" + Quote(root_.string()) + " cmake --install " +
                                             Quote(INSTALL_BUILD_DIR) + " --prefix /usr");
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
  }
  // Maps a path as ExpectedFiles writes it to its place in the scratch install.
  fs::path At(const std::string& relative) const { return root_ / relative; }

  // scratch_ comes before root_, so it is built first, and its destructor removes the whole
  // install when the test ends.
  Scratch scratch_;
  fs::path root_;
};

TEST_F(Installed, EveryFileIsWhereTheToolsAndTheSystemLookForIt) {
  const std::set<std::string> present = FilesBelow(root_);
  // Only missing files fail here; a file installed but not listed is still caught by the package
  // test, which compares against everything below root_.
  for (const std::string& file : ExpectedFiles()) {
    EXPECT_TRUE(present.count(file)) << file << " is missing";
  }
  // The library's names lead to one file whose SONAME is the versioned name.
  EXPECT_EQ(fs::read_symlink(At(kLib + "/libharbrin.so")).string(), kSoname);
  // The unversioned link leads to the SONAME link, which leads to the versioned file, both as bare
  // names in the same folder.
  EXPECT_EQ(fs::read_symlink(At(kLib + "/" + kSoname)).string(), kLibFile);
  // readelf -d prints the dynamic section, where the SONAME appears as "Library soname: [name]".
  const Ran elf = Shell(scratch_.Path(), "readelf -d " + Quote(At(kLib + "/" + kLibFile).string()));
  EXPECT_NE(elf.out.find("Library soname: [" + kSoname + "]"), std::string::npos) << elf.out;

  const std::string rule = ReadText(At("usr/lib/udev/rules.d/70-talbrex-ice.rules"));
  // Both product IDs of the adapter vendor must get the uaccess tag.
  for (const char* product : {"030a", "030b"}) {
    EXPECT_NE(rule.find("ATTRS{idVendor}==\"0e6a\", ATTRS{idProduct}==\"" + std::string(product) +
                        "\", TAG+=\"uaccess\""),
              std::string::npos)
        << rule;
  }
  if (INSTALL_HEXEDIT) {
    EXPECT_NE(ReadText(At("usr/share/applications/chipforge.desktop")).find("Exec=chipforge\n"), std::string::npos);
  }
  // The pkg-config file names the prefix it was installed under, not the build's.
  EXPECT_NE(ReadText(At(kLib + "/pkgconfig/harbrin.pc")).find("prefix=/usr\n"), std::string::npos);
}

TEST_F(Installed, ManPagesAndCompletionsComeFromTheToolsHelp) {
  // Every subcommand that --help lists is offered by the shells and documented.
  const Ran help = Shell(scratch_.Path(), Quote(At("usr/bin/harbrin-sim").string()) + " --help");
  ASSERT_EQ(help.exit, 0);
  const std::string bash = ReadText(At("usr/share/bash-completion/completions/harbrin-sim"));
  const std::string zsh = ReadText(At("usr/share/zsh/vendor-completions/_harbrin-sim"));
  const std::string fish = ReadText(At("usr/share/fish/vendor_completions.d/harbrin-sim.fish"));
  const std::string man = ReadText(At("usr/share/man/man1/harbrin-sim.1"));
  for (const char* sub : {"counters", "run", "offline-run", "feature-length"}) {
    // In the help, a subcommand is listed two spaces in and followed by a space.
    ASSERT_NE(help.out.find(std::string("  ") + sub + " "), std::string::npos) << sub;
    // bash may hold a subcommand inside its word list or as the last word before the closing
    // quote, so either form counts.
    EXPECT_TRUE(bash.find(std::string(" ") + sub + " ") != std::string::npos ||
                bash.find(std::string(" ") + sub + "\"") != std::string::npos)
        << sub;
    EXPECT_NE(zsh.find(std::string("'") + sub + ":"), std::string::npos) << sub;
    EXPECT_NE(fish.find(std::string("-a ") + sub + " "), std::string::npos) << sub;
    EXPECT_NE(man.find(std::string("harbrin-sim ") + sub + "\""), std::string::npos) << sub;
  }
  EXPECT_NE(fish.find("-l input -r"), std::string::npos) << "run's --input takes a value";
  // bash -n parses the script without running it, so a syntax error in chipforge's completion
  // shows as a non-zero exit.
  const Ran syntax = Shell(scratch_.Path(), "bash -n " + Quote(At("usr/share/bash-completion/completions/chipforge").string()));
  EXPECT_EQ(syntax.exit, 0) << syntax.err;
}

TEST_F(Installed, ProgramsRunFromTheInstalledTree) {
  const Ran version = Shell(scratch_.Path(), Quote(At("usr/bin/chipforge").string()) + " --version");
  EXPECT_EQ(version.exit, 0) << version.err;
  EXPECT_NE(version.out.find(INSTALL_VERSION), std::string::npos) << version.out;
  const Ran parts = Shell(scratch_.Path(), Quote(At("usr/bin/chipforge").string()) + " parts");
  EXPECT_EQ(parts.exit, 0) << parts.err;
  // The output of `chipforge parts` must match the golden file byte for byte.
  EXPECT_EQ(parts.out, ReadText(INSTALL_GOLDEN_PARTS));
}

TEST_F(Installed, AProgramOfOnesOwnBuildsWithPkgConfigAndDrivesTheBench) {
  // PKG_CONFIG_SYSROOT_DIR makes pkg-config prefix the .pc paths with root_, so -I points into the
  // scratch install and not at the prefix /usr.
  const std::string pc = "PKG_CONFIG_PATH=" + Quote(At(kLib + "/pkgconfig").string()) +
                         " PKG_CONFIG_SYSROOT_DIR=" + Quote(root_.string());
  const Ran flags = Shell(scratch_.Path(), pc + " pkg-config --cflags --libs harbrin");
  ASSERT_EQ(flags.exit, 0) << flags.err;
  EXPECT_NE(flags.out.find("-I" + At("usr/include").string()), std::string::npos) << flags.out;
  EXPECT_NE(flags.out.find("-lharbrin"), std::string::npos) << flags.out;

  // Builds the installed example as C99 with warnings as errors; the shell expands the $( ) into
  // pkg-config's flags.
  const Ran cc = Shell(scratch_.Path(), std::string("cc -std=c99 -Wall -Werror " INSTALL_PROGRAM_FLAGS " ") +
                                            Quote(At("usr/share/doc/talbrex-tools/examples/ice_id.c").string()) +
                                            " -o ice-id $(" + pc + " pkg-config --cflags --libs harbrin)");
  ASSERT_EQ(cc.exit, 0) << cc.err;

  // LD_LIBRARY_PATH makes ice-id load the installed library. Both programs get the same HARBRIN_
  // variables and bench folder, which is how the chip set by harbrin-sim is seen by ice-id.
  const std::string env = "LD_LIBRARY_PATH=" + Quote(At(kLib).string()) +
                          " HARBRIN_ADAPTER=sim HARBRIN_NO_WAIT=1 HARBRIN_SIM_DIR=" +
                          Quote((scratch_.Path() / "bench").string());
  const Ran chip = Shell(scratch_.Path(), env + " " + Quote(At("usr/bin/harbrin-sim").string()) + " chip 0x5D007");
  ASSERT_EQ(chip.exit, 0) << chip.err;
  const Ran id = Shell(scratch_.Path(), env + " ./ice-id 0x5D007");
  EXPECT_EQ(id.exit, 0) << id.out << id.err;
  EXPECT_NE(id.out.find("firmware 2.43"), std::string::npos) << id.out;
  // 0x5D007 splits into ID0 0xD0, ID1 0x07 and ID2 0x05 by the same rule as the header test.
  EXPECT_NE(id.out.find("chip 0x5D007 (ID0 0xD0, ID1 0x07, ID2 0x05)"), std::string::npos) << id.out;
  const Ran list = Shell(scratch_.Path(), env + " ./ice-id --list");
  EXPECT_EQ(list.exit, 0) << list.err;
  EXPECT_NE(list.out.find("sim:" + (scratch_.Path() / "bench").string() + "  firmware 2.43"), std::string::npos)
      << list.out;
}

TEST_F(Installed, TheDebianPackageHoldsTheSameFilesAndReloadsUdev) {
  const fs::path out = scratch_.Path() / "deb";
  const Ran cpack = Shell(scratch_.Path(), "cpack -G DEB --config " +
                                               Quote(std::string(INSTALL_BUILD_DIR) + "/CPackConfig.cmake") +
                                               " -B " + Quote(out.string()));
  ASSERT_EQ(cpack.exit, 0) << cpack.out << cpack.err;
  // The command lines with the driver, and (where Qt is) the window in a package of its own.
  std::map<std::string, fs::path> debs;
  for (const auto& e : fs::directory_iterator(out)) {
    // The package name is the file name up to its first underscore, as in name_version_arch.deb.
    if (e.path().extension() == ".deb") debs[e.path().filename().string().substr(0, e.path().filename().string().find('_'))] = e.path();
  }
  // There are two packages when the hex editor parts are built, otherwise one.
  ASSERT_EQ(debs.size(), INSTALL_HEXEDIT ? 2u : 1u);
  ASSERT_TRUE(debs.count("talbrex-tools"));

  std::set<std::string> packaged;
  std::map<std::string, std::set<std::string>> byPackage;
  for (const auto& [name, deb] : debs) {
    const Ran contents = Shell(scratch_.Path(), "dpkg-deb --contents " + Quote(deb.string()));
    ASSERT_EQ(contents.exit, 0) << contents.err;
    for (const std::string& line : Split(contents.out, '\n')) {
      // Each listing line starts with a mode string, and 'd' marks a folder; folders are skipped
      // to match FilesBelow.
      if (line.empty() || line[0] == 'd') continue;  // folders
      // "-rwxr-xr-x root/root 1234 2026-01-01 00:00 ./usr/bin/chipforge" or "... ./a -> b".
      std::string path = line.substr(line.find(" ./") + 3);
      if (const size_t arrow = path.find(" -> "); arrow != std::string::npos) path.resize(arrow);
      // insert returns false for a path seen before, so a file packed twice fails.
      EXPECT_TRUE(packaged.insert(path).second) << path << " is in two packages";
      byPackage[name].insert(path);
    }
  }
  // The packages together must hold exactly the installed files, no more and no fewer.
  EXPECT_EQ(packaged, FilesBelow(root_));

  const fs::path tools = debs["talbrex-tools"];
  // dpkg-deb --info with a member name prints that control script.
  const Ran postinst = Shell(scratch_.Path(), "dpkg-deb --info " + Quote(tools.string()) + " postinst");
  EXPECT_EQ(postinst.exit, 0) << postinst.err;
  EXPECT_NE(postinst.out.find("udevadm control --reload-rules"), std::string::npos) << postinst.out;
  const Ran control = Shell(scratch_.Path(), "dpkg-deb --field " + Quote(tools.string()) + " Package Version Depends");
  EXPECT_NE(control.out.find("Package: talbrex-tools"), std::string::npos) << control.out;
  EXPECT_NE(control.out.find(std::string("Version: ") + INSTALL_VERSION), std::string::npos) << control.out;
  EXPECT_NE(control.out.find("libhidapi-hidraw0"), std::string::npos) << control.out;
  // A headless machine installs the command lines without Qt.
  EXPECT_EQ(control.out.find("libqt6"), std::string::npos) << control.out;
  EXPECT_TRUE(byPackage["talbrex-tools"].count("usr/bin/chipforge"));

  if (INSTALL_HEXEDIT) {
    const fs::path window = debs["chipforge-window"];
    const Ran field = Shell(scratch_.Path(), "dpkg-deb --field " + Quote(window.string()) + " Depends");
    // The window package must require the tools package at exactly the same version.
    EXPECT_NE(field.out.find(std::string("talbrex-tools (= ") + INSTALL_VERSION + ")"), std::string::npos) << field.out;
    EXPECT_NE(field.out.find("libqt6widgets6"), std::string::npos) << field.out;
    EXPECT_TRUE(byPackage["chipforge-window"].count(kLib + "/talbrex/libchipforge-window.so"));
    EXPECT_TRUE(byPackage["chipforge-window"].count("usr/share/applications/chipforge.desktop"));
  }
}

}  // namespace
