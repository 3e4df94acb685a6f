// The running system's registry: HKEY_CURRENT_USER on Windows (under Wine in the tests), none
// on Linux.
#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry.h"
#include "platform/registry/tools_menu.h"

namespace platform {
namespace {

#ifdef _WIN32
// A key of the test's own, removed value by value afterwards.
constexpr const char* kKey = "Software\\Talbrex\\RegistryTest\\\xCE\xBCVision";

// Each value is written, read back and compared by type and bytes, and then deleted. The empty
// string, the non-ASCII text and the binary with high bytes test the edges of the system
// conversion.
TEST(SystemRegistry, ValuesKeepTheirTypesAndBytes) {
  auto reg = MakeSystemRegistry();
  ASSERT_NE(reg, nullptr);
  const uint8_t blob[] = {0, 1, 0xFE, 0xFF};
  const struct {
    const char* name;
    RegValue value;
  } cases[] = {{"Mfg0", RegValue::Dword(0x100)},
               {"Mtx0", RegValue::String("Talbrex ICP")},
               {"Mid0", RegValue::String("")},
               {"Unicode", RegValue::String("\xCE\xBC" "C")},
               {"Blob", RegValue::Binary(blob)}};
  for (const auto& c : cases) {
    ASSERT_TRUE(reg->Write(kKey, c.name, c.value).Ok()) << c.name;
    RegValue back;
    ASSERT_TRUE(reg->Read(kKey, c.name, back).Ok()) << c.name;
    EXPECT_EQ(back, c.value) << c.name;
  }
  EXPECT_TRUE(reg->KeyExists(kKey).Ok());
  for (const auto& c : cases) EXPECT_TRUE(reg->DeleteValue(kKey, c.name).Ok()) << c.name;
  RegValue gone;
  // After deletion, a read and a second delete both report NotFound rather than a failure.
  EXPECT_EQ(reg->Read(kKey, "Mfg0", gone).code, RegCode::kNotFound);
  EXPECT_EQ(reg->DeleteValue(kKey, "Mfg0").code, RegCode::kNotFound);
}

// Error messages must name the key: the missing key for a read, and the full path including its
// root for a write the system refuses.
TEST(SystemRegistry, MissingAndUnopenableKeysSayWhich) {
  auto reg = MakeSystemRegistry();
  ASSERT_NE(reg, nullptr);
  RegValue v;
  const RegStatus missing = reg->Read("Software\\Talbrex\\NoSuchKey", "Mfg0", v);
  EXPECT_EQ(missing.code, RegCode::kNotFound);
  EXPECT_NE(missing.message.find("NoSuchKey"), std::string::npos) << missing.message;
  // Key names are at most 255 characters: the system refuses this one, and we say so.
  const std::string tooLong = "Software\\Talbrex\\" + std::string(300, 'k');
  const RegStatus refused = reg->Write(tooLong, "Mfg0", RegValue::Dword(1));
  EXPECT_EQ(refused.code, RegCode::kFailed);
  EXPECT_NE(refused.message.find("HKEY_CURRENT_USER\\Software\\Talbrex\\kkk"), std::string::npos) << refused.message;
}

TEST(SystemRegistry, TheToolsMenuIsFoundWhereTheInstallerWroteIt) {
  auto reg = MakeSystemRegistry();
  ASSERT_NE(reg, nullptr);
  const std::string key = toolsmenu::KeyPath(9);
  // kExists is the flag bit that marks a numbered entry as present.
  ASSERT_TRUE(reg->Write(key, "Mfg0", RegValue::Dword(toolsmenu::kExists)).Ok());
  ASSERT_TRUE(reg->Write(key, "Mtx0", RegValue::String("talbrex icp")).Ok());
  ASSERT_TRUE(reg->Write(key, "Mex0", RegValue::String("C:\\Keil\\C51\\INC\\Talbrex\\Chipforge.exe")).Ok());
  EXPECT_EQ(toolsmenu::FindProgrammerPath(*reg, 9), "C:\\Keil\\C51\\INC\\Talbrex\\Chipforge.exe");
  // The test's values are removed again, while the key itself stays.
  for (const char* name : {"Mfg0", "Mtx0", "Mex0"}) EXPECT_TRUE(reg->DeleteValue(key, name).Ok());
}
#else
// Without Windows there is no system registry, and the factory returns null instead of an object.
TEST(SystemRegistry, LinuxHasNone) { EXPECT_EQ(MakeSystemRegistry(), nullptr); }
#endif

}  // namespace
}  // namespace platform
