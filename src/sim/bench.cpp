/*
 * Keeps one simulated adapter and chip per state directory, serves HID traffic against that model,
 * and exposes controls and views for tests and tools. Hold and Unhold share the cross-process lock
 * file and load or save the model around each use; control calls go through Control, which also
 * saves and reports plug changes. Host reports pass through the plug faults, the adapter model and
 * the answer faults, and end in queue_, which HostRead drains. Hotplug events are gathered under
 * mutex_ and passed to listeners only after it is released. Latency is booked under the lock and
 * slept off outside it.
 */
#include "sim/bench.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "platform/fs/state.h"
#include "sim/model.h"
#include "sim/store.h"

namespace sim {
namespace {

// Fault names as the tool and tests spell them, with the field each one sets.
struct FaultName {
  const char* name;
  uint32_t Faults::*count;  // nullptr: the loader flag
  const char* meaning;
};
// The order of this table sets the order of DescribeFaults, FaultHelp and the list of known names
// in SetFaultByName's error.
constexpr FaultName kFaultNames[] = {
    {"after", &Faults::answersBefore,
     "the answer faults start after N more answers (to hit the middle of a transfer)"},
    {"lose", &Faults::loseAnswers, "next N answer reports are lost"},
    {"stale", &Faults::staleAnswers, "next N answers come after a stale report of another length"},
    {"corrupt", &Faults::corruptAnswers, "next N answers carry one inverted data byte"},
    {"late", &Faults::lateAnswers, "next N answers arrive after the host's read limit"},
    {"unplug-at", &Faults::unplugAtReport, "the adapter is pulled as the N-th host report arrives"},
    {"unplug-at-feature", &Faults::unplugAtFeature,
     "the adapter is pulled as the N-th feature report arrives (the middle of a firmware transfer)"},
    {"refuse-feature", &Faults::refuseFeatures, "next N feature reports are refused"},
    {"no-loader", nullptr, "after Enter loader the adapter never comes back (1 = on)"},
};

// Function-local statics, so the registry exists before any Shared call, whatever the static
// initialisation order.
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
// Weak entries, so a bench goes away with its last backend and a later Shared call for the same
// string builds a new one. Two spellings of one directory are two keys and two benches.
std::map<std::string, std::weak_ptr<Bench>>& Registry() {
  static std::map<std::string, std::weak_ptr<Bench>> r;
  return r;
}

}  // namespace

// answersBefore is left out: by itself it changes no answer, it only delays the other answer
// faults.
bool Faults::Any() const {
  return loseAnswers || staleAnswers || corruptAnswers || lateAnswers || unplugAtReport ||
         unplugAtFeature || refuseFeatures || loaderNeverAppears;
}

// A name is matched exactly against the table. A nullptr member marks the loader flag, where any
// nonzero value turns it on.
Status SetFaultByName(Faults& faults, const std::string& name, uint32_t value) {
  for (const FaultName& f : kFaultNames) {
    if (name != f.name) continue;
    if (f.count == nullptr) {
      faults.loaderNeverAppears = value != 0;
    } else {
      faults.*(f.count) = value;
    }
    return Status::Ok();
  }
  // An unknown name lists every known one, comma separated, in table order.
  std::string known;
  for (const FaultName& f : kFaultNames) known += std::string(known.empty() ? "" : ", ") + f.name;
  return Status::Error("unknown fault \"" + name + "\" (known: " + known + ")");
}

// Only nonzero entries are listed, so lose=2 with the loader flag on gives "lose=2, no-loader=1";
// all off gives "none".
std::string DescribeFaults(const Faults& faults) {
  std::string text;
  for (const FaultName& f : kFaultNames) {
    const uint32_t v = f.count == nullptr ? (faults.loaderNeverAppears ? 1 : 0) : faults.*(f.count);
    if (v == 0) continue;
    text += std::string(text.empty() ? "" : ", ") + f.name + "=" + std::to_string(v);
  }
  return text.empty() ? "none" : text;
}

std::string FaultHelp() {
  std::string text;
  for (const FaultName& f : kFaultNames) text += std::string("  ") + f.name + ": " + f.meaning + "\n";
  return text;
}

// A new bench starts from a default chip in memory. The state directory is first read when the
// adapter is held.
Bench::Bench(std::string dir) : dir_(std::move(dir)), model_(std::make_unique<Model>()) {
  model_->NewChip(kDefaultChipType);
}

// Setting holds_ to 1 makes the one Unhold call the last one, whatever the nesting, so it saves
// dirty state and frees the lock file.
Bench::~Bench() {
  // A bench that goes away while a device is still open saves and lets the adapter go.
  if (holds_ > 0) {
    holds_ = 1;
    Unhold();
  }
  CloseSerialLog();
}

std::shared_ptr<Bench> Bench::Open(const std::string& dir) {
  return std::shared_ptr<Bench>(new Bench(dir));
}

// Under the registry mutex, so two threads asking for the same directory at once get the same
// bench.
std::shared_ptr<Bench> Bench::Shared(const std::string& dir) {
  std::lock_guard<std::mutex> guard(RegistryMutex());
  std::weak_ptr<Bench>& slot = Registry()[dir];
  // An expired entry falls through and is replaced by a fresh bench.
  if (std::shared_ptr<Bench> bench = slot.lock()) return bench;
  std::shared_ptr<Bench> bench = Open(dir);
  slot = bench;
  return bench;
}

std::string Bench::DefaultDir() {
  // An empty value counts as unset.
  if (const char* d = std::getenv("HARBRIN_SIM_DIR"); d != nullptr && *d != '\0') return d;
  return platform::UserStateFolder("harbrin-sim");
}

// Holds nest. Only the first takes the lock file and looks at the saved state; later ones only
// count. Every Hold that returns ok needs one Unhold.
Status Bench::Hold() {
  if (holds_ > 0) {
    ++holds_;
    return Status::Ok();
  }
  if (Status s = MakeDirectories(dir_); !s.ok) return s;
  const std::string lockPath = dir_ + "/adapter.lock";
  bool busy = false;
  std::string why;
  lock_ = platform::HolderLock::TryTake(lockPath, &busy, &why);
  if (!lock_) {
    // A failure other than busy passes the lock's own reason through. When busy, `why` names the
    // holder.
    if (!busy) return Status::Error(why);
    return Status::Error("adapter busy: the simulated adapter in " + dir_ + " is held by " + why +
                         "; close that program first");
  }
  holds_ = 1;
  // Another process may have changed the bench since this one last saw it.
  const auto values = ReadBenchValues(dir_);
  Status loaded;
  // With no saved state yet, the model in memory becomes the bench's first state. With state whose
  // generation differs from this model's, it is loaded, and queued answers from before are
  // dropped.
  if (!values) {
    loaded = SaveModel(dir_, *model_, true);
  } else if (NumberOr(*values, "generation", 0) != model_->generation) {
    loaded = LoadModel(dir_, *model_);
    queue_.clear();
  }
  // A load or save failure is only printed; the hold still succeeds with the model as it stands.
  if (!loaded.ok) std::fprintf(stderr, "harbrin-sim: %s\n", loaded.message.c_str());
  serialSink_ = false;  // the state read may have brought another chip
  return Status::Ok();
}

// Does nothing when not held, so a surplus call is harmless. The last release saves only when the
// model, the store or the chip is marked dirty, then frees the lock file.
void Bench::Unhold() {
  if (holds_ <= 0 || --holds_ > 0) return;
  if (model_->dirty || model_->storeDirty || model_->chip->Dirty()) {
    if (Status s = SaveModel(dir_, *model_, false); !s.ok) {
      std::fprintf(stderr, "harbrin-sim: %s\n", s.message.c_str());
    }
  }
  lock_.reset();
}

// 0 means absent. Otherwise the product ID follows the firmware mode.
uint16_t Bench::PresentProductId() const {
  if (!model_->plugged) return 0;
  return model_->mode == AdapterMode::kLoader ? kLoaderProductId : kApplicationProductId;
}

// Compares the product ID before and after a change. A mode switch while plugged gives two events,
// e.g. left 0x030A then arrived 0x030B. Any change drops queued answers and the connection.
void Bench::ChangePresence(std::vector<Event>& events, bool wasPlugged, AdapterMode wasMode) {
  auto pidOf = [](bool plugged, AdapterMode mode) -> uint16_t {
    if (!plugged) return 0;
    return mode == AdapterMode::kLoader ? kLoaderProductId : kApplicationProductId;
  };
  const uint16_t before = pidOf(wasPlugged, wasMode);
  const uint16_t after = PresentProductId();
  if (before == after) return;
  if (before != 0) events.push_back({{"sim:" + dir_, kVendorId, before}, false});
  if (after != 0) events.push_back({{"sim:" + dir_, kVendorId, after}, true});
  queue_.clear();
  model_->connected = false;
  model_->dirty = true;
}

// Listeners are copied under the lock and called without it, so a listener may call back into the
// bench, or add or remove listeners, without deadlocking on mutex_.
void Bench::Notify(const std::vector<Event>& events) {
  if (events.empty()) return;
  std::vector<HotplugListener> listeners;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [id, l] : listeners_) listeners.push_back(l);
  }
  for (const Event& e : events) {
    for (const HotplugListener& l : listeners) l(e.info, e.arrived);
  }
}

