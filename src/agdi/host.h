#pragma once
// The IDE host's side of the driver contract: every record the host and the driver exchange,
// the entry points the host calls, and the stand-ins for the host's platform.
//
// The 32-bit build has the host's byte offsets exactly; the 64-bit build keeps the same fields
// in the same order with pointer-sized fields where the host passes pointers. Both are
// checked below. The host (harbrin-debug, the test host) includes this header too.
//
// Stand-ins for the host's platform:
// - Host window: the handle handed over with AG_Init 0x030A points to an AgdiHostWindow that
//   the host owns. The driver sends text lines (wParam 6 and 12), the serial record (3) and
//   posts the "after exit" message (5) through it, always with the message number of 0x0311.
//   The IDE on Windows passes its real window handle instead: the driver then sends and posts
//   with SendMessage/PostMessage, and its message boxes, option dialogs and register dialogs
//   are the system's own, owned by that window.
// - Option dialogs of DllUv3Cap: headless models (agdi/options.h) shown through the
//   platform::Ui checklist; harbrin-debug shows them as a terminal checklist, scripts set the
//   option text directly, a Ui without a person answers Cancel, and a windowed program on
//   Windows gets the system's dialog.
// - Message boxes of the connect-time device check go through platform::CurrentUi().
// - Library unload: a destructor of the library runs the unload hook (launch at unload).
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AGDI_EXPORT __attribute__((visibility("default")))

// ---- Host window (stand-in for the window handle and its messages) -----------------------
typedef struct AgdiHostWindow {
  void* context;
  // SendMessage: handled before it returns.
  intptr_t (*send)(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam);
  // PostMessage: the host handles it later, on its own thread.
  int (*post)(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam);
} AgdiHostWindow;

enum {
  kAgdiMsgSerial = 3,       // lParam = AgdiSerialRecord*
  kAgdiMsgAfterExit = 5,    // posted, lParam 0
  kAgdiMsgDownloadText = 6, // lParam = const char* text
  kAgdiMsgText = 12,        // lParam = const char* text
};

// ---- Host callback (AG_Init 0x0312) ----------------------------------------------------
enum {
  kAgdiCbProgress = 2,      // AgdiProgress*
  kAgdiCbRegisterTree = 3,  // AgdiRegTree*
  kAgdiCbCommand = 4,       // const char* command text
  kAgdiCbRefresh = 5,       // null
  kAgdiCbNextLoad = 15,     // previous AgdiLoadRecord* or null; returns the next one
};
typedef void* (*AgdiHostCallback)(uint32_t code, void* argument);

// ---- Host device record (EnumUv351) and the option record of DllUv3Cap ------------------
enum {
  kAgdiDeviceKeyOffset = 780,
  kAgdiOptionTextOffset = 1300,
  kAgdiDeviceNameOffset = 5136,
  kAgdiDeviceNameSize = 256,
  // What the host keeps at least for the option text it hands to DllUv3Cap.
  kAgdiOptionTextMin = 64,
};
typedef struct AgdiDeviceRecord {
  char hostReserved[kAgdiDeviceKeyOffset];
  char deviceKey[kAgdiOptionTextOffset - kAgdiDeviceKeyOffset];     // e.g. "-pT5D007"
  char optionText[kAgdiDeviceNameOffset - kAgdiOptionTextOffset];   // "-S%d -B%d -O%d"
  char deviceName[kAgdiDeviceNameSize];                             // e.g. "T5D007"
} AgdiDeviceRecord;

typedef struct AgdiOptionRecord {
  uint32_t hostReserved[5];
  char* optionText;  // at least kAgdiOptionTextMin bytes; rewritten after OK
} AgdiOptionRecord;

// ---- Memory and register access -------------------------------------------------------
typedef struct AgdiAddress {
  uint32_t address;
  uint32_t errorAddress;  // written back
} AgdiAddress;

typedef struct AgdiAttributeRecord {
  union {
    uint32_t address;      // code 1 and 2 in
    uint16_t* attribute;   // code 2 out: the address's attribute word, or null
  };
  uint32_t result;
  uint32_t count;
} AgdiAttributeRecord;

// Register numbers of AG_RegAcc.
enum {
  kAgdiRegR0 = 0,
  kAgdiRegAcc = 20,
  kAgdiRegDptr = 24,
  kAgdiRegPc = 0x500,
};

// Register tree (host callback 3).
#pragma pack(push, 1)
typedef struct AgdiRegGroup {
  uint8_t first;   // 0x00
  uint8_t second;  // 0x01
  const char* name;
} AgdiRegGroup;

