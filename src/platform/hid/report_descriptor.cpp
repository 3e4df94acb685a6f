/*
 * Derives the longest input, output and feature report of a device from its HID report descriptor.
 * For each report ID it sums Report Size times Report Count at every Input, Output or Feature
 * item, then turns the bits into bytes.
 */
#include "platform/hid/report_descriptor.h"

#include <algorithm>
#include <map>

namespace platform::hid {

std::optional<DescriptorLengths> ParseReportDescriptor(std::span<const uint8_t> d) {
  uint32_t reportSize = 0, reportCount = 0, reportId = 0;
  // Bits per (kind, report ID): kind 0 input, 1 output, 2 feature.
  std::map<std::pair<int, uint32_t>, uint64_t> bits;
  bool numbered = false;
  size_t i = 0;
  while (i < d.size()) {
    const uint8_t prefix = d[i];
    if (prefix == 0xFE) {  // long item: size byte, tag byte, data
      if (i + 2 >= d.size()) return std::nullopt;
      size_t len = d[i + 1];
      if (i + 3 + len > d.size()) return std::nullopt;
      i += 3 + len;
      continue;
    }
    static constexpr size_t kSizes[] = {0, 1, 2, 4};
    const size_t size = kSizes[prefix & 3];
    if (i + 1 + size > d.size()) return std::nullopt;
    uint32_t value = 0;
    for (size_t k = 0; k < size; ++k) value |= uint32_t(d[i + 1 + k]) << (8 * k);
    // Masking off the two size bits leaves tag and type: 0x74 Report Size, 0x94 Report Count and
    // 0x84 Report ID are global items; 0x80 Input, 0x90 Output and 0xB0 Feature are main items.
    switch (prefix & 0xFC) {
      case 0x74: reportSize = value; break;
      case 0x94: reportCount = value; break;
      case 0x84: reportId = value; numbered = true; break;
      case 0x80: bits[{0, reportId}] += uint64_t(reportSize) * reportCount; break;
      case 0x90: bits[{1, reportId}] += uint64_t(reportSize) * reportCount; break;
      case 0xB0: bits[{2, reportId}] += uint64_t(reportSize) * reportCount; break;
      default: break;
    }
    i += 1 + size;
  }
  DescriptorLengths out;
  out.numbered = numbered;
  uint8_t* fields[] = {&out.lengths.input, &out.lengths.output, &out.lengths.feature};
  for (const auto& [key, n] : bits) {
    // Example: Report Size 8 times Report Count 64 is 512 bits, which is 64 bytes, plus one gives
    // 65. Across several IDs of one kind the largest wins, capped at 255 to fit uint8_t.
    uint64_t bytes = (n + 7) / 8 + 1;  // the report-ID position always counts
    *fields[key.first] = static_cast<uint8_t>(std::max<uint64_t>(*fields[key.first], std::min<uint64_t>(bytes, 255)));
  }
  return out;
}

}  // namespace platform::hid
