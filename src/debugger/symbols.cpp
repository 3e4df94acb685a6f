/*
 * Reads the compiler's text debug records into tables of types, struct members, functions,
 * variables and source-line addresses, and answers the debugger's lookups from those tables. Load
 * reads the file within a size bound and passes the text to Parse, which empties every table and
 * then scans the "X:" records several times: type records twice, then function and symbol records,
 * then linker records that attach addresses. Symbols are tied to their linker records by the
 * record text before the type, kept in a key map that exists only during parsing. When parsing
 * ends, functions_ is sorted by start address, which FunctionAt and LineAt depend on.
 * MarkParameters runs last because it needs FindFunction, LineAt and the source text cached by
 * SourceText.
 */
#include "debugger/symbols.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/fs/files.h"

namespace debugger {
namespace {

// A name record "G$name$0_0$0", "Fmodule$name$0_0$0" or "Lmodule.func$name$1_0$3".
struct NameRecord {
  // The first letter of the record; SplitName fills module only for 'F' and both module and
  // function only for 'L'.
  char scope = 0;
  std::string module, function, name;
  // Both stay 0 when the "_" suffix is missing or its numbers are unreadable.
  uint32_t level = 0, block = 0;
};

// Accepts only 1 to 10 ASCII digits, so strtoull cannot overflow; for example "65536" passes with
// limit 0x10000 and "65537" is rejected.
std::optional<uint32_t> Decimal(const std::string& text, uint32_t limit) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > limit) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// The range is -32768..32767: "-32768" parses 32768 against limit 0x8000 and negates it, while
// "32768" fails the 0x7FFF limit.
std::optional<int32_t> SignedDecimal(const std::string& text) {
  if (!text.empty() && text[0] == '-') {
    const auto v = Decimal(text.substr(1), 0x8000);
    if (!v) return std::nullopt;
    return -static_cast<int32_t>(*v);
  }
  const auto v = Decimal(text, 0x7FFF);
  if (!v) return std::nullopt;
  return static_cast<int32_t>(*v);
}

// At most 8 hex digits, so the value always fits in 32 bits; a "0x" prefix is rejected because 'x'
// is not a hex digit.
std::optional<uint32_t> Hex(const std::string& text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// Example "Lmain.f$r$1_0$4": scope 'L', owner "main.f" gives module "main" and function "f", name
// "r", rest "1_0$4" gives level 1, then block 0 is replaced by the 4 after the last '$'.
std::optional<NameRecord> SplitName(const std::string& text) {
  if (text.size() < 3) return std::nullopt;
  NameRecord r;
  r.scope = text[0];
  const size_t first = text.find('$');
  if (first == std::string::npos) return std::nullopt;
  const std::string owner = text.substr(1, first - 1);
  const size_t second = text.find('$', first + 1);
  r.name = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  if (r.name.empty()) return std::nullopt;
  if (r.scope == 'F') r.module = owner;
  if (r.scope == 'L') {
    const size_t dot = owner.find('.');
    if (dot == std::string::npos) return std::nullopt;
    r.module = owner.substr(0, dot);
    r.function = owner.substr(dot + 1);
  }
  if (second != std::string::npos) {
    const std::string rest = text.substr(second + 1);  // "1_0$3"
    const size_t underscore = rest.find('_'), dollar = rest.find('$');
    if (underscore != std::string::npos) {
      // An unreadable level or block falls back to 0 rather than rejecting the record.
      r.level = Decimal(rest.substr(0, underscore), 1000).value_or(0);
      r.block = Decimal(rest.substr(underscore + 1, dollar == std::string::npos ? std::string::npos : dollar - underscore - 1), 1000000).value_or(0);
    }
    // The number after the last '$' tells the blocks of one function apart.
    if (dollar != std::string::npos) r.block = Decimal(rest.substr(dollar + 1), 1000000).value_or(r.block);
  }
  return r;
}

// An empty result marks an unknown space, and Parse drops symbols that map to it.
std::string SpaceOf(char letter) {
  switch (letter) {
    case 'E':  // internal RAM
    case 'H':  // bit-addressable RAM
      return "data";
    case 'G': return "idata";
    case 'F': return "xdata";
    case 'P': return "pdata";
    case 'C':
    case 'D': return "code";
    case 'I': return "sfr";
    default: return "";
  }
}

// "({3}DG,STpoint:S),E,0,0" -> the type chain "{3}DG,STpoint:S" and the rest "E,0,0".
bool SplitTyped(const std::string& body, size_t open, std::string* chain, std::string* rest) {
  // Round and square brackets share one depth count, and false means the brackets never balance.
  // The rest starts two characters after the close, skipping its comma: in
  // "({3}DG,STpoint:S),E,0,0" the ')' is at 16, so the chain is characters 1..15 and the rest
  // starts at 18 with "E,0,0".
  if (open >= body.size() || body[open] != '(') return false;
  int depth = 0;
  for (size_t i = open; i < body.size(); ++i) {
    if (body[i] == '(' || body[i] == '[') ++depth;
    if (body[i] == ')' || body[i] == ']') {
      if (--depth == 0) {
        *chain = body.substr(open + 1, i - open - 1);
        *rest = i + 2 <= body.size() ? body.substr(std::min(i + 2, body.size())) : "";
        return true;
      }
    }
  }
  return false;
}

// Commas inside brackets do not split, so "R,0,0,[r6,r7]" gives four parts. At least one part is
// always returned, and empty text gives one empty string.
std::vector<std::string> SplitComma(const std::string& text) {
  std::vector<std::string> out;
  std::string part;
  int depth = 0;
  for (char c : text) {
    if (c == '[' || c == '(') ++depth;
    if (c == ']' || c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  out.push_back(part);
  return out;
}

// Signed char is spelled "signed char", other signed integers take no prefix, and unsigned ones
// take "unsigned ": size 2 signed gives "int" and size 4 unsigned gives "unsigned long".
std::string IntegerName(uint32_t size, bool isSigned, bool isChar) {
  std::string base = isChar ? "char" : size == 1 ? "char" : size == 2 ? "int" : size == 4 ? "long" : "long long";
  return (isSigned ? (isChar ? "signed " : "") : "unsigned ") + base;
}

// Letters without a named space, such as 'G', give an empty string, and ParseType then writes the
// pointer with no space qualifier.
std::string PointerSpace(char letter) {
  switch (letter) {
    case 'C': return "code";
    case 'X': return "xdata";
    case 'D': return "data";
    case 'I': return "idata";
    case 'P': return "pdata";
    default: return "";
  }
}

}  // namespace

// Example "{2}DX,SC:U": total 2, unsigned, parts "DX" and "SC". The last part builds unsigned char
// of size 1, then "DX" wraps it as a 2-byte xdata pointer named "unsigned char __xdata *". Any
// malformed part returns nullptr for the whole chain.
TypeRef DebugInfo::ParseType(const std::string& text) const {
  // "{size}D..,D..,S..:U"
  std::string chain = text;
  uint32_t total = 0;
  if (!chain.empty() && chain[0] == '{') {
    const size_t close = chain.find('}');
    if (close == std::string::npos) return nullptr;
    // The braced size is only used as the struct size when the tag is unknown or its members add
    // up to 0.
    total = Decimal(chain.substr(1, close - 1), 0x10000).value_or(0);
    chain = chain.substr(close + 1);
  }
  bool isSigned = true;
  // The sign suffix applies to every part of the chain, and any letter other than 'S' counts as
  // unsigned.
  if (chain.size() >= 2 && chain[chain.size() - 2] == ':') {
    isSigned = chain.back() == 'S';
    chain.resize(chain.size() - 2);
  }
  std::vector<std::string> parts = SplitComma(chain);
  if (parts.empty() || parts.size() > 16) return nullptr;
  // The last part is the base type; the ones before it declare outwards from it.
  TypeRef current;
  for (size_t i = parts.size(); i-- > 0;) {
    const std::string& p = parts[i];
    if (p.size() < 2) return nullptr;
    auto t = std::make_shared<Type>();
    if (p[0] == 'S') {
      const char k = p[1];
      t->isSigned = isSigned;
      if (k == 'C' || k == 'S' || k == 'I' || k == 'L') {
        t->kind = TypeKind::kInteger;
        // 'S' and 'I' are both 2 bytes, and 'L' is 4.
        t->size = k == 'C' ? 1 : k == 'S' || k == 'I' ? 2 : 4;
        t->name = IntegerName(t->size, isSigned, k == 'C');
      } else if (k == 'F') {
        t->kind = TypeKind::kFloat;
        t->size = 4;
        t->name = "float";
      } else if (k == 'X') {
        t->kind = TypeKind::kBit;
        t->size = 1;
        t->name = "__sbit";
      } else if (k == 'V') {
        t->name = "void";
      } else if (k == 'B') {
        // SB<offset>$<width>
        const size_t dollar = p.find('$');
        if (dollar == std::string::npos) return nullptr;
        // Example "SB3$5": offset 3, width 5, size (3+5+7)/8 = 1 byte. "SB4$28" needs 4 bytes, and
        // any field reaching past bit 32 is rejected.
        const auto off = Decimal(p.substr(2, dollar - 2), 31), width = Decimal(p.substr(dollar + 1), 32);
        if (!off || !width || *width == 0 || *off + *width > 32) return nullptr;
        t->kind = TypeKind::kBitField;
        t->bitOffset = *off;
        t->bitWidth = *width;
        t->size = (*off + *width + 7) / 8;
        t->isSigned = isSigned;
        t->name = std::string(isSigned ? "" : "unsigned ") + "int : " + std::to_string(*width);
      } else if (k == 'T') {
        t->tag = p.substr(2);
        auto it = structs_.find(t->tag);
        bool isUnion = false;
        uint32_t size = 0;
        if (it != structs_.end()) {
          // A tag counts as a union only when it has two or more members, all at offset 0. Its
          // size is the largest offset plus member size: members at 0 of sizes 2 and 4 give a
          // 4-byte union. This depends on structs_ already holding the tag.
          isUnion = it->second.size() > 1;
          for (const Member& m : it->second) {
            if (m.offset != 0) isUnion = false;
            size = std::max(size, m.offset + (m.type ? m.type->size : 0));
          }
        }
        t->kind = isUnion ? TypeKind::kUnion : TypeKind::kStruct;
        t->size = size != 0 ? size : total;
        t->name = (isUnion ? "union " : "struct ") + t->tag;
      } else {
        return nullptr;
      }
    } else if (p[0] == 'D') {
      const char k = p[1];
      if (k == 'A') {
        // DA<count>d
        std::string n = p.substr(2);
        if (!n.empty() && n.back() == 'd') n.pop_back();
        const auto count = Decimal(n, 0x10000);
        // An array needs an element type already built, so "DA" can never be the last part of a
        // chain.
        if (!count || !current) return nullptr;
        t->kind = TypeKind::kArray;
        t->count = *count;
        t->target = current;
        t->size = *count * current->size;
        if (t->size > 0x10000) return nullptr;
        // Names read inside out: int [2][3] is an array of 2 of int [3].
        const size_t bracket = current->name.find('[');
        // Example for int [2][3], parts "DA2d","DA3d","SI": "DA3d" makes "int [3]" of size 6, then
        // "DA2d" finds the '[' at 4 and yields "int [2][3]" of size 12.
        t->name = bracket == std::string::npos
                      ? current->name + " [" + std::to_string(*count) + "]"
                      : current->name.substr(0, bracket) + "[" + std::to_string(*count) + "]" + current->name.substr(bracket);
      } else if (k == 'F') {
        t->kind = TypeKind::kFunction;
        t->target = current;
        t->name = (current ? current->name : "void") + " ()";
        t->size = 2;
      } else {
        t->kind = TypeKind::kPointer;
        t->space = PointerSpace(k);
        // A generic pointer ('G') is 3 bytes, code and xdata pointers are 2, and every other
        // letter gives 1.
        t->size = k == 'G' ? 3 : (k == 'C' || k == 'X') ? 2 : 1;
        t->target = current;
        const std::string q = t->space.empty() ? "" : " __" + t->space;
        t->name = (current ? current->name : "void") + q + " *";
      }
    } else {
      return nullptr;
    }
    current = t;
  }
  return current;
}

// On a read failure only the message is written and the tables keep their previous contents; on
// success Parse replaces all of them.
bool DebugInfo::Load(const std::string& path, std::string* error) {
  platform::ReadResult file = platform::ReadFileBounded(path, kMaxDebugFile);
  if (file.error != platform::ReadError::kNone) {
    *error = path + ": cannot read the debug information" +
             (file.error == platform::ReadError::kNotRegular ? " (not a regular file)"
              : file.error == platform::ReadError::kTooLarge ? " (too large)"
                                                              : "");
    return false;
  }
  std::string dir = std::filesystem::path(path).parent_path().string();
  // The debug file's folder becomes the first source folder, and "." when the path has no folder
  // part.
  if (dir.empty()) dir = ".";
  Parse(std::string(file.bytes.begin(), file.bytes.end()), dir);
  return true;
}

void DebugInfo::Parse(const std::string& text, const std::string& dir) {
  folders_ = {dir};
  functions_.clear();
  variables_.clear();
  structs_.clear();
  lines_.clear();
  lineCount_.clear();
  sources_.clear();
  // Keyed by name, so the F record and the linker start and end records for one name all update
  // the same entry.
  std::map<std::string, Function> functions;
  std::map<std::string, size_t> byKey;  // symbol record key -> index in variables_
  std::vector<std::pair<std::string, std::string>> pendingTypes;  // T: records, read in two passes
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Only records of at least 3 characters with ':' second are kept, after stripping a trailing
      // CR.
      if (line.size() >= 3 && line[1] == ':') lines.push_back(std::move(line));
    }
  }
  // Types first: symbols refer to them by tag, and members to other types.
  for (int pass = 0; pass < 2; ++pass) {
    // The second pass rereads every T record, so a member whose struct type is defined by a later
    // record gets that tag's size and union status from the first pass.
    for (const std::string& line : lines) {
      if (line[0] != 'T') continue;
      // T:Fmodule$tag[({0}S:S$x$0_0$0({1}SC:U),Z,0,0)...]
      const std::string body = line.substr(2);
      const size_t bracket = body.find('[');
      const auto name = SplitName(body.substr(0, bracket));
      if (!name || bracket == std::string::npos || body.back() != ']') continue;
      std::vector<Member> members;
      const std::string inside = body.substr(bracket + 1, body.size() - bracket - 2);
      size_t at = 0;
      // At most 1024 members per tag are read. Reading stops at the first element that does not
      // start with '(' or whose brackets never close.
      while (at < inside.size() && members.size() < 1024) {
        if (inside[at] != '(') break;
        int depth = 0;
        size_t end = at;
        for (; end < inside.size(); ++end) {
          if (inside[end] == '(' || inside[end] == '[') ++depth;
          if ((inside[end] == ')' || inside[end] == ']') && --depth == 0) break;
        }
        if (end >= inside.size()) break;
        const std::string member = inside.substr(at + 1, end - at - 1);  // {0}S:S$x$0_0$0({1}SC:U),Z,0,0
        at = end + 1;
        const size_t close = member.find('}');
        const size_t open = member.find('(');
        if (member.empty() || member[0] != '{' || close == std::string::npos || open == std::string::npos) continue;
        Member m;
        m.offset = Decimal(member.substr(1, close - 1), 0x10000).value_or(0);
        const std::string sym = member.substr(close + 1, open - close - 1);  // S:S$x$0_0$0
        const size_t d1 = sym.find('$');
        if (d1 == std::string::npos) continue;
        // The member name lies between the first two '$': "S:S$x$0_0$0" gives "x".
        m.name = sym.substr(d1 + 1, sym.find('$', d1 + 1) - d1 - 1);
        std::string chain, rest;
        if (!SplitTyped(member, open, &chain, &rest)) continue;
        m.type = ParseType(chain);
        // A member whose type cannot be parsed is dropped on its own; the rest of the struct is
        // kept.
        if (m.type) members.push_back(std::move(m));
      }
      // Keyed by tag alone, so when two records share a tag the later one wins.
      structs_[name->name] = std::move(members);
    }
  }
  for (const std::string& line : lines) {
    const std::string body = line.substr(2);
    if (line[0] == 'F') {
      const size_t open = body.find('(');
      const auto name = SplitName(body.substr(0, open));
      // Only global ('G') and file ('F') scope function records are kept.
      if (!name || (name->scope != 'G' && name->scope != 'F')) continue;
      Function& f = functions[name->name];
      f.name = name->name;
      f.module = name->module;
      std::string chain, rest;
      if (SplitTyped(body, open, &chain, &rest)) {
        TypeRef t = ParseType(chain);
        // A function record's chain ends in a function part, and its target is the return type.
        if (t && t->kind == TypeKind::kFunction) f.result = t->target;
        // C,0,0,isInterrupt,number,bank
        std::vector<std::string> fields = SplitComma(rest);
        // After the type come the interrupt flag, the number (0..255) and the register bank
        // (0..3). With fewer than six fields these keep their defaults.
        if (fields.size() >= 6) {
          f.isInterrupt = fields[3] == "1";
          f.interruptNumber = Decimal(fields[4], 255).value_or(0);
          f.bank = Decimal(fields[5], 3).value_or(0);
        }
      }
    } else if (line[0] == 'S') {
      // S:G$total$0_0$0({2}SI:U),F,0,0   S:Lm.f$r$1_0$4({2}SI:S),R,0,0,[r6,r7]
      const size_t open = body.find('(');
      if (open == std::string::npos) continue;
      const auto name = SplitName(body.substr(0, open));
      if (!name || (name->scope != 'G' && name->scope != 'F' && name->scope != 'L')) continue;
      std::string chain, rest;
      if (!SplitTyped(body, open, &chain, &rest) || rest.empty()) continue;
      Variable v;
      v.name = name->name;
      v.scope = name->scope;
      v.module = name->module;
      v.function = name->function;
      v.level = name->level;
      v.block = name->block;
      v.type = ParseType(chain);
      // Symbols without a usable type, and symbols of function type, are skipped.
      if (!v.type || v.type->kind == TypeKind::kFunction) continue;
      const std::vector<std::string> fields = SplitComma(rest);
      // SplitComma always returns at least one field, so fields[0] exists even when the rest is
      // short.
      const char space = fields[0].empty() ? 'Z' : fields[0][0];
      // The size is at least 1, so the address range VariableAt tests is never empty.
      v.size = std::max<uint32_t>(v.type->size, 1);
      v.isSigned = v.type->isSigned;
      v.isArray = v.type->kind == TypeKind::kArray;
      if (v.isArray) v.elementSize = v.type->target->size;
      // Example "R,0,0,[r6,r7]": the fourth field gives registers 6 and 7. Only r0..r7 count, and
      // a list with none of them leaves the storage at kNone.
      if (space == 'R') {
        v.storage = Storage::kNone;
        if (fields.size() >= 4) {
          // [r6,r7] after the two stack fields
          std::string list = fields[3];
          list.erase(std::remove_if(list.begin(), list.end(), [](char c) { return c == '[' || c == ']'; }), list.end());
          for (const std::string& r : SplitComma(list)) {
            if (r.size() == 2 && r[0] == 'r' && r[1] >= '0' && r[1] <= '7') v.registers.push_back(uint32_t(r[1] - '0'));
          }
          if (!v.registers.empty()) v.storage = Storage::kRegisters;
        }
      } else if (space == 'B' && fields.size() >= 3 && fields[1] == "1") {
        const auto off = SignedDecimal(fields[2]);
        if (!off) continue;
        v.storage = Storage::kStack;
        v.stackOffset = *off;
      } else if (space == 'J' || (space == 'H' && v.type->kind == TypeKind::kBit)) {
        v.storage = Storage::kNone;  // the linker's record gives the bit address
        v.space = "bit";
      } else {
        v.space = SpaceOf(space);
        if (v.space.empty()) continue;
      }
      // The key is the record text before the type, such as "G$total$0_0$0", which is how the
      // linker's L records name the same symbol. A repeated key points to the later variable.
      const std::string key = body.substr(0, open);
      byKey[key] = variables_.size();
      variables_.push_back(std::move(v));
    }
  }
  for (const std::string& line : lines) {
    if (line[0] != 'L') continue;
    const std::string body = line.substr(2);
    const size_t colon = body.rfind(':');
    if (colon == std::string::npos) continue;
    const auto address = Hex(body.substr(colon + 1));
    if (!address) continue;
    const std::string key = body.substr(0, colon);
    if (key.rfind("C$", 0) == 0) {
      // C$file.c$LINE$level$block
      const size_t a = key.find('$', 2);
      const size_t b = key.find('$', a == std::string::npos ? a : a + 1);
      if (a == std::string::npos || b == std::string::npos || *address > 0xFFFF) continue;
      const auto number = Decimal(key.substr(a + 1, b - a - 1), kMaxSourceLine);
      if (!number || *number == 0) continue;
      SourceLine s{key.substr(2, a - 2), *number};
      // Counts how many line records share an address; BodyStart reads this count.
      ++lineCount_[*address];
      auto [it, fresh] = lines_.emplace(*address, s);
      // Several lines may start at one address (an opening brace and the first statement):
      // the later line is the one that runs there.
      if (!fresh && it->second.file == s.file && s.line > it->second.line) it->second = s;
    } else if (key.rfind("XG$", 0) == 0 || key.rfind("XF", 0) == 0) {
      // "XG$main$0$0" drops its leading 'X' to be split as "G$main$0$0" and sets main's end
      // address; this applies only to functions already read from F records.
      if (const auto name = SplitName(key.substr(1)); name && functions.count(name->name)) functions[name->name].end = *address;
    } else if (const auto name = SplitName(key)) {
      // A function start needs "$0$0" in the key. Any other key is looked up as a variable.
      if ((name->scope == 'G' || name->scope == 'F') && functions.count(name->name) && key.find("$0$0") != std::string::npos) {
        functions[name->name].start = *address;
      } else if (auto it = byKey.find(key); it != byKey.end()) {
        Variable& v = variables_[it->second];
        // Bit variables take the linker address as a bit address. Register and stack variables
        // ignore linker addresses, and every other variable becomes a memory variable.
        if (v.space == "bit") {
          v.storage = Storage::kBit;
          v.address = *address;
        } else if (v.storage != Storage::kRegisters && v.storage != Storage::kStack) {
          v.storage = Storage::kMemory;
          v.address = *address;
        }
      }
    }
  }
  // Symbols in memory without an address from the linker have none we could show.
  for (Variable& v : variables_) {
    if (v.storage == Storage::kNone && !v.space.empty() && v.space != "bit") v.space.clear();
  }
  for (auto& [n, f] : functions) functions_.push_back(f);
  // FunctionAt stops at the first function starting past the address, so this order by start is
  // required.
  std::sort(functions_.begin(), functions_.end(), [](const Function& a, const Function& b) { return a.start < b.start; });
  MarkParameters();
}

// sdcc gives a function's parameters one block number and its outermost locals the next, both
// at level 1. Where only one number occurs, the declaration in the source decides.
void DebugInfo::MarkParameters() {
  // Example: level-1 locals of a function with blocks {0,1} mark those in block 0 as parameters.
  std::map<std::string, std::set<uint32_t>> blocks;
  for (const Variable& v : variables_)
    if (v.scope == 'L' && v.level == 1) blocks[v.function].insert(v.block);
  for (Variable& v : variables_) {
    if (v.scope != 'L' || v.level != 1) continue;
    const std::set<uint32_t>& b = blocks[v.function];
    if (b.size() >= 2) {
      v.isParameter = v.block == *b.begin();
      continue;
    }
    // One block: read the parameter list of the declaration.
    const Function* f = FindFunction(v.function);
    if (f == nullptr) continue;
    const auto at = LineAt(f->start);
    if (!at) continue;
    std::string text;
    for (uint32_t l = at->line > 4 ? at->line - 4 : 1; l <= at->line; ++l) text += SourceText({at->file, l}) + "\n";
    const size_t name = text.rfind(v.function + "(");
    if (name == std::string::npos) continue;
    const size_t close = text.find(')', name);
    const std::string params = text.substr(name + v.function.size() + 1, close == std::string::npos ? std::string::npos : close - name - v.function.size() - 1);
    for (const std::string& p : SplitComma(params)) {
      // From each comma-separated piece, trailing non-identifier characters are trimmed and the
      // last identifier taken: "unsigned char *p" gives "p".
      size_t e = p.size();
      while (e > 0 && !std::isalnum(static_cast<unsigned char>(p[e - 1])) && p[e - 1] != '_') --e;
      size_t s = e;
      while (s > 0 && (std::isalnum(static_cast<unsigned char>(p[s - 1])) || p[s - 1] == '_')) --s;
      if (p.substr(s, e - s) == v.name) v.isParameter = true;
    }
  }
}

// Linear search returning the first match in start-address order.
const Function* DebugInfo::FindFunction(const std::string& name) const {
  for (const Function& f : functions_)
    if (f.name == name) return &f;
  return nullptr;
}

// The last function that starts at or before the address and whose end is unknown or not below it
// wins. With 0x100..0x120 and 0x130..0x150, address 0x125 gives null and 0x140 gives the second.
const Function* DebugInfo::FunctionAt(uint32_t address) const {
  const Function* best = nullptr;
  for (const Function& f : functions_) {
    if (f.start > address) break;
    if (!f.end || address <= *f.end) best = &f;
  }
  return best;
}

const Variable* DebugInfo::FindVariable(const std::string& name, const std::string& file) const {
  // The module is the file name without its extension: "main.c" gives "main". A file-scope match
  // in that module wins at once; otherwise the first non-local of that name is returned. Locals
  // are never returned.
  const std::string module = file.substr(0, file.rfind('.'));
  const Variable* global = nullptr;
  for (const Variable& v : variables_) {
    if (v.name != name || v.scope == 'L') continue;
    if (v.scope == 'F' && !module.empty() && v.module == module) return &v;
    if (global == nullptr) global = &v;
  }
  return global;
}

// Only non-local memory variables match: an int at 0x30 of size 2 covers 0x30 and 0x31.
const Variable* DebugInfo::VariableAt(const std::string& space, uint32_t address) const {
  for (const Variable& v : variables_) {
    if (v.storage != Storage::kMemory || v.scope == 'L') continue;
    if (v.space == space && address >= v.address && address < v.address + v.size) return &v;
  }
  return nullptr;
}

std::vector<const Variable*> DebugInfo::LocalsOf(const std::string& function) const {
  std::vector<const Variable*> out;
  // Parameters come first, then the other locals, each in record order.
  for (int parameters = 1; parameters >= 0; --parameters)
    for (const Variable& v : variables_)
      if (v.scope == 'L' && v.function == function && v.isParameter == (parameters == 1)) out.push_back(&v);
  return out;
}

const std::vector<Member>* DebugInfo::MembersOf(const std::string& tag) const {
  auto it = structs_.find(tag);
  return it == structs_.end() ? nullptr : &it->second;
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
  // Takes the line record at the greatest address not above the given one.
  auto it = lines_.upper_bound(address);
  if (it == lines_.begin()) return std::nullopt;
  --it;
  // Code past the end of the function that holds the line is not that line's.
  const Function* f = FunctionAt(address);
  if (f == nullptr || it->first < f->start) return std::nullopt;
  return it->second;
}

uint32_t DebugInfo::BodyStart(const Function& f) const {
  auto count = lineCount_.find(f.start);
  if (count == lineCount_.end() || count->second != 1) return f.start;
  auto next = lines_.upper_bound(f.start);
  if (next == lines_.end() || (f.end && next->first > *f.end)) return f.start;
  return next->first;
}

bool DebugInfo::LineStartsAt(uint32_t address) const { return lines_.count(address) != 0; }

void DebugInfo::AddSourceFolder(const std::string& dir) {
  if (std::find(folders_.begin(), folders_.end(), dir) == folders_.end()) folders_.push_back(dir);
  // Clears the cache so later SourceText calls resolve files against the new folder list.
  sources_.clear();
}

std::string FindSourceFile(const std::string& name, const std::vector<std::string>& folders) {
  namespace fs = std::filesystem;
  const fs::path p(name);
  if (name.empty() || p.is_absolute() || p.has_root_name() || p.has_root_directory()) {
    // An absolute name counts only when it lies inside one of the folders.
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(p, ec);
    if (name.empty() || ec) return "";
    for (const std::string& dir : folders) {
      const fs::path base = fs::weakly_canonical(dir, ec);
      if (ec) continue;
      const auto rel = real.lexically_relative(base);
      if (!rel.empty() && *rel.begin() != "..") return real.string();
    }
    return "";
  }
  // Relative names with any ".." part are refused. Folders are tried in order and the first
  // regular file wins: with {"build","src"}, "main.c" resolves to build/main.c if that file
  // exists.
  for (const auto& part : p)
    if (part == "..") return "";
  for (const std::string& dir : folders) {
    std::error_code ec;
    const fs::path candidate = fs::path(dir) / p;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return "";
}

std::string DebugInfo::SourceText(const SourceLine& at) const {
  // A file that is not found is cached as an empty list, so lookups do not search for it again
  // until AddSourceFolder clears the cache.
  auto it = sources_.find(at.file);
  if (it == sources_.end()) {
    std::vector<std::string> lines;
    const std::string path = FindSourceFile(at.file, folders_);
    if (!path.empty()) {
      platform::ReadResult file = platform::ReadFileBounded(path, kMaxDebugFile);
      std::istringstream in(std::string(file.bytes.begin(), file.bytes.end()));
      for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
      }
    }
    it = sources_.emplace(at.file, std::move(lines)).first;
  }
  // Lines are numbered from 1, and any out-of-range line gives an empty string.
  return at.line >= 1 && at.line <= it->second.size() ? it->second[at.line - 1] : "";
}

std::string DebugInfo::MainFile() const {
  // Uses the file of main's first line, otherwise the file of the lowest-address line record,
  // otherwise an empty string.
  if (const Function* f = FindFunction("main")) {
    if (auto at = LineAt(f->start)) return at->file;
  }
  return lines_.empty() ? "" : lines_.begin()->second.file;
}

}  // namespace debugger
