// The debugger's typed input from any bytes: numbers, "SPACE:ADDRESS" locations and C
// expressions (over a small symbol table and a memory that answers every read).
//   - A number or location that is accepted is within its range.
//   - An expression evaluates or is refused with a message; nothing reads outside a space.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "debugger/session.h"
#include "debugger/value.h"

namespace {

const char kRecords[] =
    "M:m\nT:Fm$pt[({0}S:S$x$0_0$0({1}SC:U),Z,0,0)({1}S:S$y$0_0$0({2}SI:S),Z,0,0)]\n"
    "S:G$g$0_0$0({3}STpt:S),E,0,0\nS:G$a$0_0$0({12}DA2d,DA3d,SI:S),F,0,0\n"
    "S:G$p$0_0$0({3}DG,STpt:S),E,0,0\nS:G$f$0_0$0({4}SF:S),E,0,0\nS:G$b$0_0$0({1}SX:U),J,0,0\n"
    "L:G$g$0_0$0:8\nL:G$a$0_0$0:4\nL:G$p$0_0$0:B\nL:G$f$0_0$0:E\nL:G$b$0_0$0:3\n";

// Reads fill each byte with the low 8 bits of its own address, and any read or write outside its
// space aborts, so a range fault in the evaluator shows up here as a crash rather than as a wrong
// value.
class Memory : public debugger::ValueContext {
 public:
  Memory() { info_.Parse(kRecords, "/nonexistent-fuzz-folder"); }
  const debugger::DebugInfo& Info() const override { return info_; }
  // Comparing count with size - address avoids overflow in address + count. For example, 2 bytes
  // at 0x7F in a space of size 0x80 gives 2 > 1, so the run aborts.
  bool ReadBytes(const std::string& space, uint32_t address, uint32_t count, uint8_t* out, std::string*) override {
    const uint32_t size = debugger::SpaceSize(space);
    if (size == 0 || address >= size || count > size - address) std::abort();
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(address + i);
    return true;
  }
  bool WriteBytes(const std::string& space, uint32_t address, const std::vector<uint8_t>& bytes, std::string*) override {
    if (address + bytes.size() > debugger::SpaceSize(space)) std::abort();
    return true;
  }
  // Only variables stored in memory resolve. Unknown names and variables held in registers fail
  // with an error text, which the evaluator must pass on.
  std::optional<debugger::Value> Symbol(const std::string& name, std::string* error) override {
    const debugger::Variable* v = info_.FindVariable(name);
    if (v == nullptr || v->storage != debugger::Storage::kMemory) {
      *error = "no symbol";
      return std::nullopt;
    }
    debugger::Value out;
    out.type = v->type;
    out.lvalue = true;
    // Each byte's place wraps within 256 addresses. A 4-byte variable at 0xFE gets places 0xFE,
    // 0xFF, 0x00 and 0x01.
    for (uint32_t i = 0; i < v->type->size; ++i) out.places.push_back({v->space, (v->address + i) & 0xFF});
    return out;
  }
  std::optional<debugger::Value> RegisterValue(const std::string& name, std::string* error) override {
    // Only "r0" is known, and it is read as data byte 0. Every other register name is refused with
    // a message.
    if (name != "r0") {
      *error = "no register";
      return std::nullopt;
    }
    debugger::Value out;
    out.type = debugger::BasicType("unsigned char");
    out.places.push_back({"data", 0});
    return out;
  }

 private:
  debugger::DebugInfo info_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs over 4096 bytes are skipped.
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // ParseNumber must never accept text that starts with a minus sign.
  if (auto n = debugger::ParseNumber(text); n && text[0] == '-') std::abort();
  std::string error;
  // A location is either in range or refused with a message. A refusal with an empty error aborts.
  if (auto at = debugger::ParseLocation(text, &error)) {
    if (at->offset >= debugger::SpaceSize(at->space)) std::abort();
  } else if (error.empty()) {
    std::abort();
  }
  // The context is static, so the symbol records are parsed once for all runs.
  static Memory memory;
  error.clear();
  if (auto v = debugger::Evaluate(memory, text, &error)) {
    (void)debugger::Format(memory, *v);
    (void)debugger::Children(memory, *v);
    (void)debugger::AsInteger(*v);
    (void)debugger::DescribeType(memory.Info(), v->type, true);
    std::string ignored;
    // Assigning the constant 1 to whatever the text evaluated to drives WriteBytes' range check.
    // The result of the assignment itself is ignored.
    if (auto c = debugger::Evaluate(memory, "1", &ignored)) (void)debugger::Assign(memory, *v, *c, &ignored);
  } else if (error.empty()) {
    std::abort();
  }
  return 0;
}