// IDs start at 1 and are never reused within this bench.
int Bench::AddHotplugListener(HotplugListener listener) {
  std::lock_guard<std::mutex> guard(mutex_);
  listeners_.emplace_back(nextListener_, std::move(listener));
  return nextListener_++;
}

void Bench::RemoveHotplugListener(int id) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(listeners_, [id](const auto& p) { return p.first == id; });
}

// The shared frame of every control. It holds the adapter, so another process's hold makes it fail
// busy. It runs fn on the model, records plug and mode changes, marks the model dirty, saves at
// once, and notifies outside the lock.
template <typename Fn>
Status Bench::Control(Fn&& fn) {
  std::vector<Event> events;
  Status result;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (Status s = Hold(); !s.ok) return s;
    const bool wasPlugged = model_->plugged;
    const AdapterMode wasMode = model_->mode;
    result = fn(*model_);
    serialSink_ = false;  // a control may have put another chip on the bench
    ChangePresence(events, wasPlugged, wasMode);
    model_->dirty = true;
    // A save failure is reported only when fn itself succeeded; fn's own error wins.
    if (Status s = SaveModel(dir_, *model_, false); !s.ok && result.ok) result = s;
    Unhold();
  }
  Notify(events);
  return result;
}

// The type is checked first, so an unknown one fails without touching the adapter.
Status Bench::SetChipType(uint32_t type) {
  if (ice::FindType(type) == nullptr) {
    char text[64];
    std::snprintf(text, sizeof text, "unknown device type 0x%06X", type);
    return Status::Error(text);
  }
  return Control([type](Model& m) {
    m.NewChip(type);
    m.chip->EraseAll();
    // The lambda's result passes through Control, so a busy adapter fails the call too.
    m.damage.clear();  // a fresh chip replaces whatever was damaged
    return Status::Ok();
  });
}

