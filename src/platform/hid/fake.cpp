/*
 * Test HID backend over shared FakeDeviceState records: Add creates a record and returns it to the
 * test, Enumerate lists records in the order added, and Open wraps a record in a FakeDevice. Every
 * device call reads and updates that record, so a test scripts inputs, answers and failures
 * beforehand and checks counts and recorded reports afterwards, even after the device is gone.
 */
#include "platform/hid/fake.h"

#include <algorithm>
#include <string>

namespace platform::hid {
namespace {

class FakeDevice : public Device {
 public:
  // Opens and, in the destructor, closes are counted so a test can check each opened device was
  // released.
  explicit FakeDevice(std::shared_ptr<FakeDeviceState> s) : s_(std::move(s)) { ++s_->opens; }
  ~FakeDevice() override { ++s_->closes; }
  DeviceInfo Attributes() const override { return s_->info; }
  ReportLengths Lengths() const override { return s_->lengths; }

  bool Write(std::span<const uint8_t> report) override {
    // Recorded before the failure check, so refused writes appear in `written`; the responder runs
    // only when the write succeeds.
    s_->written.emplace_back(report.begin(), report.end());
    if (s_->failWrite) return false;
    if (s_->responder) s_->responder(s_->written.back(), *s_);
    return true;
  }

  ReadResult Read(std::span<uint8_t> buffer, std::chrono::milliseconds) override {
    // Each forced outcome takes one read and uses no input report; after them an empty queue reads
    // as a time-out.
    if (!s_->readFailures.empty()) {
      ReadStatus st = s_->readFailures.front();
      s_->readFailures.pop_front();
      return {st, 0};
    }
    if (s_->inputs.empty()) return {ReadStatus::kTimeout, 0};
    std::vector<uint8_t> r = std::move(s_->inputs.front());
    s_->inputs.pop_front();
    // A longer report is cut to the buffer: 65 bytes into 64 return length 64.
    size_t n = std::min(r.size(), buffer.size());
    std::copy_n(r.begin(), n, buffer.begin());
    return {ReadStatus::kOk, n};
  }

  bool SetFeature(std::span<const uint8_t> report) override {
    s_->featuresSet.emplace_back(report.begin(), report.end());
    return !s_->failSetFeature;
  }

  bool GetFeature(std::span<uint8_t> buffer) override {
    if (s_->featureAnswers.empty()) return false;
    auto a = std::move(s_->featureAnswers.front());
    s_->featureAnswers.pop_front();
    std::copy_n(a.begin(), std::min(a.size(), buffer.size()), buffer.begin());
    return true;
  }

  void CancelIo() override { ++s_->cancels; }

 private:
  std::shared_ptr<FakeDeviceState> s_;
};

}  // namespace

std::shared_ptr<FakeDeviceState> FakeBackend::Add(uint16_t vendorId, uint16_t productId) {
  auto s = std::make_shared<FakeDeviceState>();
  // The path uses the count at the time of adding, so the first is "fake:0" and each is unique.
  s->info = {"fake:" + std::to_string(devices_.size()), vendorId, productId};
  devices_.push_back(s);
  return s;
}

std::vector<DeviceInfo> FakeBackend::Enumerate() {
  std::vector<DeviceInfo> out;
  for (auto& d : devices_) out.push_back(d->info);
  return out;
}

std::unique_ptr<Device> FakeBackend::Open(const DeviceInfo& info) {
  for (auto& d : devices_) {
    // Matched by path alone; failOpen returns null without counting an open.
    if (d->info.path == info.path) {
      if (d->failOpen) return nullptr;
      return std::make_unique<FakeDevice>(d);
    }
  }
  return nullptr;
}

}  // namespace platform::hid
