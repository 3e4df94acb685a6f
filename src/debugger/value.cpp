/*
 * Evaluates C-style debugger expressions against a stopped 8051 program, and turns the results
 * into text. A Value carries its type, where each of its bytes lives (space and address), and the
 * bytes once Load has read them through the ValueContext. Parser builds Values from literals,
 * symbols and `$` registers. Operators fold results into Constants, which have no location.
 * Member, index and dereference keep the byte places, so their results can still be assigned.
 * Assign writes bytes back one place at a time. Children, Format and DescribeType walk structs,
 * arrays and pointers to display them.
 */
#include "debugger/value.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace debugger {
namespace {

// Evaluate refuses longer text before any parsing, which bounds the tokenizer's work.
constexpr size_t kMaxExpression = 1024;
// Every prefix operator, cast and parenthesised operand passes through Unary, which counts depth_
// against this limit, so the parser's recursion stays bounded.
constexpr int kMaxDepth = 64;  // nesting of parentheses and unary operators

// Names the type as C spells it. One byte (or isChar) is char, two is int, anything else is long;
// only unsigned types get a prefix, and only a signed char says "signed". Examples: (2,true) gives
// "int", (1,true) gives "signed char", (4,false) gives "unsigned long".
TypeRef MakeInteger(uint32_t size, bool isSigned, bool isChar = false) {
  auto t = std::make_shared<Type>();
  t->kind = TypeKind::kInteger;
  t->size = size;
  t->isSigned = isSigned;
  const std::string base = isChar || size == 1 ? "char" : size == 2 ? "int" : "long";
  t->name = (isSigned ? (base == "char" ? "signed " : "") : "unsigned ") + base;
  return t;
}

// A generic pointer is three bytes: two address bytes plus the tag byte that PointerTarget reads
// from bytes[2]. Code and xdata pointers are 2 bytes and the other spaces 1. An xdata pointer to
// int is named "int __xdata *".
TypeRef MakePointer(const TypeRef& target, const std::string& space) {
  auto t = std::make_shared<Type>();
  t->kind = TypeKind::kPointer;
  t->target = target;
  t->space = space;
  t->size = space.empty() ? 3 : (space == "code" || space == "xdata") ? 2 : 1;
  t->name = (target ? target->name : "void") + (space.empty() ? "" : " __" + space) + " *";
  return t;
}

// Stores v little-endian, truncated to the type's size, so 300 as a one-byte type gives 0x2C. The
// places are default entries, so the result has no location, and Load leaves it alone because its
// bytes are already filled.
Value Constant(int64_t v, TypeRef type) {
  Value out;
  out.type = type;
  for (uint32_t i = 0; i < type->size; ++i) out.bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
  out.places.resize(type->size);
  return out;
}

// Narrows to a 4-byte float and keeps its bytes in the host's layout; AsFloat and Format copy them
// back the same way.
Value FloatConstant(double d) {
  Value out;
  out.type = BasicType("float");
  const float f = static_cast<float>(d);
  uint8_t b[4];
  std::memcpy(b, &f, 4);
  out.bytes.assign(b, b + 4);
  out.places.resize(4);
  return out;
}

// As C converts a float within range; NaN and values beyond int64 have no integer to give.
std::optional<int64_t> FloatToInteger(double f) {
  // The negated test also rejects NaN, since every comparison with NaN is false. The bound ±9.2e18
  // stays inside int64's range (about 9.22e18), so the cast below is defined.
  if (!(f > -9.2e18 && f < 9.2e18)) return std::nullopt;
  return static_cast<int64_t>(f);
}

// Floats read their own 4 bytes. Integers, bits, bit-fields and pointers convert through
// AsInteger. Anything else, or a value that is unavailable, gives nullopt.
std::optional<double> AsFloat(const Value& v) {
  if (!v.type || !v.unavailable.empty()) return std::nullopt;
  if (v.type->kind == TypeKind::kFloat && v.bytes.size() == 4) {
    float f;
    std::memcpy(&f, v.bytes.data(), 4);
    return f;
  }
  if (auto i = AsInteger(v)) return static_cast<double>(*i);
  return std::nullopt;
}

// Where a pointer's value points: the space and address (generic pointers carry a tag byte).
bool PointerTarget(const Value& p, std::string* space, uint32_t* address, std::string* error) {
  // The bytes must be read: for a generic pointer this guarantees bytes[2] exists. The address
  // comes from the low byte, plus the next byte when the pointer is wider than one byte.
  if (p.bytes.size() < p.type->size) {
    *error = "the pointer has no value";
    return false;
  }
  *address = p.bytes[0] | (p.type->size > 1 ? uint32_t(p.bytes[1]) << 8 : 0);
  if (!p.type->space.empty()) {
    *space = p.type->space;
    return true;
  }
  // A pointer without a space is generic; its third byte tags the space, and any tag not listed
  // here is refused.
  switch (p.bytes[2]) {
    case 0x00: *space = "xdata"; return true;
    case 0x40: *space = "idata"; return true;
    case 0x60: *space = "pdata"; return true;
    case 0x80: *space = "code"; return true;
    default:
      *error = "a generic pointer with the unknown tag " + std::to_string(p.bytes[2]);
      return false;
  }
}

// Describes an object of `type` at space:address without reading it; Load fills the bytes later.
// Addresses wrap at 0xFFFF in xdata and code and at 0xFF elsewhere, so a 2-byte int at data 0xFF
// occupies 0xFF and 0x00. Values in code space are never lvalues.
Value AtMemory(const TypeRef& type, const std::string& space, uint32_t address, const std::string& expression) {
  Value v;
  v.type = type;
  v.lvalue = space != "code";
  v.expression = expression;
  for (uint32_t i = 0; i < type->size; ++i) v.places.push_back({space, (address + i) & (space == "xdata" || space == "code" ? 0xFFFF : 0xFF)});
  return v;
}

// Any one-byte integer counts, signed or not; Format uses this to decide whether an array may be
// shown as text.
bool IsCharLike(const TypeRef& t) { return t && t->kind == TypeKind::kInteger && t->size == 1; }

// Named escapes cover newline, tab, return, quote and backslash. Other bytes outside printable
// ASCII become \xNN, so 0x07 gives "\x07".
std::string Escape(uint8_t c) {
  switch (c) {
    case '\n': return "\\n";
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: break;
  }
  if (c < 0x20 || c > 0x7E) {
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02x", c);
    return b;
  }
  return std::string(1, static_cast<char>(c));
}

// ---- the expression parser --------------------------------------------------------------

struct Token {
  enum Kind { kEnd, kNumber, kFloat, kName, kRegister, kOp } kind = kEnd;
  std::string text;
  uint64_t number = 0;
  double real = 0;
};

// A recursive-descent parser with one token of lookahead in token_; at_ points just past that
// token. Each rule returns nullopt once error_ is set, and Fail keeps only the first message. The
// constructor reads the first token. text_ is a reference, so the string must outlive the parser.
class Parser {
 public:
  Parser(ValueContext& c, const std::string& text) : c_(c), text_(text) { Next(); }

