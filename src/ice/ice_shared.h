#pragma once
// The contract between libharbrin.so and its users (chipforge, harbrin-debug): the layout of
// the exported adapter state and the exported C functions. chipforge binds all of these by
// name with dlsym, so names, argument orders and result codes are fixed.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HARBRIN_EXPORT __attribute__((visibility("default")))

enum {
  kIceDataSize = 48,
  kIceReportSize = 65,
  kIceBreakSlots = 10,
  kIceCodeImageSize = 131073,
  kIceMaxOptions = 9,
  kIceVendorId = 0x0E6A,
  kIceProductId = 0x030A,        // normal firmware
  kIceLoaderProductId = 0x030B,  // firmware loader
};

// ICE_Set results that callers show as messages.
enum {
  kIceSetNoAdapter = 1110,  // "ICE is not exist !"
  kIceSetNoTarget = 1111,   // "Target is not exist !"
};

typedef struct IceBreakSlot {
  uint8_t state;     // 0xFF = free, otherwise the slot's own number
  uint32_t address;  // code address
} IceBreakSlot;

// The shared state block; starts with the command block that every adapter command uses.
typedef struct IceState {
  uint32_t command;  // only the low byte is sent
  uint32_t address;
  uint32_t length;
  uint8_t data[kIceDataSize];
  uint8_t breakSlotCount;
  IceBreakSlot breakSlots[kIceBreakSlots];
  uint8_t usableBreakCount;
  uint8_t ramImage[32];   // internal RAM 0x00-0x1F
  uint8_t sfrImage[128];  // SFRs 0x80-0xFF
  uint8_t codeImage[kIceCodeImageSize];
  uint32_t codeSize;
  uint32_t debugLimit;
  uint32_t readBackLength;
  uint32_t codeCacheValid;
  uint32_t xdataSource;
  uint8_t chipId[3];
  uint8_t optionCount;
  uint8_t options[kIceMaxOptions];
} IceState;

// The device record of the adapter connection.
typedef struct TbhidRecord {
  uint16_t vendorId;
  uint16_t productId;
  void* handle;  // open device; null when no adapter is open
  uint8_t featureLength;
  uint8_t inputLength;
  uint8_t outputLength;
} TbhidRecord;

HARBRIN_EXPORT extern IceState Ice;
HARBRIN_EXPORT extern TbhidRecord Tbhid;

// HID transport.
HARBRIN_EXPORT int ICE_Create_Device(int vendorId, int productId);
HARBRIN_EXPORT int ICE_Close_Device(void);
HARBRIN_EXPORT int ICE_Write(void);
HARBRIN_EXPORT int ICE_Read(void);

// Programming API.
HARBRIN_EXPORT int ICE_Set(int command);
HARBRIN_EXPORT int ICE_Erase(int address, int count);
HARBRIN_EXPORT int ICE_Read_Data(int command, unsigned char* buffer, int address, int count);
HARBRIN_EXPORT int ICE_Read_ID(void);
HARBRIN_EXPORT int ICE_Read_OR(int count);
HARBRIN_EXPORT int ICE_Write_OR(int count);
HARBRIN_EXPORT int ICE_Get_ICE_Info(void* buffer, int infoClass, int length);
HARBRIN_EXPORT int ICE_Check_FW_Ver(int unused);

// Stand-ins for the HID class driver's feature-report calls on the handle in Tbhid, which the
// programmer uses to run the firmware loader itself. `report` holds `length` bytes, byte 0 =
// report number. 1 on success, 0 on failure.
HARBRIN_EXPORT int ICE_Hid_SetFeature(void* handle, const unsigned char* report, int length);
HARBRIN_EXPORT int ICE_Hid_GetFeature(void* handle, unsigned char* report, int length);
HARBRIN_EXPORT int ICE_Hid_CancelIo(void* handle);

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
