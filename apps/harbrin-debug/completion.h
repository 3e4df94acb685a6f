#pragma once
// Tab completion at the debugger's prompt: command names at the start of a line, part names
// after `target`, file names after `load` and `compare-sections` and then their formats
// (`bin`, `hex`). The command names come from the debugger's own table, the part names from
// the part records chipforge carries.
#include <string>
#include <string_view>
#include <vector>

namespace hdb {

enum class CompletionKind { kCommand, kPart, kFile, kFormat, kNone };

// The formats a code file's command takes after the file: "bin", "hex".
const std::vector<std::string>& CodeFileFormats();

// What the word being typed is, given the line before it.
CompletionKind WhatToComplete(std::string_view lineBeforeWord);

// The words that start with `prefix`, in their order; part names compare without regard to case.
std::vector<std::string> Matches(const std::vector<std::string>& words, std::string_view prefix,
                                 bool ignoreCase = false);

// Part names as `chipforge parts` lists them, read from the chipforge program in `programDir`;
// empty when it is not there.
std::vector<std::string> CarriedPartNames(const std::string& programDir);

// Hands readline the completion (a no-op without readline). Part names are read on first use.
void InstallPromptCompletion(std::vector<std::string> commandNames, std::string programDir);

}  // namespace hdb