  std::optional<Value> Parse(std::string* error) {
    auto v = Binary(0);
    // The whole text must be used up: for "a b", Binary stops at "b" and the expression is refused
    // there.
    if (v && token_.kind != Token::kEnd) Fail("unexpected \"" + token_.text + "\"");
    if (!error_.empty()) {
      *error = error_;
      return std::nullopt;
    }
    return v;
  }

 private:
  void Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
  }

  // Produces the next token into token_ and advances at_. At the end of the text it leaves a kEnd
  // token.
  void Next() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    token_ = Token{};
    if (at_ >= text_.size()) return;
    const char c = text_[at_];
    // Digits start a number that runs over letters and dots, so hex digits and suffixes like
    // "0x1Fu" or "2.5f" arrive as one token.
    if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t end = at_;
      while (end < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '.')) ++end;
      std::string n = text_.substr(at_, end - at_);
      at_ = end;
      token_.text = n;
      // A dot makes the number a float unless it is hex. strtod must stop at the end or at an f/F
      // suffix, so "1.5f" gives 1.5 and "1.5q" is refused.
      if (n.find('.') != std::string::npos && n.rfind("0x", 0) != 0) {
        char* stop = nullptr;
        token_.real = std::strtod(n.c_str(), &stop);
        token_.kind = Token::kFloat;
        if (*stop != '\0' && *stop != 'f' && *stop != 'F') Fail("bad number \"" + n + "\"");
        return;
      }
      while (!n.empty() && (n.back() == 'u' || n.back() == 'U' || n.back() == 'l' || n.back() == 'L')) n.pop_back();
      char* stop = nullptr;
      errno = 0;
      token_.number = std::strtoull(n.c_str(), &stop, 0);
      if (n.empty() || *stop != '\0' || errno != 0 || token_.number > 0xFFFFFFFFull) Fail("bad number \"" + token_.text + "\"");
      token_.kind = Token::kNumber;
      return;
    }
    // A `$` starts a register token such as "$r7", and Primary strips the `$`. Later characters
    // may be letters, digits or `_` only.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
      size_t end = at_ + 1;
      while (end < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '_')) ++end;
      token_.text = text_.substr(at_, end - at_);
      token_.kind = c == '$' ? Token::kRegister : Token::kName;
      at_ = end;
      return;
    }
    if (c == '\'') {
      // 'c' or '\n'
      size_t end = at_ + 1;
      uint8_t value = 0;
      // Only \n, \t, \r and \0 have meanings; any other escaped character stands for itself, so
      // '\'' gives the quote's code. The constant becomes an ordinary number token.
      if (end < text_.size() && text_[end] == '\\' && end + 1 < text_.size()) {
        const char e = text_[end + 1];
        value = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == '0' ? 0 : static_cast<uint8_t>(e);
        end += 2;
      } else if (end < text_.size()) {
        value = static_cast<uint8_t>(text_[end]);
        ++end;
      }
      // A missing closing quote ends tokenizing: at_ jumps to the end, so no further tokens are
      // produced.
      if (end >= text_.size() || text_[end] != '\'') {
        Fail("bad character constant");
        at_ = text_.size();
        return;
      }
      token_.kind = Token::kNumber;
      token_.number = value;
      token_.text = text_.substr(at_, end + 1 - at_);
      at_ = end + 1;
      return;
    }
    // Two-character operators come first, so "->" is not read as "-" then ">", and "<=" is not
    // read as "<" then "=".
    static const char* const kOps[] = {"->", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "(", ")", "[", "]", ".",
                                       "*",  "&",  "+",  "-",  "!",  "~",  "/",  "%",  "<",  ">",  "^", "|", ","};
    for (const char* op : kOps) {
      if (text_.compare(at_, std::strlen(op), op) == 0) {
        token_.kind = Token::kOp;
        token_.text = op;
        at_ += std::strlen(op);
        return;
      }
    }
    Fail(std::string("unexpected character '") + c + "'");
    at_ = text_.size();
  }

  bool Is(const char* op) const { return token_.kind == Token::kOp && token_.text == op; }
  bool Expect(const char* op) {
    if (!Is(op)) {
      Fail(std::string("expected \"") + op + "\"");
      return false;
    }
    Next();
    return true;
  }

  // A higher number binds tighter. 0 means "not a binary operator", which is how Binary stops at
  // ")", "]", ",", "." and the end of the text.
  static int Precedence(const std::string& op) {
    static const std::pair<const char*, int> kTable[] = {
        {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4}, {"&", 5}, {"==", 6}, {"!=", 6}, {"<", 7}, {"<=", 7}, {">", 7},
        {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9}, {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10}};
    for (const auto& [o, p] : kTable)
      if (op == o) return p;
    return 0;
  }

  // Precedence climbing: the right side is parsed with the operator's own precedence as its
  // minimum, so equal operators group left. For "8-2-1", Binary(9) reads only 2 (the second "-"
  // fails 9 <= 9), giving 6, and the loop then applies "-1" for 5.
  std::optional<Value> Binary(int minimum) {
    auto left = Unary();
    while (left && token_.kind == Token::kOp) {
      const std::string op = token_.text;
      const int p = Precedence(op);
      if (p == 0 || p <= minimum) break;
      Next();
      auto right = Binary(p);
      if (!right) return std::nullopt;
      left = Apply(op, *left, *right);
    }
    return error_.empty() ? left : std::nullopt;
  }

  std::optional<Value> Apply(const std::string& op, const Value& a, const Value& b) {
    if (!a.unavailable.empty() || !b.unavailable.empty()) {
      Fail("value not available: " + (a.unavailable.empty() ? b.unavailable : a.unavailable));
      return std::nullopt;
    }
    // Pointer arithmetic: a pointer plus or minus an integer moves by its target's size.
    if (a.type->kind == TypeKind::kPointer && (op == "+" || op == "-") && b.type->kind != TypeKind::kPointer) {
      auto n = AsInteger(b);
      if (!n) return Fail("not an integer"), std::nullopt;
      const int64_t step = a.type->target && a.type->target->size > 0 ? a.type->target->size : 1;
      uint32_t address = a.bytes[0] | (a.type->size > 1 ? uint32_t(a.bytes[1]) << 8 : 0);
      address = static_cast<uint32_t>(address + (op == "+" ? 1 : -1) * *n * step) & 0xFFFF;
      Value out = a;
      out.places.assign(a.type->size, BytePlace{});
      out.lvalue = false;
      out.bytes[0] = static_cast<uint8_t>(address);
      if (a.type->size > 1) out.bytes[1] = static_cast<uint8_t>(address >> 8);
      return out;
    }
    // If either side is a float, the arithmetic runs in double and the result is a float;
    // comparisons give a 2-byte int 0 or 1. && and || skip this block and use the integer path
    // below.
    const bool real = (a.type->kind == TypeKind::kFloat || b.type->kind == TypeKind::kFloat);
    if (real && op != "&&" && op != "||") {
      const auto x = AsFloat(a), y = AsFloat(b);
      if (!x || !y) return Fail("not a number"), std::nullopt;
      if (op == "+") return FloatConstant(*x + *y);
      if (op == "-") return FloatConstant(*x - *y);
      if (op == "*") return FloatConstant(*x * *y);
      if (op == "/") {
        if (*y == 0) return Fail("Division by zero"), std::nullopt;
        return FloatConstant(*x / *y);
      }
      const TypeRef i = MakeInteger(2, true);
      if (op == "<") return Constant(*x < *y, i);
      if (op == "<=") return Constant(*x <= *y, i);
      if (op == ">") return Constant(*x > *y, i);
      if (op == ">=") return Constant(*x >= *y, i);
      if (op == "==") return Constant(*x == *y, i);
      if (op == "!=") return Constant(*x != *y, i);
      return Fail("integer operator \"" + op + "\" on a float"), std::nullopt;
    }
    const auto x = AsInteger(a), y = AsInteger(b);
    if (!x || !y) return Fail("operator \"" + op + "\" needs numbers"), std::nullopt;
    // C's usual conversions, with int of 16 bits.
    uint32_t size = std::max<uint32_t>({2, a.type->size, b.type->size});
    if (size > 4) size = 4;
    const bool isSigned = !((a.type->size >= size && !a.type->isSigned) || (b.type->size >= size && !b.type->isSigned));
    const TypeRef t = MakeInteger(size, isSigned);
    const TypeRef truth = MakeInteger(2, true);
    // Computed in int64; Constant then truncates to the result size. For int 0x7FFF + 1 the bytes
    // are 00 80, which read back as -32768.
    const int64_t p = *x, q = *y;
    if (op == "+") return Constant(p + q, t);
    if (op == "-") return Constant(p - q, t);
    if (op == "*") return Constant(p * q, t);
    if (op == "/" || op == "%") {
      if (q == 0) return Fail("Division by zero"), std::nullopt;
      return Constant(op == "/" ? p / q : p % q, t);
    }
    // Shift counts outside 0-31 give 0 instead of shifting by them.
    if (op == "<<") return Constant(q >= 0 && q < 32 ? p << q : 0, t);
    if (op == ">>") return Constant(q >= 0 && q < 32 ? p >> q : 0, t);
    if (op == "&") return Constant(p & q, t);
    if (op == "|") return Constant(p | q, t);
    if (op == "^") return Constant(p ^ q, t);
    if (op == "<") return Constant(p < q, truth);
    if (op == "<=") return Constant(p <= q, truth);
    if (op == ">") return Constant(p > q, truth);
    if (op == ">=") return Constant(p >= q, truth);
    if (op == "==") return Constant(p == q, truth);
    if (op == "!=") return Constant(p != q, truth);
    if (op == "&&") return Constant(p && q, truth);
    if (op == "||") return Constant(p || q, truth);
    return Fail("unknown operator \"" + op + "\""), std::nullopt;
  }

  // A type name after "(": basic types, struct/union tags, pointers to them.
  std::optional<TypeRef> TypeName() {
    static const char* const kWords[] = {"unsigned", "signed", "char", "short", "int", "long", "float", "struct", "union", "void"};
    if (token_.kind != Token::kName) return std::nullopt;
    bool isType = false;
    for (const char* w : kWords) isType = isType || token_.text == w;
    if (!isType) return std::nullopt;
    std::string name;
    TypeRef t;
    if (token_.text == "struct" || token_.text == "union") {
      Next();
      if (token_.kind != Token::kName) return Fail("a struct needs its tag"), std::nullopt;
      t = BasicType("struct " + token_.text);
      auto full = std::make_shared<Type>(*t);
      // The struct's size is the largest offset plus member size: members at 0 (2 bytes) and at 2
      // (1 byte) give 3. An unknown tag is an error, not a fallback to grouping.
      if (const auto* members = c_.Info().MembersOf(token_.text)) {
        uint32_t size = 0;
        for (const debugger::Member& m : *members) size = std::max(size, m.offset + (m.type ? m.type->size : 0));
        full->size = size;
      } else {
        return Fail("No struct type named " + token_.text + "."), std::nullopt;
      }
      t = full;
      Next();
    } else {
      // Gathers spellings like "unsigned long int" word by word and looks the whole phrase up in
      // BasicType; combinations it does not list, such as "long char", are refused.
      while (token_.kind == Token::kName) {
        bool word = false;
        for (const char* w : kWords) word = word || token_.text == w;
        if (!word) break;
        name += (name.empty() ? "" : " ") + token_.text;
        Next();
      }
      t = BasicType(name);
      if (!t) return Fail("unknown type \"" + name + "\""), std::nullopt;
    }
    std::string space;
    // A __space qualifier applies to the first "*" only, so "char __code * *" is a generic pointer
    // to a code pointer.
    while (token_.kind == Token::kName && token_.text.rfind("__", 0) == 0) {
      space = token_.text.substr(2);
      if (space != "xdata" && space != "data" && space != "idata" && space != "pdata" && space != "code")
        return Fail("unknown space \"" + token_.text + "\""), std::nullopt;
      Next();
    }
    while (Is("*")) {
      t = MakePointer(t, space);
      space.clear();
      Next();
    }
    return t;
  }

  // The nested Leave struct undoes the depth count on every return path, including early failures.
  std::optional<Value> Unary() {
    if (++depth_ > kMaxDepth) return Fail("expression nested too deeply"), std::nullopt;
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth_};
    if (token_.kind == Token::kOp) {
      const std::string op = token_.text;
      if (op == "(") {
        // A cast, or a parenthesised expression.
        const size_t save = at_;
        const Token saved = token_;
        Next();
        if (auto t = TypeName()) {
          if (!Expect(")")) return std::nullopt;
          auto v = Unary();
          if (!v) return std::nullopt;
          return Cast(*v, *t);
        }
        // A failed type name such as an unknown struct tag has already set error_; retrying as an
        // expression would bury that message.
        if (!error_.empty()) return std::nullopt;
        at_ = save;
        token_ = saved;
      }
      // "*" and "&" work on the operand's places and type. The other operators need its value,
      // which Primary or Dereference has already loaded.
      if (op == "-" || op == "!" || op == "~" || op == "*" || op == "&" || op == "+") {
        Next();
        auto v = Unary();
        if (!v) return std::nullopt;
        if (op == "*") return Dereference(*v);
        if (op == "&") return AddressOf(*v);
        if (!v->unavailable.empty()) return Fail("value not available: " + v->unavailable), std::nullopt;
        if (v->type->kind == TypeKind::kFloat) {
          const auto f = AsFloat(*v);
          if (op == "-") return FloatConstant(-*f);
          if (op == "+") return FloatConstant(*f);
          if (op == "!") return Constant(*f == 0, MakeInteger(2, true));
          return Fail("~ on a float"), std::nullopt;
        }
        const auto i = AsInteger(*v);
        if (!i) return Fail("operator \"" + op + "\" needs a number"), std::nullopt;
        // Promotes as C does: size is clamped to 2-4 bytes, and the result is signed when the
        // operand is narrower than int or is itself signed. So -x for an unsigned char 5 gives int
        // -5, and ~ on unsigned int 0 gives unsigned 0xFFFF.
        const TypeRef t = MakeInteger(std::max<uint32_t>(2, std::min<uint32_t>(4, v->type->size)), v->type->size < 2 || v->type->isSigned);
        if (op == "-") return Constant(-*i, t);
        if (op == "+") return Constant(*i, t);
        if (op == "!") return Constant(*i == 0, MakeInteger(2, true));
        return Constant(~*i, t);
      }
    }
    return Postfix();
  }

  // Applies ".", "->" and "[...]" left to right. "a->b" is dereference then member, so it needs a
  // pointer to a struct.
  std::optional<Value> Postfix() {
    auto v = Primary();
    while (v) {
      if (Is(".") || Is("->")) {
        const bool arrow = Is("->");
        Next();
        if (token_.kind != Token::kName) return Fail("a member name after \".\" or \"->\""), std::nullopt;
        const std::string member = token_.text;
        Next();
        if (arrow) {
          v = Dereference(*v);
          if (!v) return std::nullopt;
        }
        v = Member(*v, member);
      } else if (Is("[")) {
        Next();
        auto index = Binary(0);
        if (!index || !Expect("]")) return std::nullopt;
        v = Index(*v, *index);
      } else {
        break;
      }
    }
    return v;
  }

  std::optional<Value> Primary() {
    if (token_.kind == Token::kNumber) {
      const uint64_t n = token_.number;
      Next();
      // Literal types: values up to 0x7FFF are int, up to 0xFFFF unsigned int, and above that long
      // when they fit in 31 bits, else unsigned long. So 40000 is unsigned int, 70000 is long and
      // 0x80000000 is unsigned long.
      return Constant(static_cast<int64_t>(n), n > 0x7FFF ? (n > 0xFFFF ? MakeInteger(4, n <= 0x7FFFFFFF) : MakeInteger(2, false)) : MakeInteger(2, true));
    }
    if (token_.kind == Token::kFloat) {
      const double d = token_.real;
      Next();
      return FloatConstant(d);
    }
    if (token_.kind == Token::kName || token_.kind == Token::kRegister) {
      const std::string name = token_.text;
      const bool reg = token_.kind == Token::kRegister;
      Next();
      std::string error;
      // Symbols and registers come from the context, and their bytes are loaded at once so that
      // later operators see a value. A register the frame did not keep loads as unavailable
      // instead of failing.
      auto v = reg ? c_.RegisterValue(name.substr(1), &error) : c_.Symbol(name, &error);
      if (!v) return Fail(error), std::nullopt;
      v->expression = name;
      if (!Load(c_, &*v, &error)) return Fail(error), std::nullopt;
      return v;
    }
    if (Is("(")) {
      Next();
      auto v = Binary(0);
      if (!v || !Expect(")")) return std::nullopt;
      v->expression = "(" + v->expression + ")";
      return v;
    }
    Fail(token_.kind == Token::kEnd ? "an expression is missing" : "unexpected \"" + token_.text + "\"");
    return std::nullopt;
  }

  // Slices the member's places and bytes out of the struct at its offset without reading memory
  // again. Unavailability and lvalue-ness carry over to the member.
  std::optional<Value> Member(const Value& v, const std::string& name) {
    if (v.type->kind != TypeKind::kStruct && v.type->kind != TypeKind::kUnion)
      return Fail("Attempt to extract a component of a value that is not a structure."), std::nullopt;
    const auto* members = c_.Info().MembersOf(v.type->tag);
    if (members != nullptr) {
      for (const debugger::Member& m : *members) {
        if (m.name != name) continue;
        Value out;
        out.type = m.type;
        out.lvalue = v.lvalue;
        out.unavailable = v.unavailable;
        out.expression = v.expression + "." + name;
        for (uint32_t i = 0; i < m.type->size; ++i) {
          if (m.offset + i < v.places.size()) out.places.push_back(v.places[m.offset + i]);
          if (m.offset + i < v.bytes.size()) out.bytes.push_back(v.bytes[m.offset + i]);
        }
        return out;
      }
    }
    return Fail("There is no member named " + name + "."), std::nullopt;
  }

  // For a pointer, p[i] is *(p + i) and reads memory. For an array, the index is checked against
  // count and the element is sliced from bytes already loaded.
  std::optional<Value> Index(const Value& v, const Value& index) {
    const auto i = AsInteger(index);
    if (!i) return Fail("an index must be an integer"), std::nullopt;
    if (v.type->kind == TypeKind::kPointer) {
      auto moved = Apply("+", v, index);
      if (!moved) return std::nullopt;
      return Dereference(*moved);
    }
    if (v.type->kind != TypeKind::kArray) return Fail("cannot subscript something of type `" + v.type->name + "'"), std::nullopt;
    const TypeRef e = v.type->target;
    if (*i < 0 || static_cast<uint64_t>(*i) >= v.type->count) return Fail("index " + std::to_string(*i) + " is outside the array"), std::nullopt;
    Value out;
    out.type = e;
    out.lvalue = v.lvalue;
    out.unavailable = v.unavailable;
    out.expression = v.expression + "[" + std::to_string(*i) + "]";
    const size_t first = static_cast<size_t>(*i) * e->size;
    for (size_t k = 0; k < e->size; ++k) {
      if (first + k < v.places.size()) out.places.push_back(v.places[first + k]);
      if (first + k < v.bytes.size()) out.bytes.push_back(v.bytes[first + k]);
    }
    return out;
  }

  std::optional<Value> Dereference(const Value& v) {
    if (!v.unavailable.empty()) return Fail("value not available: " + v.unavailable), std::nullopt;
    // An array dereferences as its element 0, as in C.
    if (v.type->kind == TypeKind::kArray) {
      Value zero = Constant(0, MakeInteger(2, true));
      return Index(v, zero);
    }
    if (v.type->kind != TypeKind::kPointer) return Fail("Attempt to take contents of a non-pointer value."), std::nullopt;
    if (!v.type->target || v.type->target->kind == TypeKind::kVoid) return Fail("Attempt to take contents of a void pointer."), std::nullopt;
    std::string space, error;
    uint32_t address = 0;
    if (!PointerTarget(v, &space, &address, &error)) return Fail(error), std::nullopt;
    Value out = AtMemory(v.type->target, space, address, "*" + v.expression);
    if (!Load(c_, &out, &error)) return Fail(error), std::nullopt;
    return out;
  }

  // Only a value whose bytes sit at consecutive addresses in one space has an address; registers
  // that are not kept, or bytes spread over several places, are refused. An sfr's address is given
  // as a data pointer, and the result is a pointer with that space.
  std::optional<Value> AddressOf(const Value& v) {
    if (v.places.empty() || v.places[0].space.empty()) return Fail("Attempt to take address of value not located in memory."), std::nullopt;
    const std::string space = v.places[0].space == "sfr" ? "data" : v.places[0].space;
    for (size_t i = 1; i < v.places.size(); ++i) {
      if (v.places[i].space != v.places[0].space || v.places[i].address != v.places[0].address + i)
        return Fail("Attempt to take address of value not located in memory."), std::nullopt;
    }
    Value out = Constant(v.places[0].address, MakePointer(v.type, space));
    out.expression = "&" + v.expression;
    return out;
  }

  // Casting to float converts through AsFloat. Every other target goes through an integer: a float
  // is truncated, a pointer gives its two address bytes, and an integer gives its value. Constant
  // then truncates to the target's size. Casts to a struct or union are refused.
  std::optional<Value> Cast(const Value& v, const TypeRef& t) {
    if (!v.unavailable.empty()) return Fail("value not available: " + v.unavailable), std::nullopt;
    if (t->kind == TypeKind::kFloat) {
      const auto f = AsFloat(v);
      if (!f) return Fail("cannot cast to float"), std::nullopt;
      return FloatConstant(*f);
    }
    if (t->kind == TypeKind::kStruct || t->kind == TypeKind::kUnion) return Fail("Invalid cast."), std::nullopt;
    std::optional<int64_t> i;
    if (v.type->kind == TypeKind::kFloat) {
      const auto f = AsFloat(v);
      if (f) i = FloatToInteger(*f);
    } else if (v.type->kind == TypeKind::kPointer) {
      i = v.bytes.size() >= 2 ? int64_t(v.bytes[0] | (v.bytes[1] << 8)) : int64_t(v.bytes.empty() ? 0 : v.bytes[0]);
    } else {
      i = AsInteger(v);
    }
    if (!i) return Fail("Invalid cast."), std::nullopt;
    Value out = Constant(*i, t);
    if (t->kind == TypeKind::kPointer && t->space.empty()) {
      // A number cast to a generic pointer keeps the source pointer's tag, or means xdata.
      out.bytes[2] = v.type->kind == TypeKind::kPointer && v.type->space.empty() && v.bytes.size() == 3 ? v.bytes[2] : 0;
    }
    out.expression = "(" + t->name + ")" + v.expression;
    return out;
  }

  ValueContext& c_;
  const std::string& text_;
  size_t at_ = 0;
  Token token_;
  std::string error_;
  int depth_ = 0;
};

}  // namespace

