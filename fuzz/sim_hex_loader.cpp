// The simulator's Intel HEX loader, into a flash of 64 KiB: never a byte outside it, and what
// it says it stored stays inside the memory it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "sim/mcs51/ihex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> memory(0x10000, 0xFF);
  auto r = sim::mcs51::LoadIntelHex(std::string_view(reinterpret_cast<const char*>(data), size), memory);
  if (r.ok && r.highest > memory.size()) std::abort();
  return 0;
}
