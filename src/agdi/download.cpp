// Flash download through AG_Init 0x0313/0x0314, and the start of the programmer when the
// driver is let go after a failed adapter firmware check.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "agdi/driver.h"
#include "ice/firmware.h"
#include "platform/module/launch.h"
#include "platform/module/module.h"
#include "platform/registry/tools_menu.h"
#include "platform/ui/ui.h"

namespace agdi {
namespace {

// The download hooks: programs reach the flash through the host's code writes after the
// connect erased the debug area, so the hooks have nothing left to do on the chip.
bool SocketHook() { return true; }
bool SupportedHook() { return true; }
bool EraseHook() { return true; }
bool WriteHook(uint32_t, uint32_t, uint32_t, uint32_t* errorAddress) {
  *errorAddress = 0;
  return true;
}
bool VerifyHook(uint32_t, uint32_t, uint32_t, uint32_t* errorAddress) {
  *errorAddress = 0;
  return true;
}

using BlockHook = bool (*)(uint32_t, uint32_t, uint32_t, uint32_t*);

// One pass over the host's load records; 0, or 1 when the hook failed.
uint32_t Pass(const char* label, BlockHook hook, const char* failed, const char* done) {
  HostPort& host = Host();
  host.Progress(1, 0, label);
  uint32_t total = 0;
  LoadRecordRef record;
  bool more = host.NextLoadRecord(nullptr, &record);
  while (more && record.length != 0) {
    uint32_t errorAddress = 0;
    if (!hook(record.first, record.third, record.length, &errorAddress)) {
      char text[64];
      std::snprintf(text, sizeof text, failed, errorAddress);
      SendError(text);
      host.Progress(2, 0, label);
      State().flashDownload = false;
      return 1;
    }
    total += record.length;
    // A list that gives no total gives no percentage either: the bar stays where it is.
    if (record.total != 0) host.Progress(3, std::min<uint64_t>(100, uint64_t{total} * 100 / record.total), label);
    const LoadRecordRef current = record;
    more = host.NextLoadRecord(current.handle, &record);
  }
  host.Progress(3, 100, label);
  char text[96];
  std::snprintf(text, sizeof text, done, total);
  SendText(text);
  host.Progress(2, 0, label);
  return 0;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The registry whose Tools menu names the programmer: the system's own where there is one
// (Windows, and the IDE under Wine), else none until a host or test sets one.
platform::Registry* SystemRegistry() {
  static const std::unique_ptr<platform::Registry> system = platform::MakeSystemRegistry();
  return system.get();
}
platform::Registry*& LaunchRegistry() {
  static platform::Registry* registry = SystemRegistry();
  return registry;
}

}  // namespace

uint32_t PrepareFlashDownload() {
  State().flashDownload = true;
  if (!SocketHook()) {
    SendError("Programming failed. Device in programming socket does not response.");
    return 1;
  }
  if (!SupportedHook()) {
    SendError("Programming failed. This device is not supported");
    return 1;
  }
  if ((Options().o & kEraseFlash) != 0) {
    if (!EraseHook()) {
      SendError("Flash Erase failed.");
      return 1;
    }
    SendText("Flash Erase Done.\n");
  }
  return 0;
}

uint32_t StartFlashDownload() {
  if ((Options().o & kProgramFlash) != 0) {
    if (uint32_t r = Pass("Loading...", &WriteHook, "Flash Write Failed at %04X",
                          "Flash Write Done: %d bytes programmed.\n");
        r != 0) {
      return r;
    }
  }
  if ((Options().o & kVerifyFlash) != 0) {
    if (uint32_t r = Pass("Verifying...", &VerifyHook, "Flash Verify Failed at %04X",
                          "Flash Verify Done: %d bytes verified.\n");
        r != 0) {
      return r;
    }
  }
  Host().Progress(2, 0, "");
  State().flashDownload = false;
  return 0;
}

void SetLaunchRegistry(platform::Registry* registry) {
  LaunchRegistry() = registry != nullptr ? registry : SystemRegistry();
}

std::string ProgrammerPath(const std::string& hostProgram, int* keyNumber) {
  if (keyNumber != nullptr) *keyNumber = 0;
  // The host's file name after the last backslash (or slash, on this side).
  const size_t cut = hostProgram.find_last_of("\\/");
  const std::string name = Lower(cut == std::string::npos ? hostProgram : hostProgram.substr(cut + 1));
  int n = 0;
  for (int v = 2; v <= 9 && n == 0; ++v) {
    if (name == "uv" + std::to_string(v) + ".exe") n = v;
  }
  if (n != 0) {
    if (keyNumber != nullptr) *keyNumber = n;
    if (LaunchRegistry() != nullptr) {
      if (auto path = platform::toolsmenu::FindProgrammerPath(*LaunchRegistry(), n)) return *path;
    }
    // The IDE starts the programmer its Tools menu names and no other: a copy found elsewhere
    // may belong to another installation.
    return {};
  }
  // A host that is not the IDE's executable (harbrin-debug, a test host) has no Tools menu:
  // the programmer is the one the firmware check found beside the driver.
  if (auto found = ice::FindProgrammer()) return found->string();
  return {};
}

// What the IDE's user is told when its Tools menu names no programmer to start.
constexpr const char* kCantExecuteText = "Can't execut Talbrex 8051 ICP Programmer";

int LaunchProgrammer(uint32_t mode) {
  int keyNumber = 0;
  const std::string path = ProgrammerPath(platform::ProgramPath(), &keyNumber);
  if (path.empty()) {
    // Inside the IDE the person learns why no programmer appears; elsewhere there was none.
    if (keyNumber != 0) platform::CurrentUi().Message(kCantExecuteText, "Error", platform::Icon::kNone);
    return 0;
  }
  return platform::LaunchProgram(path, {std::to_string(mode)}) ? 1 : 0;
}

}  // namespace agdi
