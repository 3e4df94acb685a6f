#include "programmer/driver.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace programmer {

namespace fs = std::filesystem;

int CheckDriverVersion(const std::string& path, const VersionReader& readVersion) {
  std::optional<uint32_t> version = readVersion(path);
  if (!version) return kVersionUnreadable;
  return *version < kMinDriverVersion ? kDriverTooOld : kVersionUsable;
}

namespace {

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The kernel's views of processes and devices hold no libraries, and walking them can hang.
bool IsPseudoFileSystem(const fs::path& dir) {
  static const char* const kSkipped[] = {"/proc", "/sys", "/dev", "/run"};
  for (const char* s : kSkipped) {
    if (dir == s) return true;
  }
  return false;
}

std::optional<std::string> SearchTree(const fs::path& dir, const std::string& fileName,
                                      const fs::path& skip) {
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> files;
  std::vector<fs::path> subdirs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    if (entry.is_symlink(ec)) continue;
    if (entry.is_directory(ec)) {
      subdirs.push_back(entry.path());
    } else if (entry.is_regular_file(ec)) {
      files.push_back(entry.path());
    }
  }
  // Directory order is arbitrary on Linux; sorting makes the first hit the same every run.
  std::sort(files.begin(), files.end());
  std::sort(subdirs.begin(), subdirs.end());
  for (const fs::path& f : files) {
    if (SameNameIgnoringCase(f.filename().string(), fileName)) return f.string();
  }
  for (const fs::path& d : subdirs) {
    if (!skip.empty() && strcasecmp(d.string().c_str(), skip.string().c_str()) == 0) continue;
    if (IsPseudoFileSystem(d)) continue;
    if (auto hit = SearchTree(d, fileName, fs::path())) return hit;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> SearchUpwards(const std::string& startDir, const std::string& fileName) {
  std::error_code ec;
  fs::path dir = fs::weakly_canonical(fs::path(startDir), ec);
  if (ec || dir.empty()) return std::nullopt;
  fs::path searched;
  for (;;) {
    if (auto hit = SearchTree(dir, fileName, searched)) return hit;
    // The root has no parent: the file exists nowhere above the start, so the search ends.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    searched = dir;
    dir = dir.parent_path();
  }
}

namespace {

template <typename T>
bool BindOne(void* handle, const char* name, T& target, std::string& missing) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    if (missing.empty()) missing = name;
    return false;
  }
  target = reinterpret_cast<T>(symbol);
  return true;
}

}  // namespace

bool BindDriver(void* libraryHandle, Driver& driver, std::string& missing) {
  missing.clear();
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
  ok &= BindOne(libraryHandle, "ICE_Get_ICE_Info", d.iceGetIceInfo, missing);
  ok &= BindOne(libraryHandle, "ICE_Hid_SetFeature", d.hidSetFeature, missing);
  ok &= BindOne(libraryHandle, "ICE_Hid_GetFeature", d.hidGetFeature, missing);
  ok &= BindOne(libraryHandle, "ICE_Hid_CancelIo", d.hidCancelIo, missing);
  ok &= BindOne(libraryHandle, "Ice", d.ice, missing);
  ok &= BindOne(libraryHandle, "Tbhid", d.tbhid, missing);
  if (ok) driver = d;
  return ok;
}

LoadedDriver::LoadedDriver(LoadedDriver&& other) noexcept
    : driver_(std::exchange(other.driver_, Driver{})),
      handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)) {}

LoadedDriver& LoadedDriver::operator=(LoadedDriver&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    driver_ = std::exchange(other.driver_, Driver{});
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

LoadedDriver::~LoadedDriver() {
  if (handle_ != nullptr) dlclose(handle_);
}

LoadedDriver::Result LoadedDriver::Load(const std::string& exeDir, const VersionReader& readVersion) {
  Result result;
  std::string candidate = (fs::path(exeDir) / kDriverFileName).string();
  int check = CheckDriverVersion(candidate, readVersion);
  if (check == kDriverTooOld) {
    result.error = DriverLoadError::kTooOld;
    result.message = candidate;
    return result;
  }
  if (check != kVersionUsable) {
    std::optional<std::string> found = SearchUpwards(exeDir, kDriverFileName);
    // A found file is used only when its version is good; an old one is passed over as the
    // start-up does for any candidate that is not usable.
    if (!found || CheckDriverVersion(*found, readVersion) != kVersionUsable) {
      result.error = DriverLoadError::kNotFound;
      result.message = std::string(kDriverFileName) + " not found beside " + exeDir +
                       " nor in the folders above it";
      return result;
    }
    candidate = *found;
  }
  void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    result.error = DriverLoadError::kLoadFailed;
    result.message = candidate + ": " + (why != nullptr ? why : "cannot be loaded");
    return result;
  }
  std::string missing;
  Driver bound;
  if (!BindDriver(handle, bound, missing)) {
    dlclose(handle);
    result.error = DriverLoadError::kMissingName;
    result.message = candidate + " lacks " + missing;
    return result;
  }
  result.driver.driver_ = bound;
  result.driver.handle_ = handle;
  result.driver.path_ = candidate;
  return result;
}

std::string ExecutableDir() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return self.parent_path().string();
}

}  // namespace programmer
