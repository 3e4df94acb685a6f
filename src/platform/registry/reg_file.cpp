/*
 * Reads and writes .reg text against a MemoryRegistry. Parsing decodes the bytes to UTF-8, joins
 * continued hex lines, checks the editor header, and applies key and value lines to a copy that
 * replaces `into` only when every line parsed; lines not taken are collected as RegFileKeep
 * blocks. Formatting walks those blocks in order, writing each of our keys (parents first) in its
 * block's place, appends keys not yet written, and encodes UTF-16LE with a byte-order mark.
 */
#include "platform/registry/reg_file.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "platform/fs/files.h"
#include "platform/fs/path_text.h"
#include "platform/fs/search.h"
#include "platform/resources/utf.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr std::string_view kRoot = "HKEY_CURRENT_USER";
constexpr std::string_view kRootShort = "HKCU";

// The file's text as UTF-8: UTF-16LE when it starts with its byte-order mark, else 8-bit.
std::optional<std::string> DecodeText(std::span<const uint8_t> bytes) {
  // Bytes FF FE mark UTF-16LE; when the rest does not decode, the whole file is refused.
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    auto wide = res::DecodeUtf16Le(bytes.subspan(2));
    if (!wide) return std::nullopt;
    return res::Utf16ToUtf8(*wide);
  }
  size_t skip = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
  std::string text(bytes.begin() + skip, bytes.end());
  if (res::Utf8ToUtf16(text)) return text;
  // 8-bit text that is not UTF-8 is read as Latin-1, so every name can be written back.
  std::u16string wide(text.begin(), text.end());
  // Each byte becomes the code point of equal value, so 0xE9 turns into U+00E9, written in UTF-8
  // as C3 A9.
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<unsigned char>(text[i]);
  return res::Utf16ToUtf8(wide);
}

// Logical lines: a trailing "\" continues a line (hex data), CR LF and LF both end one. Each
// physical line is looked at once, so a value spread over many lines reads in linear time.
std::vector<std::string> LogicalLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  bool continued = false;
  bool hexValue = false;  // `current` is a value line whose data is hex
  size_t pos = 0;
  // The <= bound gives a last line without a newline its turn; text ending in a newline yields one
  // final empty line, which the parser skips.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Continuation lines lose leading spaces and tabs, so indented hex data joins directly.
    if (continued) {
      size_t first = line.find_first_not_of(" \t");
      line = first == std::string_view::npos ? std::string_view() : line.substr(first);
    } else {
      hexValue = line.find("=hex") != std::string_view::npos;
    }
    current += line;
    if (hexValue && !current.empty() && current.back() == '\\') {
      current.pop_back();
      continued = true;
    } else {
      lines.push_back(std::move(current));
      current.clear();
      continued = false;
    }
    pos = end + 1;
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

// The key below HKEY_CURRENT_USER, or nullopt for keys of other roots.
std::optional<std::string> UserKey(std::string_view full) {
  // Each root matches without case and only as a whole segment: "HKCU\Software" gives "Software",
  // "HKCU" gives an empty key, "HKCUX" gives nullopt.
  for (std::string_view root : {kRoot, kRootShort}) {
    if (full.size() >= root.size() && EqualsIgnoreCase(full.substr(0, root.size()), root) &&
        (full.size() == root.size() || full[root.size()] == '\\')) {
      full.remove_prefix(root.size());
      if (!full.empty()) full.remove_prefix(1);
      return std::string(full);
    }
  }
  return std::nullopt;
}

// A quoted string starting at text[pos] (the opening quote); pos ends after the closing one.
std::optional<std::string> ReadQuoted(const std::string& text, size_t& pos) {
  // \n, \r and \0 become their characters and any other escaped character stands for itself; with
  // no closing quote the result is nullopt and pos is left at the end.
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  std::string out;
  for (++pos; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '\\' && pos + 1 < text.size()) {
      char n = text[++pos];
      out.push_back(n == 'n' ? '\n' : n == 'r' ? '\r' : n == '0' ? '\0' : n);
    } else if (c == '"') {
      ++pos;
      return out;
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;
}

// Two hex digits per byte, with any run of spaces, tabs and commas, or none, between: "01,0a, FF"
// and "010aFF" both give 01 0A FF. A lone digit fails the value; empty text gives no bytes.
std::optional<std::vector<uint8_t>> ReadHexBytes(std::string_view text) {
  std::vector<uint8_t> out;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == ',')) ++pos;
    if (pos >= text.size()) break;
    if (pos + 2 > text.size()) return std::nullopt;
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = text[pos + k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return std::nullopt;
    }
    out.push_back(static_cast<uint8_t>(v));
    pos += 2;
  }
  return out;
}

