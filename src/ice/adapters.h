#pragma once
// Which adapter a process uses when several are attached, and the list of attached adapters.
// HARBRIN_ADAPTER names the kind and, optionally, one adapter:
//   hid | hid:PATH | hid:SERIAL | sim | sim:DIR
#include <memory>
#include <optional>
#include <string>

#include "ice/ice_shared.h"
#include "platform/hid/hid.h"

namespace ice {

struct AdapterChoice {
  enum class Kind { kHid, kSim };
  Kind kind = Kind::kHid;
  std::string selector;  // hid: a device path or serial number; empty = any adapter
  std::string simDir;    // sim: one bench; empty = the benches of HARBRIN_SIM_DIR
};

// nullopt for a text that names no kind of adapter.
std::optional<AdapterChoice> ParseAdapterChoice(const std::string& text);
// HARBRIN_ADAPTER's choice; unset, empty or unreadable means any real adapter.
AdapterChoice AdapterChoiceFromEnvironment();

// The backend for a choice; nullptr when no backend of its kind was linked into this program.
std::unique_ptr<platform::hid::Backend> MakeBackendFor(const AdapterChoice& choice);
// Whether the choice lets the link open `info` (a selector matches its path or serial).
bool ChoiceAdmits(const AdapterChoice& choice, const platform::hid::DeviceInfo& info);

// ICE_List_Adapters.
int ListAdapters(IceAdapterInfo* list, int capacity);

}  // namespace ice