Status Bench::LockChip() {
  return Control([](Model& m) {
    m.chip->Lock();
    return Status::Ok();
  });
}

Status Bench::EraseChip() {
  return Control([](Model& m) {
    m.chip->EraseAll();
    return Status::Ok();
  });
}

Status Bench::SetFirmware(uint8_t major, uint8_t minor, uint8_t info) {
  return Control([=](Model& m) {
    m.firmware = {major, minor, info};
    return Status::Ok();
  });
}

Status Bench::SetPlugged(bool plugged) {
  return Control([this, plugged](Model& m) {
    // Only the change from unplugged to plugged acts as a power-up. Plugging an adapter that is
    // already plugged leaves the mode and chip as they are.
    if (plugged && !m.plugged) {
      // Power comes back: the normal firmware starts and the chip resets.
      m.mode = AdapterMode::kApplication;
      m.loader = LoaderSession{};
      m.chip->Reset();
    }
    m.plugged = plugged;
    if (!plugged) queue_.clear();
    return Status::Ok();
  });
}

Status Bench::SetFaults(const Faults& faults) {
  return Control([&faults](Model& m) {
    m.faults = faults;
    return Status::Ok();
  });
}

Status Bench::SetFault(const std::string& name, uint32_t value) {
  Faults probe;
  // A trial on a throwaway Faults, so an unknown name fails before the adapter is taken and saved.
  if (Status s = SetFaultByName(probe, name, value); !s.ok) return s;
  return Control([&](Model& m) { return SetFaultByName(m.faults, name, value); });
}

Status Bench::SetLatency(uint32_t microsPerReport) {
  return Control([=](Model& m) {
    m.latencyMicros = microsPerReport;
    return Status::Ok();
  });
}

