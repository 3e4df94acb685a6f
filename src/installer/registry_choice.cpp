/*
 * Picks the registry that a run writes the Tools-menu entry into, and writes a file-backed one
 * back afterwards. ChooseRegistry tries a named registry file first, then the system registry on
 * Windows builds, else the Wine prefix above the root. Each failure leaves `registry` null and
 * says why in `problem`. Save runs after the run, and only when both `file` and `registry` are
 * set.
 */
#include "installer/registry_choice.h"

#include "platform/registry/reg_file.h"
#ifndef _WIN32
#include "platform/registry/wine_registry.h"
#endif
#include "platform/winfs/winfs.h"

namespace installer {

platform::RegStatus RegistryChoice::Save() const {
  if (!file || !registry) return platform::RegStatus::Success();
  // The cast holds because `file` is set only together with a MemoryRegistry; `keep` restores what
  // the loaded file held besides our keys.
  return platform::SaveRegFile(*file, static_cast<const platform::MemoryRegistry&>(*registry), &keep);
}

RegistryChoice ChooseRegistry(const std::string& root, const std::string& registryFile) {
  RegistryChoice choice;
  if (!registryFile.empty()) {
    auto memory = std::make_unique<platform::MemoryRegistry>();
    platform::RegStatus s = platform::LoadRegFile(registryFile, *memory, &choice.keep);
    if (!s.Ok()) {
      choice.problem = s.message;
      return choice;
    }
    choice.registry = std::move(memory);
    choice.file = registryFile;
    choice.description = "registry file " + registryFile;
    return choice;
  }
#ifdef _WIN32
  // A Windows program, under Wine too, writes the registry it runs with: the IDE's own.
  (void)root;
  choice.registry = platform::MakeSystemRegistry();
  choice.description = "the registry of this Windows user";
  return choice;
#else
  const std::filesystem::path local = platform::winfs::Resolve(root);
  auto prefix = platform::FindWinePrefix(local);
  if (!prefix) {
    choice.problem = "no Wine prefix holds " + root +
                     " (no folder above it holds drive_c and user.reg), so there is no IDE "
                     "registry to write the Tools-menu entry into";
    return choice;
  }
  choice.registry = std::make_unique<platform::WineRegistry>(*prefix);
  // A root the prefix cannot express leaves programRoot empty, so the run uses the root as given.
  choice.programRoot = platform::WindowsPathInPrefix(*prefix, local).value_or("");
  choice.description = "Wine prefix " + prefix->string();
  return choice;
#endif
}

}  // namespace installer
