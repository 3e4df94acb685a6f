/*
 * Decides whether the attached adapter runs the firmware this library carries. FirmwareImage
 * supplies the image, either a test override or the module's own resource, and TrailerVersion
 * reads its version. CheckFwVer and ConfirmFirmware then ask the adapter for its version through
 * the shared Ice command block and restore Ice.command afterwards. The results go into the link
 * state: the adapter info byte, the image version and the programmer path. FindProgrammer finds
 * that path and caches it in FirmwareGlobals, and the ForTesting setters change those globals
 * under the same kind of Transaction as the readers.
 */
#include "ice/firmware.h"

#include <cstring>
#include <mutex>

#include "ice/api.h"
#include "ice/ice_shared.h"
#include "ice/link.h"
#include "ice/protocol.h"
#include "ice/transaction.h"
#include "platform/fs/search.h"
#include "platform/resources/module.h"

namespace ice {
namespace {

// Process-wide state of this file; searched records that a programmer search ran, so a search that
// found nothing is not repeated.
struct FirmwareGlobals {
  std::optional<std::vector<uint8_t>> imageOverride;
  std::optional<std::filesystem::path> searchStart;
  bool searched = false;
  std::optional<std::filesystem::path> programmer;
};

FirmwareGlobals& F() {
  static FirmwareGlobals f;
  return f;
}

}  // namespace

std::vector<uint8_t> FirmwareImage() {
  Transaction t;
  // An override wins on every call, even after the carried image was read once.
  if (F().imageOverride) return *F().imageOverride;
  // Our own file does not change while we run: it is read once per process.
  static const std::vector<uint8_t> carried = [] {
    auto own = platform::res::Module::Own();
    if (!own.Ok()) return std::vector<uint8_t>();
    // A module that cannot be opened, or one without the resource, yields an empty image, which
    // TrailerVersion rejects.
    auto fw = own.Value().Find("FW", kFirmwareResourceId);
    if (!fw.Ok()) return std::vector<uint8_t>();
    return std::vector<uint8_t>(fw.Value().begin(), fw.Value().end());
  }();
  return carried;
}

void SetFirmwareImageForTesting(std::optional<std::vector<uint8_t>> image) {
  Transaction t;
  F().imageOverride = std::move(image);
}

std::optional<std::filesystem::path> FindProgrammer() {
  Transaction t;
  FirmwareGlobals& f = F();
  if (!f.searched) {
    std::filesystem::path start =
        f.searchStart ? *f.searchStart : platform::res::OwnModulePath().parent_path();
    // An empty start path skips the search, and the outcome is still cached as not found.
    if (!start.empty()) {
      // Installed, the library lives in <prefix>/lib or <prefix>/lib/<multiarch> and the
      // programmer in <prefix>/bin: found there without walking the system's library tree.
      for (const char* bin : {"../bin", "../../bin"}) {
        std::error_code ec;
        // With start /usr/lib/x86_64-linux-gnu, "../../bin" gives /usr/bin plus the file name
        // after lexical normalisation.
        const std::filesystem::path candidate = start / bin / kProgrammerFileName;
        if (std::filesystem::is_regular_file(candidate, ec)) {
          f.programmer = candidate.lexically_normal();
          break;
        }
      }
      // The upward search runs only when neither neighbouring bin folder holds the file.
      if (!f.programmer) f.programmer = platform::FindFileUpward(start, kProgrammerFileName);
    }
    f.searched = true;
  }
  return f.programmer;
}

void SetProgrammerSearchStartForTesting(std::optional<std::filesystem::path> start) {
  Transaction t;
  F().searchStart = std::move(start);
  F().searched = false;
  F().programmer.reset();
}

void SetProgrammerForTesting(std::optional<std::filesystem::path> programmer) {
  Transaction t;
  F().searched = true;
  F().programmer = std::move(programmer);
}

int CheckFwVer() {
  Transaction t;
  // The caller's command is put back after the exchange, so a sequence under way in Ice keeps its
  // command; Ice.length and Ice.data are left changed.
  const uint32_t savedCommand = Ice.command;
  Ice.command = cmd::kReadFirmwareVersion;
  Ice.length = 3;
  Write();
  const bool answered = Read() == 1;
  // Copied whether or not the read answered; used below only when answered is true.
  uint8_t answer[3] = {Ice.data[0], Ice.data[1], Ice.data[2]};
  Ice.command = savedCommand;
  if (answered) {
    Link().adapterInfo = answer[2];
    Link().adapterInfoValid = true;
  }

  // Done on every check, so the path is known even when the version comparison fails.
  if (auto path = FindProgrammer()) Link().programmerPath = path->string();

  std::vector<uint8_t> image = FirmwareImage();
  auto version = TrailerVersion(image);
  // With no signed image to compare against, the check counts as a match (1).
  if (!version) return 1;
  Link().imageMajor = version->major;
  Link().imageMinor = version->minor;
  // No answer is no match: a silent adapter must not pass for an up-to-date one.
  if (!answered) return 0;
  // Example: the adapter answers 2, 7, x and the trailer holds 2.7, giving 1; a trailer of 2.6
  // gives 0.
  return answer[0] == version->major && answer[1] == version->minor ? 1 : 0;
}

FirmwareCheck ConfirmFirmware() {
  Transaction t;
  if (CheckFwVer() == 1) return FirmwareCheck::kMatch;
  // No image to compare with passes CheckFwVer; here the carried version is known.
  const FirmwareVersion carried{Link().imageMajor, Link().imageMinor};
  std::optional<FirmwareVersion> previous;
  // CheckFwVer was the first ask, so with four tries this loop asks at most three more times.
  // Example: answers 3.1 then 3.1 return kMismatch on the second; 3.1, 3.2 and no answer leave
  // kUnanswered.
  for (int i = 1; i < kFirmwareVersionTries; ++i) {
    const uint32_t savedCommand = Ice.command;
    Ice.command = cmd::kReadFirmwareVersion;
    Ice.address = 0;
    Ice.length = 3;
    Write();
    const bool answered = Read() == 1;
    const FirmwareVersion v{Ice.data[0], Ice.data[1]};
    const uint8_t info = Ice.data[2];
    Ice.command = savedCommand;
    if (!answered) continue;
    if (v.major == carried.major && v.minor == carried.minor) {
      Link().adapterInfo = info;
      Link().adapterInfoValid = true;
      return FirmwareCheck::kMatch;
    }
    // An unanswered ask does not reset previous, so the answers 3.1, none, 3.1 still return
    // kMismatch.
    if (previous && previous->major == v.major && previous->minor == v.minor) return FirmwareCheck::kMismatch;
    previous = v;
  }
  return FirmwareCheck::kUnanswered;
}

int GetIceInfo(void* buffer, int infoClass, int length) {
  Transaction t;
  // The bad-buffer result; the buffer must hold at least the two info bytes.
  if (buffer == nullptr || length < 2) return 87;
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, static_cast<size_t>(length));
  // Other info classes leave the buffer zeroed and still return 0.
  if (infoClass == 1) {
    out[0] = Link().adapterInfoValid ? 1 : 0;
    out[1] = Link().adapterInfo;
  }
  return 0;
}

}  // namespace ice