// The data part of a value line (after "="): the value, or nullopt for a deletion ("-").
struct ParsedData {
  bool deletion = false;
  RegValue value;
};

// pos is the index just after "="; the forms tried are "-" alone, a quoted string that must end
// the line, dword:, hex(type): and hex:.
std::optional<ParsedData> ReadData(const std::string& line, size_t pos) {
  std::string_view rest(line);
  rest.remove_prefix(pos);
  if (rest == "-") return ParsedData{true, {}};
  if (!rest.empty() && rest.front() == '"') {
    auto text = ReadQuoted(line, pos);
    if (!text || pos != line.size()) return std::nullopt;
    return ParsedData{false, RegValue::String(*text)};
  }
  if (rest.starts_with("dword:")) {
    rest.remove_prefix(6);
    // One to eight digits, so the number fits 32 bits: "dword:0000000a" gives 10, while "dword:"
    // or nine digits fail.
    if (rest.empty() || rest.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : rest) {
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return std::nullopt;
    }
    return ParsedData{false, RegValue::Dword(v)};
  }
  uint32_t type = 3;
  if (rest.starts_with("hex(")) {
    size_t close = rest.find("):");
    // close is the index of "):", so the type has one to eight hex digits: for "hex(7):" close is
    // 5 and the type 7; "hex():" is refused.
    if (close == std::string_view::npos || close < 5 || close > 12) return std::nullopt;
    type = 0;
    for (char c : rest.substr(4, close - 4)) {
      type <<= 4;
      if (c >= '0' && c <= '9') type |= c - '0';
      else if (c >= 'a' && c <= 'f') type |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') type |= c - 'A' + 10;
      else return std::nullopt;
    }
    rest.remove_prefix(close + 2);
  } else if (rest.starts_with("hex:")) {
    rest.remove_prefix(4);
  } else {
    return std::nullopt;
  }
  auto bytes = ReadHexBytes(rest);
  if (!bytes) return std::nullopt;
  return ParsedData{false, RegValue{static_cast<RegType>(type), std::move(*bytes)}};
}

// Line breaks and zeros are escaped too, so no text can end its line early.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\0') {
      out += "\\0";
    } else {
      if (c == '\\' || c == '"') out.push_back('\\');
      out.push_back(c);
    }
  }
  return out;
}

// A string value can be written as "text" only when it is exactly text plus one zero.
bool IsPlainString(const RegValue& v) {
  // E.g. 61 00 00 00 qualifies; 61 00 00 00 00 00 does not, as the loop meets a zero unit before
  // the last.
  if (v.type != RegType::kString || v.data.size() < 2 || v.data.size() % 2 != 0) return false;
  for (size_t i = 0; i + 2 < v.data.size(); i += 2)
    if (v.data[i] == 0 && v.data[i + 1] == 0) return false;
  if (v.data[v.data.size() - 1] != 0 || v.data[v.data.size() - 2] != 0) return false;
  auto wide = res::DecodeUtf16Le(std::span(v.data).first(v.data.size() - 2));
  // Text with unpaired surrogates would not come back the same; keep such bytes as hex.
  return wide && res::Utf8ToUtf16(res::Utf16ToUtf8(*wide)).Ok() &&
         *res::Utf8ToUtf16(res::Utf16ToUtf8(*wide)) == *wide;
}

// The empty name is written as @. A value AsDword accepts becomes dword: with eight lowercase
// digits, and a plain string becomes quoted text. Anything else becomes comma-separated hex bytes,
// with the type in parentheses unless it is kBinary, e.g. hex(7):61,00,00,00.
void AppendValue(std::string& out, std::string_view name, const RegValue& v) {
  out += name.empty() ? std::string("@") : "\"" + Escape(name) + "\"";
  out += '=';
  // The longest forms, "dword:" or "hex(" plus 8 digits and "):", are 14 characters, so 16 bytes
  // hold them and the zero.
  char buf[16];
  if (auto d = v.AsDword()) {
    std::snprintf(buf, sizeof buf, "dword:%08x", *d);
    out += buf;
  } else if (IsPlainString(v)) {
    out += "\"" + Escape(*v.AsString()) + "\"";
  } else {
    if (v.type == RegType::kBinary) {
      out += "hex:";
    } else {
      std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
      out += buf;
    }
    for (size_t i = 0; i < v.data.size(); ++i) {
      std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", v.data[i]);
      out += buf;
    }
  }
  out += "\r\n";
}

