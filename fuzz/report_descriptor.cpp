// The HID report-descriptor parser, which sizes every report the link sends and reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/hid/report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = platform::hid::ParseReportDescriptor(std::span<const uint8_t>(data, size));
  (void)parsed;
  return 0;
}
