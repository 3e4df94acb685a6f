#pragma once
// What a host sees of the register views. The menu table (AG_Init 0x0307) and the dialog
// descriptors are the host records of agdi/host.h. The dialogs' windows are the library's
// own: on Windows real dialogs; here a headless window whose handle (the descriptor's window
// field) points to a PeriphWindow, through which a host draws the dialog and forwards what
// the person does, as it would send messages to a window. harbrin-debug renders them as
// text. No exported name is needed: the host reaches every function through the handle.
#include <stddef.h>
#include <stdint.h>

#include "agdi/host.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef AgdiDialogDescriptor PeriphDescriptor;
typedef AgdiMenuEntry PeriphMenuEntry;
typedef void (*PeriphUpdateFn)(void);
typedef PeriphDescriptor* (*PeriphKillFn)(PeriphDescriptor*);

enum { kPeriphMenuItem = 1, kPeriphMenuEnd = -1 };

// Commands of a dialog (the dialog manager's IDOK and IDCANCEL).
enum { kPeriphIdOk = 1, kPeriphIdCancel = 2 };

struct PeriphWindow;
typedef struct PeriphWindowOps {
  uint32_t size;  // sizeof(PeriphWindowOps): later additions go at the end
  int32_t (*dialogId)(struct PeriphWindow* window);
  // Text getters copy a NUL-terminated text into `buffer` (cut to `size`) and return its
  // full length.
  int32_t (*caption)(struct PeriphWindow* window, char* buffer, int32_t size);
  int32_t (*fieldCount)(struct PeriphWindow* window);  // 0 for the xdata-source dialog
  int32_t (*fieldName)(struct PeriphWindow* window, int32_t field, char* buffer, int32_t size);
  int32_t (*fieldText)(struct PeriphWindow* window, int32_t field, char* buffer, int32_t size);
  int32_t (*fieldDigits)(struct PeriphWindow* window, int32_t field);  // 2, or 4 (16-bit)
  // Keyboard focus to a field, -1 away from every field; the field losing it commits.
  void (*focus)(struct PeriphWindow* window, int32_t field);
  // Typing into a field's edit (upper case, limited to its digits).
  void (*setText)(struct PeriphWindow* window, int32_t field, const char* text);
  // kPeriphIdOk (Enter) or kPeriphIdCancel (Escape). Cancel closes: the handle dies.
  void (*command)(struct PeriphWindow* window, int32_t id);
  void (*activate)(struct PeriphWindow* window, int32_t active);
  void (*getRect)(struct PeriphWindow* window, int32_t rect[4]);
  void (*move)(struct PeriphWindow* window, const int32_t rect[4]);
  // The xdata-source dialog's radio buttons: 0 on-chip XRAM, 1 external RAM; -1 elsewhere.
  int32_t (*checkedSource)(struct PeriphWindow* window);
  void (*clickSource)(struct PeriphWindow* window, int32_t source);
} PeriphWindowOps;

typedef struct PeriphWindow {
  const PeriphWindowOps* ops;
  void* self;  // the library's
} PeriphWindow;

#ifdef __cplusplus
}  // extern "C"
#endif
