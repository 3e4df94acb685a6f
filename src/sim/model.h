#pragma once
// What the bench keeps in memory, and the adapter firmware and loader that act on it.
// Internal to the simulator.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/bench.h"
#include "sim/chip.h"

namespace sim {

// A download in progress in the firmware loader.
struct LoaderSession {
  static constexpr uint32_t kMaxImage = 1u << 20;
  bool started = false;
  uint32_t size = 0;
  uint32_t received = 0;
  std::vector<uint8_t> image;
  std::array<uint8_t, 2> checksumAnswer{};
};

struct Model {
  std::unique_ptr<Chip> chip;
  FirmwareVersion firmware;
  AdapterMode mode = AdapterMode::kApplication;
  bool plugged = true;
  OfflineStore store;
  Faults faults;
  uint32_t latencyMicros = 0;
  uint8_t featureLength = kReportLength;
  Counters counters;
  bool connected = false;
  LoaderSession loader;
  // Of the saved state this model matches; a model that has seen none matches no file.
  uint64_t generation = UINT64_MAX;
  bool dirty = false;       // bench values changed since the last save
  bool storeDirty = false;  // off-line store changed since the last save
  std::string damage;       // what was found damaged in the saved state; empty when sound

  // A fresh chip of a known type (unknown types give the default type).
  void NewChip(uint32_t type);
};

using AnswerReports = std::vector<std::vector<uint8_t>>;

// The normal firmware: one output report in, its answer reports out (none for a report that
// the firmware does not answer).
AnswerReports HandleAdapterReport(Model& model, std::span<const uint8_t> report);

// The firmware loader's feature reports. False when the loader refuses the report.
bool HandleLoaderSetFeature(Model& model, std::span<const uint8_t> report);
bool HandleLoaderGetFeature(Model& model, std::span<uint8_t> buffer);

// Sum of the bytes, kept to 16 bits.
uint16_t Checksum16(std::span<const uint8_t> bytes);

// Programs the chip from the stored job, as the adapter does off-line.
OfflineRunResult RunStoredJob(Model& model);

}  // namespace sim
