// The exported C entry points of the ICE link. No exception may cross them.
#include <span>

#include "ice/adapters.h"
#include "ice/api.h"
#include "ice/firmware.h"
#include "ice/ice_shared.h"
#include "ice/link.h"
#include "ice/transaction.h"

namespace {

// The Transaction is made inside the try, so an exception from its construction, from f or from
// its destruction is turned into onException. That value differs per export: 0 for most, 1 for
// close, write and erase, 87 for the info query and -1 for the adapter list.
template <typename F>
int Guard(int onException, F&& f) noexcept {
  try {
    ice::Transaction t;
    return f();
  } catch (...) {
    return onException;
  }
}

// Only the device that is open now may be used; a stale handle from an earlier open is refused.
platform::hid::Device* DeviceOf(void* handle) {
  // A null handle never matches, even while a device is open.
  platform::hid::Device* dev = ice::OpenDevice();
  return handle != nullptr && handle == dev ? dev : nullptr;
}

}  // namespace

extern "C" {

HARBRIN_EXPORT int ICE_Create_Device(int vendorId, int productId) {
  return Guard(0, [&] { return ice::CreateDevice(vendorId, productId); });
}
HARBRIN_EXPORT int ICE_Close_Device(void) { return Guard(1, [] { return ice::CloseDevice(); }); }
HARBRIN_EXPORT int ICE_Write(void) { return Guard(1, [] { return ice::Write(); }); }
HARBRIN_EXPORT int ICE_Read(void) { return Guard(0, [] { return ice::Read(); }); }

HARBRIN_EXPORT int ICE_Set(int command) { return Guard(0, [&] { return ice::Set(command); }); }
HARBRIN_EXPORT int ICE_Erase(int address, int count) {
  return Guard(1, [&] {
    // A negative count becomes 0 before the unsigned cast, so -1 does not turn into 0xFFFFFFFF.
    // The address is cast as it stands.
    return ice::Erase(static_cast<uint32_t>(address), static_cast<uint32_t>(count < 0 ? 0 : count));
  });
}
HARBRIN_EXPORT int ICE_Read_Data(int command, unsigned char* buffer, int address, int count) {
  return Guard(0, [&] {
    return ice::ReadData(command, buffer, static_cast<uint32_t>(address), count);
  });
}
HARBRIN_EXPORT int ICE_Read_ID(void) { return Guard(0, [] { return ice::ReadId(); }); }
HARBRIN_EXPORT int ICE_Read_OR(int count) { return Guard(0, [&] { return ice::ReadOr(count); }); }
HARBRIN_EXPORT int ICE_Write_OR(int count) {
  return Guard(0, [&] { return ice::WriteOr(count); });
}
HARBRIN_EXPORT int ICE_Get_ICE_Info(void* buffer, int infoClass, int length) {
  return Guard(87, [&] { return ice::GetIceInfo(buffer, infoClass, length); });
}
HARBRIN_EXPORT int ICE_Check_FW_Ver(int) { return Guard(0, [] { return ice::CheckFwVer(); }); }

HARBRIN_EXPORT int ICE_Hid_SetFeature(void* handle, const unsigned char* report, int length) {
  return Guard(0, [&] {
    platform::hid::Device* dev = DeviceOf(handle);
    // A handle that is not the open device, a null buffer or a non-positive length returns 0
    // without touching the device. The length becomes a size_t only after it is known to be
    // positive.
    if (dev == nullptr || report == nullptr || length <= 0) return 0;
    return dev->SetFeature(std::span<const uint8_t>(report, static_cast<size_t>(length))) ? 1 : 0;
  });
}
HARBRIN_EXPORT int ICE_Hid_GetFeature(void* handle, unsigned char* report, int length) {
  return Guard(0, [&] {
    platform::hid::Device* dev = DeviceOf(handle);
    if (dev == nullptr || report == nullptr || length <= 0) return 0;
    return dev->GetFeature(std::span<uint8_t>(report, static_cast<size_t>(length))) ? 1 : 0;
  });
}
HARBRIN_EXPORT int ICE_Hid_CancelIo(void* handle) {
  return Guard(0, [&] {
    platform::hid::Device* dev = DeviceOf(handle);
    // Returns 1 once the cancel has been issued, since CancelIo itself gives no result.
    if (dev == nullptr) return 0;
    dev->CancelIo();
    return 1;
  });
}

HARBRIN_EXPORT int ICE_List_Adapters(IceAdapterInfo* list, int capacity) {
  return Guard(-1, [&] { return ice::ListAdapters(list, capacity); });
}

}  // extern "C"
