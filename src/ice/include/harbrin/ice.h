/* harbrin/ice.h: the ICE_* interface of libharbrin.so for programs of one's own.
 *
 * The library keeps one adapter connection per process. Its state is exported as two data
 * objects: `Ice`, the shared state block whose first 60 bytes are the command block that every
 * adapter command travels in, and `Tbhid`, the device record of the open adapter. A command is
 * sent by filling `Ice.command`, `Ice.address`, `Ice.length` (and `Ice.data` for payloads) and
 * calling ICE_Write(); its answer arrives in `Ice.data` through ICE_Read(), which expects
 * `Ice.length` bytes. The ICE_* functions below wrap the common sequences.
 *
 * Which adapter a process uses is chosen by the environment variable HARBRIN_ADAPTER: "hid"
 * (the default: real adapters over USB), "hid:PATH" or "hid:SERIAL" (one of several attached
 * adapters), "sim" (the simulated bench in HARBRIN_SIM_DIR) or "sim:DIR" (the bench in DIR).
 *
 * Build with:  cc app.c $(pkg-config --cflags --libs harbrin)
 *
 * Results: 1 means success and 0 failure or no adapter, unless a function says otherwise.
 * No function keeps a pointer it was given.
 *
 * Threads: every function may be called from any thread. Each call is one transaction with
 * the adapter: its request and its answer are never split by another thread's call, and the
 * device stays open until the call returns. A close (ICE_Close_Device(), or ICE_Set() with
 * the disconnect command) made by one thread makes the other threads' later calls fail with
 * their failure result; it never frees the device under a call that is still reading. `Ice`
 * and `Tbhid` are one shared record, though: what a caller puts into `Ice` before a call and
 * takes out of it afterwards (ICE_Write() then ICE_Read(), the chip ID after ICE_Read_ID())
 * is only its own while no other thread calls in between. A program that calls from several
 * threads runs each such sequence on one thread at a time, or serialises those sequences
 * itself.
 */
#ifndef HARBRIN_ICE_H
#define HARBRIN_ICE_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define HARBRIN_API __attribute__((visibility("default")))
#else
#define HARBRIN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* USB identity of the ICE adapter. */
#define ICE_VENDOR_ID 0x0E6A
#define ICE_PRODUCT_ID 0x030A        /* normal firmware: the commands below */
#define ICE_LOADER_PRODUCT_ID 0x030B /* firmware loader (feature reports only) */

#define ICE_DATA_SIZE 48           /* payload or answer bytes per report */
#define ICE_REPORT_SIZE 65         /* bytes per HID report, byte 0 included */
#define ICE_BREAK_SLOTS 10
#define ICE_CODE_IMAGE_SIZE 131073 /* 128 KiB and one spare byte */
#define ICE_MAX_OPTIONS 9          /* option bytes of the largest family */

/* The one-byte answer meaning "acknowledged" ('A'). */
#define ICE_ACK 0x41

/* ICE_Set results beside 1 (done) and 0 (no adapter open, or no answer). */
#define ICE_SET_NO_ADAPTER 1110 /* "ICE is not exist !" */
#define ICE_SET_NO_TARGET 1111  /* "Target is not exist !": the chip did not answer */

