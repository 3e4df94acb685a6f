/*
 * Talks to the adapter's firmware loader over feature reports through the FeatureChannel
 * interface. A start report announces the image size, data reports carry the image in chunks, and
 * a checksum query compares the loader's sum with one computed here. TrailerVersion and Checksum
 * work on the image alone, and ResetToApplication ends an update.
 */
#include "ice/loader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ice::loader {
std::optional<FirmwareVersion> TrailerVersion(std::span<const uint8_t> image) {
  if (image.size() < kTrailerSize) return std::nullopt;
  auto trailer = image.subspan(image.size() - kTrailerSize);
  // Only the first four signature bytes are compared; bytes 8 and 9 of the 10-byte trailer are the
  // major and minor version.
  if (std::memcmp(trailer.data(), kTrailerSignature, 4) != 0) return std::nullopt;
  return FirmwareVersion{trailer[8], trailer[9]};
}

uint16_t Checksum(std::span<const uint8_t> image) {
  uint32_t sum = 0;
  for (uint8_t b : image) sum += b;
  // The byte sum is kept modulo 65536.
  return static_cast<uint16_t>(sum);
}

platform::Clock::Duration StartPause(size_t imageSize) {
  // Example: a 65536-byte image gives 128 * 24 = 3072, which exceeds 1500 and becomes 2072; 16384
  // bytes give 768 unchanged.
  auto ms = static_cast<int64_t>(imageSize / 512) * 24;
  if (ms > 1500) ms -= 1000;
  return platform::Clock::Duration(ms);
}

int Transfer(FeatureChannel& channel, std::span<const uint8_t> image, platform::Clock& clock,
             const Progress& progress) {
  const int length = channel.FeatureLength();
  // The command reports fill bytes up to index 7, and feature lengths of 8 or less are refused.
  if (!channel.IsOpen() || length <= 8) return 0;
  auto report = [&] { return std::vector<uint8_t>(static_cast<size_t>(length), 0); };
  const uint16_t sum = Checksum(image);
  const size_t n = image.size();

  std::vector<uint8_t> start = report();
  start[1] = kStartDownload;
  // The size goes big-endian into bytes 5 to 7, so only sizes below 2^24 fit.
  start[5] = static_cast<uint8_t>(n >> 16);
  start[6] = static_cast<uint8_t>(n >> 8);
  start[7] = static_cast<uint8_t>(n);
  if (!channel.SetFeature(start)) {
    channel.CancelIo();
    return 0;
  }
  if (progress) progress(0);
  clock.SleepFor(StartPause(n));

  // Byte 0 is the report number, so a 65-byte report carries 64 image bytes; a 1000-byte image
  // takes 15 full reports and one of 40.
  const size_t chunk = static_cast<size_t>(length - 1);
  std::vector<uint8_t> data = report();
  for (size_t sent = 0; sent < n;) {
    const size_t take = std::min(chunk, n - sent);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(sent), take, data.begin() + 1);
    int retries = 0;
    // A refused report is retried after kRetryPause; after more than kMaxRetries retries the loop
    // stops without sending the rest.
    while (!channel.SetFeature(data)) {
      if (++retries > kMaxRetries) break;
      clock.SleepFor(kRetryPause);
    }
    if (retries > kMaxRetries) break;  // the checksum comparison below reports the failure
    sent += take;
    if (progress) progress(static_cast<int>(sent * 100 / n));
  }
  if (progress) {
    progress(100);
    progress(-1);
  }

  std::vector<uint8_t> query = report();
  query[1] = kChecksumQuery;
  query[7] = 0x02;
  if (!channel.SetFeature(query) || !channel.GetFeature(query)) {
    channel.CancelIo();
    return 0;
  }
  // The loader answers with the sum's high byte in byte 1 and its low byte in byte 2, so a sum of
  // 0x1234 matches 0x12, 0x34.
  return query[1] == (sum >> 8) && query[2] == (sum & 0xFF) ? 1 : 0;
}

int ResetToApplication(FeatureChannel& channel) {
  const int length = channel.FeatureLength();
  if (!channel.IsOpen() || length <= 8) return 0;
  std::vector<uint8_t> reset(static_cast<size_t>(length), 0);
  reset[1] = kResetToApplication;
  if (channel.SetFeature(reset)) return 1;
  channel.CancelIo();
  return 0;
}

}  // namespace ice::loader
