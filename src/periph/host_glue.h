#pragma once
// The register views of the library: one set of descriptors and menu tables for the life of
// the library, bound to the IDE driver (family SFR shadows, host callback 5, the host's
// active-dialog variable) and to the ICE link. Loading the library hands the menu tables to
// the driver, which gives them to the host through AG_Init 0x0307 and walks them.
#include <cstdint>

#include "periph/dialog_model.h"
#include "periph/host_menu.h"

namespace periph {

// The menu table of a device type as the host receives it, ended by a kPeriphMenuEnd
// entry; null for a type outside the family groups.
PeriphMenuEntry* HostMenuTable(uint32_t deviceType, bool alternate);
// The library's views (tests look inside).
Views& LibraryViews();

}  // namespace periph
