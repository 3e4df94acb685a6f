/*
 * Test scaffolding that drives the driver's exported entry points the way an IDE host would,
 * against a simulated bench in a fresh temporary folder. TracingBackend wraps the bench's HID
 * backend and logs each output report's command, address and length into the fixture's sent_ list,
 * and EmptyBackend stands for an unplugged adapter. HostRecorder plays the host window and
 * callback, recording the messages and callbacks it receives. AgdiTest sets up the bench, fakes
 * and part records, and offers Select, HandOver and Connected to walk the host's steps in the
 * order the driver expects before connect.
 */
#pragma once
// A scripted IDE host over the real entry points, and a simulated bench whose adapter traffic
// the tests read command by command.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agdi/driver.h"
#include "agdi/host.h"
#include "ice/api.h"
#include "ice/firmware.h"
#include "ice/ice_shared.h"
#include "ice/link.h"
#include "platform/clock/clock.h"
#include "platform/ui/ui.h"
#include "sim/backend.h"
#include "sim/bench.h"
#include "sim/chip.h"

namespace agdi::testing {

// One output report as the adapter saw it.
struct Sent {
  uint8_t code;
  uint32_t address;
  uint32_t length;
};

// Wraps a backend and records every output report its devices send.
class TracingBackend final : public platform::hid::Backend {
 public:
  TracingBackend(std::unique_ptr<platform::hid::Backend> inner, std::vector<Sent>* log)
      : inner_(std::move(inner)), log_(log) {}
  std::vector<platform::hid::DeviceInfo> Enumerate() override { return inner_->Enumerate(); }
  std::unique_ptr<platform::hid::Device> Open(const platform::hid::DeviceInfo& info) override {
    auto dev = inner_->Open(info);
    // Keeps the inner backend's null result, so a device that fails to open stays failed.
    if (!dev) return nullptr;
    // Every opened device appends to the same fixture log.
    return std::make_unique<Device>(std::move(dev), log_);
  }

 private:
  class Device final : public platform::hid::Device {
   public:
    Device(std::unique_ptr<platform::hid::Device> inner, std::vector<Sent>* log)
        : inner_(std::move(inner)), log_(log) {}
    platform::hid::DeviceInfo Attributes() const override { return inner_->Attributes(); }
    platform::hid::ReportLengths Lengths() const override { return inner_->Lengths(); }
    bool Write(std::span<const uint8_t> r) override {
      // Reports shorter than 10 bytes are passed on but not logged. Byte 1 is the command, bytes
      // 2-5 the address and bytes 6-9 the length, both little-endian: 00 21 00 01 00 00 10 00 00
      // 00 logs code 0x21, address 0x100 and length 16.
      if (r.size() >= 10) {
        auto le = [&](size_t at) {
          return uint32_t(r[at]) | uint32_t(r[at + 1]) << 8 | uint32_t(r[at + 2]) << 16 |
                 uint32_t(r[at + 3]) << 24;
        };
        log_->push_back({r[1], le(2), le(6)});
      }
      return inner_->Write(r);
    }
    platform::hid::ReadResult Read(std::span<uint8_t> b, std::chrono::milliseconds l) override {
      return inner_->Read(b, l);
    }
    bool SetFeature(std::span<const uint8_t> r) override { return inner_->SetFeature(r); }
    bool GetFeature(std::span<uint8_t> b) override { return inner_->GetFeature(b); }

