/*
 * Loads the driver library, binds its entry points by name into a DriverApi, and hands the driver
 * pointers to this Host's own fields, so the driver writes its menu, update walk, PC and register
 * tree into them. The driver reaches the host only through static Send, Post and Callback, which
 * find the instance through file-level globals that the constructor sets. Breakpoints sit in a
 * std::list, so record addresses stay fixed while Relink chains them for the driver. On the
 * simulated adapter, a SerialTap follows a file the bench appends to: Prepare must run before the
 * library loads, Start wakes a polling thread, and Stop drains what remains on the caller's
 * thread.
 */
#include "debugger/host.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/fs/state.h"
#include "platform/module/launch.h"

namespace debugger {
namespace {
// The constructor sets both pointers and the destructor clears both; while they are null, the
// static handlers below ignore the driver's messages.
Host* gHost = nullptr;  // the driver's callback carries no context: one IDE per process
Listener* gListener = nullptr;
}  // namespace

// The device record lives on the heap and is zeroed, so the address given to the driver stays the
// same for the Host's whole life; window_ carries this Host with Send and Post as the driver's
// window functions.
Host::Host(Listener& listener) : listener_(listener), device_(std::make_unique<AgdiDeviceRecord>()) {
  std::memset(device_.get(), 0, sizeof *device_);
  window_ = {this, &Send, &Post};
  gHost = this;
  gListener = &listener;
}

Host::~Host() {
  // Unloading comes before the globals are cleared, so messages that the driver's unload hook
  // posts still reach this host.
  Unload();
  gHost = nullptr;
  gListener = nullptr;
}

void Host::Unload() { module_.reset(); }

bool Host::Load(const std::string& path, std::string* error) {
  const char* adapter = std::getenv("HARBRIN_ADAPTER");
  // The tap is made once per Host and only when the adapter variable begins with "sim" (so "sim"
  // and "simulator" both qualify). It is set up before the library is opened because the library
  // reads the file's name when it opens the adapter.
  if (!serialLine_ && adapter != nullptr && std::string(adapter).rfind("sim", 0) == 0) {
    bool owned = false;
    // An empty name from Prepare means there is no tap; loading goes on without one.
    if (const std::string file = SerialTap::Prepare(&owned); !file.empty()) {
      // The sink runs on the tap's pump thread as well as on the thread that calls Stop or Drain.
      serialLine_ = std::make_unique<SerialTap>(file, owned, [this](const std::string& bytes) {
        listener_.OnOutput("serial", bytes);
      });
    }
  }
  std::string why;
  auto module = platform::LoadedModule::Open(path, &why);
  if (!module) {
    *error = "cannot load the driver " + path + ": " + why;
    return false;
  }
  // Casts the symbol's address to the function-pointer type of the field it fills and reports
  // whether the name was found.
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(module->Symbol(name));
    return fn != nullptr;
  };
  DriverApi api;
  // The && chain stops at the first missing name; because api is local, a failed load leaves
  // module_ and api_ as they were, and the opened module is released on return.
  const bool complete = bind(api.cap, "DllUv3Cap") && bind(api.enumDevices, "EnumUv351") &&
                        bind(api.init, "AG_Init") && bind(api.memAcc, "AG_MemAcc") &&
                        bind(api.memAtt, "AG_MemAtt") && bind(api.regAcc, "AG_RegAcc") &&
                        bind(api.allReg, "AG_AllReg");
  if (!complete) {
    *error = path + " is not a Talbrex IDE driver (it lacks the entry points of one)";
    return false;
  }
  // Run control came with a later driver; without it the debugger stays at memory level.
  bind(api.goStep, "AG_GoStep");
  bind(api.bpInfo, "AG_BpInfo");
  bind(api.breakFunc, "AG_BreakFunc");
  bind(api.histFunc, "AG_HistFunc");
  bind(api.serial, "AG_Serial");
  // Storing here replaces any module loaded earlier, which is released at this assignment.
  module_ = std::move(module);
  api_ = api;
  return true;
}

void Host::HandOver() {
  // Each call passes the address of a Host field for the driver to fill or read, so these fields
  // must stay valid as long as the driver is loaded.
  api_.init(0x0307, &menu_);
  api_.init(0x0308, &updateWalk_);
  api_.init(0x0309, &activeDialog_);
  api_.init(0x030A, &window_);
  api_.init(0x030B, nullptr);
  api_.init(0x030E, &breakHead_);
  api_.init(0x030F, &pc_);
  // The message number goes over as a pointer-sized integer, not as an address.
  api_.init(0x0311, reinterpret_cast<void*>(uintptr_t{kHostMessage}));
  api_.init(0x0312, reinterpret_cast<void*>(&Callback));
  // Connect checks this flag so the hand-over happens once per Host.
  handedOver_ = true;
}