Status Bench::SetFeatureLength(uint8_t length) {
  // 2 to kReportLength (65) inclusive.
  if (length < 2 || length > kReportLength) {
    return Status::Error("feature report length must be 2 to 65 bytes");
  }
  return Control([=](Model& m) {
    m.featureLength = length;
    return Status::Ok();
  });
}

Status Bench::ResetCounters() {
  return Control([](Model& m) {
    m.counters = Counters{};
    return Status::Ok();
  });
}

// Stops at the first byte the chip refuses. Bytes before it stay programmed, and Control still
// saves them.
Status Bench::ProgramFlash(uint32_t address, std::span<const uint8_t> bytes) {
  return Control([=](Model& m) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (!m.chip->ProgramByte(address + static_cast<uint32_t>(i), bytes[i])) {
        return Status::Error("the data runs past the chip's flash");
      }
    }
    return Status::Ok();
  });
}

OfflineRunResult Bench::RunOfflineJob() {
  OfflineRunResult result;
  const Status s = Control([&](Model& m) {
    result = RunStoredJob(m);
    return result.status;
  });
  // Control's status replaces the job's own, so a busy adapter or a failed save shows here as
  // well.
  result.status = s;
  return result;
}

// The same run with no serial input. Output is handed over only when the run succeeded.
Status Bench::RunProgram(uint64_t instructions, std::string* serialOutput) {
  RunReport report;
  Status s = RunProgram(instructions, {}, &report);
  if (s.ok && serialOutput != nullptr) *serialOutput = std::move(report.serialOutput);
  return s;
}

// The sink below replaces any debugger sink on the core. Control clears serialSink_ afterwards, so
// the next HostWrite puts the debugger's sink back.
Status Bench::RunProgram(uint64_t instructions, std::span<const uint8_t> serialInput,
                         RunReport* report) {
  return Control([&](Model& m) {
    mcs51::Core& core = m.chip->Core();
    RunReport r;
    core.SetSerialSink([&r](uint8_t b) { r.serialOutput.push_back(static_cast<char>(b)); });
    m.chip->Reset();
    // After the reset, which drops pending input.
    core.PushSerialInput(serialInput);
    mcs51::RunLimits limits;
    limits.instructions = instructions;
    // Without this, a breakpoint left by a debugging session could end the run before the
    // instruction limit.
    core.ClearBreakpoints();
    const uint64_t cyclesBefore = core.Cycles();
    r.instructions = core.Run(limits).instructions;
    r.cycles = core.Cycles() - cyclesBefore;
    // The latches, read before the reset below sets them back to 0xFF.
    for (unsigned port = 0; port < 4; ++port) {
      // Port n's latch is read at 0x80 + 0x10·n: 0x80, 0x90, 0xA0, 0xB0 for P0 to P3.
      r.ports[port] = core.SfrStorage(static_cast<uint8_t>(0x80 + 0x10 * port));
    }
    r.inputLeft = core.SerialInputPending();
    // The sink captures r by reference, so it is removed before r goes out of scope.
    core.SetSerialSink({});
    m.chip->Reset();
    if (report != nullptr) *report = std::move(r);
    return Status::Ok();
  });
}

Status Bench::WithChip(const std::function<void(Chip&)>& fn) {
  return Control([&](Model& m) {
    fn(*m.chip);
    return Status::Ok();
  });
}

