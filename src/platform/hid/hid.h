#pragma once
// The HID transport surface, kept as small as hidapi's: enumerate, open, write one report,
// read one report with a time limit, feature reports, close. Byte 0 of every report buffer is
// the report-ID position; it travels to the device as it stands.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::hid {

struct DeviceInfo {
  std::string path;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string serialNumber = {};  // empty when the device reports none
};

struct ReportLengths {
  uint8_t input = 0;    // including byte 0
  uint8_t output = 0;   // including byte 0
  uint8_t feature = 0;  // including byte 0
};

enum class ReadStatus { kOk, kTimeout, kError };

struct ReadResult {
  ReadStatus status = ReadStatus::kError;
  size_t length = 0;  // bytes placed into the buffer, byte 0 included
};

class Device {
 public:
  virtual ~Device() = default;
  // Vendor and product ID as the opened device reports them.
  virtual DeviceInfo Attributes() const = 0;
  virtual ReportLengths Lengths() const = 0;
  // Sends one output report; returns false when the device refused or vanished.
  virtual bool Write(std::span<const uint8_t> report) = 0;
  // Waits up to `limit` for one input report.
  virtual ReadResult Read(std::span<uint8_t> buffer, std::chrono::milliseconds limit) = 0;
  virtual bool SetFeature(std::span<const uint8_t> report) = 0;
  // buffer[0] carries the report number on entry; the report is placed into the buffer.
  virtual bool GetFeature(std::span<uint8_t> buffer) = 0;
  // Abandons pending transfers after a failure.
  virtual void CancelIo() {}
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Present HID devices in a stable order (the same order for the same devices).
  virtual std::vector<DeviceInfo> Enumerate() = 0;
  // nullptr when the device cannot be opened.
  virtual std::unique_ptr<Device> Open(const DeviceInfo& info) = 0;
};

// The system's HID devices: hidapi's hidraw flavour on Linux, the HID class driver on Windows.
std::unique_ptr<Backend> MakeSystemBackend();

// Backend over hidapi's hidraw flavour. `sysfsRoot` locates report descriptors
// (/sys/class/hidraw/<node>/device/report_descriptor) from which the report lengths come.
std::unique_ptr<Backend> MakeHidapiBackend(std::string sysfsRoot = "/sys");

}  // namespace platform::hid
