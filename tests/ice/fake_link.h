#pragma once
// The link over a scripted HID backend, with Ice and Tbhid cleared, for the link's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ice/ice_shared.h"
#include "ice/link.h"
#include "platform/hid/fake.h"

namespace ice::testing {

// An input report carrying `bytes` as the answer: byte 0 their count.
inline std::vector<uint8_t> Answer(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> r(kIceReportSize, 0);
  r[0] = static_cast<uint8_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), r.begin() + 1);
  return r;
}

class FakeLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&Ice, 0, sizeof Ice);
    std::memset(&Tbhid, 0, sizeof Tbhid);
    auto b = std::make_unique<platform::hid::FakeBackend>();
    backend = b.get();
    SetBackend(std::move(b));
  }
  void TearDown() override { SetBackend(nullptr); }

  platform::hid::FakeBackend* backend = nullptr;
};

}  // namespace ice::testing