/* Command codes (the low byte of Ice.command). */
#define ICE_CMD_ENTER_LOADER 0x44         /* the adapter restarts as ICE_LOADER_PRODUCT_ID */
#define ICE_CMD_CONNECT 0x80              /* as the selected device type */
#define ICE_CMD_DISCONNECT 0x81           /* ICE_Set closes the adapter afterwards */
#define ICE_CMD_READ_CODE 0x82            /* address, total length; answers in 48-byte chunks */
#define ICE_CMD_WRITE_CODE 0x83           /* address, length <= 48, payload */
#define ICE_CMD_READ_DATA 0x84            /* internal RAM, direct */
#define ICE_CMD_WRITE_DATA 0x85
#define ICE_CMD_READ_PC 0x86              /* length 4, answer little-endian */
#define ICE_CMD_WRITE_PC 0x87             /* length 4, payload little-endian */
#define ICE_CMD_READ_XDATA_VARIANT 0x88
#define ICE_CMD_WRITE_XDATA_VARIANT 0x89
#define ICE_CMD_READ_SFR 0x8A             /* address 0x80-0xFF */
#define ICE_CMD_WRITE_SFR 0x8B
#define ICE_CMD_HALT 0x8C
#define ICE_CMD_STEP 0x8D
#define ICE_CMD_RUN 0x8E
#define ICE_CMD_SET_BREAK 0x90            /* address = code address, length = slot */
#define ICE_CMD_CLEAR_BREAK 0x91
#define ICE_CMD_QUERY_HALTED 0x92         /* length 1, ICE_ACK when halted */
#define ICE_CMD_READ_ID 0x93              /* length 3: ID1, ID0, ID2 (see below) */
#define ICE_CMD_READ_OPTIONS 0x94         /* address 0, length = option-byte count */
#define ICE_CMD_READ_XDATA 0x95
#define ICE_CMD_WRITE_XDATA 0x96
#define ICE_CMD_ERASE_PAGES 0x9A          /* address = first byte, length = page count */
#define ICE_CMD_WRITE_OPTIONS 0x9C        /* address 0, payload = option bytes */
#define ICE_CMD_PREPARE_ERASE 0x9D
#define ICE_CMD_RESET_TARGET 0x9F
#define ICE_CMD_ERASE_CHIP 0xA0
#define ICE_CMD_CONNECT_AS 0xA1           /* device type in Ice.data[0..2], see ice_put_type */
#define ICE_CMD_STORE_HEADER 0xA2         /* off-line job store */
#define ICE_CMD_STORE_CODE 0xA3
#define ICE_CMD_READ_STORED_CODE 0xA4
#define ICE_CMD_READ_FIRMWARE_VERSION 0xA8 /* length 3: major, minor, adapter info byte */

typedef struct IceBreakSlot {
  uint8_t state;     /* 0xFF = free, otherwise the slot's own number */
  uint32_t address;  /* code address */
} IceBreakSlot;

/* The shared state block `Ice`. Fields in this order; the offsets are part of the interface. */
typedef struct IceState {
  uint32_t command;  /* only the low byte is sent */
  uint32_t address;
  uint32_t length;   /* payload bytes to send, or answer bytes expected */
  uint8_t data[ICE_DATA_SIZE];
  uint8_t breakSlotCount;
  IceBreakSlot breakSlots[ICE_BREAK_SLOTS];
  uint8_t usableBreakCount;
  uint8_t ramImage[32];   /* internal RAM 0x00-0x1F */
  uint8_t sfrImage[128];  /* SFRs 0x80-0xFF */
  uint8_t codeImage[ICE_CODE_IMAGE_SIZE];
  uint32_t codeSize;
  uint32_t debugLimit;
  uint32_t readBackLength;
  uint32_t codeCacheValid;
  uint32_t xdataSource;
  uint8_t chipId[3];      /* ID0 (family), ID1 (part), ID2, as ICE_Read_ID leaves them */
  uint8_t optionCount;
  uint8_t options[ICE_MAX_OPTIONS];
} IceState;

/* The device record `Tbhid` of the adapter connection. */
typedef struct TbhidRecord {
  uint16_t vendorId;
  uint16_t productId;
  void* handle;  /* open adapter; NULL when none is open */
  uint8_t featureLength;
  uint8_t inputLength;
  uint8_t outputLength;
} TbhidRecord;

HARBRIN_API extern IceState Ice;
HARBRIN_API extern TbhidRecord Tbhid;

/* HID transport. ICE_Create_Device opens the first attached adapter with these IDs (or the
 * one HARBRIN_ADAPTER selects); ICE_Close_Device always returns 1. ICE_Write sends the command
 * in Ice; ICE_Read waits for an answer of Ice.length bytes and copies it to Ice.data. */
HARBRIN_API int ICE_Create_Device(int vendorId, int productId);
HARBRIN_API int ICE_Close_Device(void);
HARBRIN_API int ICE_Write(void);
HARBRIN_API int ICE_Read(void);

