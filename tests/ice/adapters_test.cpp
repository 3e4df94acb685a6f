// Several adapters on one machine: which one HARBRIN_ADAPTER names, and the list of them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fake_link.h"
#include "ice/adapters.h"
#include "platform/hid/kinds.h"

namespace ice {
namespace {

using testing::Answer;

// One parsing case. The label names the test instance; kind, selector and simDir are compared only
// when valid is true.
struct ChoiceCase {
  const char* label;
  const char* text;
  bool valid;
  AdapterChoice::Kind kind;
  const char* selector;
  const char* simDir;
};

class AdapterChoiceParse : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(AdapterChoiceParse, NamesKindAndAdapter) {
  const ChoiceCase& c = GetParam();
  std::optional<AdapterChoice> choice = ParseAdapterChoice(c.text);
  ASSERT_EQ(choice.has_value(), c.valid);
  // Invalid cases stop after the presence check, so their other fields are never looked at.
  if (!c.valid) return;
  EXPECT_EQ(choice->kind, c.kind);
  EXPECT_EQ(choice->selector, c.selector);
  EXPECT_EQ(choice->simDir, c.simDir);
}

using Kind = AdapterChoice::Kind;
// An empty text and "hid" both give a hid choice with no selector. After "hid:" the rest, path or
// serial alike, becomes the selector. After "sim:" it becomes the bench directory, spaces kept. An
// unknown prefix, or a word that only begins with "sim", is refused.
INSTANTIATE_TEST_SUITE_P(
    Adapters, AdapterChoiceParse,
    ::testing::Values(ChoiceCase{"Empty", "", true, Kind::kHid, "", ""},
                      ChoiceCase{"Hid", "hid", true, Kind::kHid, "", ""},
                      ChoiceCase{"HidPath", "hid:/dev/hidraw3", true, Kind::kHid, "/dev/hidraw3", ""},
                      ChoiceCase{"HidSerial", "hid:TB0042", true, Kind::kHid, "TB0042", ""},
                      ChoiceCase{"Sim", "sim", true, Kind::kSim, "", ""},
                      ChoiceCase{"SimDir", "sim:/tmp/bench a", true, Kind::kSim, "", "/tmp/bench a"},
                      ChoiceCase{"UnknownKind", "usb:1", false, Kind::kHid, "", ""},
                      ChoiceCase{"BareWord", "simulator", false, Kind::kHid, "", ""}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.label); });

// This program links the link without the simulator: "sim" still reads as a choice, but no
// backend of that kind exists, and the link names none.
TEST(AdapterKinds, WithoutTheSimulatorLinkedThereIsNoSimKind) {
  // Kinds names the backends linked into this program.
  const std::vector<std::string> kinds = platform::hid::Kinds();
  EXPECT_EQ(std::find(kinds.begin(), kinds.end(), "sim"), kinds.end());
  std::optional<AdapterChoice> choice = ParseAdapterChoice("sim:/tmp/bench");
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(MakeBackendFor(*choice), nullptr);
}

class AdapterSelection : public testing::FakeLinkTest {
 protected:
  // HARBRIN_ADAPTER is cleared on both sides, so a value from the environment or an earlier test
  // can never choose the adapter.
  void SetUp() override {
    FakeLinkTest::SetUp();
    ::unsetenv("HARBRIN_ADAPTER");
  }
  void TearDown() override {
    ::unsetenv("HARBRIN_ADAPTER");
    FakeLinkTest::TearDown();
  }
  std::shared_ptr<platform::hid::FakeDeviceState> Adapter(const std::string& serial,
                                                          uint16_t productId = kIceProductId) {
    // Adds a fake device with the adapter's vendor id, the given product id and the given serial
    // number.
    auto dev = backend->Add(kIceVendorId, productId);
    dev->info.serialNumber = serial;
    return dev;
  }
  // Answers Read firmware version with major.minor and info byte 1.
  static void AnswersVersion(platform::hid::FakeDeviceState& dev, uint8_t major, uint8_t minor) {
    // Only reports whose second byte is 0xA8 get an answer; every other report goes unanswered.
    dev.responder = [major, minor](const std::vector<uint8_t>& report, platform::hid::FakeDeviceState& self) {
      if (report.size() > 1 && report[1] == 0xA8) self.inputs.push_back(Answer({major, minor, 0x01}));
    };
  }
};

// With no choice set, only the first device added is opened.
TEST_F(AdapterSelection, WithoutAChoiceTheFirstAdapterIsOpened) {
  auto first = Adapter("A1");
  auto second = Adapter("B2");
  ASSERT_EQ(ICE_Create_Device(kIceVendorId, kIceProductId), 1);
  EXPECT_EQ(first->opens, 1);
  EXPECT_EQ(second->opens, 0);
}

TEST_F(AdapterSelection, APathOrSerialNumberOpensThatAdapterOnly) {
  auto first = Adapter("A1");
  auto second = Adapter("B2");
  ::setenv("HARBRIN_ADAPTER", ("hid:" + second->info.path).c_str(), 1);
  ASSERT_EQ(ICE_Create_Device(kIceVendorId, kIceProductId), 1);
  EXPECT_EQ(first->opens, 0);
  EXPECT_EQ(second->opens, 1);
  ICE_Close_Device();

  ::setenv("HARBRIN_ADAPTER", "hid:A1", 1);
  ASSERT_EQ(ICE_Create_Device(kIceVendorId, kIceProductId), 1);
  EXPECT_EQ(first->opens, 1);
  ICE_Close_Device();

  // Nothing attached answers to the name: no adapter, and none of the others is taken instead.
  ::setenv("HARBRIN_ADAPTER", "hid:C3", 1);
  EXPECT_EQ(ICE_Create_Device(kIceVendorId, kIceProductId), 0);
  // After the failed open, ICE_Set reports that there is no adapter.
  EXPECT_EQ(ICE_Set(0xA1), kIceSetNoAdapter);
  // The open counts are unchanged, so neither device was opened in its place.
  EXPECT_EQ(first->opens, 1);
  EXPECT_EQ(second->opens, 1);
}

TEST_F(AdapterSelection, ListShowsEveryAdapterWithItsStateAndLeavesIceAlone) {
  // One adapter per state: it answers the version request (READY), has the loader product id
  // (LOADER), fails to open (UNAVAILABLE), or never answers (SILENT).
  auto ready = Adapter("TB0001");
  AnswersVersion(*ready, 0x02, 0x43);
  auto loader = Adapter("", kIceLoaderProductId);
  auto busy = Adapter("TB0003");
  busy->failOpen = true;
  auto silent = Adapter("TB0004");
  backend->Add(0x1234, kIceProductId);  // another vendor's device is no adapter
  // The command block is filled with marker values, so any change made by the listing would show
  // below.
  Ice.command = 0x93;
  Ice.length = 3;
  std::memset(Ice.data, 0x77, sizeof Ice.data);

  IceAdapterInfo list[8];
  ASSERT_EQ(ICE_List_Adapters(list, 8), 4);
  EXPECT_STREQ(list[0].path, ready->info.path.c_str());
  EXPECT_STREQ(list[0].serialNumber, "TB0001");
  EXPECT_EQ(list[0].productId, kIceProductId);
  EXPECT_EQ(list[0].state, ICE_ADAPTER_READY);
  EXPECT_EQ(list[0].firmwareMajor, 0x02);
  EXPECT_EQ(list[0].firmwareMinor, 0x43);
  EXPECT_EQ(list[1].state, ICE_ADAPTER_LOADER);
  EXPECT_STREQ(list[1].serialNumber, "");
  EXPECT_EQ(list[2].state, ICE_ADAPTER_UNAVAILABLE);
  EXPECT_EQ(list[3].state, ICE_ADAPTER_SILENT);
  // Each adapter asked was closed again; the process's command block is as it was.
  EXPECT_EQ(ready->closes, ready->opens);
  EXPECT_EQ(silent->closes, silent->opens);
  EXPECT_EQ(Ice.command, 0x93u);
  EXPECT_EQ(Ice.length, 3u);
  EXPECT_EQ(Ice.data[0], 0x77);
  // No device handle remains open after the listing.
  EXPECT_EQ(Tbhid.handle, nullptr);
}

TEST_F(AdapterSelection, ListCountsBeyondCapacityAndSkipsTheAdapterInUse) {
  auto a = Adapter("A1");
  AnswersVersion(*a, 0x02, 0x43);
  auto b = Adapter("B2");
  AnswersVersion(*b, 0x02, 0x42);
  // With no array and capacity 0, the call only counts. With capacity 1 it fills the first entry
  // and still returns both. No array with a nonzero capacity gives -1.
  EXPECT_EQ(ICE_List_Adapters(nullptr, 0), 2);
  IceAdapterInfo one;
  EXPECT_EQ(ICE_List_Adapters(&one, 1), 2);
  EXPECT_STREQ(one.serialNumber, "A1");
  EXPECT_EQ(ICE_List_Adapters(nullptr, 1), -1);

  ASSERT_EQ(ICE_Create_Device(kIceVendorId, kIceProductId), 1);
  const size_t sentBefore = a->written.size();
  IceAdapterInfo list[2];
  // The opened adapter is listed as unavailable without any report being sent to it. The other
  // adapter is still asked for its version.
  ASSERT_EQ(ICE_List_Adapters(list, 2), 2);
  // The open adapter is not talked to behind its user's back.
  EXPECT_EQ(list[0].state, ICE_ADAPTER_UNAVAILABLE);
  EXPECT_EQ(a->written.size(), sentBefore);
  EXPECT_EQ(list[1].state, ICE_ADAPTER_READY);
  EXPECT_EQ(list[1].firmwareMinor, 0x42);
  EXPECT_NE(Tbhid.handle, nullptr);
}

TEST_F(AdapterSelection, LongPathsAndSerialsAreCutAndTerminated) {
  // The serial number is 100 characters and the path 300. The 0xAB fill would make strlen run past
  // a missing terminator, so each string must end one byte short of its array.
  auto dev = Adapter(std::string(100, 'S'));
  dev->info.path = std::string(300, 'p');
  IceAdapterInfo info;
  std::memset(&info, 0xAB, sizeof info);
  ASSERT_EQ(ICE_List_Adapters(&info, 1), 1);
  EXPECT_EQ(std::strlen(info.path), sizeof info.path - 1);
  EXPECT_EQ(std::strlen(info.serialNumber), sizeof info.serialNumber - 1);
}

}  // namespace
}  // namespace ice
