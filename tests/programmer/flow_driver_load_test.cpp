// Finding and version-checking the driver library before it is bound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/module/module.h"
#include "programmer/driver.h"

namespace programmer {
namespace {

namespace fs = std::filesystem;

class TempTree {
 public:
  TempTree() {
    char pattern[] = "/tmp/chipforge-driver-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  ~TempTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path Touch(const std::string& relative) {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "not a library";
    return p;
  }
  fs::path Dir(const std::string& relative) {
    fs::path p = root_ / relative;
    fs::create_directories(p);
    return p;
  }

 private:
  fs::path root_;
};

VersionReader Versions(std::map<std::string, uint32_t> byPath) {
  return [byPath](const std::string& path) -> std::optional<uint32_t> {
    auto it = byPath.find(path);
    if (it == byPath.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DriverLoad, VersionBelowTwoSeventyIsRefused) {
  struct Case {
    std::optional<uint32_t> version;
    int expected;
  };
  const Case cases[] = {
      {0x00020045, kDriverTooOld},        // 2.69
      {0x00020046, kVersionUsable},       // 2.70
      {0x00020048, kVersionUsable},       // 2.72
      {0x00010063, kDriverTooOld},        // 1.99
      {0x00030000, kVersionUsable},       // 3.0
      {std::nullopt, kVersionUnreadable},  // no record: the search goes on
  };
  for (const Case& c : cases) {
    VersionReader reader = [&c](const std::string&) { return c.version; };
    EXPECT_EQ(CheckDriverVersion("x", reader), c.expected) << (c.version ? *c.version : 0);
  }
}

TEST(DriverLoad, OldLibraryBesideTheProgramStopsTheStart) {
  TempTree t;
  fs::path exe = t.Dir("bin");
  fs::path lib = t.Touch("bin/libharbrin.so");
  t.Touch("bin/sub/libharbrin.so");  // a usable one below is not looked for
  LoadedDriver::Result r = LoadedDriver::Load(
      exe.string(), Versions({{lib.string(), 0x00020045}, {(exe / "sub/libharbrin.so").string(), 0x00020048}}));
  EXPECT_EQ(r.error, DriverLoadError::kTooOld);
  EXPECT_NE(r.message.find(lib.string()), std::string::npos);
}

TEST(DriverLoad, LibraryTwoFoldersBelowIsFoundAndOpened) {
  TempTree t;
  fs::path exe = t.Dir("app");
  fs::path lib = t.Touch("app/lib/x86/libharbrin.so");
  LoadedDriver::Result r = LoadedDriver::Load(exe.string(), Versions({{lib.string(), 0x00020048}}));
  // The stand-in file is no library, so the load fails: naming the file that was found.
  EXPECT_EQ(r.error, DriverLoadError::kLoadFailed);
  EXPECT_NE(r.message.find(lib.string()), std::string::npos);
}

TEST(DriverLoad, UpwardSearchTakesTheParentsTreeAndIgnoresCase) {
  TempTree t;
  fs::path exe = t.Dir("tools/bin");
  t.Dir("tools/bin/empty");
  fs::path lib = t.Touch("tools/drivers/v2/LibHarbrin.SO");
  std::optional<std::string> hit = SearchUpwards(exe.string(), "libharbrin.so");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(*hit, lib.string());

  // Depth first, in name order: the first folder's tree is searched to the end first.
  fs::path first = t.Touch("tools/a/deep/deeper/libharbrin.so");
  t.Touch("tools/b/libharbrin.so");
  hit = SearchUpwards(exe.string(), "libharbrin.so");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(*hit, first.string());
}

#ifdef HARBRIN_EXACT_EXPORTS_LIBRARY
TEST(DriverLoad, LibraryWithExactlyTheRequiredExportsIsBound) {
  // The feature-report calls serve only the firmware update; their absence must not keep a
  // library that programs chips from being used.
  std::string why;
  void* handle = platform::OpenLibrary(HARBRIN_EXACT_EXPORTS_LIBRARY, &why);
  ASSERT_NE(handle, nullptr) << why;
  Driver d;
  std::string missing;
  EXPECT_TRUE(BindDriver(handle, d, missing)) << "refused for lacking " << missing;
  EXPECT_NE(d.iceRead, nullptr);
  EXPECT_NE(d.iceCloseDevice, nullptr);
  EXPECT_NE(d.ice, nullptr);
  EXPECT_NE(d.tbhid, nullptr);
  EXPECT_EQ(d.hidSetFeature, nullptr);
  EXPECT_EQ(d.iceGetIceInfo, nullptr);
  EXPECT_EQ(MissingFeatureCalls(d), "ICE_Hid_SetFeature, ICE_Hid_GetFeature, ICE_Hid_CancelIo");
  platform::CloseLibrary(handle);
}
#endif

}  // namespace
}  // namespace programmer
