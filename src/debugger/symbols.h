#pragma once
// sdcc's debug output (the .cdb file written by `sdcc --debug`): modules, functions, types,
// symbols with their places (memory, registers, the stack), and which code address each source
// line starts at.
//
// What the records cannot say, and so this cannot either: a register variable's registers are
// the ones sdcc gave it for the whole function (sdcc reuses registers, so outside the variable's
// live range they hold something else); a variable with an empty register list was optimised
// away; parameters and locals share one block level, so a function whose level-1 symbols carry
// one block number only is told apart by its declaration in the source.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace debugger {

// No source file has more lines; larger numbers in a .cdb or a command are refused.
inline constexpr uint32_t kMaxSourceLine = 10000000;
// A .cdb larger than this is not one sdcc wrote for an 8051 program.
inline constexpr size_t kMaxDebugFile = 64 * 1024 * 1024;

struct SourceLine {
  std::string file;
  uint32_t line = 0;
};

enum class TypeKind { kVoid, kInteger, kFloat, kBit, kBitField, kStruct, kUnion, kArray, kPointer, kFunction };

struct Type;
using TypeRef = std::shared_ptr<const Type>;

struct Type {
  TypeKind kind = TypeKind::kVoid;
  uint32_t size = 0;       // bytes
  bool isSigned = false;   // integers
  std::string name;        // "unsigned char", "struct point"
  std::string tag;         // struct/union tag
  TypeRef target;          // pointer target, array element, function result
  uint32_t count = 0;      // array elements
  std::string space;       // pointer: "" generic, else code/xdata/data/idata/pdata
  uint32_t bitOffset = 0, bitWidth = 0;  // bit-fields
};

struct Member {
  std::string name;
  uint32_t offset = 0;
  TypeRef type;
};

struct Function {
  std::string name;
  std::string module;
  uint32_t start = 0;
  std::optional<uint32_t> end;  // the address of its return instruction
  bool isInterrupt = false;
  uint32_t interruptNumber = 0;
  uint32_t bank = 0;   // the register bank it runs in (`__using`)
  TypeRef result;
};

// Where a symbol lives.
enum class Storage {
  kMemory,     // `space`:`address`
  kRegisters,  // `registers`, in the bank of the function's frame
  kStack,      // `stackOffset` from the frame base (reentrant functions)
  kBit,        // a bit address (sbit, bit variables)
  kNone,       // optimised away, or the linker gave no address
};

struct Variable {
  std::string name;
  char scope = 'G';      // G global, F module static, L local or parameter
  std::string module;    // F and L
  std::string function;  // L
  uint32_t level = 0, block = 0;
  bool isParameter = false;
  TypeRef type;
  Storage storage = Storage::kNone;
  std::string space;     // data, idata, xdata, pdata, code, sfr
  uint32_t address = 0;
  int32_t stackOffset = 0;
  std::vector<uint32_t> registers;  // r0-r7 numbers, least significant byte first
  // Kept for the command line's first `print`, which shows the value's raw bytes.
  uint32_t size = 1;
  bool isSigned = false;
  bool isArray = false;
  uint32_t elementSize = 1;
};

class DebugInfo {
 public:
  // Reads `path` through the bounded reader; false with the reason in `error`. Records it does
  // not know, and malformed ones, are skipped.
  bool Load(const std::string& path, std::string* error);
  // Parses the text of a .cdb; `dir` is the folder its sources are looked for in.
  void Parse(const std::string& text, const std::string& dir);
  bool Empty() const { return functions_.empty() && lines_.empty(); }

  const Function* FindFunction(const std::string& name) const;
  // The function whose code holds `address`.
  const Function* FunctionAt(uint32_t address) const;
  const std::vector<Function>& Functions() const { return functions_; }
  // A global or module static (the module of `file` first).
  const Variable* FindVariable(const std::string& name, const std::string& file = "") const;
  const Variable* VariableAt(const std::string& space, uint32_t address) const;
  // Parameters and locals of `function` (all blocks), parameters first.
  std::vector<const Variable*> LocalsOf(const std::string& function) const;
  const std::vector<Variable>& Variables() const { return variables_; }
  // Members of a struct or union by tag.
  const std::vector<Member>* MembersOf(const std::string& tag) const;
  // The first address of `file`:`line`, or of the next line after it that has code.
  std::optional<uint32_t> LineAddress(const std::string& file, uint32_t line) const;
  // The source line whose code holds `address`.
  std::optional<SourceLine> LineAt(uint32_t address) const;
  // Where a breakpoint on a function goes: its first statement. A function's first line record
  // is its opening line; where that is alone at the start, the code up to the next line moves
  // the parameters into their registers (the prologue), and the body starts at the next line.
  uint32_t BodyStart(const Function& function) const;
  // True when a source line's code starts exactly at `address`.
  bool LineStartsAt(uint32_t address) const;
  // The code addresses where source lines start, in order.
  const std::map<uint32_t, SourceLine>& Lines() const { return lines_; }
  // The source text of a line ("" when the file cannot be read).
  std::string SourceText(const SourceLine& at) const;
  // The file the program's main lives in, for `list` before the program stopped anywhere.
  std::string MainFile() const;
  // Folders where sources are looked for, besides the .cdb's own (a `directory` command).
  void AddSourceFolder(const std::string& dir);
  const std::vector<std::string>& SourceFolders() const { return folders_; }

 private:
  TypeRef ParseType(const std::string& chain) const;
  void MarkParameters();

  std::vector<std::string> folders_;
  std::vector<Function> functions_;
  std::vector<Variable> variables_;
  std::map<std::string, std::vector<Member>> structs_;
  std::map<uint32_t, SourceLine> lines_;  // start address -> line
  std::map<uint32_t, uint32_t> lineCount_;  // start address -> line records there
  mutable std::map<std::string, std::vector<std::string>> sources_;
};

// A source file name from a .cdb or a command, found in `folders` only: a relative name without
// any ".." step, looked up inside each folder in turn. "" when it is not there.
std::string FindSourceFile(const std::string& name, const std::vector<std::string>& folders);

}  // namespace debugger
