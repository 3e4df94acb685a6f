#include "command_line.h"

#include <strings.h>

namespace chipforge::window {
namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

StartArgs ParseStartArgs(const std::vector<std::string>& args) {
  StartArgs s;
  if (args.size() == 1) {
    s.autoUpdateMode = true;
    return s;
  }
  if (args.size() < 2) return s;
  s.partString = args[0];
  // The IDE's "#H" may arrive split at blanks; the pieces are joined with one blank each.
  for (size_t i = 1; i < args.size(); ++i) {
    if (!s.filePath.empty()) s.filePath += ' ';
    s.filePath += args[i];
  }
  return s;
}

int MatchPartString(const std::vector<programmer::PartListItem>& list, const std::string& part) {
  if (part.empty()) return -1;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& name = list[i].name;
    if (name.size() >= part.size() && strncasecmp(name.c_str(), part.c_str(), part.size()) == 0) {
      return static_cast<int>(i);
    }
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& name = list[i].name;
    const size_t open = name.find('(');
    if (open == std::string::npos) continue;
    const size_t close = name.find(')', open);
    if (close == std::string::npos) continue;  // an unclosed "(" names no form
    const std::string before = name.substr(0, open);
    const std::string inside = name.substr(open + 1, close - open - 1);
    const std::string after = name.substr(close + 1);
    // "T5D0(07)X": "T5D0X" first, then "T5D007".
    if (EqualNoCase(before + after, part) || EqualNoCase(before + inside, part)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace chipforge::window
