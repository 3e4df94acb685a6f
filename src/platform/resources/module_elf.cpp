// Resources of ELF modules: the own module's section bounds from the linker, other files read
// by path, module paths through the dynamic loader.
#include <link.h>

#include "platform/resources/module.h"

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
