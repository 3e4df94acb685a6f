// Each fault does what it says, set by name as the tool sets it; the report counters and the
// latency model count what passed.
#include "sim_host.h"

namespace sim::testing {
namespace {

namespace cmd = ice::cmd;
constexpr uint8_t kA = cmd::kAck;
// The firmware version answer as one report. Its first byte counts the bytes after it, as {1, kA}
// in the stale case also shows.
const Reports kVersion = {{3, 0x02, 0x43, 0x01}};

class FaultTest : public BenchTest {
 protected:
  // Sets a fault by its name and fails the test at once if the bench refuses it.
  void Fault(const char* name, uint32_t value) { ASSERT_TRUE(bench_->SetFault(name, value).ok); }
};

TEST_F(FaultTest, LoseDropsTheNextAnswerOnly) {
  // With a value of 1, exactly one answer is lost; the next command gets its full answer.
  Fault("lose", 1);
  EXPECT_TRUE(host_->Command(cmd::kReadFirmwareVersion, 0, 3).empty());
  EXPECT_EQ(host_->Command(cmd::kReadFirmwareVersion, 0, 3), kVersion);
}

TEST_F(FaultTest, StaleSendsAnEarlierAnswerOfAnotherLengthFirst) {
  // The Halt acknowledge becomes the earlier answer. The stale fault sends it, {1, kA}, ahead of
  // the version report within the same Command.
  ASSERT_EQ(host_->Ack(cmd::kHalt), kA);
  Fault("stale", 1);
  EXPECT_EQ(host_->Command(cmd::kReadFirmwareVersion, 0, 3), (Reports{{1, kA}, kVersion[0]}));
  EXPECT_EQ(host_->Command(cmd::kReadFirmwareVersion, 0, 3), kVersion);
}

TEST_F(FaultTest, CorruptInvertsOneDataByte) {
  host_->WriteCode(0, {1, 2, 3, 4});
  Fault("corrupt", 1);
  const auto bad = host_->Read(cmd::kReadCode, 0, 4);
  ASSERT_EQ(bad.size(), 4u);
  int differing = 0;
  // Exactly one of the four bytes differs, and the following read is clean again.
  for (size_t i = 0; i < 4; ++i) differing += bad[i] != i + 1;
  EXPECT_EQ(differing, 1);
  EXPECT_EQ(host_->Read(cmd::kReadCode, 0, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(FaultTest, LateAnswerMissesTheReadLimitAndComesNext) {
  Fault("late", 1);
  ASSERT_TRUE(host_->Send(cmd::kReadFirmwareVersion, 0, 3));
  std::vector<uint8_t> buffer(kReportLength);
  // The answer is not there within 50 ms; Answers() then collects it on its own.
  EXPECT_EQ(host_->Device()->Read(buffer, std::chrono::milliseconds(50)).status,
            platform::hid::ReadStatus::kTimeout);
  EXPECT_EQ(host_->Answers(), kVersion);
}

TEST_F(FaultTest, UnplugAtTheNthReport) {
  std::vector<std::pair<uint16_t, bool>> events;
  bench_->AddHotplugListener([&](const platform::hid::DeviceInfo& d, bool arrived) {
    events.emplace_back(d.productId, arrived);
  });
  // The third report unplugs: two commands pass, the third Send fails, reads error out,
  // enumeration is empty and the listener hears one application departure. SetPlugged(true) brings
  // the device back.
  Fault("unplug-at", 3);
  EXPECT_EQ(host_->Command(cmd::kReadFirmwareVersion, 0, 3), kVersion);
  EXPECT_EQ(host_->Command(cmd::kReadFirmwareVersion, 0, 3), kVersion);
  EXPECT_FALSE(host_->Send(cmd::kReadFirmwareVersion, 0, 3));
  std::vector<uint8_t> buffer(kReportLength);
  EXPECT_EQ(host_->Device()->Read(buffer, std::chrono::milliseconds(1)).status,
            platform::hid::ReadStatus::kError);
  EXPECT_TRUE(host_->Backend().Enumerate().empty());
  EXPECT_EQ(events, (std::vector<std::pair<uint16_t, bool>>{{kApplicationProductId, false}}));
  host_->Close();
  ASSERT_TRUE(bench_->SetPlugged(true).ok);
  ASSERT_TRUE(host_->Open());
  EXPECT_EQ(host_->Command(cmd::kReadFirmwareVersion, 0, 3), kVersion);
}

TEST_F(FaultTest, RefuseFeatureReportsThenAcceptAgain) {
  ASSERT_TRUE(host_->Send(cmd::kEnterLoader));
  host_->Close();
  ASSERT_TRUE(host_->Open(kLoaderProductId));
  // With 2, the first two feature reports fail, a Set and a Get, and the third is accepted.
  Fault("refuse-feature", 2);
  std::vector<uint8_t> start(kReportLength, 0);
  start[1] = 0x33;
  start[7] = 0x10;
  EXPECT_FALSE(host_->Device()->SetFeature(start));
  std::vector<uint8_t> answer(kReportLength, 0);
  EXPECT_FALSE(host_->Device()->GetFeature(answer));
  EXPECT_TRUE(host_->Device()->SetFeature(start));
}

TEST_F(FaultTest, UnplugAtTheNthFeatureReportPassesOutputReportsBy) {
  std::vector<std::pair<uint16_t, bool>> events;
  bench_->AddHotplugListener([&](const platform::hid::DeviceInfo& d, bool arrived) {
    events.emplace_back(d.productId, arrived);
  });
  Fault("unplug-at-feature", 2);
  // Kept in the state directory, where another process reads it.
  EXPECT_EQ(Bench::Open(dir_.Path())->Snapshot().faults.unplugAtFeature, 2u);
  // Output reports of the application do not count.
  EXPECT_EQ(host_->Command(cmd::kReadFirmwareVersion, 0, 3), kVersion);
  EXPECT_EQ(host_->Command(cmd::kReadFirmwareVersion, 0, 3), kVersion);
  ASSERT_TRUE(host_->Send(cmd::kEnterLoader));
  host_->Close();
  ASSERT_TRUE(host_->Open(kLoaderProductId));
  std::vector<uint8_t> start(kReportLength, 0);
  start[1] = 0x33;
  start[7] = 0x10;
  // The first feature report passes and the second unplugs. The fault then reads back as 0, so it
  // fired once.
  EXPECT_TRUE(host_->Device()->SetFeature(start));
  EXPECT_FALSE(host_->Device()->SetFeature(start));
  EXPECT_TRUE(host_->Backend().Enumerate().empty());
  EXPECT_EQ(events, (std::vector<std::pair<uint16_t, bool>>{
                        {kApplicationProductId, false}, {kLoaderProductId, true}, {kLoaderProductId, false}}));
  EXPECT_EQ(bench_->Snapshot().faults.unplugAtFeature, 0u);
  // Power brings the old firmware back.
  host_->Close();
  ASSERT_TRUE(bench_->SetPlugged(true).ok);
  ASSERT_TRUE(host_->Open());
  EXPECT_EQ(host_->Command(cmd::kReadFirmwareVersion, 0, 3), kVersion);
}

TEST_F(FaultTest, LoaderNeverAppearsUntilReplugged) {
  // The device leaves at the loader switch and never comes back as the loader. Replugging brings
  // back the application.
  Fault("no-loader", 1);
  ASSERT_TRUE(host_->Send(cmd::kEnterLoader));
  host_->Close();
  EXPECT_TRUE(host_->Backend().Enumerate().empty());
  EXPECT_FALSE(host_->Open(kLoaderProductId));
  ASSERT_TRUE(bench_->SetPlugged(true).ok);
  ASSERT_TRUE(host_->Open(kApplicationProductId));
  EXPECT_EQ(host_->Command(cmd::kReadFirmwareVersion, 0, 3), kVersion);
}

TEST_F(FaultTest, UnknownFaultNameIsRefused) {
  const Status s = bench_->SetFault("slow", 1);
  EXPECT_FALSE(s.ok);
  // The refusal message names the known faults, including unplug-at.
  EXPECT_NE(s.message.find("unplug-at"), std::string::npos);
}

// Each report costs one latency slot. One ReadCode of 100 sends three answers and Halt one, so 2
// received + 4 sent = 6 reports, and 6 × 5 µs = 30.
TEST_F(BenchTest, CountersAndLatencyCountReports) {
  host_->Close();
  ASSERT_TRUE(bench_->ResetCounters().ok);
  ASSERT_TRUE(bench_->SetLatency(5).ok);
  ASSERT_TRUE(host_->Open());
  host_->Command(cmd::kReadCode, 0, 100);  // one request, three answers
  host_->Command(cmd::kHalt);
  const Counters c = bench_->GetCounters();
  EXPECT_EQ(c.reportsReceived, 2u);
  EXPECT_EQ(c.reportsSent, 4u);
  EXPECT_EQ(c.simulatedMicros, 6u * 5u);
}

}  // namespace
}  // namespace sim::testing

namespace sim::testing {
namespace {

using std::chrono::microseconds;

// Each report books the next slot of the latency; the host wakes when its slot is over. A host
// that wakes late stays on the schedule (its next sleeps are shorter), so N reports take
// N x latency; a host idle for more than 50 ms starts a new schedule.
TEST(ReportScheduleTest, SlotsFollowTheScheduleNotTheWakeUps) {
  struct Case {
    const char* name;
    microseconds lateBy;  // after each slot, before the next report
    long long expectedTotalMicros;
  };
  // 1000 slots of 1000 µs take 1 s while lateness stays under the idle limit. At 60 ms of idle
  // each time, each of the 999 gaps also adds 60000 µs.
  const Case cases[] = {
      {"PromptHost", microseconds(0), 1000 * 1000},
      {"SleepOvershootAndHostWork", microseconds(300), 1000 * 1000},
      {"WakeUpsLaterThanASlot", microseconds(1500), 1000 * 1000},
      {"IdleBetweenReports", microseconds(60000), 1000 * 1000 + 999 * 60000LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReportSchedule schedule;
    const ReportSchedule::TimePoint start = std::chrono::steady_clock::now();
    ReportSchedule::TimePoint now = start;
    ReportSchedule::TimePoint due;
    for (int i = 0; i < 1000; ++i) {
      due = schedule.Book(now, microseconds(1000));
      // The host wakes c.lateBy after its slot is due and books the next report from there.
      now = due + c.lateBy;
    }
    // Measures only to the last slot's due time, so the trailing lateness is not counted.
    EXPECT_EQ(std::chrono::duration_cast<microseconds>(due - start).count(), c.expectedTotalMicros);
  }
}

}  // namespace
}  // namespace sim::testing
