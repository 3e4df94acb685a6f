#pragma once
// Kinds of adapter beyond the system's HID devices (the simulated bench, for one). A backend
// registers its kind from its own code, under the name HARBRIN_ADAPTER gives it, so that the
// ICE link can choose it without naming it: a program has the kinds that were linked into it.
#include <memory>
#include <string>
#include <vector>

#include "platform/hid/hid.h"

namespace platform::hid {

// Makes the backend of a kind; `argument` is what follows "kind:" in the choice ("" for none).
using BackendFactory = std::unique_ptr<Backend> (*)(const std::string& argument);

// Adds a kind; a second registration of a name replaces the first. Returns true, so that a
// namespace-scope initializer can register.
bool RegisterKind(const std::string& name, BackendFactory make);
// nullptr when no backend of that kind was linked in.
BackendFactory FindKind(const std::string& name);
// The registered names, sorted.
std::vector<std::string> Kinds();

}  // namespace platform::hid
