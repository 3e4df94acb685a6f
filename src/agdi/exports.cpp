// The IDE's entry points: they translate the host's codes and records into the driver's
// operations. No exception crosses them.
#include <cstdio>
#include <cstring>
#include <string>

#include "agdi/driver.h"
#include "agdi/host.h"
#include "agdi/options.h"
#include "ice/api.h"
#include "ice/link.h"
#include "ice/transaction.h"
#include "platform/ui/native.h"
#include "platform/ui/ui.h"

namespace agdi {
namespace {

// Returned by Enum whenever it is given code 2, and by Cap for code 2.
constexpr uint32_t kArchitecture = 8051;

// What the host handed over with AG_Init group 0x0300.
struct Handover {
  // Each field keeps the last value handed over for its item until ResetHandover clears it back to
  // null or zero.
  void** activeDialog = nullptr;  // 0x0309
  // 0x030A: the IDE's real window, or (harbrin-debug, tests) an AgdiHostWindow stand-in.
  void* window = nullptr;
  void* unused = nullptr;  // 0x030B
  AgdiBreakpoint** breakpoints = nullptr;  // 0x030E
  uint32_t* pcVariable = nullptr;  // 0x030F
  uint32_t message = 0;  // 0x0311
  AgdiHostCallback callback = nullptr;  // 0x0312
  AgdiDeviceRecord* device = nullptr;  // EnumUv351
};

// The one handover record, shared by every entry point and every host thread.
Handover& H() {
  static Handover h;
  return h;
}

intptr_t SendToHost(uintptr_t wParam, intptr_t lParam) {
  void* w = H().window;
  if (w == nullptr) return 0;
  if (platform::IsNativeWindow(w)) return platform::SendToWindow(w, H().message, wParam, lParam);
  auto* host = static_cast<AgdiHostWindow*>(w);
  return host->send != nullptr ? host->send(host->context, H().message, wParam, lParam) : 0;
}

// Same dispatch as SendToHost, but the host's answer is not awaited; TerminatedTail and
// AfterExitCleanup use it for the after-exit message.
void PostToHost(uintptr_t wParam, intptr_t lParam) {
  void* w = H().window;
  if (w == nullptr) return;
  if (platform::IsNativeWindow(w)) {
    platform::PostToWindow(w, H().message, wParam, lParam);
    return;
  }
  auto* host = static_cast<AgdiHostWindow*>(w);
  if (host->post != nullptr) host->post(host->context, H().message, wParam, lParam);
}

// The HostPort that Host() returns once Bind ran: messages go through the handed-over window,
// callbacks through the handed-over callback, and variables through the handed-over pointers. Each
// method does nothing, or returns empty, while its item is missing.
class HostGlue final : public HostPort {
 public:
  bool HasWindow() override { return H().window != nullptr; }
  void SendText(const char* text, bool download) override {
    // SendText in driver.cpp passes State().flashDownload here, so lines written during a download
    // use the download message.
    SendToHost(download ? kAgdiMsgDownloadText : kAgdiMsgText, reinterpret_cast<intptr_t>(text));
  }
  void PostAfterExit() override { PostToHost(kAgdiMsgAfterExit, 0); }
  void* NativeWindow() override {
    return platform::IsNativeWindow(H().window) ? H().window : nullptr;
  }
  void Command(const char* text) override { Call(kAgdiCbCommand, const_cast<char*>(text)); }
  void Refresh() override { Call(kAgdiCbRefresh, nullptr); }
  void RegisterRegisterTree() override { Call(kAgdiCbRegisterTree, RegisterTree()); }
  void SetPcVariable(uint32_t pc) override {
    if (H().pcVariable != nullptr) *H().pcVariable = pc;
  }
  void SetActiveDialog(void* window) override {
    if (H().activeDialog != nullptr) *H().activeDialog = window;
  }
  // Copies the host's linked list into refs; passCount still points into the host's own record, so
  // run control decrements it in place.
  std::vector<BreakpointRef> Breakpoints() override {
    std::vector<BreakpointRef> out;
    if (H().breakpoints == nullptr) return out;
    // A list that loops back on itself ends where it started.
    size_t guard = 0;
    // The walk stops at a null next pointer or after 100000 entries, whichever comes first.
    for (AgdiBreakpoint* b = *H().breakpoints; b != nullptr && guard < 100000; b = b->next, ++guard) {
      out.push_back({b->flags & kAgdiBpTypeMask, (b->flags & kAgdiBpEnabled) != 0, b->address, &b->passCount,
                     b->command});
    }
    return out;
  }
  void Progress(uint32_t operation, uint32_t percent, const char* label) override {
    // The range is fixed at 0 to 100, which matches Pass in download.cpp, since Pass clamps its
    // percentage to 100.
    AgdiProgress p{operation, percent, 0, 100, label};
    Call(kAgdiCbProgress, &p);
  }
  bool NextLoadRecord(const void* previous, LoadRecordRef* next) override {
    // The host returns its own record, whose address becomes the handle handed back as `previous`
    // for the following call. A null answer, or no callback at all, ends the walk.
    auto* r = static_cast<const AgdiLoadRecord*>(Call(kAgdiCbNextLoad, const_cast<void*>(previous)));
    if (r == nullptr) return false;
    *next = {r, r->first, r->length, r->third, r->total};
    return true;
  }
  void SendSerial(uint32_t a, uint32_t b, uint32_t c) override {
    // Only fields 1, 2 and 5 carry values, and zeroing first makes every other field reach the
    // host as 0. A stack record works here because SendToHost waits for the host.
    AgdiSerialRecord record = {};
    record.field[1] = a;
    record.field[2] = b;
    record.field[5] = c;
    SendToHost(kAgdiMsgSerial, reinterpret_cast<intptr_t>(&record));
  }

