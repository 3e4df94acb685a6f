#pragma once
// The contract between libharbrin.so and its users (chipforge, harbrin-debug): the layout of
// the exported adapter state and the exported C functions. chipforge binds all of these by
// name with dlsym, so names, argument orders and result codes are fixed.
#include <stddef.h>
#include <stdint.h>

// The declarations themselves are the installed public header's, so the library, chipforge
// and programs of one's own read one layout.
#include "ice/include/harbrin/ice.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HARBRIN_EXPORT HARBRIN_API

enum {
  kIceDataSize = ICE_DATA_SIZE,
  kIceReportSize = ICE_REPORT_SIZE,
  kIceBreakSlots = ICE_BREAK_SLOTS,
  kIceCodeImageSize = ICE_CODE_IMAGE_SIZE,
  kIceMaxOptions = ICE_MAX_OPTIONS,
  kIceVendorId = ICE_VENDOR_ID,
  kIceProductId = ICE_PRODUCT_ID,              // normal firmware
  kIceLoaderProductId = ICE_LOADER_PRODUCT_ID, // firmware loader
};

// ICE_Set results that callers show as messages.
enum {
  kIceSetNoAdapter = ICE_SET_NO_ADAPTER,  // "ICE is not exist !"
  kIceSetNoTarget = ICE_SET_NO_TARGET,    // "Target is not exist !"
};

#ifdef __cplusplus
}  // extern "C"

// Offsets the other side relies on (chipforge reads these fields in place).
static_assert(offsetof(IceState, command) == 0);
static_assert(offsetof(IceState, address) == 4);
static_assert(offsetof(IceState, length) == 8);
static_assert(offsetof(IceState, data) == 12);
static_assert(offsetof(IceState, breakSlotCount) == 60);
static_assert(offsetof(IceState, breakSlots) == 64);
static_assert(sizeof(IceBreakSlot) == 8);
static_assert(offsetof(IceState, usableBreakCount) == 144);
static_assert(offsetof(IceState, ramImage) == 145);
static_assert(offsetof(IceState, sfrImage) == 177);
static_assert(offsetof(IceState, codeImage) == 305);
static_assert(offsetof(IceState, codeSize) == 131380);
static_assert(offsetof(IceState, chipId) == 131400);
static_assert(offsetof(IceState, optionCount) == 131403);
static_assert(offsetof(IceState, options) == 131404);
static_assert(offsetof(TbhidRecord, handle) == sizeof(void*));
static_assert(offsetof(TbhidRecord, featureLength) == 2 * sizeof(void*));
#endif
