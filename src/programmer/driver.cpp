/*
 * Finds, version-checks, opens and binds the adapter driver library, and owns the opened library.
 * Load tries the file beside the executable first. A file there that is too old is an error at
 * once. An unreadable version, or a refusal from platform::TrustedForCode, starts
 * FindDriverLibrary's search instead. BindDriver then copies the named symbols into a Driver.
 * LoadedDriver keeps that Driver with the library handle and closes the handle when it is
 * destroyed or overwritten.
 */
#include "programmer/driver.h"


#include <filesystem>
#include <vector>
#include <system_error>
#include <utility>

#include "platform/fs/search.h"
#include "platform/module/module.h"

namespace programmer {

namespace fs = std::filesystem;

// The reader's empty answer becomes kVersionUnreadable; a value below kMinDriverVersion, even by
// one minor step, gives kDriverTooOld.
int CheckDriverVersion(const std::string& path, const VersionReader& readVersion) {
  std::optional<uint32_t> version = readVersion(path);
  if (!version) return kVersionUnreadable;
  return *version < kMinDriverVersion ? kDriverTooOld : kVersionUsable;
}

std::optional<std::string> SearchUpwards(const std::string& startDir, const std::string& fileName) {
  std::optional<fs::path> hit = platform::FindFileUpward(startDir, fileName);
  if (!hit) return std::nullopt;
  return hit->string();
}

namespace {

// On a missing symbol, `target` is left untouched and `missing` keeps the first name recorded, so
// a later failure does not replace it.
template <typename T>
bool BindOne(void* handle, const char* name, T& target, std::string& missing) {
  void* symbol = platform::LibrarySymbol(handle, name);
  if (symbol == nullptr) {
    if (missing.empty()) missing = name;
    return false;
  }
  target = reinterpret_cast<T>(symbol);
  return true;
}

}  // namespace

std::optional<std::string> FindDriverLibrary(const std::string& exeDir, const VersionReader& readVersion,
                                             std::vector<std::string>* looked) {
  // An old library found on the way is passed over, as the start-up does for any candidate
  // that is not usable; one beside the executable is refused outright by the caller.
  auto usable = [&](const fs::path& p) { return CheckDriverVersion(p.string(), readVersion) == kVersionUsable; };
  std::optional<fs::path> hit = platform::FindProgramLibrary(exeDir, kDriverFileName, usable, looked);
  if (!hit) return std::nullopt;
  return hit->string();
}

bool BindDriver(void* libraryHandle, Driver& driver, std::string& missing) {
  missing.clear();
  // Binding goes into a local Driver that reaches `driver` only when every required name bound, so
  // a failed bind leaves the caller's Driver as it was; `ok &=` still tries every name.
  Driver d;
  bool ok = true;
  ok &= BindOne(libraryHandle, "ICE_Read", d.iceRead, missing);
  ok &= BindOne(libraryHandle, "ICE_Write", d.iceWrite, missing);
  ok &= BindOne(libraryHandle, "ICE_Set", d.iceSet, missing);
  ok &= BindOne(libraryHandle, "ICE_Erase", d.iceErase, missing);
  ok &= BindOne(libraryHandle, "ICE_Read_Data", d.iceReadData, missing);
  ok &= BindOne(libraryHandle, "ICE_Read_ID", d.iceReadId, missing);
  ok &= BindOne(libraryHandle, "ICE_Write_OR", d.iceWriteOr, missing);
  ok &= BindOne(libraryHandle, "ICE_Check_FW_Ver", d.iceCheckFwVer, missing);
  ok &= BindOne(libraryHandle, "ICE_Create_Device", d.iceCreateDevice, missing);
  ok &= BindOne(libraryHandle, "ICE_Close_Device", d.iceCloseDevice, missing);
  ok &= BindOne(libraryHandle, "Ice", d.ice, missing);
  ok &= BindOne(libraryHandle, "Tbhid", d.tbhid, missing);
  if (ok) {
    // Only the firmware update needs the feature-report calls; a library without them still
    // programs chips, and the update names what it lacks when it is asked for.
    std::string optional;
    BindOne(libraryHandle, "ICE_Hid_SetFeature", d.hidSetFeature, optional);
    BindOne(libraryHandle, "ICE_Hid_GetFeature", d.hidGetFeature, optional);
    BindOne(libraryHandle, "ICE_Hid_CancelIo", d.hidCancelIo, optional);
    // Captures the raw handle by value; each call looks ICE_Get_ICE_Info up again and yields
    // nullptr when the library lacks it.
    d.bindGetIceInfo = [libraryHandle] {
      return reinterpret_cast<Driver::GetIceInfoFn>(platform::LibrarySymbol(libraryHandle, "ICE_Get_ICE_Info"));
    };
    d.iceGetIceInfo = d.bindGetIceInfo();
    driver = d;
  }
  return ok;
}

// The source is left with an empty Driver and a null handle, so its destructor does not close the
// library this object now holds.
LoadedDriver::LoadedDriver(LoadedDriver&& other) noexcept
    : driver_(std::exchange(other.driver_, Driver{})),
      handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)) {}

