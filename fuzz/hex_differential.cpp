// One file, two readers: the programmer's HEX converter and the simulator's loader. When both
// accept a file whole (an end record, no line refused) and it fits 64 KiB, they must place the
// same bytes at the same addresses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "programmer/intel_hex.h"
#include "sim/mcs51/ihex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const programmer::HexConversion c = programmer::ConvertIntelHex(text);
  if (!c.endRecord || c.badLine || c.stopLine != 0 || c.image.size() > 0x10000) return 0;
  std::vector<uint8_t> memory(0x10000, 0xFF);
  const auto r = sim::mcs51::LoadIntelHex(text, memory);
  if (!r.ok) return 0;
  // The converter fills gaps with 0xFF as the erased flash holds them.
  std::vector<uint8_t> expected(0x10000, 0xFF);
  std::copy(c.image.begin(), c.image.end(), expected.begin());
  if (expected != memory) {
    for (size_t i = 0; i < memory.size(); ++i) {
      if (expected[i] != memory[i]) {
        std::fprintf(stderr, "readers differ at 0x%zX: converter 0x%02X, simulator 0x%02X\n", i, expected[i], memory[i]);
        break;
      }
    }
    std::abort();
  }
  return 0;
}
