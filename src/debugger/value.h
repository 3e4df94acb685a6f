#pragma once
// C values of the program: typed places in the chip's memory spaces, read and written byte by
// byte, so that a variable in registers, on the stack, in a caller's saved copy or in XDATA is
// handled the same way. And C expressions over them, as gdb users type them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "debugger/symbols.h"

namespace debugger {

// One byte of a value: where it lives. An empty space is a byte nothing keeps (a constant, or
// a register variable whose registers were not saved in this frame).
struct BytePlace {
  std::string space;  // data, idata, xdata, pdata, code, sfr
  uint32_t address = 0;
};

struct Value {
  TypeRef type;
  std::vector<BytePlace> places;  // least significant byte first, one per byte of the type
  std::vector<uint8_t> bytes;     // read, or computed
  bool lvalue = false;            // every place is memory that can be written
  std::string unavailable;        // why the value cannot be shown ("" when it can)
  uint32_t bitAddress = 0;        // sbit and bit variables
  std::string expression;         // what it is, for children's names ("g_pt.x")
};

// What the evaluator needs of the session and the frame it evaluates in.
class ValueContext {
 public:
  virtual ~ValueContext() = default;
  virtual const DebugInfo& Info() const = 0;
  // Reads bytes; false with a message in `error`.
  virtual bool ReadBytes(const std::string& space, uint32_t address, uint32_t count, uint8_t* out, std::string* error) = 0;
  virtual bool WriteBytes(const std::string& space, uint32_t address, const std::vector<uint8_t>& bytes, std::string* error) = 0;
  // A local or parameter of the selected frame, a global, a module static or an SFR by name.
  virtual std::optional<Value> Symbol(const std::string& name, std::string* error) = 0;
  // $r0..$r7, $a, $b, $sp, $psw, $dptr, $pc of the selected frame.
  virtual std::optional<Value> RegisterValue(const std::string& name, std::string* error) = 0;
};

// The type of a basic C type name ("unsigned int", "char", "long", "float"), or a struct by tag.
TypeRef BasicType(const std::string& name);

// Evaluates a C expression: names, numbers, 'c', $registers, . -> [] * & unary - ! ~, casts to
// the basic types and to pointers of them, * / % + - << >> < <= > >= == != & ^ | && ||.
std::optional<Value> Evaluate(ValueContext& context, const std::string& expression, std::string* error);
// Writes `value` (an integer or float expression's result) into `target`.
bool Assign(ValueContext& context, const Value& target, const Value& value, std::string* error);
// Reads a place-backed value's bytes (Evaluate does; children of a value need it).
bool Load(ValueContext& context, Value* value, std::string* error);

// The members of a struct or union, the elements of an array, the target of a pointer.
std::vector<Value> Children(ValueContext& context, const Value& value, size_t limit = 256);
bool HasChildren(const Value& value);

// "262 (0x0106)" for integers, "{x = 2, y = 262}" for structs, "{0, 0, 0, 0}" for arrays,
// "\"hi\\n\"" for character strings, "(struct point *) 0x0008 <g_pt>" for pointers.
std::string Format(ValueContext& context, const Value& value, int depth = 0);
// Integer (or truncated float) of a scalar value.
std::optional<int64_t> AsInteger(const Value& value);
// The C declaration of a type, expanded one level for structs ("struct point {\n  char x; ...}").
std::string DescribeType(const DebugInfo& info, const TypeRef& type, bool expand);

}  // namespace debugger
