/*
 * Turns install script bytes into trimmed, numbered lines and splits entries into a key and
 * comma-separated fields. SplitScriptLines runs first. Callers then classify each line with
 * IsSectionHeader and SectionOf and read entries with ParseEntry, whose Text and Number read
 * fields by position from 1.
 */
#include "installer/script.h"

#include <cctype>
#include <cstdlib>

namespace installer {

std::string_view Trim(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Unquote(std::string_view text) {
  if (text == "\"\"") return {};  // quoted-empty is empty, not two quote characters
  // The size test leaves a lone quote untouched; "\"C51\"" becomes C51.
  if (text.size() > 2 && text.front() == '"' && text.back() == '"') {
    text.remove_prefix(1);
    text.remove_suffix(1);
  }
  return std::string(text);
}

std::vector<std::string> SplitScriptLines(std::span<const uint8_t> bytes, std::vector<size_t>* numbers) {
  std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A UTF-8 mark written by an editor is not part of the first line.
  if (all.starts_with("\xEF\xBB\xBF")) all.remove_prefix(3);
  std::vector<std::string> lines;
  if (numbers) numbers->clear();
  size_t number = 0;
  while (!all.empty()) {
    size_t end = all.find('\n');
    std::string_view line = Trim(all.substr(0, end));
    // A last line without a line feed empties `all` and ends the loop. Skipped lines still count,
    // so "[FILE]" after one blank line is kept as number 2.
    all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
    ++number;
    // A ";" counts as a comment only as the first character after trimming; one later in the line
    // stays.
    if (line.empty() || line.front() == ';') continue;
    lines.emplace_back(line);
    if (numbers) numbers->push_back(number);
  }
  return lines;
}

bool IsSectionHeader(std::string_view line) { return !line.empty() && line.front() == '['; }

Section SectionOf(std::string_view header) {
  std::string up = Upper(header);
  if (up == "[FILE]") return Section::kFile;
  if (up == "[CDB]") return Section::kCdb;
  if (up == "[TOOL]") return Section::kTool;
  return Section::kOther;
}

std::optional<Entry> ParseEntry(std::string_view line) {
  line = Trim(line);
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  Entry entry;
  entry.key = Unquote(Trim(line.substr(0, eq)));
  std::string_view rest = Trim(line.substr(eq + 1));
  if (entry.key.empty() || rest.empty()) return std::nullopt;
  // Only one comma is dropped: "a = 1,2,," yields the fields 1, 2 and an empty one.
  if (rest.back() == ',') rest.remove_suffix(1);  // one trailing comma is allowed
  for (;;) {
    size_t comma = rest.find(',');
    entry.fields.emplace_back(Trim(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return entry;
}

std::optional<std::string> Entry::Text(size_t n) const {
  if (n == 0 || n > fields.size()) return std::nullopt;
  return Unquote(fields[n - 1]);
}

std::optional<int> Entry::Number(size_t n) const {
  if (n == 0 || n > fields.size()) return std::nullopt;
  // Decimal, as the C library reads it: leading digits count, anything else is 0.
  const std::string& f = fields[n - 1];
  long v = std::strtol(f.c_str(), nullptr, 10);
  // Values outside the 32-bit int range read as 0 rather than wrapping, since `long` may be wider
  // than `int`.
  if (v > 0x7FFFFFFF || v < -0x7FFFFFFF) return 0;
  return static_cast<int>(v);
}

FolderLine FolderLineOf(std::string_view line) {
  // A case-sensitive substring test anywhere in the line; a line naming both folders counts as H.
  if (line.find("H\\*.*") != std::string_view::npos) return FolderLine::kH;
  if (line.find("INC\\*.*") != std::string_view::npos) return FolderLine::kInc;
  return FolderLine::kNone;
}

}  // namespace installer
