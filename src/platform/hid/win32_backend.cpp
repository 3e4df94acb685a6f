// HID through the Windows HID class driver: devices enumerated through SetupAPI's device
// interfaces of the HID class, report lengths from the device's capabilities, overlapped reads
// and writes with a time limit, feature reports through the class driver's calls.
#include <windows.h>
// clang-format off: the HID headers need windows.h first, and declare C functions without
// saying so.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/hid/hid.h"
#include "platform/text/wide.h"

namespace platform::hid {
namespace {

using win32::Narrow;
using win32::Wide;

constexpr DWORD kWriteLimitMs = 1000;

uint8_t Clamp(USHORT length) { return static_cast<uint8_t>(std::min<USHORT>(length, 255)); }

class Win32Device : public Device {
 public:
  Win32Device(HANDLE handle, DeviceInfo info, ReportLengths lengths)
      : handle_(handle), info_(std::move(info)), lengths_(lengths) {
    readEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    writeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Win32Device() override {
    ::CancelIo(handle_);
    CloseHandle(handle_);
    CloseHandle(readEvent_);
    CloseHandle(writeEvent_);
  }

  DeviceInfo Attributes() const override { return info_; }
  ReportLengths Lengths() const override { return lengths_; }

  bool Write(std::span<const uint8_t> report) override {
    // The class driver takes exactly the output report's length.
    std::vector<uint8_t> buffer(std::max<size_t>(lengths_.output, report.size()), 0);
    std::copy(report.begin(), report.end(), buffer.begin());
    OVERLAPPED ov{};
    ov.hEvent = writeEvent_;
    ResetEvent(writeEvent_);
    DWORD written = 0;
    if (!WriteFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), &written, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) return false;
      if (WaitForSingleObject(writeEvent_, kWriteLimitMs) != WAIT_OBJECT_0) {
        ::CancelIo(handle_);
        GetOverlappedResult(handle_, &ov, &written, TRUE);
        return false;
      }
      if (!GetOverlappedResult(handle_, &ov, &written, FALSE)) return false;
    }
    return written == buffer.size();
  }

  ReadResult Read(std::span<uint8_t> buffer, std::chrono::milliseconds limit) override {
    if (buffer.empty()) return {ReadStatus::kError, 0};
    std::vector<uint8_t> report(std::max<size_t>(lengths_.input, 1), 0);
    OVERLAPPED ov{};
    ov.hEvent = readEvent_;
    ResetEvent(readEvent_);
    DWORD got = 0;
    if (!ReadFile(handle_, report.data(), static_cast<DWORD>(report.size()), &got, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) return {ReadStatus::kError, 0};
      const DWORD waited = WaitForSingleObject(readEvent_, static_cast<DWORD>(limit.count()));
      if (waited != WAIT_OBJECT_0) {
        // The read is withdrawn before its buffer goes; a report that arrived meanwhile counts.
        ::CancelIo(handle_);
        if (!GetOverlappedResult(handle_, &ov, &got, TRUE)) {
          return {GetLastError() == ERROR_OPERATION_ABORTED ? ReadStatus::kTimeout : ReadStatus::kError, 0};
        }
      } else if (!GetOverlappedResult(handle_, &ov, &got, FALSE)) {
        return {ReadStatus::kError, 0};
      }
    }
    const size_t n = std::min<size_t>(got, buffer.size());
    std::copy_n(report.begin(), n, buffer.begin());
    return {ReadStatus::kOk, n};
  }

  bool SetFeature(std::span<const uint8_t> report) override {
    std::vector<uint8_t> buffer(std::max<size_t>(lengths_.feature, report.size()), 0);
    std::copy(report.begin(), report.end(), buffer.begin());
    return HidD_SetFeature(handle_, buffer.data(), static_cast<ULONG>(buffer.size())) != FALSE;
  }

  bool GetFeature(std::span<uint8_t> buffer) override {
    std::vector<uint8_t> report(std::max<size_t>(lengths_.feature, buffer.size()), 0);
    report[0] = buffer[0];
    if (HidD_GetFeature(handle_, report.data(), static_cast<ULONG>(report.size())) == FALSE) return false;
    std::copy_n(report.begin(), buffer.size(), buffer.begin());
    return true;
  }

  void CancelIo() override { ::CancelIo(handle_); }

 private:
  HANDLE handle_;
  HANDLE readEvent_;
  HANDLE writeEvent_;
  DeviceInfo info_;
  ReportLengths lengths_;
};

// Vendor, product and serial number of the device at `path`, opened without access rights,
// which the class driver allows even for devices another program has open.
bool Identify(const std::wstring& path, DeviceInfo& info) {
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  const bool ok = HidD_GetAttributes(h, &attributes) != FALSE;
  if (ok) {
    info.vendorId = attributes.VendorID;
    info.productId = attributes.ProductID;
    wchar_t serial[128] = {};
    if (HidD_GetSerialNumberString(h, serial, sizeof serial - sizeof(wchar_t))) info.serialNumber = Narrow(serial);
  }
  CloseHandle(h);
  return ok;
}

class Win32Backend : public Backend {
 public:
  std::vector<DeviceInfo> Enumerate() override {
    std::vector<DeviceInfo> out;
    GUID hidClass;
    HidD_GetHidGuid(&hidClass);
    HDEVINFO set = SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return out;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, i, &iface); ++i) {
      DWORD size = 0;
      SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr);
      if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
      std::vector<uint8_t> storage(size);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr, nullptr)) continue;
      DeviceInfo info;
      info.path = Narrow(detail->DevicePath);
      if (Identify(detail->DevicePath, info)) out.push_back(std::move(info));
    }
    SetupDiDestroyDeviceInfoList(set);
    // The system's order can change between calls; the path order does not.
    std::stable_sort(out.begin(), out.end(), [](const DeviceInfo& a, const DeviceInfo& b) { return a.path < b.path; });
    return out;
  }

  std::unique_ptr<Device> Open(const DeviceInfo& info) override {
    if (info.path.empty()) return nullptr;
    // No sharing: one program at a time talks to an adapter, since two hosts interleaving
    // reports would each read the other's answers.
    HANDLE h = CreateFileW(Wide(info.path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_SHARING_VIOLATION) {
        std::fprintf(stderr, "harbrin: adapter busy: %s is held by another program\n", info.path.c_str());
      }
      return nullptr;
    }
    ReportLengths lengths{65, 65, 65};
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (HidD_GetPreparsedData(h, &preparsed)) {
      HIDP_CAPS caps{};
      if (HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
        lengths = {Clamp(caps.InputReportByteLength), Clamp(caps.OutputReportByteLength),
                   Clamp(caps.FeatureReportByteLength)};
      }
      HidD_FreePreparsedData(preparsed);
    }
    DeviceInfo attr = info;
    Identify(Wide(info.path), attr);
    return std::make_unique<Win32Device>(h, attr, lengths);
  }
};

}  // namespace

std::unique_ptr<Backend> MakeSystemBackend() { return std::make_unique<Win32Backend>(); }

}  // namespace platform::hid