// Valid UTF-8 is converted in one go. Otherwise each line, with its "\n", is tried alone; on a
// failing line every byte at or above 0x80 becomes U+FFFD, bytes of well-formed sequences
// included.
std::vector<uint8_t> Encode(const std::string& text) {
  std::vector<uint8_t> out{0xFF, 0xFE};
  if (auto wide = res::Utf8ToUtf16(text)) {
    res::AppendUtf16Le(out, *wide);
    return out;
  }
  // Names given to the registry that are not UTF-8: each bad byte becomes U+FFFD, line by line,
  // so one bad name never costs the rest of the file.
  std::u16string wide;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + pos, end - pos);
    if (auto w = res::Utf8ToUtf16(line)) {
      wide += *w;
    } else {
      for (char c : line) wide.push_back(static_cast<unsigned char>(c) < 0x80 ? c : u'\xFFFD');
    }
    pos = end;
  }
  res::AppendUtf16Le(out, wide);
  return out;
}

constexpr const char* kHeader = "Windows Registry Editor Version 5.00\r\n";

}  // namespace

RegStatus ParseRegFile(std::span<const uint8_t> bytes, MemoryRegistry& into, RegFileKeep* keep) {
  auto text = DecodeText(bytes);
  if (!text) return RegStatus::Failed("registry file is not valid UTF-16");
  std::vector<std::string> lines = LogicalLines(*text);
  size_t first = 0;
  while (first < lines.size() && lines[first].empty()) ++first;
  if (first == lines.size() || (lines[first] != "Windows Registry Editor Version 5.00" &&
                                lines[first] != "REGEDIT4")) {
    return RegStatus::Failed("not a registry file (no editor header)");
  }
  // Parsed into copies, so a bad line leaves `into` and `keep` as they were.
  MemoryRegistry result = into;
  RegFileKeep kept;
  // Block 0 also takes value lines met before any key, since key starts as nullopt.
  kept.blocks.emplace_back();  // what comes before the first key
  std::optional<std::string> key;  // nullopt: outside HKEY_CURRENT_USER, values skipped
  for (size_t i = first + 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string where = "registry file line " + std::to_string(i + 1);
    if (line.empty()) continue;
    if (line[0] == ';' || line[0] == '#') {
      kept.blocks.back().lines.push_back(line);
      continue;
    }
    if (line[0] == '[') {
      if (line.back() != ']') return RegStatus::Failed(where + ": unclosed key");
      std::string_view name(line);
      name = name.substr(1, name.size() - 2);
      bool remove = !name.empty() && name[0] == '-';
      if (remove) name.remove_prefix(1);
      key = UserKey(name);
      if (!key) {
        // A key of another root (HKEY_LOCAL_MACHINE, HKEY_USERS, ...): not ours to read, but
        // ours to keep, with its values, as it stands.
        kept.blocks.push_back({{}, {line}});
        continue;
      }
      if (remove) {
        // The removal applies at once; the key line itself is not kept, and values up to the next
        // key go, unapplied, into a fresh block.
        result.DeleteKeyTree(*key);
        key.reset();
        kept.blocks.emplace_back();
      } else {
        kept.blocks.push_back({*key, {}});
        // [HKEY_CURRENT_USER] alone gives an empty key: it gets a block, but no key is created and
        // its values are parsed and not written.
        if (!key->empty()) {
          if (RegStatus s = result.CreateKey(*key); !s.Ok()) return s;
        }
      }
      continue;
    }
    size_t pos = 0;
    std::string name;
    if (line[0] == '@') {
      pos = 1;
    } else {
      auto quoted = ReadQuoted(line, pos);
      if (!quoted) return RegStatus::Failed(where + ": value name expected");
      name = *quoted;
    }
    if (pos >= line.size() || line[pos] != '=') return RegStatus::Failed(where + ": \"=\" expected");
    // Values are parsed before the key check, so a malformed value under another root also fails
    // the file.
    auto data = ReadData(line, pos + 1);
    if (!data) return RegStatus::Failed(where + ": unreadable value");
    if (!key) {
      kept.blocks.back().lines.push_back(line);
      continue;
    }
    if (key->empty()) continue;
    if (data->deletion) {
      (void)result.DeleteValue(*key, name);
    } else if (RegStatus s = result.Write(*key, name, data->value); !s.Ok()) {
      return s;
    }
  }
  // Only now, with every line parsed, do `into` and `keep` change.
  into = std::move(result);
  if (keep) {
    for (RegFileKeep::Block& b : kept.blocks) keep->blocks.push_back(std::move(b));
  }
  return RegStatus::Success();
}