/* Programming API. ICE_Set sends one command; ICE_CMD_CONNECT and ICE_CMD_CONNECT_AS open the
 * adapter themselves and return ICE_SET_NO_ADAPTER or ICE_SET_NO_TARGET on failure. */
HARBRIN_API int ICE_Set(int command);
HARBRIN_API int ICE_Erase(int address, int count);
HARBRIN_API int ICE_Read_Data(int command, unsigned char* buffer, int address, int count);
HARBRIN_API int ICE_Read_ID(void);
HARBRIN_API int ICE_Read_OR(int count);
HARBRIN_API int ICE_Write_OR(int count);
/* 0, or 87 for a bad buffer. */
HARBRIN_API int ICE_Get_ICE_Info(void* buffer, int infoClass, int length);
/* Compares the adapter's firmware with the image the library carries. */
HARBRIN_API int ICE_Check_FW_Ver(int unused);

/* Feature reports on the open adapter (handle = Tbhid.handle); report[0] = report number. */
HARBRIN_API int ICE_Hid_SetFeature(void* handle, const unsigned char* report, int length);
HARBRIN_API int ICE_Hid_GetFeature(void* handle, unsigned char* report, int length);
HARBRIN_API int ICE_Hid_CancelIo(void* handle);

/* Attached adapters, for a machine with several of them. */
enum {
  ICE_ADAPTER_READY = 0,  /* normal firmware; its version is filled in */
  ICE_ADAPTER_LOADER = 1, /* in its firmware loader */
  ICE_ADAPTER_UNAVAILABLE = 2, /* held by another process, or not open to this user */
  ICE_ADAPTER_SILENT = 3  /* opened, but did not tell its firmware version */
};

typedef struct IceAdapterInfo {
  char path[256];         /* what HARBRIN_ADAPTER=hid:PATH names ("sim:DIR" for a bench) */
  char serialNumber[64];  /* empty when the adapter has none */
  uint16_t productId;     /* ICE_PRODUCT_ID or ICE_LOADER_PRODUCT_ID */
  uint8_t state;          /* ICE_ADAPTER_* */
  uint8_t firmwareMajor;  /* ICE_ADAPTER_READY only */
  uint8_t firmwareMinor;
  uint8_t info;           /* adapter info byte */
} IceAdapterInfo;

/* Every attached adapter of the adapter kind HARBRIN_ADAPTER names (its selection aside), in
 * a stable order. Fills at most `capacity` entries of `list` (which may be NULL when capacity
 * is 0) and returns how many adapters are attached, or -1 on failure. The open adapter of
 * this process is left alone and listed as ICE_ADAPTER_UNAVAILABLE. */
HARBRIN_API int ICE_List_Adapters(IceAdapterInfo* list, int capacity);

/* Device types. A chip's three ID bytes ID0 (family), ID1 (part) and ID2 form its 24-bit
 * device type: ID2 * 0x10000 + ID0 * 0x100 + ID1, so type 0x5D004 is ID0 = 0xD0, ID1 = 0x04,
 * ID2 = 0x05. ICE_CMD_READ_ID answers ID1, ID0, ID2 (the type as a little-endian number);
 * ICE_Read_ID stores them in Ice.chipId as ID0, ID1, ID2. ICE_CMD_CONNECT_AS takes the type
 * in Ice.data as ID0, ID1, ID2. */
static inline uint32_t ice_device_type(uint8_t id0, uint8_t id1, uint8_t id2) {
  return ((uint32_t)id2 << 16) | ((uint32_t)id0 << 8) | (uint32_t)id1;
}

/* The type of the chip whose ID ICE_Read_ID read last. */
static inline uint32_t ice_chip_type(const IceState* ice) {
  return ice_device_type(ice->chipId[0], ice->chipId[1], ice->chipId[2]);
}

/* Puts `type` into three bytes in ID order (ID0, ID1, ID2), as Connect as wants them. */
static inline void ice_put_type(uint8_t* bytes, uint32_t type) {
  bytes[0] = (uint8_t)(type >> 8);
  bytes[1] = (uint8_t)type;
  bytes[2] = (uint8_t)(type >> 16);
}

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* HARBRIN_ICE_H */
