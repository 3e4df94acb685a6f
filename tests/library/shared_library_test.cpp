// libharbrin.so loaded by path, as the programmer loads it, on the simulated adapter.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "ice/ice_shared.h"
#include "platform/resources/module.h"
#include "sim/bench.h"

namespace {

// Loads the library once for the whole suite, with the environment set first so the library sees
// the simulated adapter and its directory. RTLD_NOW binds every symbol at load, so an unresolved
// one makes dlopen return null, which the tests check and report with dlerror. RTLD_LOCAL keeps
// the library's symbols out of the global namespace.
class SharedLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (std::filesystem::temp_directory_path() / "harbrin-so-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    setenv("HARBRIN_ADAPTER", "sim", 1);
    setenv("HARBRIN_SIM_DIR", dir.c_str(), 1);
    handle = dlopen(HARBRIN_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
  }
  static void TearDownTestSuite() {
    if (handle != nullptr) dlclose(handle);
    std::filesystem::remove_all(dir);
  }
  // Casts a looked-up symbol to the type the test expects. dlsym gives nullptr when the name is
  // absent.
  template <typename T>
  T* Sym(const char* name) {
    return reinterpret_cast<T*>(dlsym(handle, name));
  }
  static inline void* handle = nullptr;
  static inline std::string dir;
};

TEST_F(SharedLibrary, ExportsTheContractNames) {
  ASSERT_NE(handle, nullptr) << dlerror();
  for (const char* name : {"ICE_Create_Device", "ICE_Close_Device", "ICE_Write", "ICE_Read",
                           "ICE_Set", "ICE_Erase", "ICE_Read_Data", "ICE_Read_ID", "ICE_Read_OR",
                           "ICE_Write_OR", "ICE_Get_ICE_Info", "ICE_Check_FW_Ver",
                           "ICE_Hid_SetFeature", "ICE_Hid_GetFeature", "ICE_Hid_CancelIo", "Ice",
                           "Tbhid"}) {
    EXPECT_NE(dlsym(handle, name), nullptr) << name;
  }
  // This is the Itanium-mangled name of ice::CreateDevice(int, int), and it must not be exported.
  EXPECT_EQ(dlsym(handle, "_ZN3ice10CreateDeviceEii"), nullptr);  // internals stay inside
}

TEST_F(SharedLibrary, CarriesItsFileVersionAndFirmwareImage) {
  auto module = platform::res::Module::Open(HARBRIN_LIBRARY_FILE);
  ASSERT_TRUE(module.Ok()) << module.Message();
  auto version = module.Value().Version();
  ASSERT_TRUE(version.Ok());
  EXPECT_GE(version.Value().MostSignificant(), 0x00020046u);
  // Finds the resource of type "FW" with id 5096. The test checks its size and an eight-byte text
  // marker that ends two bytes before the end.
  auto fw = module.Value().Find("FW", 5096);
  ASSERT_TRUE(fw.Ok());
  ASSERT_EQ(fw.Value().size(), 13056u);
  EXPECT_EQ(std::string(fw.Value().end() - 10, fw.Value().end() - 2), "Talbrex-");
}

TEST_F(SharedLibrary, OpensTheSimulatedAdapterAndChecksItsFirmware) {
  ASSERT_NE(handle, nullptr);
  auto create = Sym<int(int, int)>("ICE_Create_Device");
  auto check = Sym<int(int)>("ICE_Check_FW_Ver");
  auto info = Sym<int(void*, int, int)>("ICE_Get_ICE_Info");
  auto close = Sym<int()>("ICE_Close_Device");
  auto tbhid = Sym<TbhidRecord>("Tbhid");
  {
    // The bench is opened in its own scope, so it is released before the library opens the
    // adapter.
    auto bench = sim::Bench::Open(dir);
    ASSERT_TRUE(bench->SetFirmware(0x02, 0x43, 0x01).ok);
  }
  ASSERT_EQ(create(0x0E6A, 0x030A), 1);
  EXPECT_NE(tbhid->handle, nullptr);
  EXPECT_EQ(tbhid->inputLength, 65);
  // With this firmware the check passes; the second firmware setting below makes it fail.
  EXPECT_EQ(check(0), 1);
  uint8_t buf[2] = {};
  // ICE_Get_ICE_Info returns 0 here, yet it fills both bytes.
  EXPECT_EQ(info(buf, 1, 2), 0);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 1);
  EXPECT_EQ(close(), 1);
  {
    auto bench = sim::Bench::Open(dir);
    ASSERT_TRUE(bench->SetFirmware(0x02, 0x42, 0x00).ok);
  }
  ASSERT_EQ(create(0x0E6A, 0x030A), 1);
  EXPECT_EQ(check(0), 0);
  close();
}

}  // namespace
