#include <fcntl.h>
#include <hidapi.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/hid/hid.h"
#include "platform/hid/report_descriptor.h"

namespace platform::hid {
namespace {

// The adapter's reports are 64 bytes plus the report-ID position; used when the descriptor
// cannot be read.
constexpr ReportLengths kFallbackLengths{65, 65, 65};

std::optional<DescriptorLengths> ReadDescriptor(const std::string& sysfsRoot,
                                                const std::string& devicePath) {
  // hidraw paths look like /dev/hidrawN; the descriptor sits under /sys/class/hidraw/hidrawN.
  std::string node = std::filesystem::path(devicePath).filename().string();
  if (node.rfind("hidraw", 0) != 0) return std::nullopt;
  std::ifstream in(std::filesystem::path(sysfsRoot) / "class/hidraw" / node / "device/report_descriptor",
                   std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseReportDescriptor(bytes);
}

std::string Narrow(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text != L'\0'; ++text) {
    const auto c = static_cast<uint32_t>(*text);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// One process at a time talks to an adapter: two hosts interleaving reports on one device
// would each read the other's answers. The lock is an flock on the device node, so it goes
// with the process that holds it, however that process ends. -1: taken by another process.
int LockDevice(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A node this user cannot open cannot be used by hidapi either; that open reports it.
  if (fd < 0) return -2;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class HidapiDevice : public Device {
 public:
  HidapiDevice(hid_device* dev, DeviceInfo info, DescriptorLengths lengths, int lockFd)
      : dev_(dev), info_(std::move(info)), lengths_(lengths), lockFd_(lockFd) {}
  ~HidapiDevice() override {
    hid_close(dev_);
    if (lockFd_ >= 0) ::close(lockFd_);
  }

  DeviceInfo Attributes() const override { return info_; }
  ReportLengths Lengths() const override { return lengths_.lengths; }

  bool Write(std::span<const uint8_t> report) override {
    return hid_write(dev_, report.data(), report.size()) == static_cast<int>(report.size());
  }

  ReadResult Read(std::span<uint8_t> buffer, std::chrono::milliseconds limit) override {
    if (buffer.empty()) return {ReadStatus::kError, 0};
    // Unnumbered reports arrive without the report-ID byte; put them where a numbered
    // report's payload would be, with 0 in the report-ID position.
    uint8_t* dst = lengths_.numbered ? buffer.data() : buffer.data() + 1;
    size_t room = lengths_.numbered ? buffer.size() : buffer.size() - 1;
    int n = hid_read_timeout(dev_, dst, room, static_cast<int>(limit.count()));
    if (n < 0) return {ReadStatus::kError, 0};
    if (n == 0) return {ReadStatus::kTimeout, 0};
    if (!lengths_.numbered) {
      buffer[0] = 0;
      return {ReadStatus::kOk, static_cast<size_t>(n) + 1};
    }
    return {ReadStatus::kOk, static_cast<size_t>(n)};
  }

  bool SetFeature(std::span<const uint8_t> report) override {
    return hid_send_feature_report(dev_, report.data(), report.size()) >= 0;
  }

  bool GetFeature(std::span<uint8_t> buffer) override {
    return hid_get_feature_report(dev_, buffer.data(), buffer.size()) >= 0;
  }

 private:
  hid_device* dev_;
  DeviceInfo info_;
  DescriptorLengths lengths_;
  int lockFd_;
};

class HidapiBackend : public Backend {
 public:
  explicit HidapiBackend(std::string sysfsRoot) : sysfsRoot_(std::move(sysfsRoot)) {
    initialized_ = hid_init() == 0;
  }
  ~HidapiBackend() override {
    if (initialized_) hid_exit();
  }

  std::vector<DeviceInfo> Enumerate() override {
    std::vector<DeviceInfo> out;
    if (!initialized_) return out;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* p = list; p != nullptr; p = p->next) {
      out.push_back({p->path != nullptr ? p->path : "", p->vendor_id, p->product_id,
                     Narrow(p->serial_number)});
    }
    hid_free_enumeration(list);
    // The system's order can change between calls; the path order does not.
    std::stable_sort(out.begin(), out.end(),
                     [](const DeviceInfo& a, const DeviceInfo& b) { return a.path < b.path; });
    return out;
  }

  std::unique_ptr<Device> Open(const DeviceInfo& info) override {
    if (!initialized_ || info.path.empty()) return nullptr;
    const int lockFd = LockDevice(info.path);
    if (lockFd == -1) {
      std::fprintf(stderr, "harbrin: adapter busy: %s is held by another program\n", info.path.c_str());
      return nullptr;
    }
    hid_device* dev = hid_open_path(info.path.c_str());
    if (dev == nullptr) {
      if (lockFd >= 0) ::close(lockFd);
      return nullptr;
    }
    DeviceInfo attr = info;
    if (hid_device_info* di = hid_get_device_info(dev)) {
      attr.vendorId = di->vendor_id;
      attr.productId = di->product_id;
    }
    DescriptorLengths lengths{kFallbackLengths, true};
    if (auto parsed = ReadDescriptor(sysfsRoot_, info.path)) {
      lengths = *parsed;
      if (lengths.lengths.input == 0) lengths.lengths.input = kFallbackLengths.input;
      if (lengths.lengths.output == 0) lengths.lengths.output = kFallbackLengths.output;
    }
    return std::make_unique<HidapiDevice>(dev, attr, lengths, lockFd);
  }

 private:
  std::string sysfsRoot_;
  bool initialized_ = false;
};

}  // namespace

std::unique_ptr<Backend> MakeHidapiBackend(std::string sysfsRoot) {
  return std::make_unique<HidapiBackend>(std::move(sysfsRoot));
}

std::unique_ptr<Backend> MakeSystemBackend() { return MakeHidapiBackend(); }

}  // namespace platform::hid
