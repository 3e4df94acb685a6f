#pragma once
// The driver's state and its operations behind the entry points: lifecycle, memory shadow
// and code image, registers, run control. Nothing here knows the host's record layouts; what
// the operations need of the host goes through HostPort, which the entry points implement.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agdi/agdi.h"

namespace platform {
class Registry;
}

namespace agdi {

// A breakpoint of the host's list, as the run control sees it; `passCount` points into the
// host's own record, which the driver decrements.
struct BreakpointRef {
  uint32_t type = 0;  // 0 execution, 1 conditional, 2 access
  bool enabled = false;
  uint32_t address = 0;
  uint32_t* passCount = nullptr;
  const char* command = nullptr;
};

// A load record of the host's download list.
struct LoadRecordRef {
  const void* handle = nullptr;  // what the host asks for the next one with
  uint32_t first = 0, length = 0, third = 0, total = 0;
};

// What the operations need of the host.
class HostPort {
 public:
  virtual ~HostPort() = default;
  virtual bool HasWindow() = 0;
  // Host message with wParam 6 (download) or 12 (other), lParam the text.
  virtual void SendText(const char* text, bool download) = 0;
  virtual void PostAfterExit() = 0;          // message 5, posted
  virtual void Command(const char* text) = 0;  // callback 4
  virtual void Refresh() = 0;                // callback 5
  virtual void RegisterRegisterTree() = 0;   // callback 3
  virtual void SetPcVariable(uint32_t pc) = 0;
  virtual void SetActiveDialog(void* window) = 0;
  virtual void* NativeWindow() { return nullptr; }
  virtual void SendSerial(uint32_t a, uint32_t b, uint32_t c) = 0;  // message 3
  virtual std::vector<BreakpointRef> Breakpoints() = 0;
  // Callback 2: 1 show, 2 remove, 3 set position.
  virtual void Progress(uint32_t operation, uint32_t percent, const char* label) = 0;
  // Callback 15: the record after `previous` (null: the first); false at the end.
  virtual bool NextLoadRecord(const void* previous, LoadRecordRef* next) = 0;
};
void SetHostPort(HostPort* port);  // not owned; null: the handed-over host values
HostPort& Host();

inline constexpr uint32_t kCodeTag = 0xFF000000;

// ---- Text lines ----------------------------------------------------------------------------
// One line to the host's output, at most 2047 characters.
void SendText(std::string_view text);
void SendError(std::string_view text);  // "*** Error: %s\n"
// What the host is told when the adapter gave no sound answer to `what` ("Cannot read memory
// at 0x..."): "*** Error: <what>: ICE is not exist !" when the adapter is gone (the link is then
// closed, so nothing more is asked of it and a new connect opens it afresh), else "*** Error:
// <what>: the adapter's answer was missing or garbled". One line per entry-point call.
void ReportLinkFailure(std::string_view what);
// A new entry-point call may report its own failure.
void ClearLinkFailure();

// ---- Memory --------------------------------------------------------------------------------
inline constexpr int kShadowSlots = 520;
inline constexpr size_t kSlotBytes = 65540;
// Slot of an address, -1 for none; index within the slot.
int SlotOf(uint32_t address);
uint32_t SlotIndex(uint32_t address);
// Sets `count` attribute words from `address`, allocating slots on first use (attribute 0
// means 7). Keeps bits 0-2, 13 and 15 of the old word.
void SetAttributes(uint32_t address, uint32_t count, uint16_t attribute);
uint16_t* AttributeWord(uint32_t address);
void FreeShadow();
size_t ShadowSlotsAllocated();
size_t ShadowBytesAllocated();
// The initial attribute map of connect.
void InitialAttributes();

// False when the chip's answer failed (the link is gone, an answer went missing after the
// link's retries, or two reads kept disagreeing): the buffer is then zeroed, the bytes are no
// longer cached and `failedAt` names the first chunk that failed.
bool ReadMemory(uint32_t address, uint8_t* buffer, uint32_t count, uint32_t* failedAt = nullptr);
// 0, or the error address of a code write that still differs after page erase and rewrite, or
// of a data write that the adapter did not acknowledge.
uint32_t WriteMemory(uint32_t address, const uint8_t* buffer, uint32_t count);
// After every run or step: registers and internal RAM, XDATA bank 0 are stale. Costs the same
// whatever the size of the caches.
void InvalidateAfterRun();

// ---- Registers -----------------------------------------------------------------------------
struct Registers {
  uint8_t r[8] = {};
  uint32_t pc = 0;
  uint8_t sp = 0, psw = 0, b = 0, acc = 0, dpl = 0, dph = 0;
};
Registers& RegisterRecord();
Registers& ViewCopy();
bool SnapshotValid();
void SetSnapshotValid(bool valid);
// Reads PC, internal RAM 0x00-0x1F and the SFRs into the record (not while the snapshot is
// valid or the target runs). False, with the host told, when the link failed; the record then
// keeps its old values and stays stale.
bool RefreshRegisters(std::chrono::milliseconds pause = std::chrono::milliseconds(0));
// Refreshes the record only when it is stale: a host that reads several registers after a
// stop costs one refresh, and a step that nobody looks at costs none.
bool EnsureRegisters();
void MarkRegistersStale();
// Writes the PC to the chip and makes `regs` the register record; false when the chip did not
// acknowledge the PC.
bool WriteRegisters(const Registers& regs);
// The register tree's get and set functions, on an item of the table below.
AgdiRegTree* RegisterTree();
int RegTreeGet(AgdiRegItem* item, uint32_t code);
int RegTreeSet(AgdiRegItem* item, const uint8_t* value);

// ---- Lifecycle -------------------------------------------------------------------------------
struct DriverState {
  uint32_t features = 0;  // bits 0-6 answer 0x0201-0x0207; never set
  bool terminated = false;
  bool flashDownload = false;
  bool alternateTable = false;
  uint32_t deviceType = 0;
  std::array<std::unique_ptr<uint8_t[]>, kFamilyGroups> familyShadows;
  uint32_t launchAtUnload = 0;
  uint32_t launchMode = 0;
  // Run control. The stop call arrives on another host thread. Each step or go is a run with
  // its own number (`runEpoch`, 0 while nothing runs); a stop names the run it is meant for
  // (`stopEpoch`), so one that arrives when nothing runs, or after its run ended, never stops
  // the next one.
  std::atomic<bool> running{false};
  std::atomic<uint64_t> runEpoch{0};
  std::atomic<uint64_t> stopEpoch{0};
  std::atomic<uint32_t> currentPc{0};
  bool armed = false;
  uint32_t executionCount = 0, conditionalCount = 0, accessCount = 0;
  uint8_t breakBudget = 0;
  uint32_t historyCount = 0;
  std::array<uint32_t, 256> history = {};
};
DriverState& State();
// The lock that keeps one entry point's state changes whole against a stop call from
// another thread; the adapter traffic itself is kept together by ice::Transaction.
std::recursive_mutex& StateMutex();

// The menu table the peripheral views offer for the current device, or null.
AgdiMenuEntry* CurrentMenuTable();

int Connect();        // 0 success, 1 failure
void Exit();
int ResetTarget();
// What every AG_Init call made after exit ends with.
void TerminatedTail();
// What other entry points do when they find that an exit ran meanwhile.
void AfterExitCleanup();

// ---- Run control -------------------------------------------------------------------------
inline constexpr uint32_t kRefused = 0x80000000;
uint32_t GoStep(uint32_t code, uint32_t count, const uint32_t* address);
// Stops the run of the moment, if any, and returns once its call has ended (at once when
// called from the run's own thread, as a breakpoint command may).
void StopAndWaitForRun();
uint32_t BpInfo(uint32_t code, uint32_t address);
// AG_BreakFunc without the record: the record's enabled and type bits; true to hand it back.
bool BreakFunc(uint32_t code, uint32_t address, bool enabled, uint32_t type);
uint32_t HistFunc(uint32_t code, int32_t index, int32_t direction);
uint32_t Serial(uint32_t code, uint32_t a, uint32_t b, uint32_t c);

// ---- Flash download --------------------------------------------------------------------------
uint32_t PrepareFlashDownload();
uint32_t StartFlashDownload();

// ---- Programmer launch -----------------------------------------------------------------------
// The programmer to start: the IDE's Tools-menu entry when the host is the IDE's executable
// ("Uv2.exe".."Uv9.exe", any case) and a registry is there, else the programmer beside the
// driver. Empty when there is none. `keyNumber` tells which IDE version's key was searched.
std::string ProgrammerPath(const std::string& hostProgram, int* keyNumber);
// Starts the programmer with the launch mode as its one argument; 1 when it started.
int LaunchProgrammer(uint32_t mode);
// The registry whose Tools-menu list names the programmer (not owned). By default, and again
// after null, the system's own (Windows); Linux has none.
void SetLaunchRegistry(platform::Registry* registry);

// Launch at unload (the launch itself: the programmer with the launch mode).
void SetUnloadLauncher(int (*launch)(uint32_t mode));
void OnUnload();

// Forgets what the host handed over (its window, callback, variables, device record).
void ResetHandover();
// Resets everything to the state of a freshly loaded library (tests).
void ResetForTesting();

}  // namespace agdi
