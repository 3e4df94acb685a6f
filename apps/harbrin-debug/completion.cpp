/*
 * Decides from the words before the cursor what kind of word is being completed, and filters word
 * lists by prefix. With readline it installs a completion function that offers commands, part
 * names or code-file formats, and leaves file names to readline's own completion. Its state is one
 * static PromptWords reached through a global pointer; the part names are read from the chipforge
 * program once, on the first part completion.
 */
#include "completion.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#ifdef HARBRIN_HAVE_READLINE
#include <readline/readline.h>
#endif

#include "platform/resources/module.h"
#include "platform/resources/records.h"
#include "programmer/part_record.h"

namespace hdb {

CompletionKind WhatToComplete(std::string_view line) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  // Splits on spaces and tabs only; runs of blanks yield no empty words.
  while (pos < line.size()) {
    const size_t start = line.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(line.substr(start, end - start));
    pos = end;
  }
  // An empty or all-blank line means the command word itself is being typed.
  if (words.empty()) return CompletionKind::kCommand;
  const bool codeFile = words[0] == "load" || words[0] == "compare-sections";
  // `load FILE [ADDRESS] [bin|hex]`: a file first, then the format (the address is typed).
  if (codeFile && (words.size() == 2 || words.size() == 3)) return CompletionKind::kFormat;
  // Past this point exactly one word precedes the cursor: after "target" a part is asked for,
  // after a code-file command a file, after any other command nothing.
  if (words.size() != 1) return CompletionKind::kNone;
  if (words[0] == "target") return CompletionKind::kPart;
  if (codeFile) return CompletionKind::kFile;
  return CompletionKind::kNone;
}

const std::vector<std::string>& CodeFileFormats() {
  static const std::vector<std::string> kFormats = {"bin", "hex"};
  return kFormats;
}

std::vector<std::string> Matches(const std::vector<std::string>& words, std::string_view prefix,
                                 bool ignoreCase) {
  // Each char is cast to unsigned char before toupper, so bytes above 127 stay within toupper's
  // defined range.
  auto same = [ignoreCase](char a, char b) {
    if (!ignoreCase) return a == b;
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  };
  std::vector<std::string> out;
  for (const std::string& w : words) {
    if (w.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), w.begin(), same)) {
      // Duplicates are dropped, keeping the first, so the words' order holds: prefix "lo" over
      // {"load", "list", "load"} gives {"load"}.
      if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
    }
  }
  return out;
}

std::vector<std::string> CarriedPartNames(const std::string& programDir) {
#ifdef _WIN32
  const char* programmerFile = "Chipforge.exe";
#else
  const char* programmerFile = "chipforge";
#endif
  const std::filesystem::path file = std::filesystem::path(programDir) / programmerFile;
  std::error_code ec;
  // A missing program file, or one whose module or part records cannot be read, gives an empty
  // list rather than an error.
  if (!std::filesystem::is_regular_file(file, ec)) return {};
  auto module = platform::res::Module::Open(file);
  if (!module) return {};
  auto records = platform::res::ReadPartRecords(*module);
  if (!records) return {};
  std::vector<std::string> names;
  for (const auto& numbered : *records) {
    const programmer::PartRecord record(numbered.record.Texts().begin(), numbered.record.Texts().end());
    std::string name = programmer::DisplayName(record);
    // Parts without a display name are left out.
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

#ifdef HARBRIN_HAVE_READLINE
namespace {

struct PromptWords {
  std::vector<std::string> commands;
  std::string programDir;
  std::optional<std::vector<std::string>> parts;  // read on first use
  std::vector<std::string> offered;
};
PromptWords* gWords = nullptr;

// readline calls this with state 0 first and then again until it gets nullptr, so the position
// resets only at the start of a round.
char* NextOffered(const char*, int state) {
  static size_t next = 0;
  if (state == 0) next = 0;
  if (gWords == nullptr || next >= gWords->offered.size()) return nullptr;
  return strdup(gWords->offered[next++].c_str());  // readline frees it
}

char** Complete(const char* text, int start, int) {
  // `start` is the offset of the word being completed, so this holds everything typed ahead of it.
  const std::string_view before(rl_line_buffer, static_cast<size_t>(start));
  switch (WhatToComplete(before)) {
    case CompletionKind::kCommand:
      gWords->offered = Matches(gWords->commands, text);
      break;
    case CompletionKind::kPart:
      // The names are read once and kept, even when the list is empty, so the program is not
      // searched again.
      if (!gWords->parts) gWords->parts = CarriedPartNames(gWords->programDir);
      gWords->offered = Matches(*gWords->parts, text, true);
      break;
    case CompletionKind::kFile:
      // Returning nullptr without setting rl_attempted_completion_over lets readline fall back to
      // completing file names.
      return nullptr;  // readline's own file names
    case CompletionKind::kFormat:
      gWords->offered = Matches(CodeFileFormats(), text);
      break;
    case CompletionKind::kNone:
      gWords->offered.clear();
      break;
  }
  // Set on every other path, so an empty match list offers nothing rather than file names.
  rl_attempted_completion_over = 1;  // no file names where they make no sense
  return rl_completion_matches(text, NextOffered);
}

}  // namespace

void InstallPromptCompletion(std::vector<std::string> commandNames, std::string programDir) {
  // Static so gWords stays valid after this returns; a second call replaces the words in place.
  static PromptWords words;
  words.commands = std::move(commandNames);
  words.programDir = std::move(programDir);
  gWords = &words;
  rl_attempted_completion_function = Complete;
}
#else
void InstallPromptCompletion(std::vector<std::string>, std::string) {}
#endif

}  // namespace hdb
