#pragma once
// sdcc's debug output (the .cdb file written by `sdcc --debug`): functions, global and static
// variables, and which code address each source line starts at.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hdb {

struct SourceLine {
  std::string file;
  uint32_t line = 0;
};

struct Function {
  std::string name;
  uint32_t start = 0;
  std::optional<uint32_t> end;  // the address of its return instruction
};

struct Variable {
  std::string name;
  std::string space;  // data, idata, xdata, code, sfr
  uint32_t address = 0;
  uint32_t size = 1;
  bool isSigned = false;
  bool isArray = false;
  uint32_t elementSize = 1;
};

class DebugInfo {
 public:
  // Reads `path`; false with the reason in `error`. Records it does not know are skipped.
  bool Load(const std::string& path, std::string* error);
  bool Empty() const { return functions_.empty() && lines_.empty(); }

  const Function* FindFunction(const std::string& name) const;
  // The function whose code holds `address`.
  const Function* FunctionAt(uint32_t address) const;
  const Variable* FindVariable(const std::string& name) const;
  const Variable* VariableAt(const std::string& space, uint32_t address) const;
  // The first address of `file`:`line`, or of the next line after it that has code.
  std::optional<uint32_t> LineAddress(const std::string& file, uint32_t line) const;
  // The source line whose code holds `address`.
  std::optional<SourceLine> LineAt(uint32_t address) const;
  // True when a source line's code starts exactly at `address`.
  bool LineStartsAt(uint32_t address) const;
  // The source text of a line ("" when the file cannot be read).
  std::string SourceText(const SourceLine& at) const;
  // The file the program's main lives in, for `list` before the program stopped anywhere.
  std::string MainFile() const;

 private:
  std::string dir_;
  std::vector<Function> functions_;
  std::vector<Variable> variables_;
  std::map<uint32_t, SourceLine> lines_;  // start address -> line
  mutable std::map<std::string, std::vector<std::string>> sources_;
};

}  // namespace hdb
