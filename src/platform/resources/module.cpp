#include "platform/resources/module.h"

#include <link.h>

#include <algorithm>

#include "platform/resources/dynamic.h"

// Bounds of this module's resource section, made by the linker. Hidden, so that a copy of this
// code inside a shared library never resolves them to the executable's section.
extern "C" {
extern const uint8_t __start_harbrin_res[] __attribute__((visibility("hidden")));
extern const uint8_t __stop_harbrin_res[] __attribute__((visibility("hidden")));
}

namespace platform::res {

namespace {

// Zero padding in the section, which the parser skips: it guarantees that every module linking
// this code has the section and its bounds, even a module that carries no resources.
[[gnu::section("harbrin_res"), gnu::used, gnu::aligned(8)]] const uint8_t kSectionAnchor[8] = {};

std::string Name(std::string_view type, uint32_t id) {
  return std::string(type) + " " + std::to_string(id);
}

}  // namespace

Result<Module> Module::Own() {
  std::span<const uint8_t> section(__start_harbrin_res,
                                   static_cast<size_t>(__stop_harbrin_res - __start_harbrin_res));
  auto entries = ParseSection(section);
  if (!entries) return {entries.Err(), entries.Detail()};
  Module module;
  module.entries_ = std::move(*entries);
  return module;
}

Result<Module> Module::Open(const std::filesystem::path& file) {
  auto section = ReadElfSection(file, kSectionName);
  if (!section) return {section.Err(), file.string() + ": " + section.Detail()};
  auto module = FromSection(std::move(*section));
  if (!module) return {module.Err(), file.string() + ": " + module.Detail()};
  return module;
}

Result<Module> Module::FromSection(std::vector<uint8_t> section) {
  Module module;
  module.storage_ = std::make_shared<const std::vector<uint8_t>>(std::move(section));
  auto entries = ParseSection(*module.storage_);
  if (!entries) return {entries.Err(), entries.Detail()};
  module.entries_ = std::move(*entries);
  return module;
}

Result<std::span<const uint8_t>> Module::Find(std::string_view type, uint32_t id) const {
  for (const auto& entry : entries_) {
    if (entry.id == id && SameType(entry.type, type)) return entry.data;
  }
  return {Error::kNotFound, Name(type, id)};
}

Result<FileVersion> Module::Version() const {
  auto data = Find(kTypeVersion, kVersionId);
  if (!data) return {data.Err(), data.Detail()};
  return DecodeVersion(*data);
}

Result<std::string> Module::LookupText(uint32_t resourceId, uint16_t key) const {
  auto data = Find(kTypeDynamic, resourceId);
  if (!data) return {data.Err(), data.Detail()};
  auto text = res::LookupText(*data, key);
  if (!text) return {text.Err(), Name(kTypeDynamic, resourceId) + ": " + text.Detail()};
  return text;
}

Result<uint32_t> Module::LookupNumber(uint32_t resourceId, uint16_t key) const {
  auto data = Find(kTypeDynamic, resourceId);
  if (!data) return {data.Err(), data.Detail()};
  auto number = res::LookupNumber(*data, key);
  if (!number) return {number.Err(), Name(kTypeDynamic, resourceId) + ": " + number.Detail()};
  return number;
}

Result<std::span<const uint8_t>> Module::LookupBlob(uint32_t resourceId, uint16_t key) const {
  auto data = Find(kTypeDynamic, resourceId);
  if (!data) return {data.Err(), data.Detail()};
  auto blob = res::LookupBlob(*data, key);
  if (!blob) return {blob.Err(), Name(kTypeDynamic, resourceId) + ": " + blob.Detail()};
  return blob;
}

std::filesystem::path ModulePathOf(const void* address) {
  struct Search {
    uintptr_t address = 0;
    bool found = false;
    std::string name;
  } search;
  search.address = reinterpret_cast<uintptr_t>(address);
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          if (s->address >= start && s->address - start < ph.p_memsz) {
            s->found = true;
            s->name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            return 1;
          }
        }
        return 0;
      },
      &search);
  if (!search.found) return {};
  // The executable itself is listed without a name.
  std::filesystem::path path = search.name.empty() ? "/proc/self/exe" : search.name;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

std::filesystem::path OwnModulePath() {
  return ModulePathOf(reinterpret_cast<const void*>(&OwnModulePath));
}

}  // namespace platform::res
