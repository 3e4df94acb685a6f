// Faults against the whole path: the programmer's flows drive the real ICE link, which talks
// to the simulated bench, and the bench injects every fault kind at positions spread over a
// 64 KiB program and over a firmware update. A run may fail; it may never end in success
// unless the chip (or adapter) holds exactly what was asked, and no run may hang.
//
// The sample runs in CI. HARBRIN_FAULT_MATRIX=full runs every position (scripts/fault-matrix.sh)
// and the figures are printed either way.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ice/firmware.h"
#include "ice/ice_shared.h"
#include "ice/link.h"
#include "platform/clock/clock.h"
#include "platform/ui/ui.h"
#include "programmer/firmware_update.h"
#include "programmer/flow.h"
#include "programmer/progress.h"
#include "programmer/update_target.h"
#include "sim/backend.h"
#include "sim/bench.h"

namespace {

using namespace programmer;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kChipType = 0x05D007;
constexpr uint32_t kFlash = 0x10000;
// Answers a 64 KiB program takes: detection, connect, ID, erase and options, 1366 written
// blocks, the read-back; positions are spread over all of them and a little beyond.
constexpr uint32_t kProgramAnswers = 2800;
// A run that takes longer than this has hung.
constexpr auto kRunLimit = std::chrono::seconds(60);

struct Figures {
  int runs = 0;
  int ok = 0;
  int falseOk = 0;  // success without the asked-for content: must stay 0
  int failed = 0;   // ended in failure, as a faulty adapter may make it
  int hung = 0;
  double seconds = 0;
};

bool Full() {
  const char* v = std::getenv("HARBRIN_FAULT_MATRIX");
  return v != nullptr && std::string(v) == "full";
}

class Dir {
 public:
  Dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "harbrin-faults-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Dir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class Silent : public ProgressObserver {
 public:
  void OnProgress(const ProgressEvent&) override {}
};

// The programmer's view of the library, bound to the link linked into this test.
Driver LinkDriver() {
  Driver d;
  d.iceRead = &ICE_Read;
  d.iceWrite = &ICE_Write;
  d.iceSet = &ICE_Set;
  d.iceErase = &ICE_Erase;
  d.iceReadData = &ICE_Read_Data;
  d.iceReadId = &ICE_Read_ID;
  d.iceWriteOr = &ICE_Write_OR;
  d.iceCheckFwVer = &ICE_Check_FW_Ver;
  d.iceCreateDevice = &ICE_Create_Device;
  d.iceCloseDevice = &ICE_Close_Device;
  d.iceGetIceInfo = &ICE_Get_ICE_Info;
  d.hidSetFeature = &ICE_Hid_SetFeature;
  d.hidGetFeature = &ICE_Hid_GetFeature;
  d.hidCancelIo = &ICE_Hid_CancelIo;
  d.ice = &Ice;
  d.tbhid = &Tbhid;
  return d;
}

struct Fault {
  std::string kind;
  uint32_t value;  // count of faulty answers, or the report number for unplug-at
  uint32_t after;  // answers that pass untouched first
  std::string Name() const { return kind + " " + std::to_string(value) + " after " + std::to_string(after); }
};

// The faults of one flow: each answer fault at every position, unplugging at every report
// position, and (firmware) refused feature reports and a loader that never comes.
std::vector<Fault> Matrix(uint32_t answers, int positions, bool firmware) {
  std::vector<Fault> out;
  for (int i = 0; i < positions; ++i) {
    const uint32_t at = static_cast<uint32_t>(uint64_t{answers} * static_cast<uint64_t>(i) / static_cast<uint64_t>(positions));
    for (const char* kind : {"lose", "stale", "corrupt", "late"}) out.push_back({kind, 1, at});
    out.push_back({"corrupt", 3, at});
    out.push_back({"unplug-at", at + 1, 0});
  }
  if (firmware) {
    for (uint32_t n : {1u, 3u, 50u, 2001u}) out.push_back({"refuse-feature", n, 0});
    out.push_back({"no-loader", 1, 0});
  }
  return out;
}

class FaultMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HARBRIN_NO_WAIT", "1", 1);
    ::setenv("HARBRIN_READ_TIMEOUT_MS", "50", 1);
    bench_ = sim::Bench::Open(dir_.Path());
    ice::SetBackend(sim::MakeBackend(bench_));
    ice::SetProgrammerForTesting(std::nullopt);
    // The library under test carries no image of its own here; detection then takes any
    // adapter firmware as usable, and the update sends this one.
    ice::SetFirmwareImageForTesting(std::vector<uint8_t>{});
  }
  void TearDown() override { ice::SetBackend(nullptr); }

  void Arm(const Fault& f) {
    sim::Faults faults;
    ASSERT_TRUE(sim::SetFaultByName(faults, f.kind, f.value).ok) << f.Name();
    faults.answersBefore = f.after;
    ASSERT_TRUE(bench_->SetFaults(faults).ok);
  }
  void Disarm() {
    ASSERT_TRUE(bench_->SetFaults(sim::Faults{}).ok);
    ASSERT_TRUE(bench_->SetPlugged(true).ok);
  }

  template <typename Run, typename Holds>
  void Count(Figures& fig, const Fault& f, Run&& run, Holds&& holds) {
    const auto start = Clock::now();
    const bool ok = run();
    const auto took = Clock::now() - start;
    Disarm();
    ++fig.runs;
    fig.seconds += std::chrono::duration<double>(took).count();
    if (took > kRunLimit) {
      ++fig.hung;
      ADD_FAILURE() << f.Name() << ": the run took longer than the limit";
    }
    if (!ok) {
      ++fig.failed;
      return;
    }
    ++fig.ok;
    if (!holds()) {
      ++fig.falseOk;
      ADD_FAILURE() << f.Name() << ": success reported, but the bench does not hold what was asked";
    }
  }

  static void Print(const char* what, const Figures& f) {
    std::printf("fault matrix, %s: %d runs, %d ok (all verified), %d false ok, %d failed, %d hung, %.1f s\n", what,
                f.runs, f.ok, f.falseOk, f.failed, f.hung, f.seconds);
  }

  Dir dir_;
  std::shared_ptr<sim::Bench> bench_;
  platform::ScriptedUi ui_;
  platform::FakeClock clock_;
  Silent progress_;
};

