#pragma once
// The simulated bench: one ICE adapter (normal firmware under product ID 0x030A, firmware
// loader under 0x030B) with one chip on it, kept in a state directory so that every process
// sees what an earlier one programmed. One process at a time holds the adapter (an flock on
// the directory's lock file); the others get "adapter busy".
//
// This is also the control panel of tests and of the harbrin-sim tool: chip type, lock,
// firmware version, plug state, faults, latency and counters.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/fs/state.h"
#include "platform/hid/hid.h"
#include "sim/chip.h"

namespace sim {

struct Model;

inline constexpr uint16_t kVendorId = 0x0E6A;
inline constexpr uint16_t kApplicationProductId = 0x030A;
inline constexpr uint16_t kLoaderProductId = 0x030B;
inline constexpr uint8_t kReportLength = 65;
// A fresh bench holds the part the README's examples program and debug (T5D007, 64 KiB).
inline constexpr uint32_t kDefaultChipType = 0x05D007;
inline constexpr uint8_t kNak = 0x4E;  // 'N': the target refused or did not answer

// Plain result: ok, or what went wrong in words for people.
struct Status {
  bool ok = true;
  std::string message;
  static Status Ok() { return {}; }
  static Status Error(std::string text) { return {false, std::move(text)}; }
};

enum class AdapterMode : uint8_t { kApplication, kLoader };

// Faults the adapter shows to the host. Counts apply to the next reports of their kind and
// run down as they are used; 0 is off.
struct Faults {
  uint32_t answersBefore = 0;   // answers that pass untouched before the answer faults begin
  uint32_t loseAnswers = 0;     // answer reports dropped
  uint32_t staleAnswers = 0;    // answers preceded by a copy of an earlier answer of another length
  uint32_t corruptAnswers = 0;  // answers with one data byte inverted
  uint32_t lateAnswers = 0;     // answers that arrive after the host's read limit has passed
  uint32_t unplugAtReport = 0;  // the adapter is pulled as the N-th host report from now arrives
  uint32_t unplugAtFeature = 0;  // ... as the N-th feature report from now arrives (loader transfers)
  uint32_t refuseFeatures = 0;  // feature reports (set or get) refused
  bool loaderNeverAppears = false;  // Enter loader leaves the adapter gone
  bool Any() const;
};

// The names that the tool and tests use for the faults ("after", "lose", "stale", "corrupt",
// "late", "unplug-at", "unplug-at-feature", "refuse-feature", "no-loader").
Status SetFaultByName(Faults& faults, const std::string& name, uint32_t value);
std::string DescribeFaults(const Faults& faults);
// One line per fault name with what it does.
std::string FaultHelp();

struct Counters {
  uint64_t reportsReceived = 0;   // output reports from the host
  uint64_t reportsSent = 0;       // input reports delivered to the host
  uint64_t featuresReceived = 0;  // feature reports set by the host
  uint64_t featuresSent = 0;      // feature reports fetched by the host
  uint64_t simulatedMicros = 0;   // latency spent by the model
};

struct FirmwareVersion {
  uint8_t major = 0x02;
  uint8_t minor = 0x43;
  uint8_t info = 0x01;  // adapter info byte, third byte of the version answer
};

// The off-line job store of the adapter and the count of chips programmed from it.
struct OfflineStore {
  static constexpr size_t kHeaderSize = 256;
  static constexpr size_t kCodeSize = 0x20000;
  std::vector<uint8_t> header = std::vector<uint8_t>(kHeaderSize, 0xFF);
  std::vector<uint8_t> code = std::vector<uint8_t>(kCodeSize, 0xFF);
  uint32_t headerLength = 0;  // bytes of the descriptor stored so far
  uint32_t programmed = 0;    // chips programmed from this job
};

// The off-line job descriptor as the programmer stores it.
struct OfflineJob {
  uint32_t type = 0;
  uint32_t start = 0;
  uint32_t length = 0;
  uint16_t checksum = 0;
  uint8_t serialFlags = 0;  // bit 0 enabled, bit 1 auto increment
  uint16_t serialAddress = 0;
  uint32_t serialStart = 0;
  uint16_t maxCount = 0;  // 0: no limit
  uint8_t algorithm = 0;
  uint8_t algorithmFlag = 0;
  std::vector<uint8_t> options;
};
// Parses a stored descriptor; nullopt with a reason when it is too short or malformed.
std::optional<OfflineJob> ParseOfflineJob(std::span<const uint8_t> header, std::string* why);

struct OfflineRunResult {
  Status status;
  uint32_t serialWritten = 0;  // the serial word programmed, when serial numbers are on
  uint32_t programmed = 0;     // chips programmed from the job, this one included
};

// What one run of the chip's program came to.
struct RunReport {
  std::string serialOutput;
  uint64_t instructions = 0;  // executed
  uint64_t cycles = 0;        // machine cycles
  uint8_t ports[4] = {0xFF, 0xFF, 0xFF, 0xFF};  // P0-P3 latches when the run ended
  size_t inputLeft = 0;       // serial input bytes the program did not take
};

struct BenchSnapshot {
  std::string dir;
  bool plugged = true;
  AdapterMode mode = AdapterMode::kApplication;
  bool heldHere = false;
  uint32_t chipType = kDefaultChipType;
  uint32_t reportedId = kDefaultChipType;
  bool locked = false;       // in force
  bool lockStored = false;   // in the option bytes (takes effect at next connect)
  std::vector<uint8_t> options;
  uint32_t flashUsed = 0;    // bytes other than 0xFF
  FirmwareVersion firmware;
  uint8_t featureLength = kReportLength;
  uint32_t latencyMicros = 0;
  Faults faults;
  Counters counters;
  std::optional<OfflineJob> job;
  uint32_t jobProgrammed = 0;
  bool connected = false;
  std::string damage;  // what was found damaged in the saved state; empty when sound
};

// The latency model's schedule: each report books one slot of the latency on a running
// schedule, and the host sleeps until its slot is over, outside the bench's lock. A sleep that
// wakes late does not push the schedule (the next sleeps are shorter), so N reports back to
// back take N x latency; after the host has been idle for 50 ms the schedule starts again.
class ReportSchedule {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // When the report that arrives at `now` is over.
  TimePoint Book(TimePoint now, std::chrono::microseconds perReport);

