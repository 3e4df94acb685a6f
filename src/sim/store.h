#pragma once
// The bench's state directory. Each save is a generation folder gen-N holding bench.txt
// (key=value lines, with the size and sum of each data file), flash.bin, options.bin,
// job-header.bin and job-code.bin; the link `current` names the one in force and is replaced
// by one rename, so a reader sees one whole generation and a killed writer leaves the last
// one. A bench folder from before generations (the files directly in it) still loads.
// Internal to the simulator.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sim/model.h"

namespace sim {

Status MakeDirectories(const std::string& dir);
// The key=value pairs of bench.txt; nullopt when the bench has never been saved.
std::optional<std::map<std::string, std::string>> ReadBenchValues(const std::string& dir);
uint64_t NumberOr(const std::map<std::string, std::string>& values, const std::string& key,
                  uint64_t fallback);
// Writes the model as the next generation and puts it in force; leftovers of saves that were
// cut short and generations no reader needs are removed. `everything` is kept for callers:
// every generation is whole.
Status SaveModel(const std::string& dir, Model& model, bool everything);

// The points between the steps of a save, where a test may stop the process.
enum class SaveStep { kDataWritten, kDescriptionWritten, kFolderRenamed, kSwitched };
void SetSaveStepHookForTesting(void (*hook)(SaveStep step));
// Loads the whole model; damaged or missing parts fall back to a fresh bench, say so, and
// leave the text in the model's `damage`.
Status LoadModel(const std::string& dir, Model& model);

}  // namespace sim