Breakpoint& Host::AddBreakpoint(uint32_t address, uint32_t type, uint32_t passCount) {
  // Numbers start at 1 and only grow, so a removed number is never reused.
  Breakpoint& b = breakpoints_.emplace_back();
  b.number = nextBreakpoint_++;
  // Only the type bits of type are kept, and every new breakpoint starts enabled.
  b.record.flags = (type & kAgdiBpTypeMask) | kAgdiBpEnabled;
  b.record.address = address;
  b.record.passCount = passCount;
  // The new list node must be chained to the driver's records before the driver next walks them.
  Relink();
  return b;
}

void Host::RemoveBreakpoint(int number) {
  // Numbers are unique, so at most one entry goes; an unknown number removes nothing and the chain
  // is still rebuilt.
  breakpoints_.remove_if([&](const Breakpoint& b) { return b.number == number; });
  Relink();
}

void Host::Relink() {
  AgdiBreakpoint* previous = nullptr;
  breakHead_ = nullptr;
  for (Breakpoint& b : breakpoints_) {
    // An empty text hands the driver a null pointer rather than an empty string.
    b.record.command = b.commandText.empty() ? nullptr : b.commandText.c_str();
    b.record.previous = previous;
    b.record.next = nullptr;
    if (previous != nullptr) {
      previous->next = &b.record;
    } else {
      breakHead_ = &b.record;
    }
    previous = &b.record;
  }
}

intptr_t Host::Send(void*, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // Error lines are counted and the lost adapter is noted even when no listener is set; a line
  // that only contains "*** Error:" later on is not counted.
  if (gHost != nullptr && message == kHostMessage && (wParam == kAgdiMsgText || wParam == kAgdiMsgDownloadText) &&
      lParam != 0) {
    const std::string_view text = reinterpret_cast<const char*>(lParam);
    if (text.rfind("*** Error:", 0) == 0) {
      ++gHost->driverErrors_;
      if (text.find("ICE is not exist !") != std::string_view::npos) gHost->adapterGone_ = true;
    }
  }
  if (gListener == nullptr || message != kHostMessage) return 0;
  if ((wParam == kAgdiMsgText || wParam == kAgdiMsgDownloadText) && lParam != 0) {
    gListener->OnOutput(wParam == kAgdiMsgText ? "driver" : "download", reinterpret_cast<const char*>(lParam));
  } else if (wParam == kAgdiMsgSerial && lParam != 0) {
    // Only fields 1, 2 and 5 of the serial record are reported, as a, b and c.
    const auto* r = reinterpret_cast<const AgdiSerialRecord*>(lParam);
    gListener->OnTrace("serial", "driver: serial record", {{"a", int64_t{r->field[1]}}, {"b", int64_t{r->field[2]}},
                                                    {"c", int64_t{r->field[5]}}});
  }
  // Every message gets the answer 0, whether it was handled or not.
  return 0;
}

int Host::Post(void*, uint32_t message, uintptr_t wParam, intptr_t) {
  // Only the after-exit message is acted on. Connect reads exitPosted_ and hands the device record
  // over again. Every post gets the answer 1.
  if (gHost != nullptr && message == kHostMessage && wParam == kAgdiMsgAfterExit) {
    gHost->exitPosted_ = true;
    if (gListener != nullptr) gListener->OnTrace("closed", "driver: closed", {});
  }
  return 1;
}

void* Host::Callback(uint32_t code, void* argument) {
  // Every code gets the answer nullptr, including the ones that were handled.
  if (gHost == nullptr || gListener == nullptr) return nullptr;
  switch (code) {
    case kAgdiCbProgress:
      if (const auto* p = static_cast<const AgdiProgress*>(argument)) {
        // A null label is reported as an empty string.
        const std::string label = p->label != nullptr ? p->label : "";
        gListener->OnTrace("progress", "driver: progress " + std::to_string(p->operation) + " " +
                                    std::to_string(p->percent) + "% " + label,
                    {{"operation", int64_t{p->operation}}, {"percent", int64_t{p->percent}}, {"label", label}});
      }
      return nullptr;
    case kAgdiCbRegisterTree:
      // The pointer is kept as the driver gives it; Session::Registers and SetRegister read the
      // window's items through it.
      gHost->tree_ = static_cast<AgdiRegTree*>(argument);
      gListener->OnTrace("register-tree", "driver: register tree registered", {});
      return nullptr;
    case kAgdiCbCommand: {
      // Trailing newlines are stripped only for the trace; onCommand receives the text untouched.
      std::string text = argument != nullptr ? static_cast<const char*>(argument) : "";
      while (!text.empty() && text.back() == '\n') text.pop_back();
      gListener->OnTrace("command", "driver: " + text, {});
      if (gHost->onCommand) gHost->onCommand(argument != nullptr ? static_cast<const char*>(argument) : "");
      return nullptr;
    }
    case kAgdiCbRefresh:
      gListener->OnTrace("refresh", "driver: refresh", {});
      return nullptr;
    case kAgdiCbNextLoad:
      return nullptr;  // the IDE's own download list is empty: programs load by memory writes
    default:
      return nullptr;
  }
}

