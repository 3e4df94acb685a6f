/*
 * Owns the single adapter connection behind the exported Ice and Tbhid records. A backend is
 * chosen from HARBRIN_ADAPTER on first use or set by tests, and it enumerates and opens HID
 * devices. CreateDevice keeps the first device whose vendor and product IDs match, and
 * Tbhid.handle mirrors whether a device is held. Write encodes the Ice command block into one
 * report, and Read waits for the answer whose first byte echoes Ice.length. Two LinkState flags
 * carry failures from one call to the next: lost marks a device that refused a report or failed a
 * read, and unsettled makes the next Write drain whatever answers a gave-up Read left behind.
 */
#include "ice/link.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ice/adapters.h"
#include "ice/transaction.h"

// Defined at global scope so they match the extern "C" declarations of the public header.
IceState Ice;
TbhidRecord Tbhid;

namespace ice {
namespace {

struct Globals {
  std::unique_ptr<platform::hid::Backend> backend;
  std::unique_ptr<platform::hid::Device> device;
  LinkState link;
};

Globals& G() {
  static Globals g;
  return g;
}

std::unique_ptr<platform::hid::Backend> BackendFromEnvironment() {
  return MakeBackendFor(AdapterChoiceFromEnvironment());
}

// A recorded length of 0 (nothing opened yet) or one above 65 falls back to the full report size;
// 33 stays 33.
size_t ReportLength(uint8_t recorded) {
  return recorded == 0 || recorded > kIceReportSize ? size_t{kIceReportSize} : size_t{recorded};
}

}  // namespace

std::chrono::milliseconds ReadTimeout() {
  if (const char* v = std::getenv("HARBRIN_READ_TIMEOUT_MS")) {
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    // "1500" gives 1500 ms; "0", "-5", "250ms" or an empty value fall back to the default.
    if (end != v && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return kDefaultReadTimeout;
}

void SetBackend(std::unique_ptr<platform::hid::Backend> backend) {
  Transaction t;
  // The old device is closed before the backend that opened it is replaced.
  G().device.reset();
  Tbhid.handle = nullptr;
  G().backend = std::move(backend);
}

platform::hid::Backend* CurrentBackend() {
  Transaction t;
  if (!G().backend) G().backend = BackendFromEnvironment();
  return G().backend.get();
}

std::recursive_mutex& LinkMutex() {
  static std::recursive_mutex m;
  return m;
}

platform::hid::Device* OpenDevice() {
  Transaction t;
  // A device is handed out only while Tbhid.handle is set.
  return Tbhid.handle != nullptr ? G().device.get() : nullptr;
}

LinkState& Link() { return G().link; }
void SetDeviceOption(std::string option) {
  Transaction t;
  G().link.encoder.deviceOption = std::move(option);
}
void SetSelectedType(uint32_t type) {
  Transaction t;
  G().link.encoder.selectedType = type;
}
uint32_t SelectedType() {
  Transaction t;
  return G().link.encoder.selectedType;
}

int CreateDevice(int vendorId, int productId) {
  Transaction t;
  Tbhid.vendorId = static_cast<uint16_t>(vendorId);
  Tbhid.productId = static_cast<uint16_t>(productId);
  // A handle still held from an earlier open is closed, so only one connection ever exists.
  G().device.reset();
  Tbhid.handle = nullptr;
  // Cleared before the search, so a failed open leaves lengths of 0, which ReportLength turns into
  // the full report size.
  Tbhid.featureLength = Tbhid.inputLength = Tbhid.outputLength = 0;
  G().link.lost = false;
  G().link.unsettled = false;
  platform::hid::Backend* backend = CurrentBackend();
  if (backend == nullptr) return 0;
  // With several adapters attached, HARBRIN_ADAPTER may name the one this process uses.
  const AdapterChoice choice = AdapterChoiceFromEnvironment();
  for (const platform::hid::DeviceInfo& info : backend->Enumerate()) {
    if (!ChoiceAdmits(choice, info)) continue;
    std::unique_ptr<platform::hid::Device> dev = backend->Open(info);
    if (!dev) continue;
    platform::hid::DeviceInfo attr = dev->Attributes();
    // The opened device's own attributes decide, not the enumerated info; with two matching
    // adapters, the one the backend lists first is kept.
    if (attr.vendorId == Tbhid.vendorId && attr.productId == Tbhid.productId) {
      platform::hid::ReportLengths len = dev->Lengths();
      Tbhid.featureLength = len.feature;
      Tbhid.inputLength = len.input;
      Tbhid.outputLength = len.output;
      G().device = std::move(dev);
      Tbhid.handle = G().device.get();
      return 1;
    }
    // Not ours: the candidate closes as `dev` goes out of scope.
  }
  return 0;
}

int CloseDevice() {
  Transaction t;
  G().device.reset();
  Tbhid.handle = nullptr;
  return 1;
}

bool LinkLost() {
  Transaction t;
  return G().link.lost;
}

namespace {

// Drops what a read that gave up left behind, so that the next request reads its own answer
// and not the late one of an earlier request.
void Settle(platform::hid::Device& dev) {
  // After a gave-up read, the next Write reads up to 16 reports without waiting and stops at the
  // first read that fails, times out or comes back empty; the flag is cleared first, so one
  // gave-up read leads to one drain.
  if (!G().link.unsettled) return;
  G().link.unsettled = false;
  Report buffer{};
  const size_t inputLength = ReportLength(Tbhid.inputLength);
  for (int i = 0; i < kSettleReports; ++i) {
    platform::hid::ReadResult r =
        dev.Read(std::span<uint8_t>(buffer.data(), inputLength), std::chrono::milliseconds(0));
    if (r.status == platform::hid::ReadStatus::kError) G().link.lost = true;
    if (r.status != platform::hid::ReadStatus::kOk || r.length == 0) return;
  }
}

}  // namespace

int Write() {
  Transaction t;
  Report report = BuildReport(Ice, G().link.encoder);
  if (platform::hid::Device* dev = OpenDevice()) {
    Settle(*dev);
    // The result is 1 even with no device open; a refused write only marks the link lost.
    if (!dev->Write(std::span<const uint8_t>(report.data(), ReportLength(Tbhid.outputLength)))) {
      G().link.lost = true;
    }
  }
  return 1;
}

int Read() {
  Transaction t;
  platform::hid::Device* dev = OpenDevice();
  if (dev == nullptr) return 0;
  // Only the low byte of Ice.length is compared with the report's first byte. Example: a length of
  // 3 with inputLength 65 copies min(3, 48, 64) = 3 bytes into Ice.data.
  const uint8_t expected = static_cast<uint8_t>(Ice.length);
  const size_t inputLength = ReportLength(Tbhid.inputLength);
  const auto limit = ReadTimeout();
  Report buffer{};
  // Reports whose first byte differs are skipped, up to 100 of them, and each read waits at most
  // the timeout.
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    buffer[0] = expected;
    platform::hid::ReadResult r = dev->Read(std::span<uint8_t>(buffer.data(), inputLength), limit);
    // A failed or silent read is no answer: its buffer holds nothing the adapter said.
    if (r.status == platform::hid::ReadStatus::kError) G().link.lost = true;
    if (r.status != platform::hid::ReadStatus::kOk || r.length == 0) {
      G().link.unsettled = true;
      return 0;
    }
    if (buffer[0] == expected) {
      size_t n = std::min<size_t>({size_t{expected}, size_t{kIceDataSize}, inputLength - 1});
      std::memcpy(Ice.data, &buffer[1], n);
      return 1;
    }
  }
  // Every attempt met a mismatched report, so the awaited answer may still come, and the next
  // Write must drain it.
  G().link.unsettled = true;
  return 0;
}

}  // namespace ice
