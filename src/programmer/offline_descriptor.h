#pragma once
// The job descriptor that an off-line download stores in the adapter before the image.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "programmer/isp_serial.h"

namespace programmer {

struct AlgorithmIndex {
  uint8_t index = 0;
  uint8_t flag = 0;
};

// The adapter's programming algorithm for a device-type code; none for codes it has none for.
std::optional<AlgorithmIndex> FindAlgorithmIndex(uint32_t deviceType);

struct OfflineJob {
  uint32_t deviceType = 0;  // part-record key 162
  uint32_t startAddress = 0;
  std::span<const uint8_t> image;
  SerialSettings serial;
  std::span<const uint8_t> options;  // the part's K option bytes
};

struct OfflineDescriptor {
  std::vector<uint8_t> bytes;  // 27 + K
  // Set when the device type has no algorithm (index 0 is used): the message to show, with
  // the application name as caption, before the download goes on.
  std::optional<std::string> notice;
};

OfflineDescriptor BuildOfflineDescriptor(const OfflineJob& job);

}  // namespace programmer
