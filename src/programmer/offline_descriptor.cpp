/*
 * Builds the descriptor an off-line job stores in the adapter ahead of its image, and maps a
 * device-type code to the adapter's algorithm index through a table of code runs.
 * BuildOfflineDescriptor writes fixed fields, multi-byte ones low byte first, totalling 27 bytes,
 * and then up to 255 option bytes.
 */
#include "programmer/offline_descriptor.h"

#include <algorithm>
#include <iterator>

#include "programmer/code_buffer.h"
#include "programmer/texts.h"

namespace programmer {
namespace {

// A run of consecutive device-type codes whose algorithm indices step by `step`.
struct AlgorithmRun {
  uint32_t first;
  uint32_t last;
  uint8_t firstIndex;
  int8_t step;
  uint8_t flag;
};

// The first run that holds the code gives firstIndex + step × (code - first); 0x5D012 falls in the
// run starting at 0x5D010 and gets 111 - 2 = 109.
constexpr AlgorithmRun kAlgorithms[] = {
    {0x5D004, 0x5D007, 56, +1, 0},
    {0x5D008, 0x5D00B, 52, +1, 0},
    {0x5D00C, 0x5D00D, 61, -1, 0},
    {0x5D010, 0x5D01F, 111, -1, 0},
    {0x5D020, 0x5D02F, 127, -1, 0},
    {0x5D030, 0x5D031, 49, +1, 1},
    {0x5D051, 0x5D051, 48, 0, 1},
    {0x5D800, 0x5D803, 171, +1, 0},
    {0x5DA01, 0x5DA01, 30, 0, 1},
    {0x5DA14, 0x5DA14, 56, 0, 1},
    {0x5DA1A, 0x5DA1A, 59, 0, 1},
    {0x5DA1C, 0x5DA1C, 58, 0, 1},
    {0x5DA1E, 0x5DA1E, 57, 0, 1},
    {0x5F002, 0x5F002, 130, 0, 0},
    {0x5F108, 0x5F108, 133, 0, 0},
    {0x5F110, 0x5F110, 134, 0, 0},
    {0x5F410, 0x5F410, 9, 0, 0},
    {0x5F601, 0x5F604, 159, +1, 0},
    {0x5F802, 0x5F802, 141, 0, 0},
    {0x5FC01, 0x5FC04, 148, +1, 0},
};

}  // namespace

std::optional<AlgorithmIndex> FindAlgorithmIndex(uint32_t deviceType) {
  for (const auto& run : kAlgorithms) {
    if (deviceType < run.first || deviceType > run.last) continue;
    const int index = run.firstIndex + run.step * static_cast<int>(deviceType - run.first);
    return AlgorithmIndex{static_cast<uint8_t>(index), run.flag};
  }
  return std::nullopt;
}

OfflineDescriptor BuildOfflineDescriptor(const OfflineJob& job) {
  OfflineDescriptor d;
  auto& out = d.bytes;
  auto u8 = [&](uint32_t v) { out.push_back(static_cast<uint8_t>(v)); };
  auto u16 = [&](uint32_t v) { u8(v); u8(v >> 8); };
  auto u32 = [&](uint32_t v) { u16(v); u16(v >> 16); };

  auto algorithm = FindAlgorithmIndex(job.deviceType);
  if (!algorithm) {
    d.notice = std::string(kUnknownAlgorithmText);
    // An unknown device type still yields a descriptor, with algorithm index 0, flag 0 and the
    // notice set.
    algorithm = AlgorithmIndex{0, 0};
  }
  const size_t k = std::min<size_t>(job.options.size(), 255);
  // Only the low three bytes of the device type are stored.
  u8(job.deviceType);
  u8(job.deviceType >> 8);
  u8(job.deviceType >> 16);
  u32(job.startAddress);
  u32(static_cast<uint32_t>(job.image.size()));
  // The image's 16-bit checksum, as computed by ByteSum16.
  u16(ByteSum16(job.image));
  u8(job.serial.flags);
  u16(job.serial.WordAddress());
  // Two zero bytes follow the serial word's address.
  u16(0);
  u32(job.serial.startNumber);
  u16(job.serial.maxCount);
  u8(algorithm->index);
  u8(algorithm->flag);
  u8(static_cast<uint32_t>(k));
  out.insert(out.end(), job.options.begin(), job.options.begin() + static_cast<std::ptrdiff_t>(k));
  return d;
}

}  // namespace programmer
