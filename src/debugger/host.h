#pragma once
// The IDE's side: libharbrin.so loaded by path, its entry points bound by name, and the host
// records, window and callback that the driver talks back through. The session owns one.
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agdi/host.h"
#include "debugger/listener.h"
#include "platform/module/module.h"

namespace debugger {

struct DriverApi {
  AgdiDllUv3CapFn cap = nullptr;
  AgdiEnumUv351Fn enumDevices = nullptr;
  AgdiInitFn init = nullptr;
  AgdiMemAccFn memAcc = nullptr;
  AgdiMemAttFn memAtt = nullptr;
  AgdiRegAccFn regAcc = nullptr;
  AgdiAllRegFn allReg = nullptr;
  AgdiGoStepFn goStep = nullptr;
  AgdiBpInfoFn bpInfo = nullptr;
  AgdiBreakFuncFn breakFunc = nullptr;
  AgdiHistFuncFn histFunc = nullptr;
  AgdiSerialFn serial = nullptr;
};

// The chip's serial output on the simulated bench, while the debugger runs the chip. The
// simulated adapter lives inside the driver library, so the debugger cannot take the bytes
// from it directly: the bench appends what the chip sends to the file that HARBRIN_SIM_SERIAL
// names, and the tap reads what is new there. A real adapter has no such line.
class SerialTap {
 public:
  using Sink = std::function<void(const std::string& bytes)>;
  // Reads from `path` from its present end on; the file is the tap's (removed at the end)
  // when `owned`.
  SerialTap(std::string path, bool owned, Sink sink);
  ~SerialTap();
  SerialTap(const SerialTap&) = delete;
  SerialTap& operator=(const SerialTap&) = delete;

  // The file for this process: HARBRIN_SIM_SERIAL when it is set already (someone keeps a log
  // of it), else a new empty file in the temporary folder, which the variable then names for
  // the driver library (set before the library is loaded). "" when there is none to make.
  static std::string Prepare(bool* owned);

  // While the chip runs, a thread passes on what arrives every few milliseconds; Stop()
  // passes on the rest before it returns, so the output comes before the stop is told.
  void Start();
  void Stop();
  // Passes on what is new now.
  void Drain();

 private:
  void Pump();

  std::string path_;
  bool owned_;
  Sink sink_;
  std::mutex drainLock_;  // one reader of the file at a time, and the sink in order
  std::FILE* file_ = nullptr;
  long offset_ = 0;  // of the file's bytes, those passed on
  std::mutex lock_;
  std::condition_variable wake_;
  bool running_ = false;
  bool quit_ = false;
  std::thread pump_;
};


// A breakpoint as the host keeps it: the driver's record, linked into the host's list.
struct Breakpoint {
  AgdiBreakpoint record{};
  int number = 0;
  std::string commandText;            // what the driver hands back at a halt (callback 4)
  std::vector<std::string> commands;  // the front end's own commands to run at a halt
  bool temporary = false;             // the engine's own (stepping over a call), not shown
};

class Host {
 public:
  explicit Host(Listener& listener);
  ~Host();

  // Loads the driver; false with a message for a missing or foreign library. On the simulated
  // bench the chip's serial line is tapped first (the library reads where when it opens the
  // adapter), its bytes told to the listener's OnOutput("serial").
  bool Load(const std::string& path, std::string* error);
  // The chip's serial line, null with a real adapter.
  SerialTap* SerialLine() { return serialLine_.get(); }
  const DriverApi& Api() const { return api_; }
  bool HasRunControl() const { return api_.goStep != nullptr; }

  AgdiDeviceRecord& Device() { return *device_; }
  // The items 0x0307-0x0312, in the order the IDE hands them over.
  void HandOver();
  bool HandedOver() const { return handedOver_; }
  AgdiRegTree* RegisterTree() const { return tree_; }
  uint32_t PcVariable() const { return pc_; }
  AgdiMenuEntry* PeripheralMenu() const { return menu_; }
  void (*UpdateWalk() const)(void) { return updateWalk_; }
  bool ExitPosted() const { return exitPosted_; }
  void ClearExitPosted() { exitPosted_ = false; }
  // Error lines ("*** Error: ...") the driver sent so far: a call that adds one has failed,
  // whatever values it left behind.
  uint32_t DriverErrors() const { return driverErrors_; }
  // The driver said the adapter is gone ("ICE is not exist !"): the session is over until a new
  // connect.
  bool AdapterGone() const { return adapterGone_; }
  void ClearAdapterGone() { adapterGone_ = false; }

  // The host's breakpoint list (a doubly linked list of host records).
  Breakpoint& AddBreakpoint(uint32_t address, uint32_t type, uint32_t passCount);
  void RemoveBreakpoint(int number);
  std::list<Breakpoint>& Breakpoints() { return breakpoints_; }
  const std::list<Breakpoint>& Breakpoints() const { return breakpoints_; }
  void Relink();

  // What the host does with a command text the driver hands it (callback 4).
  std::function<void(const std::string&)> onCommand;

  // Unloads the driver (its unload hook runs now).
  void Unload();

 private:
  static intptr_t Send(void* ctx, uint32_t message, uintptr_t wParam, intptr_t lParam);
  static int Post(void* ctx, uint32_t message, uintptr_t wParam, intptr_t lParam);
  static void* Callback(uint32_t code, void* argument);

  Listener& listener_;
  std::unique_ptr<platform::LoadedModule> module_;
  DriverApi api_;
  std::unique_ptr<AgdiDeviceRecord> device_;
  AgdiHostWindow window_{};
  void* activeDialog_ = nullptr;
  AgdiBreakpoint* breakHead_ = nullptr;
  uint32_t pc_ = 0;
  AgdiRegTree* tree_ = nullptr;
  AgdiMenuEntry* menu_ = nullptr;
  void (*updateWalk_)(void) = nullptr;
  bool handedOver_ = false;
  bool exitPosted_ = false;
  uint32_t driverErrors_ = 0;
  bool adapterGone_ = false;
  std::list<Breakpoint> breakpoints_;
  int nextBreakpoint_ = 1;
  std::unique_ptr<SerialTap> serialLine_;
};

inline constexpr uint32_t kHostMessage = 0x0400 + 0x51;  // the IDE's private message number

}  // namespace debugger
