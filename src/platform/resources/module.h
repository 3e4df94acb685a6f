#pragma once
// Resources of one module: the calling module itself (executable or shared library), or
// another module's file read by path without loading it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resources/result.h"
#include "platform/resources/section.h"

namespace platform::res {

class Module {
 public:
  // The resources linked into the module that contains this code. This library is linked
  // statically into each module, and the section bounds it uses are hidden symbols, so the
  // library and the programmer each see their own section.
  static Result<Module> Own();
  // The resources of an ELF file (64-bit little-endian) read by path. Every header offset and
  // size is checked against the file's length; a malformed or truncated file is an error.
  static Result<Module> Open(const std::filesystem::path& file);
  // Resources from the bytes of a resource section, for tests and tools.
  static Result<Module> FromSection(std::vector<uint8_t> section);

  // Data of resource (type, id); kNotFound when absent. Spans stay valid while any copy of
  // this Module lives.
  Result<std::span<const uint8_t>> Find(std::string_view type, uint32_t id) const;
  const std::vector<Entry>& Entries() const { return entries_; }
  // The file-version record; kNotFound when the module carries none.
  Result<FileVersion> Version() const;

  // Lookups in "DYNAMIC" resources, as the product's text and part records use them.
  Result<std::string> LookupText(uint32_t resourceId, uint16_t key) const;
  Result<uint32_t> LookupNumber(uint32_t resourceId, uint16_t key) const;
  Result<std::span<const uint8_t>> LookupBlob(uint32_t resourceId, uint16_t key) const;

 private:
  std::shared_ptr<const std::vector<uint8_t>> storage_;  // empty for the own module
  std::vector<Entry> entries_;
};

// Full path of the file of the module that contains `address` (dladdr); empty when unknown.
std::filesystem::path ModulePathOf(const void* address);
// Full path of the file of the module that contains this code.
std::filesystem::path OwnModulePath();

// Bytes of the named section of an ELF file, bounds-checked as Module::Open describes.
Result<std::vector<uint8_t>> ReadElfSection(const std::filesystem::path& file,
                                            std::string_view name);

}  // namespace platform::res
