#pragma once
// Registry files in the form the registry editor exports and imports ("Windows Registry
// Editor Version 5.00", UTF-16LE with a byte-order mark; "REGEDIT4" files in 8-bit text are
// read too). Only keys below HKEY_CURRENT_USER are taken; others are skipped.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace platform {

// Applies a .reg file's contents to `into`: keys are created, values written, "[-key]" deletes
// a key tree and "name"=- a value. A malformed line fails the whole file and changes nothing.
RegStatus ParseRegFile(std::span<const uint8_t> bytes, MemoryRegistry& into);

// Every key of `registry` and its values as a .reg file (UTF-16LE with byte-order mark).
std::vector<uint8_t> FormatRegFile(const MemoryRegistry& registry);

// A .reg file that writes `values` into `key` and deletes `deletions` from it.
struct RegChange {
  std::string key;
  std::vector<std::pair<std::string, RegValue>> values;
  std::vector<std::string> deletions;
};
std::vector<uint8_t> FormatRegChanges(std::span<const RegChange> changes);

// A MemoryRegistry kept in a .reg file: `setup --registry FILE` uses it where no Wine prefix
// holds the installation. A missing file reads as an empty registry.
RegStatus LoadRegFile(const std::filesystem::path& file, MemoryRegistry& into);
// Written to a temporary file beside it and renamed over it.
RegStatus SaveRegFile(const std::filesystem::path& file, const MemoryRegistry& registry);

}  // namespace platform
