#pragma once
// Whether a USB device is plugged in, whoever may open it: lets a tool tell "no adapter" apart
// from "an adapter we may not open" (missing permissions).
#include <cstdint>

namespace platform {

bool UsbDevicePresent(uint16_t vendorId, uint16_t productId);

}  // namespace platform