 private:
  static void* Call(uint32_t code, void* argument) {
    return H().callback != nullptr ? H().callback(code, argument) : nullptr;
  }
};

HostGlue& Glue() {
  static HostGlue glue;
  return glue;
}

// Every export runs its body through this, so an exception becomes the export's fallback result: 1
// for AG_Init, 2 for AG_MemAcc, kRefused for AG_BpInfo.
template <typename R, typename F>
R Guard(R onException, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return onException;
  }
}

// Entry points other than AG_Init end like this: an exit that ran meanwhile takes the
// adapter down now.
template <typename R>
R Finish(R result) {
  // Exit may run on another host thread during this call; checking afterwards frees the shadow and
  // disconnects once the call's own work is done.
  if (State().terminated) AfterExitCleanup();
  return result;
}

// Memory access tests features bit 0; RegAcc and AllReg test bit 1 instead.
bool Refused() { return State().terminated || (State().features & 1) != 0; }

// Every item answers 0, whether it is known or not.
uint32_t InitHandover(uint32_t item, void* arg) {
  Handover& h = H();
  switch (item) {
    case 0x07:
      // The peripheral menu of the current family; nothing for a type outside the groups.
      if (arg != nullptr) {
        // The host's variable is written only when a table exists, so for a type outside the
        // groups it keeps whatever it held.
        if (AgdiMenuEntry* table = CurrentMenuTable()) *static_cast<AgdiMenuEntry**>(arg) = table;
      }
      return 0;
    case 0x08:
      // Hands over a plain function pointer, which the host calls to run the update walk.
      if (arg != nullptr) *static_cast<void (**)(void)>(arg) = &UpdateWalk;
      return 0;
    case 0x09: h.activeDialog = static_cast<void**>(arg); return 0;
    case 0x0A:
      // Any non-null value makes HasWindow true, and MemAcc and ResetTarget both need that.
      h.window = arg;
      // Message boxes and dialogs belong to the IDE's window once there is one.
      platform::SetNativeUiOwner(platform::IsNativeWindow(arg) ? arg : nullptr);
      return 0;
    case 0x0B: h.unused = arg; return 0;
    case 0x0E: h.breakpoints = static_cast<AgdiBreakpoint**>(arg); return 0;
    case 0x0F: h.pcVariable = static_cast<uint32_t*>(arg); return 0;
    // The message number travels as the pointer's value, not through it.
    case 0x11: h.message = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)); return 0;
    case 0x12: h.callback = reinterpret_cast<AgdiHostCallback>(arg); return 0;
    default: return 0;
  }
}