std::vector<uint8_t> FormatRegFile(const MemoryRegistry& registry, const RegFileKeep* keep) {
  std::string text = kHeader;
  // written makes each key appear once, whether reached as a parent, from a keep block or in the
  // last pass.
  std::vector<bool> written(registry.Keys().size(), false);
  auto folded = [](std::string_view path) {
    std::string out(path);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < registry.Keys().size(); ++i) index.emplace(folded(registry.Keys()[i].path), i);
  auto writeKey = [&](size_t i, const std::vector<std::string>* comments) {
    const auto& key = registry.Keys()[i];
    // Parents first, as the registry lists a tree.
    for (size_t pos = key.path.find('\\'); pos != std::string::npos; pos = key.path.find('\\', pos + 1)) {
      auto parent = index.find(folded(std::string_view(key.path).substr(0, pos)));
      if (parent != index.end() && !written[parent->second]) {
        const auto& p = registry.Keys()[parent->second];
        text += "\r\n[" + std::string(kRoot) + "\\" + p.path + "]\r\n";
        for (const auto& [name, value] : p.values) AppendValue(text, name, value);
        written[parent->second] = true;
      }
    }
    text += "\r\n[" + std::string(kRoot) + "\\" + key.path + "]\r\n";
    // The block's comments come right after the key line, before all its values, wherever they
    // stood among them in the file.
    if (comments) {
      for (const std::string& c : *comments) text += c + "\r\n";
    }
    for (const auto& [name, value] : key.values) AppendValue(text, name, value);
    written[i] = true;
  };
  if (keep) {
    for (size_t b = 0; b < keep->blocks.size(); ++b) {
      const RegFileKeep::Block& block = keep->blocks[b];
      // When the key is gone or was already written as a parent, the block's lines are written as
      // they stand here.
      if (!block.userKey.empty()) {
        auto it = index.find(folded(block.userKey));
        if (it != index.end() && !written[it->second]) {
          writeKey(it->second, &block.lines);
          continue;
        }
      }
      // Before the first key the comments follow the header directly; a key of another root
      // stands apart like ours.
      if (b > 0 && !block.lines.empty() && block.lines.front().starts_with("[")) text += "\r\n";
      for (const std::string& line : block.lines) text += line + "\r\n";
    }
  }
  for (size_t i = 0; i < registry.Keys().size(); ++i) {
    if (!written[i]) writeKey(i, nullptr);
  }
  return Encode(text);
}

// Each change gets its own section, values first, then deletions as "name"=-; an empty name is
// written as @ for a value but as "" for a deletion, which reads back as the same default value.
std::vector<uint8_t> FormatRegChanges(std::span<const RegChange> changes) {
  std::string text = kHeader;
  for (const RegChange& c : changes) {
    text += "\r\n[" + std::string(kRoot) + "\\" + c.key + "]\r\n";
    for (const auto& [name, value] : c.values) AppendValue(text, name, value);
    for (const auto& name : c.deletions) text += "\"" + Escape(name) + "\"=-\r\n";
  }
  return Encode(text);
}

RegStatus LoadRegFile(const fs::path& file, MemoryRegistry& into, RegFileKeep* keep) {
  const std::string path = PathText(file);
  ReadResult read = ReadFileBounded(path, kMaxRegFile);
  // A missing file is an empty registry; `into` is left untouched.
  if (read.error == ReadError::kNotFound) return RegStatus::Success();
  if (read.error != ReadError::kNone) return RegStatus::Failed(read.message);
  RegStatus s = ParseRegFile(read.bytes, into, keep);
  if (!s.Ok()) s.message = path + ": " + s.message;
  return s;
}

RegStatus SaveRegFile(const fs::path& file, const MemoryRegistry& registry, const RegFileKeep* keep) {
  std::string problem = WriteFileSafely(PathText(file), FormatRegFile(registry, keep));
  if (!problem.empty()) return RegStatus::Failed(problem);
  return RegStatus::Success();
}

}  // namespace platform
