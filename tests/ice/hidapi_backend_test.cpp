// The hidapi backend linked against a stand-in of the hidapi calls it makes.
#include <gtest/gtest.h>
#include <hidapi.h>
#include <unistd.h>

#include <cstring>
#include <cwchar>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/hid/hid.h"
#include "platform/hid/report_descriptor.h"

namespace {

// Global record of the fake hidapi: the devices it reports, plus every write, feature report, read
// time-out and read buffer size it receives. SetUp resets it before each test.
struct FakeHid {
  struct Dev {
    std::string path;
    unsigned short vid, pid;
    std::wstring serial = L"";
    bool opened = false;
  };
  std::vector<Dev> devices;
  std::vector<std::vector<uint8_t>> writes;
  std::vector<std::vector<uint8_t>> features;
  std::deque<std::vector<uint8_t>> reads;  // empty = time-out
  std::vector<int> readTimeouts;
  std::vector<size_t> readRooms;
  int closes = 0;
};
FakeHid g;

// Handle returned by hid_open_path: the index of the opened device and the info that
// hid_get_device_info hands back.
struct hid_device_impl {
  size_t index;
  hid_device_info info;
};

}  // namespace

// hidapi's opaque hid_device is struct hid_device_, so defining it here gives the handle a
// complete type the fake can allocate and delete.
struct hid_device_ : hid_device_impl {};

extern "C" {
int hid_init(void) { return 0; }
int hid_exit(void) { return 0; }

// Builds the list back to front, so walking it from the head gives g.devices in order and any
// sorting is left to the backend.
hid_device_info* hid_enumerate(unsigned short, unsigned short) {
  hid_device_info* head = nullptr;
  for (auto it = g.devices.rbegin(); it != g.devices.rend(); ++it) {
    auto* d = new hid_device_info{};
    d->path = strdup(it->path.c_str());
    d->vendor_id = it->vid;
    d->product_id = it->pid;
    // An empty serial string becomes a null serial_number.
    d->serial_number = it->serial.empty() ? nullptr : wcsdup(it->serial.c_str());
    d->next = head;
    head = d;
  }
  return head;
}

// Frees what hid_enumerate allocated, releasing path and serial with free because strdup and
// wcsdup made them.
void hid_free_enumeration(hid_device_info* devs) {
  while (devs != nullptr) {
    hid_device_info* next = devs->next;
    free(devs->path);
    free(devs->serial_number);
    delete devs;
    devs = next;
  }
}

hid_device* hid_open_path(const char* path) {
  for (size_t i = 0; i < g.devices.size(); ++i) {
    if (g.devices[i].path == path) {
      auto* d = new hid_device_{};
      d->index = i;
      d->info.vendor_id = g.devices[i].vid;
      d->info.product_id = g.devices[i].pid;
      g.devices[i].opened = true;
      return d;
    }
  }
  // A path not in g.devices fails to open.
  return nullptr;
}

hid_device_info* hid_get_device_info(hid_device* dev) { return &dev->info; }

// Counts closes, so a test can see that releasing a device closes it once.
void hid_close(hid_device* dev) {
  ++g.closes;
  delete dev;
}

// Records the exact bytes, report ID byte included, and reports the whole length as written.
int hid_write(hid_device*, const unsigned char* data, size_t length) {
  g.writes.emplace_back(data, data + length);
  return static_cast<int>(length);
}

int hid_read_timeout(hid_device*, unsigned char* data, size_t length, int milliseconds) {
  g.readTimeouts.push_back(milliseconds);
  g.readRooms.push_back(length);
  // With nothing queued, the read times out and returns 0 bytes.
  if (g.reads.empty()) return 0;
  auto r = g.reads.front();
  g.reads.pop_front();
  // Copies at most the room the caller offered; that room is recorded so the backend's buffer size
  // can be checked.
  size_t n = std::min(length, r.size());
  std::memcpy(data, r.data(), n);
  return static_cast<int>(n);
}

int hid_send_feature_report(hid_device*, const unsigned char* data, size_t length) {
  g.features.emplace_back(data, data + length);
  return static_cast<int>(length);
}

int hid_get_feature_report(hid_device*, unsigned char* data, size_t length) {
  // Leaves byte 0, the report ID, and fills the rest with 0xAB.
  std::memset(data + 1, 0xAB, length - 1);
  return static_cast<int>(length);
}
}  // extern "C"

