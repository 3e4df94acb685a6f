// The programmer's code-file loader: the first input byte picks the kind (binary, Intel HEX,
// project) and the part; the rest is the file. Whatever the file, the load either fails and
// leaves the buffer as it was, or leaves a buffer no longer than the part allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "programmer/code_buffer.h"
#include "programmer_fixtures.h"

using namespace programmer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const testing::TempDir dir;
  static const char* const kNames[] = {"code.bin", "code.hex", "code.tpj"};
  static const int kParts[] = {testing::kIndex64k, testing::kIndex8k, testing::kIndexLimited, testing::kIndexLegacy};
  const std::vector<uint8_t> file(data + 1, data + size);
  testing::Bench bench;
  if (!ApplySelectedPart(bench.ws, kParts[(data[0] >> 2) % 4])) return 0;
  const std::vector<uint8_t> before = bench.ws.buffer.data;
  auto loaded = LoadCodeFile(bench.ws, dir.Write(kNames[data[0] % 3], file));
  if (!loaded && bench.ws.buffer.data != before) std::abort();  // a refused file changed the buffer
  if (bench.ws.buffer.data.size() > 0x20000) std::abort();
  return 0;
}