namespace {

constexpr const char* kVariable = "HARBRIN_SIM_SERIAL";
// Often enough that a person sees a line as it is sent; rare enough to cost nothing.
constexpr std::chrono::milliseconds kPollInterval{20};

}  // namespace

// A non-empty variable that is already set wins, and the tap does not own that file. Otherwise the
// file is named from the process number and a counter, so the second call in process 4242 makes
// "harbrin-debug-serial-4242-1" in the temporary folder. The empty file is created first, then the
// variable is set for the library that loads afterwards.
std::string SerialTap::Prepare(bool* owned) {
  *owned = false;
  if (const char* set = std::getenv(kVariable); set != nullptr && *set != '\0') return set;
  static std::atomic<unsigned> made{0};
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  // With no temporary folder or no file to create, the answer is "" and the variable is left
  // untouched.
  if (ec) return "";
  const std::string path = (dir / ("harbrin-debug-serial-" + std::to_string(platform::ProcessNumber()) + "-" +
                                   std::to_string(made++)))
                               .string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return "";
  std::fclose(f);
  platform::SetEnvironmentValue(kVariable, path);
  *owned = true;
  return path;
}

SerialTap::SerialTap(std::string path, bool owned, Sink sink)
    : path_(std::move(path)), owned_(owned), sink_(std::move(sink)) {
  // A file that does not exist yet leaves file_ null and offset_ at 0, and Drain tries to open it
  // again later.
  file_ = std::fopen(path_.c_str(), "rb");
  // What a kept log holds already was sent before this session.
  if (file_ != nullptr && std::fseek(file_, 0, SEEK_END) == 0) offset_ = std::ftell(file_);
}

SerialTap::~SerialTap() {
  {
    // quit_ is set under lock_, so Pump cannot miss the wake-up between checking the flag and
    // waiting.
    std::lock_guard<std::mutex> hold(lock_);
    quit_ = true;
  }
  wake_.notify_all();
  // The thread is joined before the file is closed, so a Drain still in progress never reads a
  // closed stream.
  if (pump_.joinable()) pump_.join();
  if (file_ != nullptr) std::fclose(file_);
  if (owned_) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    // A later session in this process makes a file of its own.
    platform::SetEnvironmentValue(kVariable, "");
  }
}

void SerialTap::Start() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    running_ = true;
    // The thread is created on the first Start only; later Starts just set running_ and wake it.
    if (!pump_.joinable()) pump_ = std::thread([this] { Pump(); });
  }
  wake_.notify_all();
}

void SerialTap::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // running_ is cleared first, then the rest is drained on the caller's thread; drainLock_ keeps
    // this read and a pump read in progress from overlapping.
    running_ = false;
  }
  Drain();
}

void SerialTap::Drain() {
  std::lock_guard<std::mutex> hold(drainLock_);
  if (file_ == nullptr) {
    // The bench makes the file when the chip first sends; until then there is nothing to read.
    file_ = std::fopen(path_.c_str(), "rb");
    if (file_ == nullptr) return;
  }
  // A seek to where the last read ended, every time: some C libraries keep a stream that once
  // met the end there, however much the bench has appended since.
  if (std::fseek(file_, offset_, SEEK_SET) != 0) return;
  std::string bytes;
  char buffer[4096];
  // Reads in 4096-byte chunks up to the end: with 5000 new bytes, reads of 4096 and then 904 end
  // the loop. offset_ then grows by 5000, and the sink gets a single call.
  for (;;) {
    const size_t n = std::fread(buffer, 1, sizeof buffer, file_);
    bytes.append(buffer, n);
    if (n < sizeof buffer) break;
  }
  offset_ += static_cast<long>(bytes.size());
  if (!bytes.empty() && sink_) sink_(bytes);
}

// While stopped, the thread waits with no timeout. While running, it drains with lock_ released,
// so Start, Stop and the destructor are not held up by file reads. It then sleeps one interval
// unless quit_ ends the wait early.
void SerialTap::Pump() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!quit_) {
    if (!running_) {
      wake_.wait(hold, [this] { return running_ || quit_; });
      continue;
    }
    hold.unlock();
    Drain();
    hold.lock();
    wake_.wait_for(hold, kPollInterval, [this] { return quit_; });
  }
}

}  // namespace debugger