// Integer spellings with int at 16 bits and long at 32; plain char is listed as unsigned. Struct
// and union names give a type with only the tag and size 0, so callers such as TypeName fill in
// the size. Unknown names give nullptr.
TypeRef BasicType(const std::string& name) {
  struct Basic {
    const char* name;
    uint32_t size;
    bool isSigned;
  };
  static const Basic kBasics[] = {
      {"char", 1, false}, {"signed char", 1, true}, {"unsigned char", 1, false}, {"short", 2, true},
      {"short int", 2, true}, {"unsigned short", 2, false}, {"int", 2, true}, {"signed int", 2, true},
      {"signed", 2, true}, {"unsigned", 2, false}, {"unsigned int", 2, false}, {"long", 4, true},
      {"long int", 4, true}, {"signed long", 4, true}, {"unsigned long", 4, false}, {"unsigned long int", 4, false}};
  for (const Basic& b : kBasics)
    if (name == b.name) {
      auto t = MakeInteger(b.size, b.isSigned, std::string(b.name).find("char") != std::string::npos);
      // MakeInteger has just created this object, so changing its name through const_pointer_cast
      // affects no shared type.
      std::const_pointer_cast<Type>(t)->name = b.name;
      return t;
    }
  auto t = std::make_shared<Type>();
  if (name == "float") {
    t->kind = TypeKind::kFloat;
    t->size = 4;
    t->name = "float";
    return t;
  }
  if (name == "void") {
    t->name = "void";
    return t;
  }
  if (name.rfind("struct ", 0) == 0 || name.rfind("union ", 0) == 0) {
    t->kind = name[0] == 's' ? TypeKind::kStruct : TypeKind::kUnion;
    t->tag = name.substr(name.find(' ') + 1);
    t->name = name;
    return t;
  }
  return nullptr;
}

