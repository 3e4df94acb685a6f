#pragma once
// Several adapters on one machine: how --adapter names one, and the rule that a run which
// names none must not pick one of several on its own.
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli_common.h"

namespace chipforge {

// The HARBRIN_ADAPTER value for an --adapter argument: hid, hid:PATH, hid:SERIAL, sim and
// sim:DIR as they are, a bare serial number or device path as hid:...; nothing for a value
// that names no adapter.
std::optional<std::string> AdapterEnvironmentValue(const std::string& option);

// With HARBRIN_ADAPTER naming no particular adapter and several attached: says which they are
// and how to choose, and returns kExitUsage. kExitOk otherwise.
int CheckOneAdapter(Output& out, const std::string& driverPath);

void AddAdaptersCommand(CLI::App& app, Commands& commands);

}  // namespace chipforge
