// The simulated bench's state files from any bytes: bench.txt and the data files (flash,
// option bytes, off-line job) of a bench folder, the input split at "\n@@\n" in that order.
//   - Loading never crashes and never reads past a file, whatever the files hold.
//   - A bench that loads without complaint saves to a generation that loads again without
//     complaint, with the same chip and flash.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/bench.h"
#include "sim/chip.h"
#include "sim/model.h"
#include "sim/store.h"

namespace {

const std::string& Scratch() {
  static const std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "harbrin-fuzz-sim-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    return t;
  }();
  return dir;
}

void Reset(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* kFiles[] = {"bench.txt", "flash.bin", "options.bin", "job-header.bin", "job-code.bin"};
  const std::string first = Scratch() + "/a";
  const std::string second = Scratch() + "/b";
  Reset(first);
  Reset(second);
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (const char* name : kFiles) {
    const size_t cut = rest.find("\n@@\n");
    std::ofstream(first + "/" + name, std::ios::binary) << rest.substr(0, cut);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 4);
  }
  sim::Model model;
  if (!sim::LoadModel(first, model).ok || !model.damage.empty()) return 0;
  if (!sim::SaveModel(second, model, true).ok) std::abort();
  sim::Model back;
  if (!sim::LoadModel(second, back).ok || !back.damage.empty()) std::abort();
  if (back.chip->Type().type != model.chip->Type().type) std::abort();
  const auto a = model.chip->Flash();
  const auto b = back.chip->Flash();
  if (a.size() != b.size() || !std::equal(a.begin(), a.end(), b.begin())) std::abort();
  return 0;
}
