/*
 * Tests the Wine-backed registry. It covers finding a prefix from a directory inside it and
 * mapping paths to C: form, and the error when the wine program is missing. It also covers how
 * reads, writes and Flush turn into wine calls, and a round trip against a real prefix when one
 * can be made. WineRegistry answers reads from one export of a subtree and queues writes and
 * deletions so that later reads see them, then hands them over in a single import on Flush.
 * TempDir gives each test its own directory, and MakePrefix lays out the least a prefix needs.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/process/run.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/tools_menu.h"
#include "platform/registry/wine_registry.h"
#include "platform/resources/utf.h"
#include "wine_prefix.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Unique per process and per instance, built from the pid and a counter that each construction
// increments.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("harbrin-wine-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  static inline int count_ = 0;
  fs::path path_;
};

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file as raw bytes; a missing file gives an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void MakePrefix(const fs::path& prefix) {
  // drive_c together with user.reg marks a directory as a prefix, and windows\temp is where the
  // export files are placed.
  fs::create_directories(prefix / "drive_c" / "windows" / "temp");
  fs::create_directories(prefix / "drive_c" / "Keil" / "UV4");
  std::ofstream(prefix / "user.reg") << "WINE REGISTRY Version 2\n";
}

TEST(WinePrefix, FoundByWalkingUpFromTheKeilRoot) {
  TempDir dir;
  fs::path prefix = dir.Path() / "pfx";
  MakePrefix(prefix);
  // The search walks up from a directory inside the prefix and returns the canonical path.
  EXPECT_EQ(FindWinePrefix(prefix / "drive_c" / "Keil"), fs::canonical(prefix));
  EXPECT_EQ(FindWinePrefix(prefix), fs::canonical(prefix));
  EXPECT_FALSE(FindWinePrefix(dir.Path()));
  // drive_c alone is not a prefix.
  fs::create_directories(dir.Path() / "half" / "drive_c" / "Keil");
  EXPECT_FALSE(FindWinePrefix(dir.Path() / "half" / "drive_c" / "Keil"));
  // The part below drive_c becomes a C: path with backslashes, and drive_c itself maps to the
  // drive root.
  EXPECT_EQ(WindowsPathInPrefix(prefix, prefix / "drive_c" / "Keil"), "C:\\Keil");
  EXPECT_EQ(WindowsPathInPrefix(prefix, prefix / "drive_c"), "C:\\");
  // A path outside the prefix has no Windows form.
  EXPECT_FALSE(WindowsPathInPrefix(prefix, dir.Path()));
}

TEST(WineRegistry, MissingWineIsAClearError) {
  TempDir dir;
  MakePrefix(dir.Path());
  // The second argument names the wine program to run. A name not found must give a clear error on
  // reads and writes alike.
  WineRegistry reg(dir.Path(), "harbrin-no-such-wine");
  RegValue v;
  RegStatus s = reg.Read("Software\\Keil", "x", v);
  EXPECT_EQ(s.code, RegCode::kFailed);
  EXPECT_NE(s.message.find("Wine is not installed"), std::string::npos) << s.message;
  EXPECT_EQ(reg.Write("Software\\Keil", "x", RegValue::Dword(1)).code, RegCode::kFailed);
}

// The backend against a stand-in `wine` that records what it is asked: the prefix, the
// quiet log setting, C:\ paths inside the prefix, one export per subtree, UTF-16 imports.
TEST(WineRegistry, ExportsOnceAndImportsEveryChange) {
  TempDir dir;
  MakePrefix(dir.Path());
  const std::string key = toolsmenu::KeyPath(4);
  MemoryRegistry seed;
  ASSERT_TRUE(seed.Write(key, "Mfg0", RegValue::Dword(0x100)).Ok());
  ASSERT_TRUE(seed.Write(key, "Mtx0", RegValue::String("Editor")).Ok());
  // The seed is written in .reg form as export.reg at the prefix root, and the reads below return
  // its values.
  std::vector<uint8_t> file = FormatRegFile(seed);
  std::ofstream(dir.Path() / "export.reg", std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

  WineRegistry reg(dir.Path(), HARBRIN_FAKE_WINE);
  RegValue v;
  ASSERT_TRUE(reg.Read(key, "Mtx0", v).Ok());
  EXPECT_EQ(v.AsString(), "Editor");
  // Key 5 lies under the same exported subtree but holds nothing, so it reads as NotFound without
  // a second export.
  ASSERT_TRUE(reg.Read(toolsmenu::KeyPath(5), "Mfg0", v).code == RegCode::kNotFound);
  ASSERT_TRUE(reg.Write(key, "Mfg1", RegValue::Dword(0x100)).Ok());
  ASSERT_TRUE(reg.DeleteValue(key, "Mtx0").Ok());
  EXPECT_EQ(reg.Read(key, "Mtx0", v).code, RegCode::kNotFound);  // seen before the flush
  // Writes and deletions stay queued until Flush, so no import has happened yet.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "imports.log"));
  ASSERT_TRUE(reg.Flush().Ok());
  ASSERT_TRUE(reg.Flush().Ok());  // nothing left: no second import

  std::string calls = ReadText(dir.Path() / "calls.log");
  // One export covers both keys: the subtree below the last plain-ASCII name.
  EXPECT_EQ(calls.find("export HKEY_CURRENT_USER\\Software\\Keil C:\\windows\\temp\\harbrin-reg-"), 0u)
      << calls;
  // No second export call appears after the first one.
  EXPECT_EQ(calls.find("export", 1), std::string::npos) << calls;
  EXPECT_NE(calls.find("WINEDEBUG=-all"), std::string::npos);
  EXPECT_EQ(calls.find("import"), calls.rfind("import")) << calls;  // one import for all writes
  std::string imports = ReadText(dir.Path() / "imports.log");
  // The import holds only the changes, so it is applied to a copy of the seed; Mfg0, which was
  // never rewritten, must still be present.
  MemoryRegistry applied = seed;
  ASSERT_TRUE(ParseRegFile(std::vector<uint8_t>(imports.begin(), imports.end()), applied).Ok());
  ASSERT_TRUE(applied.Read(key, "Mfg1", v).Ok());
  EXPECT_EQ(v.AsDword(), 0x100u);
  EXPECT_EQ(applied.Read(key, "Mtx0", v).code, RegCode::kNotFound);
  ASSERT_TRUE(applied.Read(key, "Mfg0", v).Ok());
  // No temporary files are left in the prefix.
  EXPECT_TRUE(fs::is_empty(dir.Path() / "drive_c" / "windows" / "temp"));
}

// A refuse-import file in the prefix makes the import fail. The Write succeeds because it is only
// queued, and the error comes from Flush.
TEST(WineRegistry, RefusedImportFailsTheWrite) {
  TempDir dir;
  MakePrefix(dir.Path());
  std::ofstream(dir.Path() / "refuse-import") << "";
  WineRegistry reg(dir.Path(), HARBRIN_FAKE_WINE);
  ASSERT_TRUE(reg.Write("Software\\Keil\\X", "a", RegValue::Dword(1)).Ok());
  RegStatus s = reg.Flush();
  EXPECT_EQ(s.code, RegCode::kFailed);
  EXPECT_NE(s.message.find("access denied"), std::string::npos) << s.message;
  // The registry is read again, not taken from what was meant to be written.
  RegValue v;
  EXPECT_EQ(reg.Read("Software\\Keil\\X", "a", v).code, RegCode::kNotFound);
}

// Against a real Wine: the Tools-menu values written, read back by a fresh reader, deleted.
TEST(WineRegistry, RealPrefixKeepsTheToolsMenuValues) {
  std::string why;
  // The test is skipped when Wine is absent or the shared prefix cannot be made.
  auto prefix = testing::SharedWinePrefix(why);
  if (!prefix) GTEST_SKIP() << why;
  // The real prefix must pass the same check that the tests above apply to a prefix they build.
  ASSERT_TRUE(FindWinePrefix(*prefix / "drive_c"));
  const std::string key = toolsmenu::KeyPath(9);  // a key no other test uses
  {
    // This instance goes out of scope after its Flush, so the next reader starts with nothing
    // cached.
    WineRegistry reg(*prefix);
    ASSERT_TRUE(reg.Write(key, "Mfg0", RegValue::Dword(0x100)).Ok());
    ASSERT_TRUE(reg.Write(key, "Mtx0", RegValue::String("Talbrex ICP")).Ok());
    ASSERT_TRUE(reg.Write(key, "Mex0", RegValue::String("C:\\Keil\\C51\\INC\\Talbrex\\Chipforge.exe")).Ok());
    ASSERT_TRUE(reg.Write(key, "Bin", RegValue::Binary(std::vector<uint8_t>{0, 1, 0xFE})).Ok());
    ASSERT_TRUE(reg.Flush().Ok());
  }
  WineRegistry fresh(*prefix);
  EXPECT_EQ(toolsmenu::FindProgrammerPath(fresh, 9), "C:\\Keil\\C51\\INC\\Talbrex\\Chipforge.exe");
  RegValue v;
  ASSERT_TRUE(fresh.Read(key, "Mtx0", v).Ok());
  EXPECT_EQ(v, RegValue::String("Talbrex ICP"));
  ASSERT_TRUE(fresh.Read(key, "Bin", v).Ok());
  EXPECT_EQ(v, RegValue::Binary(std::vector<uint8_t>{0, 1, 0xFE}));
  // Like writes, the deletions reach the prefix only with the Flush below.
  for (const char* name : {"Mfg0", "Mtx0", "Mex0", "Bin"}) ASSERT_TRUE(fresh.DeleteValue(key, name).Ok());
  ASSERT_TRUE(fresh.Flush().Ok());
  WineRegistry third(*prefix);
  EXPECT_EQ(third.Read(key, "Mtx0", v).code, RegCode::kNotFound);
  // Only values were deleted, so the key itself remains.
  EXPECT_TRUE(third.KeyExists(key).Ok());
}

}  // namespace
}  // namespace platform
