// chipforge adapters: the attached ICE adapters, and the rule that a run on a machine with
// several of them names the one it uses.
#include <cstdlib>
#include <cstring>

#include "cli_adapters.h"
#include "cli_common.h"
#include "programmer/adapters.h"
#include "programmer/detect.h"

namespace chipforge {

using namespace programmer;

namespace {

std::string StateName(AttachedAdapter::State s) {
  switch (s) {
    case AttachedAdapter::State::kReady: return "ready";
    case AttachedAdapter::State::kLoader: return "loader";
    case AttachedAdapter::State::kSilent: return "silent";
    case AttachedAdapter::State::kUnavailable: return "unavailable";
  }
  return "unavailable";
}

std::string FirmwareText(const AttachedAdapter& a) {
  switch (a.state) {
    case AttachedAdapter::State::kReady: return VersionText({a.firmwareMajor, a.firmwareMinor, a.info});
    case AttachedAdapter::State::kLoader: return "loader";
    case AttachedAdapter::State::kSilent: return "no answer";
    case AttachedAdapter::State::kUnavailable: return "busy";
  }
  return "?";
}

// The option that selects `a`: its serial number where it has one, else its path.
std::string SelectOption(const AttachedAdapter& a) {
  if (a.path.rfind("sim:", 0) == 0) return "--adapter " + a.path;
  return "--adapter " + (a.serial.empty() ? "hid:" + a.path : a.serial);
}

int Run(const Globals& g, Output& out) {
  Session s(out);
  if (int rc = s.Open(g, {}, false); rc != kExitOk) return rc;
  std::optional<std::vector<AttachedAdapter>> adapters = ListAttachedAdapters(BindListAdapters(s.DriverPath()));
  if (!adapters) {
    out.Error(s.DriverPath() + " cannot list its adapters (a driver older than this programmer)");
    return kExitDriver;
  }
  char line[512];
  std::snprintf(line, sizeof line, "%-40s %-10s %-16s %s", "Adapter", "Firmware", "Serial", "Select with");
  if (!adapters->empty()) out.Line(line);
  platform::Json json = platform::Json::array();
  for (const AttachedAdapter& a : *adapters) {
    std::snprintf(line, sizeof line, "%-40s %-10s %-16s %s", a.path.c_str(), FirmwareText(a).c_str(),
                  a.serial.empty() ? "-" : a.serial.c_str(), SelectOption(a).c_str());
    out.Line(line);
    JsonObject o;
    o.Str("path", a.path).Str("serial", a.serial).Str("state", StateName(a.state))
        .Bool("loader", a.state == AttachedAdapter::State::kLoader);
    if (a.state == AttachedAdapter::State::kReady) o.Str("firmware", FirmwareText(a));
    json.push_back(o.Value());
  }
  if (adapters->empty()) out.Line("no ICE adapter attached (USB ID 0E6A:030A, or 0E6A:030B in its loader)");
  out.Result().Put("adapters", std::move(json));
  return kExitOk;
}

}  // namespace

std::optional<std::string> AdapterEnvironmentValue(const std::string& option) {
  if (option == "hid" || option == "sim") return option;
  if (option.rfind("hid:", 0) == 0 || option.rfind("sim:", 0) == 0) {
    return option.size() > 4 ? std::optional<std::string>(option) : std::nullopt;
  }
  // A serial number or a device path on its own names a real adapter.
  if (option.empty() || option.find(':') != std::string::npos) return std::nullopt;
  return "hid:" + option;
}

int CheckOneAdapter(Output& out, const std::string& driverPath) {
  const char* chosen = std::getenv("HARBRIN_ADAPTER");
  const std::string choice = chosen != nullptr ? chosen : "";
  // A named adapter or bench: the library opens that one or none.
  if (choice.size() > 4 && (choice.rfind("hid:", 0) == 0 || choice.rfind("sim:", 0) == 0)) return kExitOk;
  // Counted first without a word to any adapter, so a run on one adapter sends it nothing extra.
  const ListAdaptersFn list = BindListAdapters(driverPath);
  const std::optional<int> count = CountAttachedAdapters(list);
  if (!count || *count < 2) return kExitOk;
  std::optional<std::vector<AttachedAdapter>> adapters = ListAttachedAdapters(list);
  if (!adapters || adapters->size() < 2) return kExitOk;
  std::string names;
  for (const AttachedAdapter& a : *adapters) names += "\n  " + DescribeAdapter(a) + ": " + SelectOption(a);
  out.Error("several ICE adapters are attached; choose one with --adapter (see: chipforge adapters):" + names);
  return kExitUsage;
}

void AddAdaptersCommand(CLI::App& app, Commands& commands) {
  auto* cmd = app.add_subcommand(
      "adapters", "List the attached ICE adapters: path, firmware version, serial number, loader "
                  "mode, and the --adapter option that selects each.");
  commands.push_back({cmd, "adapters", [](const Globals& g, Output& out) { return Run(g, out); }});
}

}  // namespace chipforge
