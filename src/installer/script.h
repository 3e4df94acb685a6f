#pragma once
// The install script: one line per entry under [FILE], [CDB] and [TOOL] sections.
//   [FILE]  source = version-folder flag, create-folder flag, number, "destination"
//           (a line holding H\*.* or INC\*.* copies that whole folder instead)
//   [CDB]   UV2|UV3|UV4 = "source", version-folder flag, create-folder flag, number, "destination"
//   [TOOL]  section = "key prefix", version-prefix flag, number, "driver value text"
// Fields are split at every comma (quotes do not protect one), so values carry no commas.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

enum class Section { kNone, kFile, kCdb, kTool, kOther };

// Lines with blanks removed at both ends; empty lines and ";" comments are left out.
// `numbers` (optional) receives each kept line's number in the file, from 1.
std::vector<std::string> SplitScriptLines(std::span<const uint8_t> bytes,
                                          std::vector<size_t>* numbers = nullptr);

bool IsSectionHeader(std::string_view line);
// [FILE], [CDB] and [TOOL] in any case; anything else is kOther.
Section SectionOf(std::string_view header);

// "key = f1, f2, ..." with every piece trimmed.
struct Entry {
  std::string key;  // quotes removed
  std::vector<std::string> fields;

  // Field n (from 1) with enclosing quotes removed, or nullopt when there is no such field.
  std::optional<std::string> Text(size_t n) const;
  // Field n read as a decimal number (text that is not one reads as 0).
  std::optional<int> Number(size_t n) const;
};

// nullopt for a malformed line: no "=", nothing before it or nothing after it.
std::optional<Entry> ParseEntry(std::string_view line);

// Quotes around text longer than two characters are removed; "" alone is empty text.
std::string Unquote(std::string_view text);
std::string_view Trim(std::string_view text);
std::string Upper(std::string_view text);

// Which folder a [FILE] folder line copies.
enum class FolderLine { kNone, kH, kInc };
FolderLine FolderLineOf(std::string_view line);

}  // namespace installer