// With the adapter unheld and the saved generation different from this model's, another process
// has changed the bench. The view is then built from a model loaded into a local copy, and this
// bench's own model is left as it is.
BenchSnapshot Bench::Snapshot() {
  std::lock_guard<std::mutex> guard(mutex_);
  Model fromDisk;
  const Model* m = model_.get();
  if (holds_ == 0) {
    if (const auto values = ReadBenchValues(dir_);
        values && NumberOr(*values, "generation", 0) != model_->generation) {
      fromDisk.NewChip(kDefaultChipType);
      LoadModel(dir_, fromDisk);
      m = &fromDisk;
    }
  }
  BenchSnapshot s;
  s.dir = dir_;
  s.plugged = m->plugged;
  s.mode = m->mode;
  s.heldHere = holds_ > 0;
  const Chip& chip = *m->chip;
  s.chipType = chip.Type().type;
  s.reportedId = chip.ReportedId();
  s.locked = chip.Locked();
  s.lockStored = chip.LockStored();
  s.options.assign(chip.Options().begin(), chip.Options().end());
  const auto flash = chip.Flash();
  // Counts bytes that differ from 0xFF, the erased value.
  s.flashUsed = static_cast<uint32_t>(std::count_if(flash.begin(), flash.end(), [](uint8_t b) { return b != 0xFF; }));
  s.firmware = m->firmware;
  s.featureLength = m->featureLength;
  s.latencyMicros = m->latencyMicros;
  s.faults = m->faults;
  s.counters = m->counters;
  // Only the first headerLength bytes of the descriptor are parsed; nullopt when they do not make
  // a job.
  s.job = ParseOfflineJob(std::span<const uint8_t>(m->store.header.data(), m->store.headerLength), nullptr);
  s.jobProgrammed = m->store.programmed;
  s.connected = m->connected;
  s.damage = m->damage;
  return s;
}

Counters Bench::GetCounters() { return Snapshot().counters; }

// Like Snapshot: the saved flash when another process has changed the bench, this model's flash
// otherwise.
std::vector<uint8_t> Bench::ReadFlash() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (holds_ == 0) {
    if (const auto values = ReadBenchValues(dir_);
        values && NumberOr(*values, "generation", 0) != model_->generation) {
      Model fromDisk;
      LoadModel(dir_, fromDisk);
      return {fromDisk.chip->Flash().begin(), fromDisk.chip->Flash().end()};
    }
  }
  return {model_->chip->Flash().begin(), model_->chip->Flash().end()};
}

// When unheld, presence comes straight from the saved values, with plugged and application mode
// taken when a value is missing, so it follows another process without loading the whole model.
std::vector<platform::hid::DeviceInfo> Bench::Enumerate() {
  std::lock_guard<std::mutex> guard(mutex_);
  uint16_t pid = PresentProductId();
  if (holds_ == 0) {
    if (const auto values = ReadBenchValues(dir_)) {
      const bool plugged = NumberOr(*values, "plugged", 1) != 0;
      const bool loader = NumberOr(*values, "mode", 0) == 1;
      pid = !plugged ? 0 : loader ? kLoaderProductId : kApplicationProductId;
    }
  }
  if (pid == 0) return {};
  return {{"sim:" + dir_, kVendorId, pid}};
}

// The hold is undone when the adapter is absent or in the other mode, so a failed open leaves no
// lock behind.
Status Bench::Acquire(uint16_t productId) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (Status s = Hold(); !s.ok) return s;
  if (PresentProductId() != productId) {
    Unhold();
    return Status::Error("the simulated adapter is not present under that product ID");
  }
  // Read at every open: a debugger names its file just before it opens the adapter.
  const char* log = std::getenv("HARBRIN_SIM_SERIAL");
  const std::string path = log == nullptr ? "" : log;
  // A changed path closes the old log, after flushing it, so output never goes to a file the new
  // opener did not name.
  if (path != serialPath_) CloseSerialLog();
  serialPath_ = path;
  return Status::Ok();
}

void Bench::Release() {
  std::lock_guard<std::mutex> guard(mutex_);
  FlushSerialLog();
  Unhold();
}

// The file is opened lazily, in append mode, only once there are bytes to write. When it cannot be
// opened, the pending bytes are dropped.
void Bench::FlushSerialLog() {
  if (serialPending_.empty()) return;
  if (serialLog_ == nullptr && !serialPath_.empty()) serialLog_ = std::fopen(serialPath_.c_str(), "ab");
  if (serialLog_ != nullptr) {
    std::fwrite(serialPending_.data(), 1, serialPending_.size(), serialLog_);
    std::fflush(serialLog_);
  }
  serialPending_.clear();
}

void Bench::CloseSerialLog() {
  FlushSerialLog();
  if (serialLog_ != nullptr) std::fclose(serialLog_);
  serialLog_ = nullptr;
}

bool Bench::Present(uint16_t productId) {
  std::lock_guard<std::mutex> guard(mutex_);
  return PresentProductId() == productId;
}

uint8_t Bench::FeatureLength() {
  std::lock_guard<std::mutex> guard(mutex_);
  return model_->featureLength;
}

