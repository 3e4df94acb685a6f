/*
 * Parses sdcc's .cdb debug records line by line into functions, variables and a map from code
 * address to source line, then answers lookups over them. Load holds each S: symbol record until
 * an L: record gives its address, and gives each F: function a start from its own L: label and an
 * end from its XG$ or XF label. Functions are sorted by start so FunctionAt can scan in order, and
 * LineAt combines the line map with FunctionAt. SourceText reads a source file on first use and
 * keeps its lines.
 */
#include "cdb.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace hdb {
namespace {

// "G$name$0_0$0" / "Fmodule$name$0_0$0" / "Lmodule.func$name$..." -> scope letter and name.
bool SplitName(const std::string& text, char* scope, std::string* name) {
  // The scope is the first character and the name lies between the first and second '$' (or runs
  // to the end without a second), e.g. "Fmod$buf$0_0$0" gives 'F' and "buf".
  if (text.empty()) return false;
  *scope = text[0];
  const size_t first = text.find('$');
  if (first == std::string::npos) return false;
  const size_t second = text.find('$', first + 1);
  *name = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  return !name->empty();
}

std::optional<uint32_t> Hex(const std::string& text) {
  // At most eight hex digits, so the value fits 32 bits; any trailing non-hex character rejects
  // the whole text, e.g. "1A2B" gives 0x1A2B and "12G" gives nullopt.
  if (text.empty() || text.size() > 8) return std::nullopt;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (*end != '\0') return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Any other letter gives "", which Load uses to skip the record.
std::string SpaceOf(char letter) {
  switch (letter) {
    case 'E': return "data";
    case 'G': return "idata";
    case 'F': return "xdata";
    case 'C':
    case 'D': return "code";
    case 'I': return "sfr";
    default: return "";
  }
}

}  // namespace

bool DebugInfo::Load(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot read the debug information";
    return false;
  }
  dir_ = std::filesystem::path(path).parent_path().string();
  std::map<std::string, Variable> pending;  // S: records waiting for their L: address
  std::map<std::string, Function> functions;
  size_t count = 0;
  // Reading stops after a million lines even if the file goes on.
  for (std::string line; std::getline(in, line) && count < 1000000; ++count) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only records of the form "X:..." are read; shorter lines and lines without ':' as their
    // second character are skipped.
    if (line.size() < 3 || line[1] != ':') continue;
    const std::string body = line.substr(2);
    char scope = 0;
    std::string name;
    if (line[0] == 'F') {
      // Only global ('G') and file-static ('F') functions are collected; other scopes are ignored.
      if (SplitName(body, &scope, &name) && (scope == 'G' || scope == 'F')) functions[name].name = name;
    } else if (line[0] == 'S') {
      // S:G$total$0_0$0({2}SI:U),F,0,0
      if (!SplitName(body, &scope, &name) || (scope != 'G' && scope != 'F')) continue;
      // Both markers and a letter after "),"' must be present: for
      // "S:G$total$0_0$0({2}SI:U),F,0,0" the type is "{2}SI:U" and the letter 'F' gives xdata.
      const size_t open = body.find("({"), close = body.find("),");
      if (open == std::string::npos || close == std::string::npos || close + 2 >= body.size()) continue;
      const std::string type = body.substr(open + 1, close - open - 1);  // {2}SI:U
      Variable v;
      v.name = name;
      v.space = SpaceOf(body[close + 2]);
      if (v.space.empty() || type.find("DF") != std::string::npos) continue;  // functions, bits
      // The type starts with '{', so parsing from its second character reads the size: "{2}SI:U"
      // gives 2.
      v.size = static_cast<uint32_t>(std::strtoul(type.c_str() + 1, nullptr, 10));
      v.isSigned = type.size() >= 2 && type.substr(type.size() - 2) == ":S";
      if (type.find("DA") != std::string::npos) {
        v.isArray = true;
        // The element size comes from the first matching code: ",SI" gives 2, ",SL" gives 4,
        // anything else 1.
        v.elementSize = type.find(",SI") != std::string::npos ? 2 : type.find(",SL") != std::string::npos ? 4 : 1;
      }
      // File-static names carry a suffix, so a static and a global of the same name stay apart
      // until their addresses arrive.
      pending[name + (scope == 'F' ? "@static" : "")] = v;
    } else if (line[0] == 'L') {
      const size_t colon = body.rfind(':');
      if (colon == std::string::npos) continue;
      // The address is the hex text after the last ':'; records whose tail is not hex are skipped.
      const auto address = Hex(body.substr(colon + 1));
      if (!address) continue;
      const std::string key = body.substr(0, colon);
      if (key.rfind("C$", 0) == 0) {
        // C$file.c$LINE$...
        const size_t a = key.find('$', 2);
        const size_t b = key.find('$', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        SourceLine s{key.substr(2, a - 2), static_cast<uint32_t>(std::strtoul(key.c_str() + a + 1, nullptr, 10))};
        auto [it, fresh] = lines_.emplace(*address, s);
        // Several lines may start at one address (an opening brace and the first statement):
        // the later line is the one that runs there.
        if (!fresh && it->second.file == s.file && s.line > it->second.line) it->second = s;
      } else if (key.rfind("XG$", 0) == 0 || key.rfind("XF", 0) == 0) {
        // Dropping the 'X' lets "XG$main$..." split as scope 'G' and name "main"; only functions
        // already seen in an F: record get an end.
        if (SplitName(key.substr(1), &scope, &name) && functions.count(name)) functions[name].end = *address;
      } else if (SplitName(key, &scope, &name) && (scope == 'G' || scope == 'F')) {
        // A function's own label, containing "$0$0", sets its start; otherwise the label is
        // matched to a pending variable of that name and scope.
        if (functions.count(name) && key.find("$0$0") != std::string::npos) {
          functions[name].start = *address;
        } else if (auto it = pending.find(name + (scope == 'F' ? "@static" : "")); it != pending.end()) {
          it->second.address = *address;
          // A variable reaches variables_ only once its address is known; S: records that never
          // get an L: record are dropped.
          variables_.push_back(it->second);
          pending.erase(it);
        }
      }
    }
  }
  // The map yields functions in name order; sorting them by start is what FunctionAt's early break
  // relies on.
  for (auto& [n, f] : functions) functions_.push_back(f);
  std::sort(functions_.begin(), functions_.end(), [](const Function& a, const Function& b) { return a.start < b.start; });
  return true;
}

