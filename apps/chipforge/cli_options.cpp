// chipforge options read: the chip's option bytes, decoded by the part's option names.
#include "cli_common.h"
#include "programmer/flow_jobs.h"
#include "programmer/part_model.h"
#include "programmer/target_ops.h"

namespace chipforge {

using namespace programmer;

namespace {

struct Options {
  std::string part;
};

// Reads the chip's option bytes and lays them over the part's current ones. The part model then
// derives its named boxes and ISP/IAP selections, which are printed and added to the result.
int Run(const Globals& g, Output& out, const Options& o) {
  return RunOnPart(g, out, o.part, [&](PartSession& p) -> int {
    Resources& res = p.res;
    Workspace& ws = p.ws;
    const TargetJob& job = p.job;
    Session& s = p.session;
    std::vector<uint8_t> bytes;
    TargetResult r = ReadTargetOptions(s.Ctx(), job, bytes);
    if (r.outcome != Outcome::kOk) {
      if (r.outcome == Outcome::kOptionsFailed)
        out.Error("the adapter did not answer the option-byte read");
      return ReportTargetResult(out, s, res, job, r);
    }
    OptionBytes all = ws.part.Options();
    // Only bytes both sides have are copied: a short read keeps the part's remaining bytes, and a
    // long one is cut to the part's size. For example, 3 bytes read against 4 known leaves the
    // fourth unchanged.
    for (size_t i = 0; i < bytes.size() && i < all.size(); ++i) all[i] = bytes[i];
    ws.part.SetOptions(all);
    // Derives the box states and ISP/IAP indices from the bytes just set; Boxes and the choices
    // below read that state.
    ws.part.OptionsToControls();
    std::string hex;
    platform::Json bytesJson = platform::Json::array();
    for (uint8_t b : bytes) {
      // Hex gives "0x" plus two digits; substr(2) drops the prefix, so the bytes print as "A5 0F".
      hex += (hex.empty() ? "" : " ") + Hex(b, 2).substr(2);
      bytesJson.push_back(b);
    }
    out.Line("option bytes: " + hex);
    platform::Json bitsJson = platform::Json::object();
    for (const OptionBox& box : ws.part.Boxes()) {
      // Disabled or unnamed boxes are left out of both the text and the JSON.
      if (!box.enabled || box.name.empty()) continue;
      out.Line("  " + box.name + "=" + (box.checked ? "on " : "off") + "  " + box.toolTip);
      bitsJson[box.name] = box.checked;
    }
    JsonObject& result = out.Result();
    result.Put("optionBytes", std::move(bytesJson)).Put("bits", std::move(bitsJson));
    // The index is checked against the choice list, so a negative or out-of-range index prints no
    // ISP line; the IAP line below follows the same rule.
    if (ws.part.IspEnabled() && ws.part.IspIndex() >= 0 &&
        static_cast<size_t>(ws.part.IspIndex()) < ws.part.IspChoices().size()) {
      const std::string& isp = ws.part.IspChoices()[static_cast<size_t>(ws.part.IspIndex())].label;
      out.Line("  ISP memory: " + isp);
      result.Str("ispMemory", isp);
    }
    if (ws.part.IapEnabled() && ws.part.IapIndex() >= 0 &&
        static_cast<size_t>(ws.part.IapIndex()) < ws.part.IapChoices().size()) {
      const std::string& iap = ws.part.IapChoices()[static_cast<size_t>(ws.part.IapIndex())];
      out.Line("  IAP memory: " + iap);
      result.Str("iapMemory", iap);
    }
    return kExitOk;
  });
}

}  // namespace

void AddOptionsCommand(CLI::App& app, Commands& commands) {
  auto* options = app.add_subcommand("options", "The chip's hardware option bytes.");
  options->require_subcommand(1);
  auto o = std::make_shared<Options>();
  auto* cmd = options->add_subcommand(
      "read", "Read the option bytes back and name each option bit's state.");
  AddPartOption(cmd, o->part, true);
  commands.push_back(
      {cmd, "options read", [o](const Globals& g, Output& out) { return Run(g, out, *o); }});
}

}  // namespace chipforge
