#pragma once
// Adapter detection before every operation that talks to the adapter: presence, firmware
// against the image the driver carries (offering the update), and the adapter's information.
#include <cstdint>
#include <optional>
#include <string>

#include "programmer/flow.h"

namespace programmer {

// `autoUpdate`: the one-argument start, which goes straight to the firmware-update question.
// ctx.detect says whether to pause first and what to do with a differing firmware; the
// findings are also kept in ctx.detected.
Detection DetectAdapter(FlowContext& ctx, bool autoUpdate);

// "v2.43" style text of a version.
std::string VersionText(const FirmwareVersion& v);

// Asks the open adapter for its firmware version (Read firmware version, 0xA8).
std::optional<FirmwareVersion> ReadAdapterFirmwareVersion(Driver& driver);

// The version in the trailer of a firmware image ("Talbrex-", major, minor); nothing when the
// image carries no trailer signature.
std::optional<FirmwareVersion> ImageFirmwareVersion(const std::vector<uint8_t>& image);

}  // namespace programmer