uint32_t Init(uint32_t code, void* arg) {
  // Only the low 16 bits count. For example, 0x10307 becomes 0x0307, with group 0x0300 and item
  // 0x07, and goes to InitHandover.
  code &= 0xFFFF;
  const uint32_t group = code & 0xFF00, item = code & 0xFF;
  uint32_t result = 0;
  if (code == 0x0100) {
    result = static_cast<uint32_t>(Connect());
  } else if (group == 0x0200 && item >= 1 && item <= 7) {
    result = 0;  // the features word is never set: no access while the target runs
  } else if (code == 0x0313) {
    result = PrepareFlashDownload();
  } else if (code == 0x0314) {
    result = StartFlashDownload();
  } else if (group == 0x0300) {
    result = InitHandover(item, arg);
  } else if (code == 0x040C) {
    // Exit stops any run and closes views first. The options, perhaps edited by dialogs, are then
    // written back into the device record from Enum, and snprintf cuts them to the field's size.
    Exit();
    if (H().device != nullptr) {
      const std::string text = FormatOptions(Options());
      std::snprintf(H().device->optionText, sizeof H().device->optionText, "%s", text.c_str());
    }
  } else if (code == 0x040D) {
    result = static_cast<uint32_t>(ResetTarget());
  }
  // This runs after every code, not only 0x040C, so each AG_Init call after exit also posts the
  // after-exit message and drops the family shadows.
  if (State().terminated) TerminatedTail();
  return result;
}

uint32_t MemAcc(uint32_t code, uint8_t* buffer, AgdiAddress* address, uint32_t count) {
  // Codes 1 and 4 read, 2 and 3 write, and 3 and 4 address code memory; any other code answers 3.
  if (code < 1 || code > 4) return 3;
  if (Refused()) return 1;
  // Before the window is handed over, the call answers 0 and nothing is read or written.
  if (!Glue().HasWindow()) return 0;
  if (address == nullptr || (buffer == nullptr && count > 0)) return 0;
  // The shadow and the code image are shared with a stop call's refresh on another thread.
  std::lock_guard lock(StateMutex());
  uint32_t a = address->address;
  // For example, code 4 at address 0x1234 reads the tagged address 0xFF001234.
  if (code == 3 || code == 4) a |= kCodeTag;
  if (code == 1 || code == 4) {
    // A read that failed gives the host no bytes to show: it gets result 2, the address of the
    // failed chunk and a line that says why.
    uint32_t failedAt = 0;
    if (ReadMemory(a, buffer, count, &failedAt)) {
      address->errorAddress = 0;
      return Finish(0u);
    }
    address->errorAddress = failedAt;
    char what[64];
    std::snprintf(what, sizeof what, "Cannot read memory at 0x%08X", failedAt);
    ReportLinkFailure(what);
    return Finish(2u);
  }
  const uint32_t error = WriteMemory(a, buffer, count);
  address->errorAddress = error;
  // A write that failed answers 5 with the address WriteMemory returned; a write that worked
  // clears errorAddress to 0.
  return Finish(error == 0 ? 0u : 5u);
}

uint32_t MemAtt(uint32_t code, uint32_t attribute, AgdiAttributeRecord* record) {
  // Other codes answer 0 before the refusal is even checked.
  if (code != 1 && code != 2) return 0;
  if (Refused()) return 1;
  if (record == nullptr) return 0;
  std::lock_guard lock(StateMutex());
  if (code == 1) {
    SetAttributes(record->address, record->count, static_cast<uint16_t>(attribute));
    record->result = 0;
  } else {
    // The host gets a pointer into the driver's own attribute shadow, not a copy.
    record->attribute = AttributeWord(record->address);
  }
  return Finish(0u);
}