LoadedDriver& LoadedDriver::operator=(LoadedDriver&& other) noexcept {
  if (this != &other) {
    // This object's own library is closed before the other's is taken; a self-move is skipped
    // because that would close the handle being kept.
    platform::CloseLibrary(handle_);
    driver_ = std::exchange(other.driver_, Driver{});
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

LoadedDriver::~LoadedDriver() {
  platform::CloseLibrary(handle_);
}

LoadedDriver::Result LoadedDriver::Load(const std::string& exeDir, const VersionReader& readVersion) {
  Result result;
  std::string candidate = (fs::path(exeDir) / kDriverFileName).string();
  int check = CheckDriverVersion(candidate, readVersion);
  // Too old beside the executable is refused outright, with no search.
  if (check == kDriverTooOld) {
    result.error = DriverLoadError::kTooOld;
    result.message = candidate;
    return result;
  }
  if (check != kVersionUsable || !platform::TrustedForCode(candidate)) {
    std::vector<std::string> looked;
    std::optional<std::string> found = FindDriverLibrary(exeDir, readVersion, &looked);
    if (!found) {
      result.error = DriverLoadError::kNotFound;
      std::string where;
      // Each searched place goes on its own indented line of the message.
      for (const std::string& l : looked) where += "\n  " + l;
      result.message = std::string(kDriverFileName) + " (version 2.70 or later, owned by root or you, "
                       "in a folder nobody else may write) not found; looked in:" + where;
      return result;
    }
    candidate = *found;
  }
  std::string why;
  void* handle = platform::OpenLibrary(candidate, &why);
  if (handle == nullptr) {
    result.error = DriverLoadError::kLoadFailed;
    result.message = candidate + ": " + why;
    return result;
  }
  std::string missing;
  Driver bound;
  if (!BindDriver(handle, bound, missing)) {
    // No LoadedDriver owns the handle yet, so it is closed here; the message names the first
    // missing symbol.
    platform::CloseLibrary(handle);
    result.error = DriverLoadError::kMissingName;
    result.message = candidate + " lacks " + missing;
    return result;
  }
  // From here the Result's LoadedDriver owns the handle and closes it when destroyed.
  result.driver.driver_ = bound;
  result.driver.handle_ = handle;
  result.driver.path_ = candidate;
  return result;
}

std::string MissingFeatureCalls(const Driver& driver) {
  std::string missing;
  auto note = [&](bool present, const char* name) {
    // With only SetFeature and CancelIo unbound, the result is "ICE_Hid_SetFeature,
    // ICE_Hid_CancelIo".
    if (!present) missing += (missing.empty() ? "" : ", ") + std::string(name);
  };
  note(driver.hidSetFeature != nullptr, "ICE_Hid_SetFeature");
  note(driver.hidGetFeature != nullptr, "ICE_Hid_GetFeature");
  note(driver.hidCancelIo != nullptr, "ICE_Hid_CancelIo");
  return missing;
}

std::string ExecutableDir() { return platform::ProgramDir(); }

}  // namespace programmer