const Function* DebugInfo::FindFunction(const std::string& name) const {
  for (const Function& f : functions_)
    if (f.name == name) return &f;
  return nullptr;
}

const Function* DebugInfo::FunctionAt(uint32_t address) const {
  const Function* best = nullptr;
  for (const Function& f : functions_) {
    // The last function starting at or before the address wins, unless its known end lies below
    // it: with starts 0x100 (end 0x140) and 0x150, address 0x145 gives nullptr.
    if (f.start > address) break;
    if (!f.end || address <= *f.end) best = &f;
  }
  return best;
}

const Variable* DebugInfo::FindVariable(const std::string& name) const {
  for (const Variable& v : variables_)
    if (v.name == name) return &v;
  return nullptr;
}

const Variable* DebugInfo::VariableAt(const std::string& space, uint32_t address) const {
  for (const Variable& v : variables_)
    if (v.space == space && address >= v.address && address < v.address + v.size) return &v;
  return nullptr;
}

std::optional<uint32_t> DebugInfo::LineAddress(const std::string& file, uint32_t line) const {
  std::optional<uint32_t> best;
  uint32_t bestLine = UINT32_MAX;
  for (const auto& [address, at] : lines_) {
    if (at.file != file || at.line < line) continue;
    if (at.line < bestLine || (at.line == bestLine && address < *best)) {
      best = address;
      bestLine = at.line;
    }
  }
  return best;
}

std::optional<SourceLine> DebugInfo::LineAt(uint32_t address) const {
  // Steps back to the entry with the greatest start address not above `address`.
  auto it = lines_.upper_bound(address);
  if (it == lines_.begin()) return std::nullopt;
  --it;
  // Code past the end of the function that holds the line is not that line's.
  const Function* f = FunctionAt(address);
  if (f == nullptr || it->first < f->start) return std::nullopt;
  return it->second;
}

bool DebugInfo::LineStartsAt(uint32_t address) const { return lines_.count(address) != 0; }

std::string DebugInfo::SourceText(const SourceLine& at) const {
  auto it = sources_.find(at.file);
  if (it == sources_.end()) {
    std::vector<std::string> lines;
    // Looks next to the .cdb first, then in the current directory; the first file that opens is
    // used.
    for (const std::string& dir : {dir_, std::string(".")}) {
      std::ifstream in(std::filesystem::path(dir.empty() ? "." : dir) / at.file);
      if (!in) continue;
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      break;
    }
    // A file that cannot be read is cached with no lines, so later calls answer "" without trying
    // again.
    it = sources_.emplace(at.file, std::move(lines)).first;
  }
  // Line numbers are 1-based; 0 or a line past the end gives "".
  return at.line >= 1 && at.line <= it->second.size() ? it->second[at.line - 1] : "";
}

std::string DebugInfo::MainFile() const {
  // When main is absent or has no line, the file of the lowest-addressed line is used; with no
  // lines at all the answer is "".
  if (const Function* f = FindFunction("main")) {
    if (auto at = LineAt(f->start)) return at->file;
  }
  return lines_.empty() ? "" : lines_.begin()->second.file;
}

}  // namespace hdb