 private:
  TimePoint due_{};
};

// Hotplug events: a device arrived (true) or left (false).
using HotplugListener = std::function<void(const platform::hid::DeviceInfo&, bool arrived)>;

class Bench : public std::enable_shared_from_this<Bench> {
 public:
  // A bench over `dir` (created when missing). Independent of any other instance, also of
  // one over the same directory in this process: the lock file keeps them apart.
  static std::shared_ptr<Bench> Open(const std::string& dir);
  // The one bench of this process for `dir`, shared by every backend made for it.
  static std::shared_ptr<Bench> Shared(const std::string& dir);
  // HARBRIN_SIM_DIR, else $XDG_STATE_HOME/harbrin-sim, else ~/.local/state/harbrin-sim.
  static std::string DefaultDir();

  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  const std::string& Dir() const { return dir_; }

  // --- Control (each one takes the adapter for a moment unless this bench holds it, and
  // saves at once; fails with "adapter busy" while another process holds it) -------------
  Status SetChipType(uint32_t type);  // a fresh, erased chip of that type
  Status LockChip();
  Status EraseChip();                  // also what unlocking a chip means
  Status SetFirmware(uint8_t major, uint8_t minor, uint8_t info);
  Status SetPlugged(bool plugged);     // plugging in brings the normal firmware back
  Status SetFaults(const Faults& faults);
  Status SetFault(const std::string& name, uint32_t value);
  Status SetLatency(uint32_t microsPerReport);
  Status SetFeatureLength(uint8_t length);
  Status ResetCounters();
  // Programs the flash directly, as a finished programming run would leave it.
  Status ProgramFlash(uint32_t address, std::span<const uint8_t> bytes);
  // Programs the chip from the stored off-line job, as the adapter does on its own.
  OfflineRunResult RunOfflineJob();
  // Resets the chip and runs its program for `instructions`; the serial output it sent.
  Status RunProgram(uint64_t instructions, std::string* serialOutput);
  // The same run with bytes waiting at the serial receiver, and what the run came to.
  Status RunProgram(uint64_t instructions, std::span<const uint8_t> serialInput, RunReport* report);