TEST_F(FaultMatrix, A64KiBProgramEndsInFailureOrHoldsExactlyWhatWasAsked) {
  std::vector<uint8_t> code(kFlash);
  std::mt19937 random(7);
  for (auto& b : code) b = static_cast<uint8_t>(random());
  TargetJob job;
  job.partName = "T5D007";
  job.deviceType = kChipType;
  job.lockedId = 0xFA2FF8;
  job.flashSize = kFlash;
  job.options = {0xFE, 0xE3, 0xFF, 0xF7, 0x68, 0xE5, 0xFF, 0xFF, 0x05};
  job.code = code;
  job.apLength = kFlash;

  Figures fig;
  for (const Fault& f : Matrix(kProgramAnswers, Full() ? 60 : 3, false)) {
    ASSERT_TRUE(bench_->SetChipType(kChipType).ok);
    Arm(f);
    Driver driver = LinkDriver();
    FlowContext ctx{driver, ui_, clock_, progress_};
    Count(
        fig, f, [&] { return UpdateTarget(ctx, job).outcome == Outcome::kOk; },
        [&] { return bench_->ReadFlash() == code && bench_->Snapshot().options == job.options; });
  }
  Print("64 KiB program", fig);
  EXPECT_EQ(fig.falseOk, 0);
  EXPECT_EQ(fig.hung, 0);
  EXPECT_GT(fig.failed, 0) << "the faults reached the transfer";
}

TEST_F(FaultMatrix, AFirmwareUpdateEndsInFailureOrTheAdapterRunsTheCarriedVersion) {
  std::vector<uint8_t> image(13056);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
  const char sig[] = "Talbrex-";
  std::copy(sig, sig + 8, image.end() - 10);
  image[image.size() - 2] = 0x02;
  image[image.size() - 1] = 0x43;
  // Answers of an update: the enter request, the loader's feature reports (one per 64 bytes,
  // each set and fetched), the checksum and the version requests afterwards.
  const uint32_t answers = static_cast<uint32_t>(image.size() / 64 + 20);

  Figures fig;
  for (const Fault& f : Matrix(answers, Full() ? 40 : 3, true)) {
    ASSERT_TRUE(bench_->SetFirmware(0x02, 0x40, 0x01).ok);
    Arm(f);
    Driver driver = LinkDriver();
    FlowContext ctx{driver, ui_, clock_, progress_};
    ASSERT_EQ(ICE_Create_Device(kIceVendorId, kIceProductId), 1) << f.Name();
    Count(
        fig, f, [&] { return UpdateFirmware(ctx, image).outcome == FirmwareOutcome::kUpgraded; },
        [&] {
          const sim::BenchSnapshot s = bench_->Snapshot();
          return s.firmware.major == 0x02 && s.firmware.minor == 0x43 && s.mode == sim::AdapterMode::kApplication &&
                 s.plugged;
        });
    ICE_Close_Device();
    // A failed update may leave the adapter in its loader; the next run starts from the
    // application again.
    ASSERT_TRUE(bench_->SetPlugged(false).ok);
    ASSERT_TRUE(bench_->SetPlugged(true).ok);
  }
  Print("firmware update", fig);
  EXPECT_EQ(fig.falseOk, 0);
  EXPECT_EQ(fig.hung, 0);
  EXPECT_GT(fig.failed, 0);
}

}  // namespace
