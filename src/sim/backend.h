#pragma once
// The simulated bench behind the HID backend interface: HARBRIN_ADAPTER=sim gives every
// process this backend, with the bench kept in HARBRIN_SIM_DIR (default
// $XDG_STATE_HOME/harbrin-sim, or ~/.local/state/harbrin-sim).
#include <memory>
#include <string>
#include <vector>

#include "platform/hid/hid.h"

namespace sim {

class Bench;

// The backend over this process's bench of the directory named by the environment. Several
// directories in HARBRIN_SIM_DIR, separated by ':' (';' on Windows), are a rack: one adapter per bench.
std::unique_ptr<platform::hid::Backend> MakeBackend();
// The bench directories HARBRIN_SIM_DIR names (the default bench when it names none).
std::vector<std::string> RackDirs();
// The backend over a given bench (tests that keep several benches apart).
std::unique_ptr<platform::hid::Backend> MakeBackend(std::shared_ptr<Bench> bench);

}  // namespace sim