bool Load(ValueContext& context, Value* value, std::string* error) {
  // There is nothing to read when the value is already loaded, already unavailable, or has no
  // places (a Constant).
  if (!value->unavailable.empty() || !value->bytes.empty() || value->places.empty()) return true;
  value->bytes.resize(value->places.size());
  // Runs of consecutive places are read at once.
  size_t i = 0;
  while (i < value->places.size()) {
    const BytePlace& p = value->places[i];
    // A place with no space is a register the frame did not keep. That is not an error: the value
    // becomes unavailable, and Format shows the reason.
    if (p.space.empty()) {
      value->unavailable = "not kept in this frame";
      value->bytes.clear();
      return true;
    }
    size_t n = 1;
    while (i + n < value->places.size() && value->places[i + n].space == p.space && value->places[i + n].address == p.address + n) ++n;
    if (!context.ReadBytes(p.space, p.address, static_cast<uint32_t>(n), value->bytes.data() + i, error)) {
      value->bytes.clear();
      return false;
    }
    i += n;
  }
  return true;
}

// Returns nullopt until the value's bytes are loaded. Bytes are read little-endian; a bit selects
// bit (bitAddress & 7) of its one byte, and a bit-field is shifted and masked first.
std::optional<int64_t> AsInteger(const Value& v) {
  if (!v.type || !v.unavailable.empty() || v.bytes.size() < v.type->size) return std::nullopt;
  const Type& t = *v.type;
  if (t.kind == TypeKind::kFloat) {
    float f;
    std::memcpy(&f, v.bytes.data(), 4);
    return FloatToInteger(f);
  }
  if (t.kind == TypeKind::kBit) return (v.bytes[0] >> (v.bitAddress & 7)) & 1;
  if (t.kind != TypeKind::kInteger && t.kind != TypeKind::kBitField && t.kind != TypeKind::kPointer) return std::nullopt;
  uint64_t raw = 0;
  for (uint32_t i = 0; i < t.size && i < 8; ++i) raw |= uint64_t(v.bytes[i]) << (8 * i);
  uint32_t bits = 8 * t.size;
  if (t.kind == TypeKind::kBitField) {
    raw = (raw >> t.bitOffset) & ((uint64_t{1} << t.bitWidth) - 1);
    bits = t.bitWidth;
  }
  // A pointer's value is its 16-bit address; the generic tag byte is left out.
  if (t.kind == TypeKind::kPointer) return static_cast<int64_t>(raw & 0xFFFF);
  int64_t value = static_cast<int64_t>(raw);
  // Sign extension from the top bit: a signed byte 0xFE gives 254 - 256 = -2, and a 3-bit signed
  // field 0b101 gives 5 - 8 = -3.
  if (t.isSigned && bits < 64 && ((raw >> (bits - 1)) & 1)) value -= int64_t{1} << bits;
  return value;
}

