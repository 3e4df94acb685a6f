#pragma once
// The window's start-up arguments and the part preselection they ask for. No Qt here.
#include <string>
#include <vector>

#include "programmer/part_model.h"

namespace chipforge::window {

struct StartArgs {
  std::string partString;  // first argument of two or more
  std::string filePath;    // the remaining arguments joined by single blanks
  bool autoUpdateMode = false;  // exactly one argument: the driver's firmware-update start
};

// `args` without the program path.
StartArgs ParseStartArgs(const std::vector<std::string>& args);

// The list entry a part string names: the first entry beginning with it (any case); failing
// that, an entry holding "(...)" whose name without the parenthesised part, or with it in
// place of the text after it, equals the string. -1 when none matches.
int MatchPartString(const std::vector<programmer::PartListItem>& list, const std::string& part);

// Paths longer than the system takes are refused at start-up.
inline constexpr size_t kMaxPathLength = 4095;

}  // namespace chipforge::window