// Example at 1 ms per report: a first report at t=0 is due at 1 ms; one arriving at 0.2 ms is due
// at 2 ms; after 60 ms of quiet the schedule restarts from the current time.
ReportSchedule::TimePoint ReportSchedule::Book(TimePoint now, std::chrono::microseconds perReport) {
  // Late wake-ups on a busy machine are made up by the next sleeps; only a host that has been
  // idle for a while starts a new schedule.
  constexpr std::chrono::milliseconds kIdle{50};
  if (now - due_ > kIdle) due_ = now;
  due_ += perReport;
  return due_;
}

// Zero latency neither counts time nor makes the host sleep.
std::optional<ReportSchedule::TimePoint> Bench::Spend() {
  const uint32_t us = model_->latencyMicros;
  if (us == 0) return std::nullopt;
  model_->counters.simulatedMicros += us;
  return schedule_.Book(std::chrono::steady_clock::now(), std::chrono::microseconds(us));
}

void Bench::SleepUntil(std::optional<ReportSchedule::TimePoint> due) {
  if (due) std::this_thread::sleep_until(*due);
}

// Every host report counts down unplugAtReport. Only feature reports count down unplugAtFeature. A
// count of 3 lets two reports through and pulls the adapter on the third. The pull is saved at
// once so other processes see it.
bool Bench::CountHostReport(std::vector<Event>& events, bool feature) {
  Faults& f = model_->faults;
  model_->dirty = true;
  // A zero count stays zero and never fires.
  auto due = [](uint32_t& n) { return n != 0 && --n == 0; };
  const bool byReport = due(f.unplugAtReport);
  const bool byFeature = feature && due(f.unplugAtFeature);
  if (!byReport && !byFeature) return true;
  const bool wasPlugged = model_->plugged;
  model_->plugged = false;
  ChangePresence(events, wasPlugged, model_->mode);
  SaveModel(dir_, *model_, false);
  return false;
}

// Each answer can take several faults in turn: corrupt, then stale, then late. answersBefore is
// only used up while some answer fault is pending. history_ keeps the last 8 answers that were not
// lost, for the stale fault to copy.
void Bench::ApplyFaultsAndQueue(std::vector<std::vector<uint8_t>> answers) {
  Faults& f = model_->faults;
  for (std::vector<uint8_t>& a : answers) {
    const bool answerFaults = f.loseAnswers || f.corruptAnswers || f.staleAnswers || f.lateAnswers;
    if (answerFaults && f.answersBefore > 0) {
      --f.answersBefore;
      history_.push_back(a);
      if (history_.size() > 8) history_.erase(history_.begin());
      queue_.push_back({std::move(a), false});
      continue;
    }
    if (f.loseAnswers > 0) {
      --f.loseAnswers;
      continue;
    }
    if (f.corruptAnswers > 0 && a.size() > 1) {
      --f.corruptAnswers;
      // The middle data byte after the first byte: a 65-byte answer has byte 33 inverted, a 2-byte
      // answer byte 1.
      a[1 + (a.size() - 1) / 2] ^= 0xFF;
    }
    if (f.staleAnswers > 0) {
      --f.staleAnswers;
      // An earlier answer of another length, as a report the host should have read before.
      auto earlier = std::find_if(history_.rbegin(), history_.rend(),
                                  [&](const std::vector<uint8_t>& h) { return h[0] != a[0]; });
      std::vector<uint8_t> stale = earlier != history_.rend()
                                       ? *earlier
                                       : std::vector<uint8_t>{static_cast<uint8_t>(a[0] == 2 ? 3 : 2), 0, 0, 0};
      queue_.push_back({std::move(stale), false});
    }
    Answer answer{a, false};
    if (f.lateAnswers > 0) {
      --f.lateAnswers;
      answer.late = true;
    }
    history_.push_back(a);
    if (history_.size() > 8) history_.erase(history_.begin());
    queue_.push_back(std::move(answer));
  }
}