uint32_t RegAcc(uint32_t code, uint32_t reg, void* buffer) {
  if (code != 1 && code != 2) return 3;
  if (State().terminated || (State().features & 2) != 0) return 1;
  if (buffer == nullptr) return 0;
  std::lock_guard lock(StateMutex());
  auto* bytes = static_cast<uint8_t*>(buffer);
  Registers& r = RegisterRecord();
  if (code == 1) {
    // No register value is handed out from a record that could not be read.
    if (!EnsureRegisters()) return Finish(0u);
    // R0-R7 come from the record. A register that matches no branch leaves the buffer untouched
    // and still answers 0.
    if (reg < 8) {
      bytes[0] = r.r[reg];
    } else if (reg == kAgdiRegAcc) {
      bytes[0] = r.acc;
    } else if (reg == kAgdiRegDptr) {
      bytes[0] = r.dpl;
      bytes[1] = r.dph;
    } else if (reg == kAgdiRegPc) {
      // Four bytes in host byte order, tagged like the code addresses of MemAcc.
      const uint32_t pc = r.pc | kCodeTag;
      std::memcpy(bytes, &pc, 4);
    }
    return Finish(0u);
  }
  // Edits a copy, so the record changes only through WriteRegisters; an unknown register answers 0
  // and writes nothing.
  Registers next = r;
  if (reg < 8) {
    next.r[reg] = bytes[0];
  } else if (reg == kAgdiRegAcc) {
    next.acc = bytes[0];
  } else if (reg == kAgdiRegDptr) {
    next.dpl = bytes[0];
    next.dph = bytes[1];
  } else if (reg == kAgdiRegPc) {
    uint32_t pc;
    std::memcpy(&pc, bytes, 4);
    next.pc = pc | kCodeTag;
  } else {
    return Finish(0u);
  }
  WriteRegisters(next);
  return Finish(0u);
}

uint32_t AllReg(uint32_t code) {
  if (code != 1 && code != 2) return 3;
  if (State().terminated || (State().features & 2) != 0) return 1;
  std::lock_guard lock(StateMutex());
  if (code == 1) {
    // Code 1 refreshes the record only when it is stale. Code 2 writes it back and marks the
    // snapshot valid, which, per RefreshRegisters, keeps later refreshes from overwriting what the
    // host set.
    EnsureRegisters();
  } else {
    WriteRegisters(RegisterRecord());
    SetSnapshotValid(true);
  }
  return Finish(0u);
}

uint32_t Enum(AgdiDeviceRecord* record, uint32_t code) {
  // Only code 2 does any work; without a record it just reports the architecture.
  if (code != 2) return 0;
  if (record == nullptr) return kArchitecture;
  // Kept so that AG_Init 0x040C can write the options back into it at exit.
  H().device = record;
  // strnlen bounds each text field by its array, so a field without a terminator is read only to
  // its end.
  const std::string_view options(record->optionText, strnlen(record->optionText, sizeof record->optionText));
  Options() = ParseOptions(options);
  const std::string_view key(record->deviceKey, strnlen(record->deviceKey, sizeof record->deviceKey));
  // The type SelectDevice set goes on to the adapter layer, together with the raw key and the
  // device name; it stays 0 when no key matched.
  SelectDevice(key);
  ice::SetDeviceOption(std::string(key));
  ice::SetSelectedType(State().deviceType);
  ice::SetSelectedDeviceName(std::string(record->deviceName, strnlen(record->deviceName, sizeof record->deviceName)));
  return kArchitecture;
}

uint32_t Cap(uint32_t code, AgdiOptionRecord* record) {
  if (code == 2) return kArchitecture;
  // Code 1 opens the target setup dialog and code 110 the flash download setup.
  if (code != 1 && code != 110) return 0;
  if (record == nullptr || record->optionText == nullptr) return 0;
  // The text is read within kAgdiOptionTextMin characters and written back within the same bound.
  Options() = ParseOptions(std::string_view(record->optionText, strnlen(record->optionText, kAgdiOptionTextMin)));
  const auto kind = code == 1 ? OptionDialogKind::kTargetSetup : OptionDialogKind::kFlashDownloadSetup;
  platform::Ui& ui = platform::CurrentUi();
  // A dialog that returns false leaves the host's text as it was, though Options() has already
  // been reparsed from it.
  if (!RunOptionDialog(kind, ui)) return 0;
  const std::string text = FormatOptions(Options());
  std::snprintf(record->optionText, kAgdiOptionTextMin, "%s", text.c_str());
  // Warns only after the text is saved, when the erase, program and verify bits are all clear.
  if (code == 110 && (Options().o & (kEraseFlash | kProgramFlash | kVerifyFlash)) == 0) {
    ui.Message("Nothing to do. All Download Functions are now disabled.", "Flash Download Warning",
               platform::Icon::kWarning);
  }
  return 1;
}

// The library's shutdown path: the programmer launch that a failed firmware check asked for.
__attribute__((destructor)) void Unload() {
  // An exception must not leave a shared-library destructor, so it is swallowed here.
  try {
    OnUnload();
  } catch (...) {
  }
}

}  // namespace