   private:
    std::unique_ptr<platform::hid::Device> inner_;
    std::vector<Sent>* log_;
  };
  std::unique_ptr<platform::hid::Backend> inner_;
  std::vector<Sent>* log_;
};

// No adapter at all.
class EmptyBackend final : public platform::hid::Backend {
 public:
  // Enumerates nothing, so the driver finds no adapter.
  std::vector<platform::hid::DeviceInfo> Enumerate() override { return {}; }
  std::unique_ptr<platform::hid::Device> Open(const platform::hid::DeviceInfo&) override {
    return nullptr;
  }
};

// What the host saw of the driver.
struct Message {
  uint32_t message;
  uintptr_t wParam;
  std::string text;
  bool posted;
};
struct Callback {
  uint32_t code;
  std::string text;  // command texts
};

class HostRecorder {
 public:
  // OnCallback is a plain function pointer with no context, so it reaches the recorder through
  // this static slot. The constructor sets the slot and the destructor clears it, so only the
  // newest live recorder receives callbacks.
  static HostRecorder*& Current() {
    static HostRecorder* current = nullptr;
    return current;
  }
  HostRecorder() { Current() = this; }
  ~HostRecorder() { Current() = nullptr; }

  // Gives the host window the recorder itself as context, with Send and Post as its two message
  // routines.
  AgdiHostWindow window{this, &Send, &Post};
  std::vector<Message> messages;
  std::vector<Callback> callbacks;
  uint32_t pc = 0;
  void* activeDialog = nullptr;
  AgdiBreakpoint* breakpoints = nullptr;
  AgdiRegTree* tree = nullptr;

  static void* OnCallback(uint32_t code, void* arg) {
    HostRecorder* h = Current();
    if (h == nullptr) return nullptr;
    Callback c{code, {}};
    // Only command callbacks carry text; a register-tree callback keeps its pointer so tests can
    // inspect the tree.
    if (code == kAgdiCbCommand && arg != nullptr) c.text = static_cast<const char*>(arg);
    if (code == kAgdiCbRegisterTree) h->tree = static_cast<AgdiRegTree*>(arg);
    h->callbacks.push_back(c);
    return nullptr;
  }
  size_t Count(uintptr_t wParam) const {
    size_t n = 0;
    for (const Message& m : messages) n += m.wParam == wParam ? 1 : 0;
    return n;
  }
  std::string Texts() const {
    std::string out;
    for (const Message& m : messages)
      if (m.wParam == kAgdiMsgText || m.wParam == kAgdiMsgDownloadText) out += m.text;
    return out;
  }

