#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "platform/event/wait_event.h"
#include "platform/hotplug/hotplug.h"
#include "platform/instance/instance_lock.h"

namespace platform {
namespace {

TEST(InstanceLock, SecondHolderIsRefusedAndTheLockGoesWithItsHolder) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("instance-test-" + std::to_string(::getpid()) + ".lock")).string();
  std::optional<InstanceLock> first = InstanceLock::Acquire(path);
  ASSERT_TRUE(first.has_value());
  std::string why;
  EXPECT_FALSE(InstanceLock::Acquire(path, &why).has_value());
  EXPECT_NE(why.find(path), std::string::npos);
  // The file stays behind, as after a crash; it does not block the next holder.
  first.reset();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(InstanceLock::Acquire(path).has_value());
  std::filesystem::remove(path);
}

TEST(InstanceLock, UnopenableFileSaysWhy) {
  std::string why;
  EXPECT_FALSE(InstanceLock::Acquire("/nonexistent-folder/x.lock", &why).has_value());
  EXPECT_NE(why.find("/nonexistent-folder/x.lock"), std::string::npos);
}

TEST(PresenceMonitor, ReportsRemovalsThenArrivalsBetweenEnumerations) {
  std::vector<hid::DeviceInfo> present = {{"sim:a", 0x0E6A, 0x030A}};
  auto monitor = hotplug::MakePresenceMonitor([&] { return present; });
  EXPECT_EQ(monitor->Fd(), -1);
  EXPECT_TRUE(monitor->Poll().empty());  // what was there at the start is not news
  present = {{"sim:a", 0x0E6A, 0x030B}};  // the adapter entered its loader
  std::vector<hotplug::Event> events = monitor->Poll();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].arrived);
  EXPECT_EQ(events[0].device.productId, 0x030A);
  EXPECT_TRUE(events[1].arrived);
  EXPECT_EQ(events[1].device.productId, 0x030B);
  present.clear();
  events = monitor->Poll();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].arrived);
  EXPECT_TRUE(monitor->Poll().empty());
}

TEST(HidId, ParsesBusVendorProduct) {
  struct Case {
    const char* label;
    const char* text;
    bool ok;
    uint16_t vid, pid;
  };
  const Case cases[] = {
      {"adapter", "0003:00000E6A:0000030A", true, 0x0E6A, 0x030A},
      {"lower case", "0003:00000e6a:0000030b", true, 0x0E6A, 0x030B},
      {"missing product", "0003:00000E6A", false, 0, 0},
      {"not hex", "0003:0000XE6A:0000030A", false, 0, 0},
      {"too wide", "0003:000010000:0000030A", false, 0, 0},
      {"empty", "", false, 0, 0},
  };
  for (const Case& c : cases) {
    uint16_t vid = 0, pid = 0;
    EXPECT_EQ(hotplug::ParseHidId(c.text, &vid, &pid), c.ok) << c.label;
    if (c.ok) {
      EXPECT_EQ(vid, c.vid) << c.label;
      EXPECT_EQ(pid, c.pid) << c.label;
    }
  }
}

TEST(WaitEvent, WaitEndsWhenSetAndAfterItsLimit) {
  WaitEvent e;
  EXPECT_FALSE(e.WaitFor(std::chrono::milliseconds(0)));
  e.Set();
  EXPECT_TRUE(e.WaitFor(std::chrono::milliseconds(0)));
  e.Reset();
  EXPECT_FALSE(e.IsSet());
}

}  // namespace
}  // namespace platform
