#include "sim/backend.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "sim/bench.h"

namespace sim {
namespace {

class SimDevice : public platform::hid::Device {
 public:
  SimDevice(std::shared_ptr<Bench> bench, platform::hid::DeviceInfo info)
      : bench_(std::move(bench)), info_(std::move(info)) {}
  ~SimDevice() override { bench_->Release(); }

  platform::hid::DeviceInfo Attributes() const override { return info_; }
  platform::hid::ReportLengths Lengths() const override {
    return {kReportLength, kReportLength, bench_->FeatureLength()};
  }
  bool Write(std::span<const uint8_t> report) override {
    return bench_->HostWrite(info_.productId, report);
  }
  platform::hid::ReadResult Read(std::span<uint8_t> buffer,
                                 std::chrono::milliseconds limit) override {
    return bench_->HostRead(info_.productId, buffer, limit);
  }
  bool SetFeature(std::span<const uint8_t> report) override {
    return bench_->HostSetFeature(info_.productId, report);
  }
  bool GetFeature(std::span<uint8_t> buffer) override {
    return bench_->HostGetFeature(info_.productId, buffer);
  }

 private:
  std::shared_ptr<Bench> bench_;
  platform::hid::DeviceInfo info_;
};

class SimBackend : public platform::hid::Backend {
 public:
  explicit SimBackend(std::shared_ptr<Bench> bench) : bench_(std::move(bench)) {}

  std::vector<platform::hid::DeviceInfo> Enumerate() override { return bench_->Enumerate(); }

  std::unique_ptr<platform::hid::Device> Open(const platform::hid::DeviceInfo& info) override {
    if (info.vendorId != kVendorId || info.path != "sim:" + bench_->Dir()) return nullptr;
    if (Status s = bench_->Acquire(info.productId); !s.ok) {
      // Said once per distinct reason: a host retries its open many times.
      std::lock_guard<std::mutex> guard(mutex_);
      if (s.message != lastMessage_) {
        std::fprintf(stderr, "harbrin-sim: %s\n", s.message.c_str());
        lastMessage_ = s.message;
      }
      return nullptr;
    }
    lastMessage_.clear();
    return std::make_unique<SimDevice>(bench_, info);
  }

 private:
  std::shared_ptr<Bench> bench_;
  std::mutex mutex_;
  std::string lastMessage_;
};

}  // namespace

std::unique_ptr<platform::hid::Backend> MakeBackend() {
  return MakeBackend(Bench::Shared(Bench::DefaultDir()));
}

std::unique_ptr<platform::hid::Backend> MakeBackend(std::shared_ptr<Bench> bench) {
  return std::make_unique<SimBackend>(std::move(bench));
}

}  // namespace sim
