// chipforge blank-check: is every byte of the flash erased (0xFF)?
#include <algorithm>

#include "cli_common.h"
#include "programmer/flow_jobs.h"
#include "programmer/target_ops.h"

namespace chipforge {

using namespace programmer;

namespace {

struct Options {
  std::string part;
};

// Reads the whole flash, from 0 to the part's flash size, into one buffer and judges it there. A
// read failure is reported and returns the flow's own exit status. A readable chip exits 0 when
// blank and kExitVerify (5) otherwise.
int Run(const Globals& g, Output& out, const Options& o) {
  return RunOnPart(g, out, o.part, [&](PartSession& p) -> int {
    Resources& res = p.res;
    const TargetJob& job = p.job;
    Session& s = p.session;
    std::vector<uint8_t> image;
    TargetResult r = ReadTargetRange(s.Ctx(), job, 0, job.flashSize, image);
    if (r.outcome != Outcome::kOk) return ReportTargetResult(out, s, res, job, r);
    auto first = std::find_if(image.begin(), image.end(), [](uint8_t b) { return b != 0xFF; });
    const long long used =
        std::count_if(image.begin(), image.end(), [](uint8_t b) { return b != 0xFF; });
    // Both fields are set before the verdict, so a --json result carries "blank" and "usedBytes"
    // whether or not the chip is blank.
    out.Result().Bool("blank", first == image.end()).Num("usedBytes", used);
    if (first == image.end()) {
      out.Line(job.partName + ": blank (" + std::to_string(image.size()) + " bytes of 0xFF)");
      return kExitOk;
    }
    // This is the offset of the first non-0xFF byte. For example, if the first 16 bytes are 0xFF
    // and byte 16 is 0x12, `at` is 16 and the message says "the first at 0010 (12)".
    const uint32_t at = static_cast<uint32_t>(first - image.begin());
    out.Result().Num("firstUsed", at);
    out.Error(job.partName + " is not blank: " + std::to_string(used) +
              " bytes are not 0xFF, the first at " + Hex(at, 4) + " (" + Hex(*first, 2) + ")");
    return kExitVerify;
  });
}

}  // namespace

void AddBlankCheckCommand(CLI::App& app, Commands& commands) {
  // The options live behind a shared_ptr. The parser writes --part into o->part, and the command's
  // lambda keeps a copy of the pointer, so both still reach the same Options after this function
  // returns.
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("blank-check",
                                 "Check that the chip's whole flash is erased (exit 5 if not).");
  AddPartOption(cmd, o->part, true);
  commands.push_back(
      {cmd, "blank-check", [o](const Globals& g, Output& out) { return Run(g, out, *o); }});
}

}  // namespace chipforge
