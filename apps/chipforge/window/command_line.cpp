/*
 * Forwards the window's arguments unchanged to the window model's parser.
 */
#include "command_line.h"

namespace chipforge::window {

StartArgs ParseStartArgs(const std::vector<std::string>& args) { return programmer::ParseWindowStart(args); }

}  // namespace chipforge::window
