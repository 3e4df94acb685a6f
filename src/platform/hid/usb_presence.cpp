/*
 * Scans the sysfs USB device directories, reads each entry's idVendor and idProduct as hex, and
 * reports whether any entry matches both IDs. A directory that cannot be read counts as no device.
 */
#include "platform/hid/usb_presence.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace platform {
namespace {

// Reads the file's first word as hex ("0e6a" gives 0x0E6A); nothing when the file is missing,
// empty or has no leading hex digit.
std::optional<unsigned long> HexFile(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::string text;
  if (!(f >> text)) return std::nullopt;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (end == text.c_str()) return std::nullopt;
  return v;
}

}  // namespace

bool UsbDevicePresent(uint16_t vendorId, uint16_t productId) {
  std::error_code ec;
  // sysfs lists every USB device with its IDs, readable by everybody.
  for (std::filesystem::directory_iterator it("/sys/bus/usb/devices", ec), end; !ec && it != end;
       it.increment(ec)) {
    auto vendor = HexFile(it->path() / "idVendor");
    auto product = HexFile(it->path() / "idProduct");
    if (vendor && product && *vendor == vendorId && *product == productId) return true;
  }
  return false;
}

}  // namespace platform
