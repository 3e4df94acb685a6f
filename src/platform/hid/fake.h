#pragma once
// A scripted HID device for tests: queued input reports, or a responder that answers each
// written report; every written and feature report is recorded.
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "platform/hid/hid.h"

namespace platform::hid {

struct FakeDeviceState {
  DeviceInfo info;
  ReportLengths lengths{65, 65, 65};
  bool failOpen = false;
  bool failWrite = false;
  int opens = 0;
  int closes = 0;
  std::vector<std::vector<uint8_t>> written;   // output reports, as sent
  std::deque<std::vector<uint8_t>> inputs;     // next input reports; empty queue = time-out
  std::deque<ReadStatus> readFailures;         // consumed before inputs: forced outcomes
  std::vector<std::vector<uint8_t>> featuresSet;
  std::deque<std::vector<uint8_t>> featureAnswers;
  bool failSetFeature = false;
  int cancels = 0;
  // Called for each written report; may push answers into `inputs`.
  std::function<void(const std::vector<uint8_t>& report, FakeDeviceState& self)> responder;
};

class FakeBackend : public Backend {
 public:
  std::shared_ptr<FakeDeviceState> Add(uint16_t vendorId, uint16_t productId);
  std::vector<DeviceInfo> Enumerate() override;
  std::unique_ptr<Device> Open(const DeviceInfo& info) override;
  const std::vector<std::shared_ptr<FakeDeviceState>>& Devices() const { return devices_; }

 private:
  std::vector<std::shared_ptr<FakeDeviceState>> devices_;
};

}  // namespace platform::hid
