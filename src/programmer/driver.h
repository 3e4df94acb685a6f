#pragma once
// The driver library (libharbrin.so) as the programmer sees it: loaded at run time, never
// linked, its ICE_* functions and the Ice/Tbhid objects bound by name into a Driver. The
// flows take a Driver by reference, so tests hand them a fake adapter instead.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ice/ice_shared.h"

namespace programmer {

struct Driver {
  int (*iceRead)() = nullptr;
  int (*iceWrite)() = nullptr;
  int (*iceSet)(int command) = nullptr;
  int (*iceErase)(int address, int count) = nullptr;
  int (*iceReadData)(int command, unsigned char* buffer, int address, int count) = nullptr;
  int (*iceReadId)() = nullptr;
  int (*iceWriteOr)(int count) = nullptr;
  int (*iceCheckFwVer)(int unused) = nullptr;
  int (*iceCreateDevice)(int vendorId, int productId) = nullptr;
  int (*iceCloseDevice)() = nullptr;
  int (*iceGetIceInfo)(void* buffer, int infoClass, int length) = nullptr;
  // ICE_Get_ICE_Info is looked up again at every detection, and a library without it is still
  // usable (the off-line state is then left as it is). Unset: iceGetIceInfo is used as it is.
  using GetIceInfoFn = int (*)(void* buffer, int infoClass, int length);
  std::function<GetIceInfoFn()> bindGetIceInfo;
  int (*hidSetFeature)(void* handle, const unsigned char* report, int length) = nullptr;
  int (*hidGetFeature)(void* handle, unsigned char* report, int length) = nullptr;
  int (*hidCancelIo)(void* handle) = nullptr;
  IceState* ice = nullptr;
  TbhidRecord* tbhid = nullptr;
};

#ifdef _WIN32
inline constexpr const char* kDriverFileName = "Harbrin.dll";
#else
inline constexpr const char* kDriverFileName = "libharbrin.so";
#endif
// Oldest driver file version the programmer works with: 2.70, major in the high 16 bits.
inline constexpr uint32_t kMinDriverVersion = 0x00020046;
// Text 2007, "This version of dll is not correspond to the application !".
inline constexpr int kDriverTooOld = 2007;

// Result of the version check of a driver candidate: 0 usable, kDriverTooOld, or another
// non-zero code when the file has no readable version record (then the search goes on).
inline constexpr int kVersionUsable = 0;
inline constexpr int kVersionUnreadable = 13;

// Reads the driver file's version record: major << 16 | minor, or nothing when the file is
// missing or carries no record. Replaceable so that tests need no real library file.
using VersionReader = std::function<std::optional<uint32_t>(const std::string& path)>;
VersionReader DefaultVersionReader();

int CheckDriverVersion(const std::string& path, const VersionReader& readVersion);

// Looks for `fileName` in `startDir` and its subfolders, depth first, names compared without
// regard to case; then in the parent's tree without the subtree already searched; upwards to
// the root. Symbolic links and the kernel's pseudo file systems are not entered.
std::optional<std::string> SearchUpwards(const std::string& startDir, const std::string& fileName);

// Where the programmer's driver library is taken from: beside the executable, the install
// layout, the library search path, then a search bounded to an IDE installation's depth; only
// files that nobody else may change, and of a usable version. `looked` lists where it looked.
std::optional<std::string> FindDriverLibrary(const std::string& exeDir, const VersionReader& readVersion,
                                             std::vector<std::string>* looked = nullptr);

// Binds the names the programmer needs from an opened library: the ten ICE_* calls of the
// programming flows and the Ice/Tbhid objects. ICE_Get_ICE_Info and the feature-report calls
// (ICE_Hid_SetFeature/GetFeature/CancelIo) are bound only when present. Fills `missing` with
// the first required name the library lacks.
bool BindDriver(void* libraryHandle, Driver& driver, std::string& missing);

// The feature-report calls the firmware update needs and the bound library lacks, comma
// separated; empty when all are there.
std::string MissingFeatureCalls(const Driver& driver);

enum class DriverLoadError {
  kNone,
  kTooOld,      // text 2007
  kNotFound,    // neither beside the executable nor in the upward search
  kLoadFailed,  // dlopen refused the file
  kMissingName, // the file lacks a bound name
};

class LoadedDriver {
 public:
  LoadedDriver() = default;
  LoadedDriver(const LoadedDriver&) = delete;
  LoadedDriver& operator=(const LoadedDriver&) = delete;
  LoadedDriver(LoadedDriver&& other) noexcept;
  LoadedDriver& operator=(LoadedDriver&& other) noexcept;
  ~LoadedDriver();

  Driver& Get() { return driver_; }
  const std::string& Path() const { return path_; }

  struct Result;
  // Finds, version-checks, opens and binds the driver library for the executable in `exeDir`.
  static Result Load(const std::string& exeDir, const VersionReader& readVersion);

 private:
  Driver driver_;
  void* handle_ = nullptr;
  std::string path_;
};

struct LoadedDriver::Result {
  DriverLoadError error = DriverLoadError::kNone;
  std::string message;  // for people: what failed and with which file or name
  LoadedDriver driver;
};

// The adapter firmware image the driver library carries (resource "FW" 5096); empty when the
// library carries none.
inline constexpr uint32_t kFirmwareResourceId = 5096;
std::vector<uint8_t> ReadDriverFirmware(const std::string& libraryPath);

// The folder of the running executable.
std::string ExecutableDir();

}  // namespace programmer
