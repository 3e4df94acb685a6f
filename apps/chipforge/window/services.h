#pragma once
// What the window is started with: the bound driver, the carried data, the hex-view factory,
// the clock for the flows' waits, the start-up arguments and where device events come from.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "hexedit.h"
#include "platform/clock/clock.h"
#include "platform/hotplug/hotplug.h"
#include "programmer/driver.h"
#include "programmer/part_record.h"

namespace chipforge::window {

struct Services {
  programmer::Driver* driver = nullptr;
  std::vector<uint8_t> firmware;  // the image the driver carries ("FW" 5096), may be empty
  const programmer::PartRecordProvider* records = nullptr;
  const programmer::IspCodeContainerSource* ispContainer = nullptr;
  hexedit::CreateFn createHexView = nullptr;
  platform::Clock* clock = nullptr;
  bool countWaits = false;  // HARBRIN_NO_WAIT=1: waits are counted, not slept
  StartArgs args;
  // Device arrival and removal; nothing when the platform cannot tell (a warning is shown).
  std::function<std::unique_ptr<platform::hotplug::Monitor>(std::string* why)> makeMonitor;
  // How often a monitor without a descriptor is polled.
  int pollMilliseconds = 250;
};

}  // namespace chipforge::window
