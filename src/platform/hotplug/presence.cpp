/*
 * Implements the enumeration-diffing monitor and the HID_ID parser. PresenceMonitor keeps the
 * previous device list and, on each Poll, compares it with a fresh enumeration by path, vendor and
 * product. ParseHidId splits a bus:vendor:product string into its two 16-bit IDs.
 */
#include <algorithm>

#include "platform/hotplug/hotplug.h"

namespace platform::hotplug {
namespace {

// The serial number is not compared, so a device whose serial alone changes produces no event.
bool Same(const hid::DeviceInfo& a, const hid::DeviceInfo& b) {
  return a.path == b.path && a.vendorId == b.vendorId && a.productId == b.productId;
}

class PresenceMonitor : public Monitor {
 public:
  explicit PresenceMonitor(Enumerator enumerate)
      : enumerate_(std::move(enumerate)), last_(enumerate_()) {}
  int Fd() const override { return -1; }
  std::vector<Event> Poll() override {
    std::vector<hid::DeviceInfo> now = enumerate_();
    std::vector<Event> events;
    auto listed = [](const std::vector<hid::DeviceInfo>& list, const hid::DeviceInfo& d) {
      return std::any_of(list.begin(), list.end(), [&](const auto& x) { return Same(x, d); });
    };
    // Example: last {A, B} and now {B, C} gives A removed, then C arrived.
    for (const auto& d : last_) {
      if (!listed(now, d)) events.push_back({d, false});
    }
    for (const auto& d : now) {
      if (!listed(last_, d)) events.push_back({d, true});
    }
    last_ = std::move(now);
    return events;
  }

 private:
  Enumerator enumerate_;
  std::vector<hid::DeviceInfo> last_;
};

}  // namespace

std::unique_ptr<Monitor> MakePresenceMonitor(Enumerator enumerate) {
  return std::make_unique<PresenceMonitor>(std::move(enumerate));
}

bool ParseHidId(const std::string& hidId, uint16_t* vendorId, uint16_t* productId) {
  // bus:vendor:product, each hexadecimal.
  const size_t first = hidId.find(':');
  const size_t second = first == std::string::npos ? first : hidId.find(':', first + 1);
  if (second == std::string::npos) return false;
  auto parse = [](const std::string& text, uint16_t* out) {
    // Up to eight digits, matching padded fields such as "00000E6A"; the value must still fit in
    // 16 bits.
    if (text.empty() || text.size() > 8) return false;
    unsigned long v = 0;
    for (char c : text) {
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return false;
      v = v * 16 + static_cast<unsigned long>(digit);
    }
    if (v > 0xFFFF) return false;
    *out = static_cast<uint16_t>(v);
    return true;
  };
  uint16_t vid = 0, pid = 0;
  if (!parse(hidId.substr(first + 1, second - first - 1), &vid) ||
      !parse(hidId.substr(second + 1), &pid)) {
    return false;
  }
  // Outputs are written only after both fields parse, and either pointer may be null.
  if (vendorId != nullptr) *vendorId = vid;
  if (productId != nullptr) *productId = pid;
  return true;
}

}  // namespace platform::hotplug
