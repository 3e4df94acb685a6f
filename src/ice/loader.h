#pragma once
// The adapter's firmware loader: feature reports that carry a new firmware image, the checksum
// check and the reset to the application. Shared by the library and the programmer, which
// runs the update itself on the open loader device.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "platform/clock/clock.h"

namespace ice::loader {

// Feature-report access to the open loader device.
class FeatureChannel {
 public:
  virtual ~FeatureChannel() = default;
  virtual bool IsOpen() const = 0;
  virtual int FeatureLength() const = 0;  // report ID byte included
  virtual bool SetFeature(std::span<const uint8_t> report) = 0;
  virtual bool GetFeature(std::span<uint8_t> report) = 0;
  virtual void CancelIo() = 0;
};

// Byte 1 of the loader's command reports.
inline constexpr uint8_t kStartDownload = 0x33;
inline constexpr uint8_t kChecksumQuery = 0x22;
inline constexpr uint8_t kResetToApplication = 0x44;

// A firmware image ends with a trailer: "Talbrex-", then major and minor version.
inline constexpr char kTrailerSignature[] = "Talbrex-";
inline constexpr size_t kTrailerSize = 10;

struct FirmwareVersion {
  uint8_t major = 0;
  uint8_t minor = 0;
};

// The image's version from its trailer; nullopt for an unsigned image. The first four
// signature bytes decide, as the adapter's tools have always compared them.
std::optional<FirmwareVersion> TrailerVersion(std::span<const uint8_t> image);

// Progress: 0 at the start, a percentage after each accepted report, 100, then -1 at the end.
using Progress = std::function<void(int percent)>;

inline constexpr int kMaxRetries = 2000;
inline constexpr platform::Clock::Duration kRetryPause{8};

uint16_t Checksum(std::span<const uint8_t> image);
// The pause the loader needs after Start download to prepare its flash.
platform::Clock::Duration StartPause(size_t imageSize);
// Sends the image; 1 when the loader's checksum matches, 0 otherwise.
int Transfer(FeatureChannel& channel, std::span<const uint8_t> image, platform::Clock& clock,
             const Progress& progress);
// Asks the loader to start the application; 1 when the report was accepted.
int ResetToApplication(FeatureChannel& channel);

}  // namespace ice::loader
