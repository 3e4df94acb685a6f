#include "debugger/host.h"

#include <cstring>

namespace debugger {
namespace {
Host* gHost = nullptr;  // the driver's callback carries no context: one IDE per process
Listener* gListener = nullptr;
}  // namespace

Host::Host(Listener& listener) : listener_(listener), device_(std::make_unique<AgdiDeviceRecord>()) {
  std::memset(device_.get(), 0, sizeof *device_);
  window_ = {this, &Send, &Post};
  gHost = this;
  gListener = &listener;
}

Host::~Host() {
  Unload();
  gHost = nullptr;
  gListener = nullptr;
}

void Host::Unload() { module_.reset(); }

bool Host::Load(const std::string& path, std::string* error) {
  std::string why;
  auto module = platform::LoadedModule::Open(path, &why);
  if (!module) {
    *error = "cannot load the driver " + path + ": " + why;
    return false;
  }
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(module->Symbol(name));
    return fn != nullptr;
  };
  DriverApi api;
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
  module_ = std::move(module);
  api_ = api;
  return true;
}

void Host::HandOver() {
  api_.init(0x0307, &menu_);
  api_.init(0x0308, &updateWalk_);
  api_.init(0x0309, &activeDialog_);
  api_.init(0x030A, &window_);
  api_.init(0x030B, nullptr);
  api_.init(0x030E, &breakHead_);
  api_.init(0x030F, &pc_);
  api_.init(0x0311, reinterpret_cast<void*>(uintptr_t{kHostMessage}));
  api_.init(0x0312, reinterpret_cast<void*>(&Callback));
  handedOver_ = true;
}

Breakpoint& Host::AddBreakpoint(uint32_t address, uint32_t type, uint32_t passCount) {
  Breakpoint& b = breakpoints_.emplace_back();
  b.number = nextBreakpoint_++;
  b.record.flags = (type & kAgdiBpTypeMask) | kAgdiBpEnabled;
  b.record.address = address;
  b.record.passCount = passCount;
  Relink();
  return b;
}

void Host::RemoveBreakpoint(int number) {
  breakpoints_.remove_if([&](const Breakpoint& b) { return b.number == number; });
  Relink();
}

void Host::Relink() {
  AgdiBreakpoint* previous = nullptr;
  breakHead_ = nullptr;
  for (Breakpoint& b : breakpoints_) {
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
    const auto* r = reinterpret_cast<const AgdiSerialRecord*>(lParam);
    gListener->OnTrace("serial", "driver: serial record", {{"a", int64_t{r->field[1]}}, {"b", int64_t{r->field[2]}},
                                                    {"c", int64_t{r->field[5]}}});
  }
  return 0;
}

int Host::Post(void*, uint32_t message, uintptr_t wParam, intptr_t) {
  if (gHost != nullptr && message == kHostMessage && wParam == kAgdiMsgAfterExit) {
    gHost->exitPosted_ = true;
    if (gListener != nullptr) gListener->OnTrace("closed", "driver: closed", {});
  }
  return 1;
}

void* Host::Callback(uint32_t code, void* argument) {
  if (gHost == nullptr || gListener == nullptr) return nullptr;
  switch (code) {
    case kAgdiCbProgress:
      if (const auto* p = static_cast<const AgdiProgress*>(argument)) {
        const std::string label = p->label != nullptr ? p->label : "";
        gListener->OnTrace("progress", "driver: progress " + std::to_string(p->operation) + " " +
                                    std::to_string(p->percent) + "% " + label,
                    {{"operation", int64_t{p->operation}}, {"percent", int64_t{p->percent}}, {"label", label}});
      }
      return nullptr;
    case kAgdiCbRegisterTree:
      gHost->tree_ = static_cast<AgdiRegTree*>(argument);
      gListener->OnTrace("register-tree", "driver: register tree registered", {});
      return nullptr;
    case kAgdiCbCommand: {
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

}  // namespace debugger
