// Builds without system windows: every handle is a host stand-in, every Ui the caller's.
#include "platform/ui/native.h"

namespace platform {

bool IsNativeWindow(const void*) { return false; }
intptr_t SendToWindow(void*, uint32_t, uintptr_t, intptr_t) { return 0; }
bool PostToWindow(void*, uint32_t, uintptr_t, intptr_t) { return false; }
Ui* NativeUi() { return nullptr; }
void SetNativeUiOwner(void*) {}
void* NativeUiOwner() { return nullptr; }
bool IsWindowedProcess() { return false; }

}  // namespace platform