std::optional<Value> Evaluate(ValueContext& context, const std::string& expression, std::string* error) {
  if (expression.size() > kMaxExpression) {
    *error = "expression too long";
    return std::nullopt;
  }
  Parser p(context, expression);
  auto v = p.Parse(error);
  // The displayed expression becomes the whole text typed, replacing what the parser built up.
  if (v) v->expression = expression;
  return v;
}

// Converts `value` to the target's type, then writes each byte to its own place. This also lets
// values spread over registers or scattered addresses be assigned.
bool Assign(ValueContext& context, const Value& target, const Value& value, std::string* error) {
  if (!target.lvalue || target.places.empty() || !target.unavailable.empty()) {
    *error = target.unavailable.empty() ? "Left operand of assignment is not an lvalue." : "cannot assign: " + target.unavailable;
    return false;
  }
  const Type& t = *target.type;
  std::vector<uint8_t> bytes(t.size);
  if (t.kind == TypeKind::kFloat) {
    const auto f = AsFloat(value);
    if (!f) return *error = "not a number", false;
    const float x = static_cast<float>(*f);
    std::memcpy(bytes.data(), &x, 4);
  } else if (t.kind == TypeKind::kInteger || t.kind == TypeKind::kPointer || t.kind == TypeKind::kBitField || t.kind == TypeKind::kBit) {
    std::optional<int64_t> n = value.type && value.type->kind == TypeKind::kFloat ? (AsFloat(value) ? FloatToInteger(*AsFloat(value)) : std::nullopt) : AsInteger(value);
    // A pointer of the same size is copied byte for byte, so a generic pointer keeps its tag.
    if (value.type && value.type->kind == TypeKind::kPointer && t.kind == TypeKind::kPointer && value.bytes.size() == t.size) {
      bytes = value.bytes;
    } else {
      if (!n) return *error = "the value is not a number", false;
      if (t.kind == TypeKind::kBitField || t.kind == TypeKind::kBit) {
        // Read, change the field's bits, write back.
        Value current = target;
        current.bytes.clear();
        // Bits and bit-fields share their bytes with other data, so the current bytes are read
        // first and only the field's bits change.
        if (!Load(context, &current, error)) return false;
        uint64_t raw = 0;
        for (uint32_t i = 0; i < t.size; ++i) raw |= uint64_t(current.bytes[i]) << (8 * i);
        const uint32_t offset = t.kind == TypeKind::kBit ? (target.bitAddress & 7) : t.bitOffset;
        const uint32_t width = t.kind == TypeKind::kBit ? 1 : t.bitWidth;
        const uint64_t mask = ((uint64_t{1} << width) - 1) << offset;
        // For offset 2 and width 3 with n = 5, the mask is 0x1C and the new bits are 0x14; bits of
        // n beyond the width are dropped by the mask.
        raw = (raw & ~mask) | ((static_cast<uint64_t>(*n) << offset) & mask);
        for (uint32_t i = 0; i < t.size; ++i) bytes[i] = static_cast<uint8_t>(raw >> (8 * i));
      } else {
        for (uint32_t i = 0; i < t.size; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(*n) >> (8 * i));
      }
    }
  } else {
    *error = "only numbers and pointers can be assigned";
    return false;
  }
  for (size_t i = 0; i < bytes.size() && i < target.places.size(); ++i) {
    if (!context.WriteBytes(target.places[i].space, target.places[i].address, {bytes[i]}, error)) return false;
  }
  return true;
}