  // --- Observation (from the state directory when another process holds the adapter) ---
  BenchSnapshot Snapshot();
  Counters GetCounters();
  std::vector<uint8_t> ReadFlash();
  // Runs `fn` on the chip under the bench's lock (tests that look inside: SFR pages,
  // auxiliary registers, breakpoints). The chip must not be kept.
  Status WithChip(const std::function<void(Chip&)>& fn);

  int AddHotplugListener(HotplugListener listener);
  void RemoveHotplugListener(int id);

  // --- Used by the HID backend ---------------------------------------------------------
  std::vector<platform::hid::DeviceInfo> Enumerate();
  // Takes the adapter for one open device; fails with "adapter busy" or "not present".
  Status Acquire(uint16_t productId);
  void Release();
  bool Present(uint16_t productId);
  uint8_t FeatureLength();
  bool HostWrite(uint16_t productId, std::span<const uint8_t> report);
  platform::hid::ReadResult HostRead(uint16_t productId, std::span<uint8_t> buffer,
                                     std::chrono::milliseconds limit);
  bool HostSetFeature(uint16_t productId, std::span<const uint8_t> report);
  bool HostGetFeature(uint16_t productId, std::span<uint8_t> buffer);

 private:
  struct Answer {
    std::vector<uint8_t> bytes;
    bool late = false;
  };
  struct Event {
    platform::hid::DeviceInfo info;
    bool arrived;
  };

  explicit Bench(std::string dir);
  // Takes the lock file; loads the state on the first hold.
  Status Hold();
  void Unhold();
  Status LoadLocked();
  Status SaveLocked();
  template <typename Fn>
  Status Control(Fn&& fn);
  void ApplyFaultsAndQueue(std::vector<std::vector<uint8_t>> answers);
  void ChangePresence(std::vector<Event>& events, bool wasPlugged, AdapterMode wasMode);
  void Notify(const std::vector<Event>& events);
  // Counts a report from the host towards the unplug faults; false when it pulls the adapter.
  bool CountHostReport(std::vector<Event>& events, bool feature);
  // Books one report's latency (under the lock); the caller sleeps until the returned time
  // once it has let go of the lock.
  std::optional<ReportSchedule::TimePoint> Spend();
  static void SleepUntil(std::optional<ReportSchedule::TimePoint> due);
  uint16_t PresentProductId() const;
  // The chip's serial output while a host holds the adapter, for a debugger (its file named
  // by HARBRIN_SIM_SERIAL when the adapter is opened).
  void FlushSerialLog();
  void CloseSerialLog();

  std::string dir_;
  std::mutex mutex_;
  std::unique_ptr<Model> model_;
  std::unique_ptr<platform::HolderLock> lock_;
  int holds_ = 0;
  std::deque<Answer> queue_;
  ReportSchedule schedule_;
  std::vector<std::vector<uint8_t>> history_;
  std::vector<std::pair<int, HotplugListener>> listeners_;
  int nextListener_ = 1;
  std::string lastBusy_;
  std::string serialPath_;
  std::string serialPending_;
  std::FILE* serialLog_ = nullptr;
  bool serialSink_ = false;  // the chip's core has the sink that fills serialPending_
};

}  // namespace sim
