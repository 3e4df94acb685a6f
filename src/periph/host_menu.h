#pragma once
// The records through which the IDE host reaches the register views: the peripheral menu
// table handed over with AG_Init item 0x0307 and the dialog descriptors its entries point
// to. The host reads and writes these in place, so their layout is fixed: 32-bit fields as
// given, pointer-sized fields where a pointer or handle sits (the 32-bit build has exactly
// the published offsets).
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct PeriphDescriptor;
typedef void (*PeriphUpdateFn)(void);
typedef struct PeriphDescriptor* (*PeriphKillFn)(struct PeriphDescriptor*);

// One per dialog, shared by every menu table that lists it, so a dialog's last position
// survives a change of device type.
typedef struct PeriphDescriptor {
  int32_t openFlag;  // cleared by kill; never set by the dialogs
  void* window;      // the open dialog's window; null while closed
  void* procedure;   // never called
  int32_t rect[4];   // left, top, right, bottom saved at close; left -1 until first closed
  PeriphUpdateFn update;
  PeriphKillFn kill;
  uint32_t reserved;
} PeriphDescriptor;

struct PeriphMenuEntry;
typedef void (*PeriphOpenFn)(struct PeriphMenuEntry*);

enum { kPeriphMenuItem = 1, kPeriphMenuEnd = -1 };

typedef struct PeriphMenuEntry {
  int32_t kind;  // kPeriphMenuItem; kPeriphMenuEnd ends the table
  const char* text;
  PeriphOpenFn open;  // a toggle: opens the dialog, or closes it when it is open
  int32_t zero;
  int32_t dialogId;   // dialog resource ID
  PeriphDescriptor* descriptor;
} PeriphMenuEntry;

#ifdef __cplusplus
}  // extern "C"

// What the host relies on, for either pointer size.
inline constexpr size_t kPeriphPtr = sizeof(void*);
static_assert(offsetof(PeriphDescriptor, openFlag) == 0);
static_assert(offsetof(PeriphDescriptor, window) == kPeriphPtr);
static_assert(offsetof(PeriphDescriptor, procedure) == 2 * kPeriphPtr);
static_assert(offsetof(PeriphDescriptor, rect) == 3 * kPeriphPtr);
static_assert(offsetof(PeriphDescriptor, update) == 3 * kPeriphPtr + 16);
static_assert(offsetof(PeriphDescriptor, kill) == 4 * kPeriphPtr + 16);
static_assert(offsetof(PeriphDescriptor, reserved) == 5 * kPeriphPtr + 16);
static_assert(offsetof(PeriphMenuEntry, kind) == 0);
static_assert(offsetof(PeriphMenuEntry, text) == kPeriphPtr);
static_assert(offsetof(PeriphMenuEntry, open) == 2 * kPeriphPtr);
static_assert(offsetof(PeriphMenuEntry, zero) == 3 * kPeriphPtr);
static_assert(offsetof(PeriphMenuEntry, dialogId) == 3 * kPeriphPtr + 4);
static_assert(offsetof(PeriphMenuEntry, descriptor) == 3 * kPeriphPtr + 8);
static_assert(kPeriphPtr != 4 || (sizeof(PeriphDescriptor) == 40 && sizeof(PeriphMenuEntry) == 24));
#endif