 private:
  static intptr_t Send(void* ctx, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto* h = static_cast<HostRecorder*>(ctx);
    std::string text;
    // lParam is read as a C string only for the two text messages; other messages are recorded
    // with an empty text.
    if ((wParam == kAgdiMsgText || wParam == kAgdiMsgDownloadText) && lParam != 0)
      text = reinterpret_cast<const char*>(lParam);
    h->messages.push_back({message, wParam, text, false});
    return 0;
  }
  static int Post(void* ctx, uint32_t message, uintptr_t wParam, intptr_t) {
    // Returns 1 and marks the message as posted, so tests can tell posted messages from sent ones.
    static_cast<HostRecorder*>(ctx)->messages.push_back({message, wParam, {}, true});
    return 1;
  }
};

inline constexpr uint32_t kHostMessage = 0x4711;

class AgdiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "harbrin-agdi-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, giving each test its own bench folder.
    dir_ = ::mkdtemp(pattern.data());
    bench_ = sim::Bench::Open(dir_);
    // Ice is cleared and driver state is reset before each test, so nothing carries over from the
    // previous test.
    std::memset(&Ice, 0, sizeof Ice);
    ResetForTesting();
    platform::SetCurrentUi(&ui_);
    platform::SetCurrentClock(&clock_);
    // The part records the device check needs, as the programmer's file carries them.
    ice::SetProgrammerForTesting(std::nullopt);
    ice::SetPartRecordsForTesting(std::vector<ice::PartRecordInfo>{
        {0x5D801, sim::LockedIdOf(0x5D801), 6, "0xFF,0xFF,0xFF,0xFF,0xFF,0xFF"},
        {0x5D007, sim::LockedIdOf(0x5D007), 9, "0xFF,0xFF,0xFF,0xFF,0xFF,0xFF,0xFF,0xFF,0xFF"}});
    // Each test starts with the simulated adapter plugged in.
    Plug();
  }
  void TearDown() override {
    // The exit call runs first, while the backend, UI and clock are still installed; the rest is
    // then torn down and the folder removed.
    AG_Init(0x040C, nullptr);
    ice::SetBackend(nullptr);
    ice::SetPartRecordsForTesting(std::nullopt);
    platform::SetCurrentUi(nullptr);
    platform::SetCurrentClock(nullptr);
    ResetForTesting();
    bench_.reset();
    std::filesystem::remove_all(dir_);
  }
  void Plug() {
    ice::SetBackend(std::make_unique<TracingBackend>(sim::MakeBackend(bench_), &sent_));
  }
  void Unplug() { ice::SetBackend(std::make_unique<EmptyBackend>()); }

  // The host's steps before connect: device selection, then the hand-over.
  void Select(const std::string& key, const std::string& options = "-S1 -B115200 -O1792",
              const std::string& name = "T5D007") {
    std::memset(&device_, 0, sizeof device_);
    std::snprintf(device_.deviceKey, sizeof device_.deviceKey, "%s", key.c_str());
    std::snprintf(device_.optionText, sizeof device_.optionText, "%s", options.c_str());
    std::snprintf(device_.deviceName, sizeof device_.deviceName, "%s", name.c_str());
    // EnumUv351 must answer 8051 for the device record; the assertion stops the test otherwise.
    ASSERT_EQ(EnumUv351(&device_, 2), 8051u);
  }
  void HandOver() {
    // Passes the host's variables and routines by address: the window at 0x030A, breakpoints at
    // 0x030E, pc at 0x030F, the host message number at 0x0311 and the callback at 0x0312.
    AG_Init(0x0309, &host_.activeDialog);
    AG_Init(0x030A, &host_.window);
    AG_Init(0x030B, nullptr);
    AG_Init(0x030E, &host_.breakpoints);
    AG_Init(0x030F, &host_.pc);
    AG_Init(0x0311, reinterpret_cast<void*>(uintptr_t{kHostMessage}));
    AG_Init(0x0312, reinterpret_cast<void*>(&HostRecorder::OnCallback));
  }
  // A connected T5D007 (or the given key's type on the bench).
  void Connected(uint32_t type = 0x5D007, const std::string& key = "-pT5D007",
                 const std::string& options = "-S1 -B115200 -O1792") {
    ASSERT_TRUE(bench_->SetChipType(type).ok);
    Select(key, options);
    HandOver();
    ASSERT_EQ(AG_Init(0x0100, nullptr), 0u);
    // Connect traffic is discarded so that a test's Commands() shows only what the test itself
    // caused.
    sent_.clear();
  }
  std::vector<uint8_t> Commands() const {
    std::vector<uint8_t> out;
    for (const Sent& s : sent_) out.push_back(s.code);
    return out;
  }
  uint32_t Read(uint32_t address, uint8_t* buffer, uint32_t count) {
    // errorAddress starts at a fixed value so a test can see whether the driver changed it; mode 1
    // reads.
    AgdiAddress a{address, 0xDEADBEEF};
    return AG_MemAcc(1, buffer, &a, count);
  }
  uint32_t Write(uint32_t address, std::vector<uint8_t> bytes, uint32_t* error = nullptr) {
    AgdiAddress a{address, 0xDEADBEEF};
    // Mode 2 writes; the caller gets the driver's result and, if asked, the errorAddress it left
    // behind.
    const uint32_t r = AG_MemAcc(2, bytes.data(), &a, static_cast<uint32_t>(bytes.size()));
    if (error != nullptr) *error = a.errorAddress;
    return r;
  }

  std::string dir_;
  std::shared_ptr<sim::Bench> bench_;
  std::vector<Sent> sent_;
  platform::ScriptedUi ui_;
  platform::FakeClock clock_;
  HostRecorder host_;
  AgdiDeviceRecord device_{};
};

}  // namespace agdi::testing
