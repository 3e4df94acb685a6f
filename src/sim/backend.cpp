/*
 * Presents one or more simulated benches as a HID backend. Enumerate joins each bench's device
 * list; Open picks the bench whose "sim:" path matches, asks it to Acquire the product ID and
 * wraps it in a device that forwards every write, read and feature report to that bench under the
 * same product ID. Destroying the device calls Release, pairing with the Acquire in Open. RackDirs
 * reads the bench directories from HARBRIN_SIM_DIR.
 */
#include "sim/backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs/path_text.h"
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
    // Input and output reports share the adapter's report length; the feature length comes from
    // the bench.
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

// One adapter per bench: a rack of benches is a production line of adapters on one machine.
class SimBackend : public platform::hid::Backend {
 public:
  explicit SimBackend(std::vector<std::shared_ptr<Bench>> benches) : benches_(std::move(benches)) {}

  std::vector<platform::hid::DeviceInfo> Enumerate() override {
    std::vector<platform::hid::DeviceInfo> all;
    for (const auto& bench : benches_) {
      for (platform::hid::DeviceInfo& info : bench->Enumerate()) all.push_back(std::move(info));
    }
    return all;
  }

  std::unique_ptr<platform::hid::Device> Open(const platform::hid::DeviceInfo& info) override {
    // Only the simulator's vendor ID and a path of "sim:" plus a bench directory open anything.
    if (info.vendorId != kVendorId) return nullptr;
    for (const auto& bench : benches_) {
      if (info.path != "sim:" + bench->Dir()) continue;
      if (Status s = bench->Acquire(info.productId); !s.ok) {
        // Said once per distinct reason: a host retries its open many times.
        std::lock_guard<std::mutex> guard(mutex_);
        if (s.message != lastMessage_) {
          std::fprintf(stderr, "harbrin-sim: %s\n", s.message.c_str());
          lastMessage_ = s.message;
        }
        return nullptr;
      }
      std::lock_guard<std::mutex> guard(mutex_);
      // A success clears the remembered reason, so a later failure for the same reason is printed
      // again.
      lastMessage_.clear();
      return std::make_unique<SimDevice>(bench, info);
    }
    return nullptr;
  }

 private:
  std::vector<std::shared_ptr<Bench>> benches_;
  std::mutex mutex_;
  std::string lastMessage_;
};

}  // namespace

std::vector<std::string> RackDirs() {
  const char* list = std::getenv("HARBRIN_SIM_DIR");
  std::vector<std::string> dirs;
  // Unset, or set without any separator, gives the default directory alone.
  if (list == nullptr || std::strchr(list, platform::kPathListSeparator) == nullptr) return {Bench::DefaultDir()};
  std::string text(list);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(platform::kPathListSeparator, start);
    if (end == std::string::npos) end = text.size();
    // Empty entries are skipped: with ':' as separator, "a::b:" gives a and b; the loop ends once
    // start passes the end of the text.
    if (end > start) dirs.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // A list of separators only falls back to the default directory.
  if (dirs.empty()) dirs.push_back(Bench::DefaultDir());
  return dirs;
}

std::unique_ptr<platform::hid::Backend> MakeBackend() {
  std::vector<std::shared_ptr<Bench>> benches;
  for (const std::string& dir : RackDirs()) benches.push_back(Bench::Shared(dir));
  return std::make_unique<SimBackend>(std::move(benches));
}

std::unique_ptr<platform::hid::Backend> MakeBackend(std::shared_ptr<Bench> bench) {
  return std::make_unique<SimBackend>(std::vector<std::shared_ptr<Bench>>{std::move(bench)});
}

}  // namespace sim
