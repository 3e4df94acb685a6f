// The driver on a link that fails: a pulled adapter, one lost, garbled, late or stale answer,
// a stop that races the end of a run, an exit while a go runs, and a bad firmware answer at
// connect. A failure reaches the host as an error line; it is never shown as data, and no loop
// waits on a dead adapter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "agdi_fixture.h"
#include "ice/protocol.h"

namespace agdi::testing {
namespace {

namespace cmd = ice::cmd;

// 0000: INC A; 0001: SJMP 0000. Every step moves the PC.
const std::vector<uint8_t> kLoop = {0x04, 0x80, 0xFD};

class LinkFaults : public AgdiTest {
 protected:
  void SetUp() override {
    AgdiTest::SetUp();
    Connected();
    ASSERT_EQ(Write(0xFF000000, kLoop), 0u);
    AG_GoStep(5, 0, nullptr);
    ASSERT_TRUE(bench_->WithChip([](sim::Chip& chip) {
      chip.WriteIram(0x30, 0x01);
      chip.WriteIram(0x31, 0x02);
    }).ok);
    host_.messages.clear();
  }
  void Fault(const std::string& kind, uint32_t after = 0) {
    sim::Faults f;
    ASSERT_TRUE(sim::SetFaultByName(f, "after", after).ok);
    ASSERT_TRUE(sim::SetFaultByName(f, kind, 1).ok);
    ASSERT_TRUE(bench_->SetFaults(f).ok);
  }
  uint8_t ReadData(uint8_t address, uint32_t* result) {
    uint8_t value = 0xEE;
    *result = Read(0xF0000000 | address, &value, 1);
    return value;
  }
};

// ---- A pulled adapter ------------------------------------------------------------------------

struct LostCase {
  const char* name;
  // The host's call on the pulled adapter; the error line it must produce.
  uint32_t (*call)(HostRecorder& host);
  const char* error;
};

const LostCase kLostCases[] = {
    {"Step", [](HostRecorder&) { return AG_GoStep(2, 1, nullptr); },
     "*** Error: The step was not acknowledged: ICE is not exist !\n"},
    {"Go", [](HostRecorder&) { return AG_GoStep(4, 0, nullptr); },
     "*** Error: The run was not acknowledged: ICE is not exist !\n"},
    {"ReadData",
     [](HostRecorder&) {
       uint8_t b[4] = {1, 2, 3, 4};
       AgdiAddress a{0xF0000030, 0};
       const uint32_t r = AG_MemAcc(1, b, &a, 4);
       EXPECT_THAT(b, ::testing::Each(0));  // nothing the adapter did not say
       return r;
     },
     "*** Error: Cannot read memory at 0xF0000030: ICE is not exist !\n"},
    {"Registers", [](HostRecorder&) { return AG_GoStep(5, 0, nullptr); },
     "*** Error: Cannot read the registers: ICE is not exist !\n"},
};

class LostAdapter : public LinkFaults, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostAdapter, TheCallEndsWithAnErrorLineAndConnectWorksOnceItIsBack) {
  const uint32_t pcBefore = host_.pc;
  ASSERT_TRUE(bench_->SetPlugged(false).ok);
  // A go on a dead link must end: a hang here is the fault this guards against.
  auto done = std::async(std::launch::async, [&] { return GetParam().call(host_); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the call hangs";
  const uint32_t result = done.get();
  if (std::string(GetParam().name) == "ReadData") {
    EXPECT_EQ(result, 2u);
  }
  EXPECT_EQ(host_.Texts(), GetParam().error);
  EXPECT_EQ(host_.pc, pcBefore);  // no stop address made up from a failed read
  // Nothing more is asked of the adapter that is gone.
  sent_.clear();
  uint8_t b = 0;
  Read(0xF0000030, &b, 1);
  EXPECT_TRUE(sent_.empty());
  // Plugged in again, the next session connects.
  ASSERT_TRUE(bench_->SetPlugged(true).ok);
  AG_Init(0x040C, nullptr);
  Select("-pT5D007");
  HandOver();
  EXPECT_EQ(AG_Init(0x0100, nullptr), 0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, LostAdapter, ::testing::ValuesIn(kLostCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkFaults, AnAdapterPulledWhileTheGoPollsEndsTheGo) {
  // The go gets its run acknowledged, then the adapter leaves under the polls.
  sim::Faults f;
  f.unplugAtReport = 4;
  ASSERT_TRUE(bench_->SetFaults(f).ok);
  auto done = std::async(std::launch::async, [] { return AG_GoStep(4, 0, nullptr); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the go polls a dead link";
  EXPECT_THAT(host_.Texts(), ::testing::HasSubstr("ICE is not exist !"));
}

// ---- One bad answer --------------------------------------------------------------------------

class OneBadAnswer : public LinkFaults, public ::testing::WithParamInterface<const char*> {};

TEST_P(OneBadAnswer, AReadGivesTheChipsValueOrAnErrorAndTheNextReadIsInStep) {
  Fault(GetParam());
  uint32_t result = 0;
  const uint8_t first = ReadData(0x30, &result);
  if (result == 0) {
    EXPECT_EQ(first, 0x01);
  } else {
    EXPECT_EQ(result, 2u);
    EXPECT_THAT(host_.Texts(), ::testing::HasSubstr("*** Error: Cannot read memory"));
  }
  // A late answer must not become the answer of the next request.
  const uint8_t second = ReadData(0x31, &result);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(second, 0x02);
}

TEST_P(OneBadAnswer, AStopAddressIsTheChipsPcOrAnError) {
  // The fault hits the step's acknowledge, then each later answer in turn.
  for (uint32_t after = 0; after < 4; ++after) {
    Fault(GetParam(), after);
    host_.messages.clear();
    host_.pc = 0;
    AG_GoStep(2, 1, nullptr);
    uint16_t pc = 0;
    ASSERT_TRUE(bench_->WithChip([&](sim::Chip& chip) { pc = chip.Pc(); }).ok);
    const bool reported = host_.Texts().find("*** Error:") != std::string::npos;
    EXPECT_TRUE(host_.pc == (0xFF000000u | pc) || (reported && host_.pc == 0))
        << "after " << after << ": host pc " << std::hex << host_.pc << ", chip pc " << pc;
    ASSERT_TRUE(bench_->SetFaults({}).ok);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, OneBadAnswer, ::testing::Values("lose", "corrupt", "late", "stale"),
                         [](const auto& info) { return std::string(info.param); });

// ---- Stop and exit against a run ---------------------------------------------------------------

TEST_F(LinkFaults, AStopWhenNothingRunsNeverSwallowsTheNextStepOnAnyThread) {
  // The IDE's stop button lands between two steps of the stepping thread, while a third thread
  // reads memory: every step still moves the PC.
  constexpr int kRounds = 150;
  std::atomic<int> stepped{0}, stopped{0};
  std::atomic<bool> done{false};
  std::atomic<int> stalled{0};
  std::thread stopper([&] {
    for (int r = 0; r < kRounds; ++r) {
      while (stepped.load() <= r) std::this_thread::yield();
      AG_GoStep(1, 0, nullptr);
      stopped.store(r + 1);
    }
  });
  std::thread reader([&] {
    while (!done.load()) {
      uint8_t b = 0;
      AgdiAddress a{0xF0000030, 0};
      AG_MemAcc(1, &b, &a, 1);
    }
  });
  uint32_t pc = host_.pc;
  for (int r = 0; r < kRounds; ++r) {
    AG_GoStep(2, 1, nullptr);
    if (host_.pc == pc) ++stalled;
    pc = host_.pc;
    stepped.store(r + 1);
    while (stopped.load() <= r) std::this_thread::yield();
  }
  done = true;
  stopper.join();
  reader.join();
  EXPECT_EQ(stalled.load(), 0) << "steps that did not move";
}

TEST_F(LinkFaults, ExitDuringAGoStopsTheRunAndWaitsForIt) {
  auto go = std::async(std::launch::async, [] { return AG_GoStep(4, 0, nullptr); });
  while (!State().running.load()) std::this_thread::yield();
  AG_Init(0x040C, nullptr);
  // Exit returns only after the go's run has ended; the call itself returns a moment later.
  EXPECT_EQ(State().runEpoch.load(), 0u);
  EXPECT_FALSE(State().running.load());
  ASSERT_EQ(go.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the go outlives exit";
  go.get();
  bool running = true;
  ASSERT_TRUE(bench_->WithChip([&](sim::Chip& chip) { running = chip.Running(); }).ok);
  EXPECT_FALSE(running);
}

// ---- The adapter is held only while connected ---------------------------------------------------

TEST_F(AgdiTest, AFailedConnectLeavesTheAdapterFreeForOthers) {
  ASSERT_TRUE(bench_->SetChipType(0x5D004).ok);
  Select("-pT5D007");
  HandOver();
  EXPECT_EQ(AG_Init(0x0100, nullptr), 1u);  // "This device is not T5D007."
  EXPECT_EQ(ice::OpenDevice(), nullptr);
  // Another process (the bench tool) changes the chip now, and the next connect succeeds.
  auto other = sim::Bench::Open(dir_);
  EXPECT_TRUE(other->SetChipType(0x5D007).ok) << "adapter busy";
  other.reset();
  EXPECT_EQ(AG_Init(0x0100, nullptr), 0u);
}

// ---- The firmware answer at connect ----------------------------------------------------------

class FirmwareAnswer : public AgdiTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FirmwareAnswer, OneBadVersionAnswerStartsNoUpdate) {
  std::vector<uint8_t> image(64, 0);
  std::memcpy(image.data() + 54, "Talbrex-", 8);
  image[62] = 0x02;
  image[63] = 0x43;
  ice::SetFirmwareImageForTesting(image);
  ASSERT_TRUE(bench_->SetFirmware(0x02, 0x43, 0x01).ok);
  ASSERT_TRUE(bench_->SetChipType(0x5D007).ok);
  sim::Faults f;
  ASSERT_TRUE(sim::SetFaultByName(f, GetParam(), 1).ok);
  ASSERT_TRUE(bench_->SetFaults(f).ok);
  Select("-pT5D007");
  HandOver();
  EXPECT_EQ(AG_Init(0x0100, nullptr), 0u) << host_.Texts();
  EXPECT_EQ(State().launchAtUnload, 0u);
  ice::SetFirmwareImageForTesting(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FirmwareAnswer, ::testing::Values("lose", "corrupt", "late", "stale"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace agdi::testing
