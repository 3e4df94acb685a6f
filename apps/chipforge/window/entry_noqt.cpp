// Built without Qt 6: chipforge is its command line only.
#include "entry.h"

namespace chipforge::window {

bool WantsWindow(int, char**, const std::function<bool(const std::string&)>&) { return false; }
int Main(int, char**) { return 2; }

}  // namespace chipforge::window
