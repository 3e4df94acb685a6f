#pragma once
// Which registry the Tools-menu entry of an installation goes into. The IDE reads it from the
// registry it runs with: for an installation inside a Wine prefix that is the prefix's own
// registry, and the program path it starts must be the prefix's Windows path ("C:\Keil\...").
// A registry file (`setup --registry FILE`) stands in where there is no prefix.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"

namespace installer {

struct RegistryChoice {
  std::unique_ptr<platform::Registry> registry;  // null: nowhere to register
  std::string programRoot;  // the Keil root as the IDE sees it; empty = as given
  std::string description;  // for people: "Wine prefix /home/u/.wine", "file x.reg"
  std::string problem;      // why there is no registry, when there is none
  std::optional<std::filesystem::path> file;  // a registry file to save after the run
  platform::RegFileKeep keep;                 // what the file holds that is not ours

  // Writes a registry file back; nothing to do for the other kinds.
  platform::RegStatus Save() const;
};

// `registryFile` empty: the Wine prefix that holds `root`, else none.
RegistryChoice ChooseRegistry(const std::string& root, const std::string& registryFile);

}  // namespace installer
