// Project files: whatever the reader accepts and the workspace opens, saving it again gives a
// file that reads back to the same header and the same code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "programmer/project_file.h"
#include "programmer_fixtures.h"

using namespace programmer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const testing::TempDir dir;
  const std::span<const uint8_t> bytes(data, size);
  auto parsed = ParseProject(bytes, "fuzz.tpj");
  if (!parsed) return 0;
  testing::Bench bench;
  bench.ui.QueueAnswer(true);  // open an older version when asked
  if (!ApplySelectedPart(bench.ws, testing::kIndex64k)) return 0;
  if (!LoadProject(bench.ws, dir.Path() / "fuzz.tpj", bytes)) return 0;

  const SaveStamp stamp{{26, 1, 2, 3, 4, 5}, {1, 2}};
  const std::vector<uint8_t> saved = BuildProjectFile(bench.ws, stamp);
  auto again = ParseProject(saved, "again.tpj");
  if (!again) std::abort();  // we wrote a file we cannot read
  const ProjectHeader& h = again.value().header;
  if (again.value().code != bench.ws.buffer.data) std::abort();
  if (h.apLength != bench.ws.buffer.apLength || h.ispCodeLength != bench.ws.buffer.ispCodeLength) std::abort();
  if (h.startAddress != bench.ws.buffer.startAddress) std::abort();
  if (h.serial.address != bench.ws.serial.address || h.serial.maxCount != bench.ws.serial.maxCount) std::abort();

  testing::Bench second;
  if (!ApplySelectedPart(second.ws, testing::kIndex64k)) return 0;
  if (!LoadProject(second.ws, dir.Path() / "again.tpj", saved)) std::abort();  // ours, refused
  if (second.ws.buffer.data != bench.ws.buffer.data) std::abort();
  return 0;
}
