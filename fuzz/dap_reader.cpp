// harbrin-debug's DAP message reader from any bytes, cut into pieces at places the input picks.
//   - every message it returns is either a request with a command or an error with a reason;
//   - it never holds more than one header and one body's worth of bytes;
//   - the same bytes give the same messages however they are cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dap_wire.h"

using hdb::dap::Incoming;
using hdb::dap::MessageReader;

namespace {

std::vector<Incoming> Read(std::string_view bytes, const uint8_t* cuts, size_t cutCount) {
  MessageReader reader;
  std::vector<Incoming> out;
  size_t at = 0, k = 0;
  while (at < bytes.size()) {
    const size_t piece = cutCount == 0 ? bytes.size() : 1 + cuts[k++ % cutCount] % 64;
    reader.Feed(bytes.substr(at, piece));
    at += piece;
    while (auto in = reader.Next()) {
      if (in->ok ? in->command.empty() : in->error.empty()) std::abort();
      out.push_back(std::move(*in));
    }
    if (reader.Buffered() > hdb::dap::kMaxHeader + hdb::dap::kMaxBody + 64) std::abort();
  }
  return out;
}

bool Same(const std::vector<Incoming>& a, const std::vector<Incoming>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].ok != b[i].ok || a[i].seq != b[i].seq || a[i].command != b[i].command || a[i].error != b[i].error ||
        a[i].arguments != b[i].arguments)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first bytes say where to cut; the rest is the stream.
  const size_t cutCount = size > 0 ? data[0] % 8 : 0;
  if (size < 1 + cutCount) return 0;
  const uint8_t* cuts = data + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1 + cutCount), size - 1 - cutCount);

  const std::vector<Incoming> whole = Read(stream, nullptr, 0);
  if (!Same(whole, Read(stream, cuts, cutCount))) std::abort();

  return 0;
}