bool HasChildren(const Value& value) {
  if (!value.type || !value.unavailable.empty()) return false;
  const TypeKind k = value.type->kind;
  // Void pointers have nothing to expand, and neither do unavailable values.
  if (k == TypeKind::kPointer) return value.type->target && value.type->target->kind != TypeKind::kVoid;
  return k == TypeKind::kStruct || k == TypeKind::kUnion || k == TypeKind::kArray;
}

// Struct members and array elements are sliced from bytes already read, up to `limit` children. A
// pointer's single child is its target, read fresh; a failed read is kept in the child's
// unavailable text instead of ending the listing.
std::vector<Value> Children(ValueContext& context, const Value& value, size_t limit) {
  std::vector<Value> out;
  if (!HasChildren(value)) return out;
  std::string error;
  const Type& t = *value.type;
  auto slice = [&](const TypeRef& type, uint32_t offset, const std::string& name) {
    Value c;
    c.type = type;
    c.lvalue = value.lvalue;
    c.expression = name;
    for (uint32_t i = 0; i < type->size; ++i) {
      if (offset + i < value.places.size()) c.places.push_back(value.places[offset + i]);
      if (offset + i < value.bytes.size()) c.bytes.push_back(value.bytes[offset + i]);
    }
    return c;
  };
  if (t.kind == TypeKind::kStruct || t.kind == TypeKind::kUnion) {
    if (const auto* members = context.Info().MembersOf(t.tag))
      for (const Member& m : *members) {
        if (out.size() >= limit) break;
        out.push_back(slice(m.type, m.offset, value.expression + "." + m.name));
      }
  } else if (t.kind == TypeKind::kArray) {
    for (uint32_t i = 0; i < t.count && out.size() < limit; ++i)
      out.push_back(slice(t.target, i * t.target->size, value.expression + "[" + std::to_string(i) + "]"));
  } else if (t.kind == TypeKind::kPointer) {
    std::string space;
    uint32_t address = 0;
    if (PointerTarget(value, &space, &address, &error) && t.target->size > 0) {
      Value target = AtMemory(t.target, space, address, "*" + value.expression);
      if (!Load(context, &target, &error)) target.unavailable = error;
      out.push_back(target);
    }
  }
  return out;
}