typedef struct AgdiRegItem {
  uint8_t one;           // 1
  uint8_t group;         // 0 "Regs", 1 "Sys"
  uint8_t zero;          // 0
  uint16_t id;
  char name[16];
  uint8_t isPc;          // 1 for the PC item only
  uint8_t more;          // 1, 0 in the last entry
  uint8_t changed;       // value-changed mark
  uint8_t textUpdated;   // text-updated mark
  char text[32];
  uint32_t lastValue;
  uint32_t cleared;      // cleared after each update
} AgdiRegItem;
#pragma pack(pop)

typedef int (*AgdiRegGet)(AgdiRegItem* item, uint32_t code);
typedef int (*AgdiRegSet)(AgdiRegItem* item, const uint8_t* value);

typedef struct AgdiRegTree {
  uint32_t groupCount;  // 2
  uint32_t itemCount;   // 22
  AgdiRegGroup* groups;
  AgdiRegItem* items;
  AgdiRegGet get;
  AgdiRegSet set;
} AgdiRegTree;

// ---- Run control and breakpoints -----------------------------------------------------
enum {
  kAgdiBpTypeMask = 0x0F,
  kAgdiBpExecution = 0,
  kAgdiBpConditional = 1,
  kAgdiBpAccess = 2,
  kAgdiBpEnabled = 0x10,
};
typedef struct AgdiBreakpoint {
  struct AgdiBreakpoint* next;
  struct AgdiBreakpoint* previous;  // the host's
  uint32_t flags;                   // bits 0-3 type, bit 4 enabled
  uint32_t address;
  uint8_t hostReserved1[24];
  uint32_t passCount;               // the driver decrements it
  uint8_t hostReserved2[8];
  const char* command;              // the breakpoint's command text, or null
} AgdiBreakpoint;

typedef struct AgdiSerialRecord {
  uint32_t field[6];  // AG_Serial's a, b, c in field[1], field[2], field[5]
} AgdiSerialRecord;

// ---- Flash download -------------------------------------------------------------------
typedef struct AgdiProgress {
  uint32_t operation;  // 1 show, 2 remove, 3 set position
  uint32_t percent;    // at most 100
  uint32_t zero;
  uint32_t hundred;
  const char* label;
} AgdiProgress;

typedef struct AgdiLoadRecord {
  uint32_t first;   // handed to the write and verify hooks
  uint32_t length;  // 0 ends the list
  uint32_t third;   // handed to the write and verify hooks
  uint32_t total;   // total length of the download
} AgdiLoadRecord;

// ---- Peripheral menu (AG_Init 0x0307) and dialog descriptors ----------------------------
struct AgdiMenuEntry;
typedef struct AgdiDialogDescriptor {
  int32_t openFlag;
  void* window;        // non-zero while the dialog is open
  void* procedure;     // never called
  int32_t rect[4];     // left, top, right, bottom; left -1 until first closed
  void (*update)(void);
  struct AgdiDialogDescriptor* (*kill)(struct AgdiDialogDescriptor* descriptor);
  uint32_t reserved;
} AgdiDialogDescriptor;

typedef struct AgdiMenuEntry {
  int32_t kind;  // 1 menu item, -1 ends the table
  const char* text;
  void (*open)(struct AgdiMenuEntry* entry);
  int32_t zero;
  int32_t dialogId;
  AgdiDialogDescriptor* descriptor;
} AgdiMenuEntry;

// ---- Entry points ----------------------------------------------------------------------
AGDI_EXPORT uint32_t DllUv3Cap(uint32_t code, AgdiOptionRecord* record);
AGDI_EXPORT uint32_t EnumUv351(AgdiDeviceRecord* record, uint32_t code);
AGDI_EXPORT uint32_t AG_Init(uint32_t code, void* argument);
AGDI_EXPORT uint32_t AG_MemAcc(uint32_t code, uint8_t* buffer, AgdiAddress* address, uint32_t count);
AGDI_EXPORT uint32_t AG_MemAtt(uint32_t code, uint32_t attribute, AgdiAttributeRecord* record);
AGDI_EXPORT uint32_t AG_RegAcc(uint32_t code, uint32_t reg, void* buffer);
AGDI_EXPORT uint32_t AG_AllReg(uint32_t code);
AGDI_EXPORT uint32_t AG_GoStep(uint32_t code, uint32_t count, uint32_t* address);
AGDI_EXPORT uint32_t AG_BpInfo(uint32_t code, uint32_t* address);
AGDI_EXPORT AgdiBreakpoint* AG_BreakFunc(uint32_t code, uint32_t ignored, uint32_t* address,
                                         AgdiBreakpoint* record);
AGDI_EXPORT uint32_t AG_HistFunc(uint32_t code, int32_t index, int32_t direction);
AGDI_EXPORT uint32_t AG_Serial(uint32_t code, uint32_t a, uint32_t b, uint32_t c);

