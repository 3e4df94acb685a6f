// The exported C entry points of the ICE link. No exception may cross them.
#include "ice/ice_shared.h"
#include "ice/link.h"

namespace {
template <typename F>
int Guard(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return 0;
  }
}
}  // namespace

extern "C" {

HARBRIN_EXPORT int ICE_Create_Device(int vendorId, int productId) {
  return Guard([&] { return ice::CreateDevice(vendorId, productId); });
}
HARBRIN_EXPORT int ICE_Close_Device(void) { return Guard([] { return ice::CloseDevice(); }); }
HARBRIN_EXPORT int ICE_Write(void) { return Guard([] { return ice::Write(); }); }
HARBRIN_EXPORT int ICE_Read(void) { return Guard([] { return ice::Read(); }); }

}  // extern "C"
