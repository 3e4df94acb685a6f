#pragma once
// Driver entries in the IDE's TOOLS.INI: numbered keys (prefix0 .. prefix39) in one section.
// The file is rewritten whole, through a temporary file and a rename, keeping each line's own
// line end, the file's encoding (8-bit, UTF-8 with its mark, UTF-16LE with its mark) and its
// permission bits; the first original is kept once as "<name>.bak" beside it.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "installer/script.h"
#include "platform/ui/ui.h"

namespace installer {

inline constexpr int kMaxDrivers = 40;

enum class ToolsIniMode { kAdd, kRemove };

// Results: 0 written (or nothing to remove), 1 section full, 2 the entry is unreadable,
// 3 already listed (add), -1 file or section problem.
enum ToolsIniResult : int {
  kToolsIniFailed = -1,
  kToolsIniDone = 0,
  kToolsIniFull = 1,
  kToolsIniBadEntry = 2,
  kToolsIniPresent = 3,
};

// What one [TOOL] entry asks for, worked out for a generation.
struct DriverLine {
  std::string header;   // "[C51]"
  std::string prefix;   // "TDRV", upper case
  std::string value;    // what follows "prefixN="
  std::string compare;  // the driver's text before "(", trimmed, upper case
};
// nullopt when the entry's fields cannot be read, or its section name or key prefix is empty
// (also quoted-empty) or holds what TOOLS.INI's own syntax would misread; `why` says which.
std::optional<DriverLine> DriverLineOf(const Entry& entry, int generation, std::string* why = nullptr);

// The edit on the file's bytes, without touching any file: `out` holds the new contents when
// the result is kToolsIniDone and something changed (`changed`).
struct ToolsIniEdit {
  int result = kToolsIniFailed;
  bool changed = false;
  std::vector<uint8_t> out;
  std::string problem;  // why kToolsIniFailed ("has no [C51] section for the driver")
};
ToolsIniEdit EditToolsIniBytes(std::span<const uint8_t> in, const DriverLine& driver,
                               ToolsIniMode mode);

// The edit on root + "\Tools.ini". File errors and a missing section are shown through `ui`
// (exclamation icon). Temporary files of runs that were killed are removed first; the first
// original is kept as "<name>.bak", written as safely as the file itself.
int EditToolsIni(const std::string& root, const Entry& entry, int generation, ToolsIniMode mode,
                 platform::Ui& ui);

// Whether the driver of a [TOOL] entry is listed in root + "\Tools.ini"; `problem` says why
// when it cannot be told or the section is missing.
enum class ToolsIniEntryState { kListed, kNotListed, kNoSection, kUnreadable };
ToolsIniEntryState FindToolsIniEntry(const std::string& root, const Entry& entry, int generation,
                                     std::string* problem = nullptr);

// root + "\Tools.ini" + ".bak", the copy of the first original.
std::string ToolsIniBackup(const std::string& root);

}  // namespace installer
