// Builds without system dialogs: the register views stay headless.
#include "periph/system_dialogs.h"

namespace periph {

NativeWindows* SystemDialogs(void*) { return nullptr; }

}  // namespace periph
