#pragma once
// Registry files in the form the registry editor exports and imports ("Windows Registry
// Editor Version 5.00", UTF-16LE with a byte-order mark; "REGEDIT4" files in 8-bit text are
// read too). Only keys below HKEY_CURRENT_USER are taken; keys of other roots and comments are
// kept aside (RegFileKeep) and written back in their places.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace platform {

// The largest registry file read.
inline constexpr size_t kMaxRegFile = size_t{256} << 20;

// What a file holds besides our keys, in file order: blocks of lines (comments; keys of other
// roots with their values, as written), each after the key below HKEY_CURRENT_USER it follows
// (`userKey`, empty for the start of the file and for other roots' keys).
struct RegFileKeep {
  struct Block {
    std::string userKey;
    std::vector<std::string> lines;
  };
  std::vector<Block> blocks;
};

// Applies a .reg file's contents to `into`: keys are created, values written, "[-key]" deletes
// a key tree and "name"=- a value. A malformed line fails the whole file and changes nothing.
// `keep` (optional) receives what is not ours. Linear in the size of the file.
RegStatus ParseRegFile(std::span<const uint8_t> bytes, MemoryRegistry& into, RegFileKeep* keep = nullptr);

// Every key of `registry` and its values as a .reg file (UTF-16LE with byte-order mark), with
// what `keep` holds in its places; keys that are new go at the end.
std::vector<uint8_t> FormatRegFile(const MemoryRegistry& registry, const RegFileKeep* keep = nullptr);

// A .reg file that writes `values` into `key` and deletes `deletions` from it.
struct RegChange {
  std::string key;
  std::vector<std::pair<std::string, RegValue>> values;
  std::vector<std::string> deletions;
};
std::vector<uint8_t> FormatRegChanges(std::span<const RegChange> changes);

// A MemoryRegistry kept in a .reg file: `setup --registry FILE` uses it where no Wine prefix
// holds the installation. A missing file reads as an empty registry; a folder, a FIFO or a
// device is refused (the bounded reader).
RegStatus LoadRegFile(const std::filesystem::path& file, MemoryRegistry& into, RegFileKeep* keep = nullptr);
// Written to a temporary file beside it and renamed over it; a symbolic link stays a link and
// the file it points to is replaced.
RegStatus SaveRegFile(const std::filesystem::path& file, const MemoryRegistry& registry,
                      const RegFileKeep* keep = nullptr);

}  // namespace platform
