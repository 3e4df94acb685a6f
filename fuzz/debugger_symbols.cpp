// sdcc's .cdb debug records from any bytes: the reader, its queries and the types it builds.
//   - Every line, function, variable and member it keeps is within the 8051's ranges.
//   - Type names and sizes are computed for everything, nested or not, without recursion
//     without end.
//   - Source paths never leave the folder given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "debugger/symbols.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  debugger::DebugInfo info;
  info.Parse(std::string(reinterpret_cast<const char*>(data), size), "/nonexistent-fuzz-folder");
  for (const auto& [address, line] : info.Lines()) {
    if (address > 0xFFFF || line.line == 0 || line.line > debugger::kMaxSourceLine) std::abort();
    (void)info.LineAt(address);
    (void)info.SourceText(line);
    (void)info.LineAddress(line.file, line.line);
  }
  for (const debugger::Function& f : info.Functions()) {
    (void)info.BodyStart(f);
    (void)info.LocalsOf(f.name);
  }
  for (const debugger::Variable& v : info.Variables()) {
    if (!v.type || v.type->size > 0x10000) std::abort();
    for (uint32_t r : v.registers)
      if (r > 7) std::abort();
    if (v.type->tag.size() > 0 && info.MembersOf(v.type->tag) != nullptr) {
      for (const debugger::Member& m : *info.MembersOf(v.type->tag))
        if (!m.type) std::abort();
    }
  }
  if (!debugger::FindSourceFile("../x", {"/nonexistent-fuzz-folder"}).empty()) std::abort();
  return 0;
}
