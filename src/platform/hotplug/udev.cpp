/*
 * Turns libudev's netlink events for hidraw nodes into hotplug events. MakeUdevMonitor sets up the
 * udev context and a filtered monitor, hands both to UdevMonitor, which releases them, and then
 * calls LearnPresent. Poll drains the pending events, taking IDs from the parent HID device on add
 * and from known_ on remove.
 */
#include <libudev.h>

#include <map>

#include "platform/hotplug/hotplug.h"

namespace platform::hotplug {
namespace {

class UdevMonitor : public Monitor {
 public:
  UdevMonitor(udev* u, udev_monitor* m) : udev_(u), monitor_(m) {}
  ~UdevMonitor() override {
    udev_monitor_unref(monitor_);
    udev_unref(udev_);
  }
  // Copying is refused because two copies would each unref the same context and monitor.
  UdevMonitor(const UdevMonitor&) = delete;
  UdevMonitor& operator=(const UdevMonitor&) = delete;

  int Fd() const override { return udev_monitor_get_fd(monitor_); }

  std::vector<Event> Poll() override {
    std::vector<Event> events;
    // Reads until libudev has no device to return, so one readable Fd can yield several events.
    while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
      const char* action = udev_device_get_action(dev);
      const char* node = udev_device_get_devnode(dev);
      std::string path = node != nullptr ? node : "";
      const std::string act = action != nullptr ? action : "";
      // Only add and remove matter; any other action is released without an event.
      if (act == "add") {
        hid::DeviceInfo info{path, 0, 0};
        // The parent HID device names vendor and product; a removal has no parent any more,
        // so the IDs seen at arrival are remembered per node.
        udev_device* parent = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr);
        const char* hidId = parent != nullptr ? udev_device_get_property_value(parent, "HID_ID") : nullptr;
        // An add whose parent has no parseable HID_ID produces no event and is not remembered.
        if (hidId != nullptr && ParseHidId(hidId, &info.vendorId, &info.productId)) {
          known_[path] = info;
          events.push_back({info, true});
        }
      } else if (act == "remove") {
        auto it = known_.find(path);
        if (it != known_.end()) {
          events.push_back({it->second, false});
          known_.erase(it);
        } else {
          // An unknown node still yields a removal, with vendor and product left at zero.
          events.push_back({{path, 0, 0}, false});
        }
      }
      udev_device_unref(dev);
    }
    return events;
  }

  // Nodes present at start, so that their later removal names vendor and product.
  void LearnPresent() {
    udev_enumerate* e = udev_enumerate_new(udev_);
    if (e == nullptr) return;
    udev_enumerate_add_match_subsystem(e, "hidraw");
    udev_enumerate_scan_devices(e);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
      udev_device* dev = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
      if (dev == nullptr) continue;
      const char* node = udev_device_get_devnode(dev);
      udev_device* parent = udev_device_get_parent_with_subsystem_devtype(dev, "hid", nullptr);
      const char* hidId = parent != nullptr ? udev_device_get_property_value(parent, "HID_ID") : nullptr;
      hid::DeviceInfo info{node != nullptr ? node : "", 0, 0};
      // A node is remembered only when it has a device node and a parseable HID_ID, the same rule
      // Poll applies on add.
      if (node != nullptr && hidId != nullptr && ParseHidId(hidId, &info.vendorId, &info.productId)) {
        known_[info.path] = info;
      }
      udev_device_unref(dev);
    }
    udev_enumerate_unref(e);
  }

 private:
  udev* udev_;
  udev_monitor* monitor_;
  std::map<std::string, hid::DeviceInfo> known_;
};

}  // namespace

std::unique_ptr<Monitor> MakeUdevMonitor(std::string* why) {
  udev* u = udev_new();
  if (u == nullptr) {
    if (why != nullptr) *why = "udev is not available";
    return nullptr;
  }
  udev_monitor* m = udev_monitor_new_from_netlink(u, "udev");
  if (m == nullptr || udev_monitor_filter_add_match_subsystem_devtype(m, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(m) < 0) {
    if (m != nullptr) udev_monitor_unref(m);
    udev_unref(u);
    if (why != nullptr) *why = "cannot listen to udev's device events";
    return nullptr;
  }
  auto monitor = std::make_unique<UdevMonitor>(u, m);
  // Receiving was enabled before this scan, so a node added during the scan still arrives through
  // Poll instead of being missed.
  monitor->LearnPresent();
  return monitor;
}

}  // namespace platform::hotplug
