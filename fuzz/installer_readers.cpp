// The installer's readers from any bytes: the install script (lines, sections, entries, the
// TOOLS.INI driver line an entry makes), TOOLS.INI editing, and registry files.
//   - TOOLS.INI: after an add, removing the driver gives back the file byte for byte, and
//     adding it again gives the same file; an edit never loses a line that is not the driver's.
//   - Registry files: what parses writes out (with what is not ours kept) to a file that parses
//     to the same keys and values and keeps the same other lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "installer/script.h"
#include "installer/tools_ini.h"
#include "platform/registry/reg_file.h"

using namespace installer;

namespace {

void Script(std::span<const uint8_t> bytes) {
  for (const std::string& line : SplitScriptLines(bytes)) {
    (void)SectionOf(line);
    (void)FolderLineOf(line);
    auto entry = ParseEntry(line);
    if (!entry) continue;
    for (size_t n = 0; n <= entry->fields.size() + 1; ++n) {
      (void)entry->Text(n);
      (void)entry->Number(n);
    }
    for (int generation = 0; generation <= 3; ++generation) (void)DriverLineOf(*entry, generation);
  }
}

size_t Lines(const std::vector<uint8_t>& bytes) {
  size_t n = 0;
  for (uint8_t b : bytes) n += b == '\n';
  return n;
}

void ToolsIni(std::span<const uint8_t> bytes) {
  static const DriverLine driver = [] {
    auto entry = ParseEntry("C51 = \"TDRV\", 0, 0, \"BIN\\Harbrin.dll (\"Talbrex 8051 ICE Driver\")\"");
    return *DriverLineOf(*entry, 3);
  }();
  ToolsIniEdit added = EditToolsIniBytes(bytes, driver, ToolsIniMode::kAdd);
  ToolsIniEdit removed = EditToolsIniBytes(bytes, driver, ToolsIniMode::kRemove);
  if (removed.changed && removed.out.size() >= bytes.size() + 2) std::abort();  // removal grew it
  if (!added.changed) return;
  if (added.result != kToolsIniDone) std::abort();
  ToolsIniEdit back = EditToolsIniBytes(added.out, driver, ToolsIniMode::kRemove);
  if (back.result != kToolsIniDone || !back.changed) std::abort();  // the added line is found
  if (!std::equal(back.out.begin(), back.out.end(), bytes.begin(), bytes.end())) std::abort();
  ToolsIniEdit again = EditToolsIniBytes(back.out, driver, ToolsIniMode::kAdd);
  if (again.result != kToolsIniDone || again.out != added.out) std::abort();
  if (Lines(added.out) != Lines(back.out) + 1) std::abort();  // exactly the one line went
}

void RegFile(std::span<const uint8_t> bytes) {
  platform::MemoryRegistry first;
  platform::RegFileKeep keep;
  if (!platform::ParseRegFile(bytes, first, &keep).Ok()) return;
  std::vector<uint8_t> written = platform::FormatRegFile(first, &keep);
  platform::MemoryRegistry second;
  platform::RegFileKeep keptAgain;
  if (!platform::ParseRegFile(written, second, &keptAgain).Ok()) std::abort();
  auto others = [](const platform::RegFileKeep& k) {
    std::vector<std::string> lines;
    for (const auto& b : k.blocks) lines.insert(lines.end(), b.lines.begin(), b.lines.end());
    return lines;
  };
  if (others(keep) != others(keptAgain)) std::abort();
  if (first.Keys().size() != second.Keys().size()) std::abort();
  for (size_t i = 0; i < first.Keys().size(); ++i) {
    if (!platform::RegNameEquals(first.Keys()[i].path, second.Keys()[i].path)) std::abort();
    if (first.Keys()[i].values != second.Keys()[i].values) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader, so one corpus serves all three.
  const std::span<const uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: Script(rest); break;
    case 1: ToolsIni(rest); break;
    default: RegFile(rest); break;
  }
  return 0;
}
