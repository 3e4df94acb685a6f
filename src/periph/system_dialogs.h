#pragma once
// The register dialogs as the system's own modeless dialogs, where the build has them.
#include "periph/dialog_model.h"

namespace periph {

// Windows for the dialogs, owned by `owner` (the IDE's window); null when `owner` is null or
// the build has no system dialogs, so the dialogs stay headless.
NativeWindows* SystemDialogs(void* owner);

}  // namespace periph
