#pragma once
// What the adapter flows take from the workspace: the part, its option bytes (collected from
// the controls by the caller) and the code buffer.
#include <optional>
#include <string>

#include "programmer/offline_download.h"
#include "programmer/update_target.h"
#include "programmer/workspace.h"

namespace programmer {

TargetJob MakeTargetJob(const Workspace& ws);

// The off-line job: the download image with its serial block, and its descriptor. `notice` is
// set when the part has no programming algorithm in the adapter (the job still goes with 0).
OfflineDownload MakeOfflineDownload(const Workspace& ws, std::optional<std::string>* notice);

}  // namespace programmer
