// Registers the simulated bench as the adapter kind "sim" (HARBRIN_ADAPTER=sim or sim:DIR).
// This file is an object of its own that every program linking the simulator takes whole, so
// the registration runs although nothing calls into it.
#include "platform/hid/kinds.h"
#include "sim/backend.h"
#include "sim/bench.h"

namespace sim {
namespace {

std::unique_ptr<platform::hid::Backend> MakeKindBackend(const std::string& dir) {
  if (dir.empty()) return MakeBackend();
  return MakeBackend(Bench::Shared(dir));
}

[[maybe_unused]] const bool kRegistered = platform::hid::RegisterKind("sim", MakeKindBackend);

}  // namespace
}  // namespace sim
