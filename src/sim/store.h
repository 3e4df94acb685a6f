#pragma once
// The bench's state directory: bench.txt (key=value lines), flash.bin, options.bin,
// job-header.bin and job-code.bin. Every file is replaced atomically (temporary file, then
// rename), so a reader never sees half a file. Internal to the simulator.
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
// Writes what changed (all files when `everything`) and bumps the generation.
Status SaveModel(const std::string& dir, Model& model, bool everything);
// Loads the whole model; damaged or missing parts fall back to a fresh bench and say so.
Status LoadModel(const std::string& dir, Model& model);

}  // namespace sim
