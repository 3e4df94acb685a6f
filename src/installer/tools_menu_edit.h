#pragma once
// Adding and removing the programmer's entry in the IDE's Tools-menu list (names and lookup in
// platform/registry/tools_menu.h).
#include <string>

#include "platform/registry/registry.h"

namespace installer {

// Adds the entry under key `keyNumber` unless it is there already (any case of its text):
// Mfg<i> = 0x100, Mfg<i+1> = 0, then Mag, Mtx, Mid, Mex at the first free entry i. Stops at
// the first failing write and returns its status; a full list (100 entries) adds nothing.
platform::RegStatus AddToolsMenuEntry(platform::Registry& registry, int keyNumber,
                                      const std::string& programPath);

// Removes the entry and moves every entry after it one place down. Returns 1 when an entry
// was removed, otherwise 0; `status` (optional) receives the first failure.
int RemoveToolsMenuEntry(platform::Registry& registry, int keyNumber,
                         platform::RegStatus* status = nullptr);

}  // namespace installer