std::string Format(ValueContext& context, const Value& value, int depth) {
  if (!value.unavailable.empty()) return "<" + value.unavailable + ">";
  if (!value.type) return "<no type>";
  const Type& t = *value.type;
  switch (t.kind) {
    case TypeKind::kVoid: return "void";
    case TypeKind::kFunction: return "{" + t.name + "}";
    case TypeKind::kFloat: {
      if (value.bytes.size() < 4) return "<unreadable>";
      float f;
      std::memcpy(&f, value.bytes.data(), 4);
      char b[48];
      std::snprintf(b, sizeof b, "%g", static_cast<double>(f));
      return b;
    }
    case TypeKind::kInteger:
    case TypeKind::kBitField:
    case TypeKind::kBit: {
      const auto v = AsInteger(value);
      if (!v) return "<unreadable>";
      // Only a top-level plain integer also shows its raw bytes in hex, padded to the size: int -2
      // gives "-2 (0xFFFE)". Nested values and bits show decimal only.
      if (depth > 0 || t.kind != TypeKind::kInteger) return std::to_string(*v);
      uint64_t raw = 0;
      for (uint32_t i = 0; i < t.size && i < 4; ++i) raw |= uint64_t(value.bytes[i]) << (8 * i);
      char b[24];
      std::snprintf(b, sizeof b, " (0x%0*llX)", static_cast<int>(2 * std::min<uint32_t>(t.size, 4)), static_cast<unsigned long long>(raw));
      return std::to_string(*v) + b;
    }
    case TypeKind::kPointer: {
      std::string space, error;
      uint32_t address = 0;
      if (!PointerTarget(value, &space, &address, &error)) return "<" + error + ">";
      char b[32];
      // The address is padded to 4 digits in xdata and code and to 2 elsewhere. A code pointer is
      // named after a function only when it points at that function's start.
      std::snprintf(b, sizeof b, "%s:0x%0*X", space.c_str(), space == "xdata" || space == "code" ? 4 : 2, address);
      std::string out = "(" + t.name + ") " + b;
      const DebugInfo& info = context.Info();
      if (space == "code") {
        if (const Function* f = info.FunctionAt(address); f != nullptr && f->start == address) out += " <" + f->name + ">";
      } else if (const Variable* v = info.VariableAt(space == "idata" ? "data" : space, address)) {
        out += " <" + v->name + (address != v->address ? "+" + std::to_string(address - v->address) : "") + ">";
      } else if (const Variable* w = info.VariableAt(space, address)) {
        out += " <" + w->name + (address != w->address ? "+" + std::to_string(address - w->address) : "") + ">";
      }
      return out;
    }
    case TypeKind::kArray: {
      if (depth > 8) return "{...}";
      // A char array reads as a string when the bytes before the first NUL are printable or are
      // newline, tab or return (those are escaped). Otherwise it is listed as elements, with "..."
      // when there are more than 200.
      if (IsCharLike(t.target) && !value.bytes.empty() && value.bytes[0] != 0) {
        // Text when the characters before the first NUL are printable.
        std::string text;
        bool printable = true;
        size_t n = 0;
        for (; n < value.bytes.size() && value.bytes[n] != 0; ++n) {
          const uint8_t c = value.bytes[n];
          if ((c < 0x20 || c > 0x7E) && c != '\n' && c != '\t' && c != '\r') printable = false;
          text += Escape(c);
        }
        if (printable) return "\"" + text + "\"";
      }
      std::string out = "{";
      const std::vector<Value> elements = Children(context, value, 200);
      for (size_t i = 0; i < elements.size(); ++i) out += (i ? ", " : "") + Format(context, elements[i], depth + 1);
      if (t.count > elements.size()) out += "...";
      return out + "}";
    }
    case TypeKind::kStruct:
    case TypeKind::kUnion: {
      // Nesting past depth 8 is cut short, which bounds the output for deep or self-referencing
      // structs.
      if (depth > 8) return "{...}";
      std::string out = "{";
      const std::vector<Value> members = Children(context, value);
      for (size_t i = 0; i < members.size(); ++i) {
        const std::string& e = members[i].expression;
        // The member's name is the part of its child expression after the last ".".
        out += (i ? ", " : "") + e.substr(e.rfind('.') + 1) + " = " + Format(context, members[i], depth + 1);
      }
      return out + "}";
    }
  }
  return "?";
}

