#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "platform/hid/hid.h"

namespace platform::hid {

struct DescriptorLengths {
  ReportLengths lengths;  // longest report of each kind, report-ID byte included
  bool numbered = false;  // the device tags its reports with report IDs
};

// Walks the short items of a HID report descriptor. nullopt for a malformed descriptor (an
// item that runs past its end); long items are skipped.
std::optional<DescriptorLengths> ParseReportDescriptor(std::span<const uint8_t> descriptor);

}  // namespace platform::hid
