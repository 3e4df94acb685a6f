#pragma once
// The host side of the simulated adapter for tests: a bench in a fresh directory, the sim
// backend over it, and commands encoded by the protocol's own encoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ice/protocol.h"
#include "sim/backend.h"
#include "sim/bench.h"

namespace sim::testing {

using Reports = std::vector<std::vector<uint8_t>>;

// A fresh state directory, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "harbrin-sim-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class Host {
 public:
  explicit Host(std::shared_ptr<Bench> bench)
      : bench_(std::move(bench)), backend_(MakeBackend(bench_)), ice_(std::make_unique<IceState>()) {
    ctx_.selectedType = bench_->Snapshot().chipType;
  }

  // Opens the first enumerated device with `productId`; false when there is none or it is busy.
  bool Open(uint16_t productId = kApplicationProductId) {
    device_.reset();
    for (const auto& info : backend_->Enumerate()) {
      if (info.productId != productId) continue;
      device_ = backend_->Open(info);
      return device_ != nullptr;
    }
    return false;
  }
  void Close() { device_.reset(); }
  platform::hid::Device* Device() { return device_.get(); }
  platform::hid::Backend& Backend() { return *backend_; }
  ice::EncoderContext& Context() { return ctx_; }

  // Sends one command through the protocol encoder; true when the report was taken.
  bool Send(uint8_t code, uint32_t address = 0, uint32_t length = 0,
            const std::vector<uint8_t>& payload = {}) {
    ice_->command = code;
    ice_->address = address;
    ice_->length = length;
    std::fill(std::begin(ice_->data), std::end(ice_->data), uint8_t{0});
    std::copy(payload.begin(), payload.end(), ice_->data);
    const ice::Report report = ice::BuildReport(*ice_, ctx_);
    return device_ && device_->Write(report);
  }
  // Every answer report waiting now, each cut to byte 0 + its count.
  Reports Answers() {
    Reports out;
    for (int i = 0; i < 10000 && device_; ++i) {
      std::vector<uint8_t> buffer(kReportLength);
      const auto r = device_->Read(buffer, std::chrono::milliseconds(1));
      if (r.status != platform::hid::ReadStatus::kOk) break;
      buffer.resize(std::min<size_t>(buffer.size(), size_t{buffer[0]} + 1));
      out.push_back(std::move(buffer));
    }
    return out;
  }
  Reports Command(uint8_t code, uint32_t address = 0, uint32_t length = 0,
                  const std::vector<uint8_t>& payload = {}) {
    Send(code, address, length, payload);
    return Answers();
  }
  // The data bytes of all answers of a read.
  std::vector<uint8_t> Read(uint8_t code, uint32_t address, uint32_t length) {
    std::vector<uint8_t> data;
    for (const auto& r : Command(code, address, length)) data.insert(data.end(), r.begin() + 1, r.end());
    return data;
  }
  // The single answer byte of an acknowledging command (0 when none came).
  uint8_t Ack(uint8_t code, uint32_t address = 0, uint32_t length = 0,
              const std::vector<uint8_t>& payload = {}) {
    const Reports r = Command(code, address, length, payload);
    return r.size() == 1 && r[0].size() == 2 ? r[0][1] : 0;
  }
  // Writes code in 48-byte chunks as the programming API does.
  void WriteCode(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t done = 0; done < bytes.size(); done += 48) {
      const size_t n = std::min<size_t>(48, bytes.size() - done);
      ASSERT_EQ(Ack(ice::cmd::kWriteCode, address + uint32_t(done), uint32_t(n),
                    std::vector<uint8_t>(bytes.begin() + done, bytes.begin() + done + n)),
                ice::cmd::kAck);
    }
  }
  uint8_t Connect() { return Ack(ice::cmd::kConnect); }

 private:
  std::shared_ptr<Bench> bench_;
  std::unique_ptr<platform::hid::Backend> backend_;
  std::unique_ptr<platform::hid::Device> device_;
  std::unique_ptr<IceState> ice_;
  ice::EncoderContext ctx_;
};

// A bench in a fresh directory with a chip of `type`, opened and connected.
class BenchTest : public ::testing::Test {
 protected:
  // The cases are written for the 24 KiB chip 0x5D004 (flash ends at 0x6000).
  void Start(uint32_t type = 0x05D004) {
    host_.reset();
    bench_ = Bench::Open(dir_.Path());
    ASSERT_TRUE(bench_->SetChipType(type).ok);
    host_ = std::make_unique<Host>(bench_);
    ASSERT_TRUE(host_->Open());
    ASSERT_EQ(host_->Connect(), ice::cmd::kAck);
  }
  void SetUp() override { Start(); }

  TempDir dir_;
  std::shared_ptr<Bench> bench_;
  std::unique_ptr<Host> host_;
};

}  // namespace sim::testing