// Returns false when the adapter is absent under productId or this report pulls it. Answers are
// queued for HostRead; sleep and notification happen after the lock is released.
bool Bench::HostWrite(uint16_t productId, std::span<const uint8_t> report) {
  std::vector<Event> events;
  bool ok = false;
  std::optional<ReportSchedule::TimePoint> due;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (PresentProductId() == productId && CountHostReport(events, false)) {
      ok = true;
      ++model_->counters.reportsReceived;
      due = Spend();
      const bool wasPlugged = model_->plugged;
      const AdapterMode wasMode = model_->mode;
      const bool wasConnected = model_->connected;
      // The chip runs inside the report (a go, a step, a poll while it runs): what it sends on
      // its serial line meanwhile goes to the debugger's file, written once per report.
      if (!serialPath_.empty() && !serialSink_) {
        model_->chip->Core().SetSerialSink([this](uint8_t b) { serialPending_.push_back(static_cast<char>(b)); });
        serialSink_ = true;
      }
      AnswerReports answers = HandleAdapterReport(*model_, report);
      FlushSerialLog();
      // With the loader flag on, a mode change pulls the adapter before presence is compared, so
      // the host sees it leave and never arrive.
      if (model_->mode != wasMode && model_->faults.loaderNeverAppears) model_->plugged = false;
      ChangePresence(events, wasPlugged, wasMode);
      // An adapter that left during this report queues no answers.
      if (model_->plugged) ApplyFaultsAndQueue(std::move(answers));
      // What another process should see at once: the adapter leaving for its loader, and a
      // chip left behind by a disconnect.
      if (!events.empty() || (wasConnected && !model_->connected)) {
        if (Status s = SaveModel(dir_, *model_, false); !s.ok) {
          std::fprintf(stderr, "harbrin-sim: %s\n", s.message.c_str());
        }
      }
    }
  }
  SleepUntil(due);
  Notify(events);
  return ok;
}

// The read limit is not used: an empty queue or a late answer returns a timeout at once.
platform::hid::ReadResult Bench::HostRead(uint16_t productId, std::span<uint8_t> buffer,
                                          std::chrono::milliseconds) {
  std::optional<ReportSchedule::TimePoint> due;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (PresentProductId() != productId) return {platform::hid::ReadStatus::kError, 0};
    if (queue_.empty()) return {platform::hid::ReadStatus::kTimeout, 0};
    Answer& front = queue_.front();
    if (front.late) {
      // It arrives after this read has given up; the next read finds it.
      front.late = false;
      return {platform::hid::ReadStatus::kTimeout, 0};
    }
    // The buffer is zeroed, then filled with as much of the answer as fits. The full buffer size
    // is reported even for a shorter answer.
    std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    std::copy_n(front.bytes.begin(), std::min(front.bytes.size(), buffer.size()), buffer.begin());
    queue_.pop_front();
    ++model_->counters.reportsSent;
    due = Spend();
  }
  SleepUntil(due);
  return {platform::hid::ReadStatus::kOk, buffer.size()};
}

// A refused report still counts toward the unplug faults, returns false and costs no latency.
bool Bench::HostSetFeature(uint16_t productId, std::span<const uint8_t> report) {
  std::vector<Event> events;
  bool ok = false;
  std::optional<ReportSchedule::TimePoint> due;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const bool arrived = PresentProductId() == productId && CountHostReport(events, true);
    if (arrived && model_->faults.refuseFeatures > 0) {
      --model_->faults.refuseFeatures;
    } else if (arrived) {
      ++model_->counters.featuresReceived;
      due = Spend();
      const AdapterMode wasMode = model_->mode;
      ok = HandleLoaderSetFeature(*model_, report);
      // The plug state is not changed here, so only a mode switch from the loader report yields
      // events.
      ChangePresence(events, model_->plugged, wasMode);
      if (!events.empty()) SaveModel(dir_, *model_, false);
    }
  }
  SleepUntil(due);
  Notify(events);
  return ok;
}

// Same refusal and unplug handling as HostSetFeature. The answer is written into `buffer` by the
// loader model.
bool Bench::HostGetFeature(uint16_t productId, std::span<uint8_t> buffer) {
  std::vector<Event> events;
  bool ok = false;
  std::optional<ReportSchedule::TimePoint> due;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    const bool arrived = PresentProductId() == productId && CountHostReport(events, true);
    if (arrived && model_->faults.refuseFeatures > 0) {
      --model_->faults.refuseFeatures;
    } else if (arrived) {
      ++model_->counters.featuresSent;
      due = Spend();
      ok = HandleLoaderGetFeature(*model_, buffer);
    }
  }
  SleepUntil(due);
  Notify(events);
  return ok;
}

}  // namespace sim
