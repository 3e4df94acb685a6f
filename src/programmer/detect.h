#pragma once
// Adapter detection before every operation that talks to the adapter: presence, firmware
// against the image the driver carries (offering the update), and the adapter's information.
#include <cstdint>
#include <optional>

#include "programmer/flow.h"

namespace programmer {

struct Detection {
  int result = 0;                // non-zero: an adapter with usable firmware is present
  bool present = false;          // the adapter answered ICE_Create_Device
  bool firmwareMatched = false;  // the first firmware check passed
  bool updateOffered = false;
  bool updateRan = false;
  bool infoValid = false;        // ICE_Get_ICE_Info answered with byte 0 = 1
  uint8_t info[2] = {0, 0};
};

// `autoUpdate`: the one-argument start, which goes straight to the firmware-update question.
Detection DetectAdapter(FlowContext& ctx, bool autoUpdate);

struct FirmwareVersion {
  uint8_t major = 0;
  uint8_t minor = 0;
  uint8_t info = 0;  // the adapter info byte
};

// Asks the open adapter for its firmware version (Read firmware version, 0xA8).
std::optional<FirmwareVersion> ReadAdapterFirmwareVersion(Driver& driver);

// The version in the trailer of a firmware image ("Talbrex-", major, minor); nothing when the
// image carries no trailer signature.
std::optional<FirmwareVersion> ImageFirmwareVersion(const std::vector<uint8_t>& image);

}  // namespace programmer
