#pragma once
// Device arrival and removal. Two sources: the kernel's device events for hidraw nodes
// (libudev), and a presence monitor that compares successive enumerations, for adapters that
// the kernel does not see (the simulated bench, whose plug state lives in its directory).
// Neither source runs a thread: the caller watches Fd() (or polls on a timer) and calls Poll().
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/hid/hid.h"

namespace platform::hotplug {

struct Event {
  hid::DeviceInfo device;
  bool arrived = false;  // false: removed
};

class Monitor {
 public:
  virtual ~Monitor() = default;
  // A descriptor that becomes readable when events wait; -1 when the caller polls on a timer.
  virtual int Fd() const = 0;
  // The events since the last call, oldest first.
  virtual std::vector<Event> Poll() = 0;
};

// hidraw nodes through libudev; vendor and product ID come from the parent HID device.
// Nothing (with `why`) when udev is unavailable.
std::unique_ptr<Monitor> MakeUdevMonitor(std::string* why = nullptr);

// Compares what `enumerate` returns with what it returned last time: a device no longer
// listed is a removal, a new one an arrival (removals first). The first enumeration happens at
// construction and reports nothing.
using Enumerator = std::function<std::vector<hid::DeviceInfo>()>;
std::unique_ptr<Monitor> MakePresenceMonitor(Enumerator enumerate);

// The product ID of a HID_ID property ("0003:00000E6A:0000030A"); the vendor ID too.
bool ParseHidId(const std::string& hidId, uint16_t* vendorId, uint16_t* productId);

}  // namespace platform::hotplug
