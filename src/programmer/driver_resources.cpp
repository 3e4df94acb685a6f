/*
 * Reads the driver library's version record and its carried firmware resource through the platform
 * resource module, giving nothing or an empty image when the file cannot be opened or lacks the
 * record.
 */
#include "programmer/driver.h"
#include "platform/resources/module.h"

namespace programmer {

VersionReader DefaultVersionReader() {
  return [](const std::string& path) -> std::optional<uint32_t> {
    auto module = platform::res::Module::Open(path);
    if (!module) return std::nullopt;
    auto version = module->Version();
    if (!version) return std::nullopt;
    // This is the value CheckDriverVersion compares with kMinDriverVersion.
    return version->MostSignificant();
  };
}

std::vector<uint8_t> ReadDriverFirmware(const std::string& libraryPath) {
  auto module = platform::res::Module::Open(libraryPath);
  if (!module) return {};
  auto fw = module->Find(platform::res::kTypeFirmware, kFirmwareResourceId);
  if (!fw) return {};
  // The resource bytes are copied into a new vector.
  return std::vector<uint8_t>(fw->begin(), fw->end());
}

}  // namespace programmer