// Function types, for hosts that bind the entry points by name.
typedef uint32_t (*AgdiDllUv3CapFn)(uint32_t, AgdiOptionRecord*);
typedef uint32_t (*AgdiEnumUv351Fn)(AgdiDeviceRecord*, uint32_t);
typedef uint32_t (*AgdiInitFn)(uint32_t, void*);
typedef uint32_t (*AgdiMemAccFn)(uint32_t, uint8_t*, AgdiAddress*, uint32_t);
typedef uint32_t (*AgdiMemAttFn)(uint32_t, uint32_t, AgdiAttributeRecord*);
typedef uint32_t (*AgdiRegAccFn)(uint32_t, uint32_t, void*);
typedef uint32_t (*AgdiAllRegFn)(uint32_t);
typedef uint32_t (*AgdiGoStepFn)(uint32_t, uint32_t, uint32_t*);
typedef uint32_t (*AgdiBpInfoFn)(uint32_t, uint32_t*);
typedef AgdiBreakpoint* (*AgdiBreakFuncFn)(uint32_t, uint32_t, uint32_t*, AgdiBreakpoint*);
typedef uint32_t (*AgdiHistFuncFn)(uint32_t, int32_t, int32_t);
typedef uint32_t (*AgdiSerialFn)(uint32_t, uint32_t, uint32_t, uint32_t);

#ifdef __cplusplus
}  // extern "C"

// Offsets the host relies on: the host's own on 32-bit, the same order on 64-bit.
#define AGDI_OFFSET(type, field, off32, off64) \
  static_assert(offsetof(type, field) == (sizeof(void*) == 4 ? (off32) : (off64)), #type "." #field)
#define AGDI_SIZE(type, size32, size64) \
  static_assert(sizeof(type) == (sizeof(void*) == 4 ? (size32) : (size64)), #type)

AGDI_OFFSET(AgdiDeviceRecord, deviceKey, 780, 780);
AGDI_OFFSET(AgdiDeviceRecord, optionText, 1300, 1300);
AGDI_OFFSET(AgdiDeviceRecord, deviceName, 5136, 5136);
AGDI_OFFSET(AgdiOptionRecord, optionText, 20, 24);
AGDI_OFFSET(AgdiAddress, errorAddress, 4, 4);
AGDI_OFFSET(AgdiAttributeRecord, result, 4, 8);
AGDI_OFFSET(AgdiAttributeRecord, count, 8, 12);
AGDI_SIZE(AgdiRegGroup, 6, 10);
AGDI_SIZE(AgdiRegItem, 65, 65);
AGDI_OFFSET(AgdiRegItem, id, 3, 3);
AGDI_OFFSET(AgdiRegItem, name, 5, 5);
AGDI_OFFSET(AgdiRegItem, isPc, 21, 21);
AGDI_OFFSET(AgdiRegItem, more, 22, 22);
AGDI_OFFSET(AgdiRegItem, changed, 23, 23);
AGDI_OFFSET(AgdiRegItem, textUpdated, 24, 24);
AGDI_OFFSET(AgdiRegItem, text, 25, 25);
AGDI_OFFSET(AgdiRegItem, lastValue, 57, 57);
AGDI_OFFSET(AgdiRegItem, cleared, 61, 61);
AGDI_OFFSET(AgdiRegTree, groups, 8, 8);
AGDI_OFFSET(AgdiRegTree, items, 12, 16);
AGDI_OFFSET(AgdiRegTree, get, 16, 24);
AGDI_OFFSET(AgdiRegTree, set, 20, 32);
AGDI_OFFSET(AgdiBreakpoint, flags, 8, 16);
AGDI_OFFSET(AgdiBreakpoint, address, 12, 20);
AGDI_OFFSET(AgdiBreakpoint, passCount, 40, 48);
AGDI_OFFSET(AgdiBreakpoint, command, 52, 64);
AGDI_SIZE(AgdiSerialRecord, 24, 24);
AGDI_OFFSET(AgdiProgress, label, 16, 16);
AGDI_SIZE(AgdiLoadRecord, 16, 16);
AGDI_OFFSET(AgdiDialogDescriptor, window, 4, 8);
AGDI_OFFSET(AgdiDialogDescriptor, update, 28, 40);
AGDI_OFFSET(AgdiDialogDescriptor, kill, 32, 48);
AGDI_SIZE(AgdiDialogDescriptor, 40, 64);
AGDI_OFFSET(AgdiMenuEntry, text, 4, 8);
AGDI_OFFSET(AgdiMenuEntry, open, 8, 16);
AGDI_OFFSET(AgdiMenuEntry, dialogId, 16, 28);
AGDI_OFFSET(AgdiMenuEntry, descriptor, 20, 32);
AGDI_SIZE(AgdiMenuEntry, 24, 40);
#undef AGDI_OFFSET
#undef AGDI_SIZE
#endif