namespace platform::hid {
namespace {

// Vendor-defined collection: numbered 64-byte input, output and 8-byte feature reports.
const std::vector<uint8_t> kNumberedDescriptor = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  // usage page, usage, collection
    0x85, 0x0C,                                // report ID 12
    0x75, 0x08, 0x95, 0x40, 0x09, 0x01, 0x81, 0x02,  // 64 x 8 bits input
    0x75, 0x08, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02,  // 64 x 8 bits output
    0x95, 0x08, 0x09, 0x01, 0xB1, 0x02,              // 8 x 8 bits feature
    0xC0};

class HidapiBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g = FakeHid{};
    // A per-process directory that serves as the sysfs root the backend is given.
    root = std::filesystem::temp_directory_path() / ("hidsys-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  void Descriptor(const std::string& node, const std::vector<uint8_t>& bytes) {
    // Places the descriptor at <root>/class/hidraw/<node>/device/report_descriptor, where a
    // backend built with this root reads it.
    auto dir = root / "class/hidraw" / node / "device";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::filesystem::path root;
};

TEST_F(HidapiBackendTest, EnumeratesInPathOrderAndReadsLengthsFromTheDescriptor) {
  g.devices = {{"/dev/hidraw7", 0x0E6A, 0x030A}, {"/dev/hidraw2", 0x046D, 0xC52B}};
  Descriptor("hidraw7", kNumberedDescriptor);
  auto backend = MakeHidapiBackend(root.string());
  auto list = backend->Enumerate();
  ASSERT_EQ(list.size(), 2u);
  // The fake lists hidraw7 first; the backend returns the devices sorted by path.
  EXPECT_EQ(list[0].path, "/dev/hidraw2");
  EXPECT_EQ(list[1].path, "/dev/hidraw7");
  auto dev = backend->Open(list[1]);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->Attributes().productId, 0x030A);
  // 64-byte reports under report ID 12 take 65 bytes with the ID byte, and the 8-byte feature
  // report takes 9.
  EXPECT_EQ(dev->Lengths().input, 65);
  EXPECT_EQ(dev->Lengths().output, 65);
  EXPECT_EQ(dev->Lengths().feature, 9);
  dev.reset();
  // Destroying the device closes the hidapi handle exactly once.
  EXPECT_EQ(g.closes, 1);
}

TEST_F(HidapiBackendTest, ByteZeroTravelsAsTheReportIdAndReadsKeepIt) {
  g.devices = {{"/dev/hidraw1", 0x0E6A, 0x030A}};
  Descriptor("hidraw1", kNumberedDescriptor);
  auto backend = MakeHidapiBackend(root.string());
  auto dev = backend->Open(backend->Enumerate()[0]);
  std::vector<uint8_t> report(65, 0);
  report[0] = 0x0C;
  report[1] = 0x8C;
  // With numbered reports, byte 0 goes out unchanged as the report ID.
  ASSERT_TRUE(dev->Write(report));
  ASSERT_EQ(g.writes.size(), 1u);
  EXPECT_EQ(g.writes[0], report);

  g.reads.push_back({0x01, 0x41});
  uint8_t buf[65] = {};
  ReadResult r = dev->Read(buf, std::chrono::milliseconds(250));
  EXPECT_EQ(r.status, ReadStatus::kOk);
  EXPECT_EQ(buf[0], 0x01);
  EXPECT_EQ(buf[1], 0x41);
  EXPECT_EQ(g.readTimeouts.back(), 250);
  // The whole 65-byte buffer is offered to hidapi, and the time-out passes through in
  // milliseconds.
  EXPECT_EQ(g.readRooms.back(), 65u);

  // An empty queue reads back as kTimeout.
  r = dev->Read(buf, std::chrono::milliseconds(10));
  EXPECT_EQ(r.status, ReadStatus::kTimeout);

  std::vector<uint8_t> feature(9, 0);
  feature[1] = 0x33;
  EXPECT_TRUE(dev->SetFeature(feature));
  EXPECT_EQ(g.features.back(), feature);
  // GetFeature returns the fake's filler after byte 0.
  EXPECT_TRUE(dev->GetFeature(feature));
  EXPECT_EQ(feature[1], 0xAB);
}

