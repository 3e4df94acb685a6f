// libharbrin.so is assembled from the static ICE link library (linked whole, so that every
// export is present); this file only gives the shared library its own translation unit.
#include "ice/ice_shared.h"