void ResetHandover() {
  // Drops every handed-over pointer, so later calls stop writing into the old host's variables,
  // and takes back native UI ownership.
  H() = Handover{};
  platform::SetNativeUiOwner(nullptr);
}

// Every entry point speaks to the host through what it handed over.
void Bind() {
  // Rebinding on each call points Host() at this glue for any thread. Clearing the per-thread flag
  // lets this call report its own first link failure.
  SetHostPort(&Glue());
  ClearLinkFailure();
}

}  // namespace agdi

extern "C" {

AGDI_EXPORT uint32_t DllUv3Cap(uint32_t code, AgdiOptionRecord* record) {
  return agdi::Guard(0u, [&] {
    agdi::Bind();
    return agdi::Cap(code, record); });
}
AGDI_EXPORT uint32_t EnumUv351(AgdiDeviceRecord* record, uint32_t code) {
  return agdi::Guard(0u, [&] {
    agdi::Bind();
    return agdi::Enum(record, code); });
}
AGDI_EXPORT uint32_t AG_Init(uint32_t code, void* argument) {
  return agdi::Guard(1u, [&] {
    agdi::Bind();
    return agdi::Init(code, argument);
  });
}
AGDI_EXPORT uint32_t AG_MemAcc(uint32_t code, uint8_t* buffer, AgdiAddress* address, uint32_t count) {
  return agdi::Guard(2u, [&] {
    agdi::Bind();
    return agdi::MemAcc(code, buffer, address, count); });
}
AGDI_EXPORT uint32_t AG_MemAtt(uint32_t code, uint32_t attribute, AgdiAttributeRecord* record) {
  return agdi::Guard(1u, [&] {
    agdi::Bind();
    return agdi::MemAtt(code, attribute, record); });
}
AGDI_EXPORT uint32_t AG_RegAcc(uint32_t code, uint32_t reg, void* buffer) {
  return agdi::Guard(1u, [&] {
    agdi::Bind();
    return agdi::RegAcc(code, reg, buffer); });
}
AGDI_EXPORT uint32_t AG_GoStep(uint32_t code, uint32_t count, uint32_t* address) {
  return agdi::Guard(0u, [&] {
    agdi::Bind();
    return agdi::GoStep(code, count, address);
  });
}
AGDI_EXPORT uint32_t AG_BpInfo(uint32_t code, uint32_t* address) {
  return agdi::Guard(agdi::kRefused, [&] {
    agdi::Bind();
    // Codes 5 and 6 may come without an address, which BpInfo then sees as 0.
    if (code != 5 && code != 6 && address == nullptr) return agdi::kRefused;
    return agdi::BpInfo(code, address != nullptr ? *address : 0);
  });
}
AGDI_EXPORT AgdiBreakpoint* AG_BreakFunc(uint32_t code, uint32_t, uint32_t* address, AgdiBreakpoint* record) {
  return agdi::Guard(static_cast<AgdiBreakpoint*>(nullptr), [&]() -> AgdiBreakpoint* {
    agdi::Bind();
    // A missing record always refuses; only code 5 may come without an address.
    if (record == nullptr || (code != 5 && address == nullptr)) return nullptr;
    const bool keep = agdi::BreakFunc(code, address != nullptr ? *address : 0, (record->flags & kAgdiBpEnabled) != 0,
                                      record->flags & kAgdiBpTypeMask);
    return keep ? record : nullptr;
  });
}
AGDI_EXPORT uint32_t AG_HistFunc(uint32_t code, int32_t index, int32_t direction) {
  // This is the only export without Bind, so it neither rebinds the host port nor clears the
  // link-failure flag.
  return agdi::Guard(0u, [&] { return agdi::HistFunc(code, index, direction); });
}
AGDI_EXPORT uint32_t AG_Serial(uint32_t code, uint32_t a, uint32_t b, uint32_t c) {
  return agdi::Guard(0u, [&] {
    agdi::Bind();
    return agdi::Serial(code, a, b, c);
  });
}
AGDI_EXPORT uint32_t AG_AllReg(uint32_t code) {
  return agdi::Guard(1u, [&] {
    agdi::Bind();
    return agdi::AllReg(code); });
}

}  // extern "C"
