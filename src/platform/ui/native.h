#pragma once
// The system's own windows where the build has them (Windows): the Ui of message boxes and
// dialogs, and the host's window handle. Elsewhere there are none, and these say so.
#include <cstdint>

#include "platform/ui/ui.h"

namespace platform {

// True when `handle` is a live window of the system (the IDE's real window), not a pointer
// to a host stand-in record.
bool IsNativeWindow(const void* handle);
// SendMessage and PostMessage to a native window.
intptr_t SendToWindow(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);
bool PostToWindow(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// The Ui of the system's message boxes and dialogs, owned by the active window of the
// calling thread or else by the owner set here; null where the build has none.
Ui* NativeUi();
void SetNativeUiOwner(void* window);
void* NativeUiOwner();
// True when the process is a windowed program (the IDE), not a console one: its questions
// go to the native Ui before any window has been handed over.
bool IsWindowedProcess();

}  // namespace platform
