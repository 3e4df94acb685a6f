// Driver lifecycle: connect, exit, reset, the terminated tail, text lines, unload.
#include "agdi/driver.h"

#include <cstdio>
#include <atomic>
#include <cstring>

#include "ice/api.h"
#include "ice/device_table.h"
#include "ice/firmware.h"
#include "ice/ice_shared.h"
#include "ice/link.h"
#include "ice/protocol.h"
#include "ice/transaction.h"

namespace agdi {
namespace {

struct Globals {
  DriverState state;
  DriverOptions options;
  PeripheralHooks hooks;
  std::atomic<HostPort*> port{nullptr};  // every entry point binds it, on any host thread
  int (*launcher)(uint32_t) = nullptr;
};

Globals& G() {
  static Globals g;
  return g;
}

// A host that has handed nothing over yet.
class NoHost final : public HostPort {
 public:
  bool HasWindow() override { return false; }
  void SendText(const char*, bool) override {}
  void PostAfterExit() override {}
  void Command(const char*) override {}
  void Refresh() override {}
  void RegisterRegisterTree() override {}
  void SetPcVariable(uint32_t) override {}
  void SetActiveDialog(void*) override {}
  void SendSerial(uint32_t, uint32_t, uint32_t) override {}
  std::vector<BreakpointRef> Breakpoints() override { return {}; }
  void Progress(uint32_t, uint32_t, const char*) override {}
  bool NextLoadRecord(const void*, LoadRecordRef*) override { return false; }
};

}  // namespace

AgdiMenuEntry* CurrentMenuTable() {
  const DriverState& s = G().state;
  if (G().hooks.menuTable == nullptr || FamilyGroup(s.deviceType) == 0) return nullptr;
  return G().hooks.menuTable(s.deviceType, s.alternateTable);
}

DriverState& State() { return G().state; }
DriverOptions& Options() { return G().options; }

std::recursive_mutex& StateMutex() {
  static std::recursive_mutex m;
  return m;
}

void SetHostPort(HostPort* port) { G().port = port; }
HostPort& Host() {
  static NoHost none;
  HostPort* port = G().port.load();
  return port != nullptr ? *port : none;
}

void SendText(std::string_view text) {
  char buf[2048];
  const size_t n = std::min(text.size(), sizeof buf - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  Host().SendText(buf, G().state.flashDownload);
}

void SendError(std::string_view text) {
  std::string line = "*** Error: ";
  line.append(text);
  line.push_back('\n');
  SendText(line);
}

namespace {
// One failure line per entry-point call: the first failure says what went wrong, the ones that
// follow from it (a refresh after a failed step) would only repeat it.
thread_local bool linkFailureReported = false;
}  // namespace

void ClearLinkFailure() { linkFailureReported = false; }

void ReportLinkFailure(std::string_view what) {
  ice::Transaction t;
  // The adapter is gone once it refused a report or a read failed, and also once nothing is
  // open any more (closed by an earlier failure).
  const bool gone = ice::LinkLost() || ice::OpenDevice() == nullptr;
  // Nothing more is asked of an adapter that is gone; the next connect opens it afresh.
  if (gone) ice::CloseDevice();
  if (linkFailureReported) return;
  linkFailureReported = true;
  std::string text(what);
  text += gone ? ": ICE is not exist !" : ": the adapter's answer was missing or garbled";
  SendError(text);
}

void HostRefresh() { Host().Refresh(); }
void SetActiveDialog(void* window) { Host().SetActiveDialog(window); }
void* HostNativeWindow() { return Host().NativeWindow(); }
bool Terminated() { return G().state.terminated; }
void SetPeripheralHooks(const PeripheralHooks& hooks) { G().hooks = hooks; }

void FreshenForViews() {
  if (State().running) return;
  std::lock_guard lock(StateMutex());
  EnsureRegisters();
}

void UpdateWalk() {
  // Open views show the SFRs of this stop; a step that no view watches read only the PC.
  bool viewOpen = false;
  for (AgdiMenuEntry* e = CurrentMenuTable(); e != nullptr && e->kind != -1; ++e) {
    viewOpen = viewOpen || (e->descriptor != nullptr && e->descriptor->window != nullptr);
  }
  if (viewOpen) FreshenForViews();
  for (AgdiMenuEntry* e = CurrentMenuTable(); e != nullptr && e->kind != -1; ++e) {
    if (e->descriptor != nullptr && e->descriptor->update != nullptr) e->descriptor->update();
  }
}

void CloseWalk() {
  for (AgdiMenuEntry* e = CurrentMenuTable(); e != nullptr && e->kind != -1; ++e) {
    AgdiDialogDescriptor* d = e->descriptor;
    if (d != nullptr && d->window != nullptr && d->kill != nullptr) d->kill(d);
  }
}

int ReadSfr(uint8_t address, uint8_t* value) {
  ice::Transaction t;
  return ice::ReadData(ice::cmd::kReadSfr, value, address, 1);
}
int WriteSfr(uint8_t address, uint8_t value) {
  ice::Transaction t;
  MarkRegistersStale();
  return ice::WriteData(ice::cmd::kWriteSfr, &value, address, 1);
}
int ReadAux(uint8_t index, uint8_t* value) {
  ice::Transaction t;
  return ice::ReadSfrp(index, value);
}
int WriteAux(uint8_t index, uint8_t value) {
  ice::Transaction t;
  return ice::WriteSfrp(index, value);
}

int Connect() {
  std::lock_guard lock(StateMutex());
  ice::Transaction t;
  DriverState& s = G().state;
  s.features &= ~0x7Fu;
  s.terminated = false;
  s.flashDownload = false;
  InitialAttributes();
  int result = 1;
  do {
    if (ice::CreateDevice(kIceVendorId, kIceProductId) != 1) break;
    const ice::FirmwareCheck firmware = ice::ConfirmFirmware();
    if (firmware == ice::FirmwareCheck::kMismatch) {
      // The programmer updates the adapter once the host lets the driver go.
      s.launchAtUnload = 1;
      s.launchMode = 1;
      break;
    }
    if (firmware == ice::FirmwareCheck::kUnanswered) {
      // An adapter that does not say its version is not updated on a guess.
      ReportLinkFailure("Cannot read the adapter's firmware version");
      break;
    }
    ice::CloseDevice();
    ice::SetSelectedType(s.deviceType);
    const int connected = ice::Set(ice::cmd::kConnect);
    if (connected == kIceSetNoAdapter || connected == kIceSetNoTarget) break;
    if (ice::CheckDevice() != 1) break;
    const uint32_t limit = std::min<uint32_t>(Ice.debugLimit, kIceCodeImageSize);
    ice::Erase(0, limit);
    std::memset(Ice.codeImage, 0xFF, limit);
    s.breakBudget = static_cast<uint8_t>(ice::kBreakpointSlots - 1);
    MarkRegistersStale();
    result = 0;
  } while (false);
  if (result == 0) {
    Host().RegisterRegisterTree();
    Host().Command("U $\n");
  } else if (ice::OpenDevice() != nullptr) {
    // The adapter is held only while connected: after a failed connect other programs (the
    // bench tool, the programmer) may use it, and the next connect opens it again.
    ice::Set(ice::cmd::kDisconnect);
    ice::CloseDevice();
  }
  s.historyCount = 0;
  return result;
}

void TerminatedTail() {
  FreeShadow();
  ice::Set(ice::cmd::kDisconnect);
  Host().PostAfterExit();
  for (auto& shadow : G().state.familyShadows) shadow.reset();
}

void AfterExitCleanup() {
  FreeShadow();
  ice::Set(ice::cmd::kDisconnect);
  Host().PostAfterExit();
}

void Exit() {
  DriverState& s = G().state;
  s.terminated = true;
  // A go or step on another host thread is stopped and waited for before the adapter closes
  // under it: the IDE may exit without pressing stop first.
  StopAndWaitForRun();
  std::lock_guard lock(StateMutex());
  s.flashDownload = false;
  CloseWalk();
  FreeShadow();
  ice::Set(ice::cmd::kDisconnect);
}

int ResetTarget() {
  std::lock_guard lock(StateMutex());
  if (G().state.terminated || !Host().HasWindow()) return 0;
  ice::Set(ice::cmd::kResetTarget);
  Host().Command("U $\n");
  G().state.historyCount = 0;
  return 0;
}

void SetUnloadLauncher(int (*launch)(uint32_t mode)) { G().launcher = launch; }

void OnUnload() {
  DriverState& s = G().state;
  if (s.launchAtUnload != 1) return;
  (G().launcher != nullptr ? G().launcher : &LaunchProgrammer)(s.launchMode);
  s.launchAtUnload = 0;
}

void ResetForTesting() {
  std::lock_guard lock(StateMutex());
  FreeShadow();
  ResetHandover();
  DriverState& s = G().state;
  s.features = 0;
  s.terminated = s.flashDownload = s.alternateTable = false;
  s.deviceType = 0;
  for (auto& shadow : s.familyShadows) shadow.reset();
  s.launchAtUnload = s.launchMode = 0;
  s.running = false;
  s.runEpoch = 0;
  s.stopEpoch = 0;
  s.currentPc = 0;
  s.armed = false;
  s.executionCount = s.conditionalCount = s.accessCount = 0;
  s.breakBudget = 0;
  s.historyCount = 0;
  s.history.fill(0);
  G().options = DriverOptions{};
  SetSnapshotValid(false);
  RegisterRecord() = Registers{};
  ViewCopy() = Registers{};
}

}  // namespace agdi
