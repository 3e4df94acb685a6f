// The simulator is a kind of adapter the link finds in its registry, not one it names: a
// program that links the simulator offers "sim", and HARBRIN_ADAPTER=sim:DIR reaches that bench.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "ice/adapters.h"
#include "ice/ice_shared.h"
#include "ice/link.h"
#include "ice/protocol.h"
#include "platform/hid/kinds.h"

namespace ice {
namespace {

class AdapterKindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "harbrin-kind-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    ::setenv("HARBRIN_ADAPTER", ("sim:" + dir).c_str(), 1);
    SetBackend(nullptr);
  }
  void TearDown() override {
    ICE_Close_Device();
    SetBackend(nullptr);
    ::unsetenv("HARBRIN_ADAPTER");
    std::filesystem::remove_all(dir);
  }
  std::string dir;
};

TEST_F(AdapterKindTest, TheSimulatorIsARegisteredKind) {
  const std::vector<std::string> kinds = platform::hid::Kinds();
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "sim"), kinds.end());
  EXPECT_NE(platform::hid::FindKind("sim"), nullptr);
}

TEST_F(AdapterKindTest, TheLinkListsAndOpensTheBenchThatTheChoiceNames) {
  IceAdapterInfo list[4];
  ASSERT_EQ(ICE_List_Adapters(list, 4), 1);
  EXPECT_EQ(std::string(list[0].path), "sim:" + dir);
  EXPECT_EQ(list[0].state, ICE_ADAPTER_READY);
  EXPECT_EQ(ICE_Create_Device(kIceVendorId, kIceProductId), 1);
}

}  // namespace
}  // namespace ice