TEST_F(HidapiBackendTest, UnnumberedReportsGetAZeroInTheReportIdPosition) {
  std::vector<uint8_t> unnumbered = kNumberedDescriptor;
  // Removes the 0x85 0x0C report ID item, so the device uses no report IDs.
  unnumbered.erase(unnumbered.begin() + 7, unnumbered.begin() + 9);  // no report ID item
  g.devices = {{"/dev/hidraw3", 0x0E6A, 0x030A}};
  Descriptor("hidraw3", unnumbered);
  auto backend = MakeHidapiBackend(root.string());
  auto dev = backend->Open(backend->Enumerate()[0]);
  g.reads.push_back({0x03, 0x02, 0x43, 0x01});
  uint8_t buf[65] = {};
  ReadResult r = dev->Read(buf, std::chrono::milliseconds(5));
  EXPECT_EQ(r.status, ReadStatus::kOk);
  // The 4 bytes read land one place later, behind a 0 in the report ID slot, so the length counts
  // 5.
  EXPECT_EQ(r.length, 5u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 0x03);
  // Only the 64 bytes after the report ID slot are offered to hidapi.
  EXPECT_EQ(g.readRooms.back(), 64u);
}

TEST_F(HidapiBackendTest, MissingDescriptorFallsBackToTheAdapterLengths) {
  g.devices = {{"/dev/hidraw9", 0x0E6A, 0x030B}};
  auto backend = MakeHidapiBackend(root.string());
  auto dev = backend->Open(backend->Enumerate()[0]);
  // Without a descriptor file, the input and feature lengths both default to 65.
  EXPECT_EQ(dev->Lengths().input, 65);
  EXPECT_EQ(dev->Lengths().feature, 65);
}

TEST(ReportDescriptor, TruncatedItemsAreRejected) {
  // 0x75 promises one data byte and 0x06 two, but fewer follow.
  EXPECT_FALSE(ParseReportDescriptor(std::vector<uint8_t>{0x75}).has_value());
  EXPECT_FALSE(ParseReportDescriptor(std::vector<uint8_t>{0x06, 0x00}).has_value());
  // 0xFE opens a long item whose next byte declares 5 data bytes, more than remain.
  EXPECT_FALSE(ParseReportDescriptor(std::vector<uint8_t>{0xFE, 0x05, 0x00, 0x01}).has_value());
  // An empty descriptor parses successfully rather than failing.
  EXPECT_TRUE(ParseReportDescriptor(std::vector<uint8_t>{}).has_value());
}

TEST_F(HidapiBackendTest, SerialNumbersArriveAsUtf8) {
  g.devices = {{"/dev/hidraw4", 0x0E6A, 0x030A, L"TB-0042"}, {"/dev/hidraw5", 0x0E6A, 0x030A, L"L\u00e4b\u20ac"},
               {"/dev/hidraw6", 0x0E6A, 0x030B}};
  auto list = MakeHidapiBackend(root.string())->Enumerate();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].serialNumber, "TB-0042");
  // Wide serials are converted to UTF-8: U+00E4 becomes two bytes and U+20AC three, and a missing
  // serial becomes an empty string.
  EXPECT_EQ(list[1].serialNumber, "L\xC3\xA4" "b\xE2\x82\xAC");
  EXPECT_EQ(list[2].serialNumber, "");
}

// Two programs on one adapter would read each other's answers: the second open is refused
// while the first holds the device, in this process as in any other.
TEST_F(HidapiBackendTest, AnAdapterHeldByOneOpenIsBusyForTheNext) {
  std::filesystem::create_directories(root);
  const std::string node = (root / "hidraw9").string();
  // The device path here names a real file, unlike the /dev paths in the other tests.
  std::ofstream(node).put('\0');
  g.devices = {{node, 0x0E6A, 0x030A}};
  auto backend = MakeHidapiBackend(root.string());
  DeviceInfo info = backend->Enumerate().at(0);
  auto first = backend->Open(info);
  ASSERT_NE(first, nullptr);
  // A second open while the first handle is held returns null.
  EXPECT_EQ(backend->Open(info), nullptr);
  first.reset();
  // Once the first handle is released, the device opens again.
  EXPECT_NE(backend->Open(info), nullptr);
}

}  // namespace
}  // namespace platform::hid