// With `expand`, a struct or union prints as a declaration with one member per line. Otherwise,
// and for every other type, this is just the type's name.
std::string DescribeType(const DebugInfo& info, const TypeRef& type, bool expand) {
  if (!type) return "<unknown type>";
  if (expand && (type->kind == TypeKind::kStruct || type->kind == TypeKind::kUnion)) {
    std::string out = type->name + " {\n";
    if (const auto* members = info.MembersOf(type->tag)) {
      for (const Member& m : *members) {
        std::string decl = m.type->name;
        if (m.type->kind == TypeKind::kBitField) {
          decl = std::string(m.type->isSigned ? "int " : "unsigned int ") + m.name + " : " + std::to_string(m.type->bitWidth);
        } else if (const size_t bracket = decl.find(" ["); bracket != std::string::npos) {
          // An array type named "char [8]" with member buf becomes "char buf[8]": the name goes
          // before the bracket.
          decl = decl.substr(0, bracket) + " " + m.name + decl.substr(bracket + 1);
        } else {
          // Pointer names end in "*", so the member joins without a space, as in "char *p".
          decl += (decl.back() == '*' ? "" : " ") + m.name;
        }
        out += "    " + decl + ";\n";
      }
    }
    return out + "}";
  }
  return type->name;
}

}  // namespace debugger
