/*
 * Keeps a process-wide map from kind name to factory behind one mutex. RegisterKind writes to it,
 * FindKind and Kinds read it, and each call holds the lock for its whole access.
 */
#include "platform/hid/kinds.h"

#include <map>
#include <mutex>

namespace platform::hid {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, BackendFactory> kinds;
};

// Built on first use: registrations run from other files' static initializers, in no order.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

bool RegisterKind(const std::string& name, BackendFactory make) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // Assignment rather than insert, so a later registration of the same name overwrites the earlier
  // one.
  r.kinds[name] = make;
  return true;
}

BackendFactory FindKind(const std::string& name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.kinds.find(name);
  return it == r.kinds.end() ? nullptr : it->second;
}

std::vector<std::string> Kinds() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> names;
  // std::map iterates in key order, which is why Kinds returns its names sorted.
  for (const auto& [name, make] : r.kinds) names.push_back(name);
  return names;
}

}  // namespace platform::hid
