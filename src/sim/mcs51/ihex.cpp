/*
 * Loads an Intel HEX text into a memory span by running the shared HEX reader with a sink that
 * copies each data record in place. The sink keeps only records that fit, remembers the address of
 * the first one that does not, and counts the bytes it stored. Once the scan ends, the result is
 * checked in a fixed order: an earlier stray line, the reader's stop, out-of-range data, then a
 * missing end-of-file record.
 */
#include "sim/mcs51/ihex.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "intelhex/intel_hex.h"

namespace sim::mcs51 {

namespace {

// Stores what fits into the memory; the first record that does not is the error.
class MemorySink : public intelhex::Sink {
 public:
  explicit MemorySink(std::span<uint8_t> memory) : memory_(memory) {}
  void Data(uint64_t address, std::span<const uint8_t> bytes) override {
    // A record that only partly fits is dropped whole: with 0x10000 bytes, 4 bytes at 0xFFFE end
    // at 0x10002 and none are stored.
    if (address + bytes.size() > memory_.size()) {
      // Keeps the first offending address; later ones do not overwrite it.
      if (!beyond_) beyond_ = address;
      return;
    }
    std::copy(bytes.begin(), bytes.end(), memory_.begin() + static_cast<std::ptrdiff_t>(address));
    stored_ += static_cast<uint32_t>(bytes.size());
  }
  std::span<uint8_t> memory_;
  std::optional<uint64_t> beyond_;
  uint32_t stored_ = 0;
};

}  // namespace

HexLoadResult LoadIntelHex(std::string_view text, std::span<uint8_t> memory) {
  HexLoadResult result;
  MemorySink sink(memory);
  const intelhex::Scan scan = intelhex::ReadIntelHex(text, sink);
  auto fail = [&](size_t line, const std::string& what) {
    result.error = "line " + std::to_string(line) + ": " + what;
    return result;
  };
  // The simulator takes a program whole: a stray line is as wrong as a broken record.
  const bool stopped = scan.stopLine != 0;
  if (scan.strayLine != 0 && (!stopped || scan.strayLine < scan.stopLine))
    return fail(scan.strayLine, "record does not start with ':'");
  if (stopped) return fail(scan.stopLine, scan.stopReason);
  // Checked after the reader's errors, so a broken record is reported before out-of-range data.
  if (sink.beyond_) {
    char at[32];
    std::snprintf(at, sizeof at, "0x%llX", static_cast<unsigned long long>(*sink.beyond_));
    result.error = std::string("data beyond the end of memory at ") + at;
    return result;
  }
  if (!scan.endRecord) {
    result.error = "no end-of-file record";
    return result;
  }
  result.ok = true;
  result.bytes = sink.stored_;
  result.highest = static_cast<uint32_t>(scan.highest);
  return result;
}

}  // namespace sim::mcs51
