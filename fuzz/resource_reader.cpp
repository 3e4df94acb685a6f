// The resource reader: a resource section, the text records and blob containers inside it,
// and file-version records, from any bytes. Everything found must lie inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/resources/dynamic.h"
#include "platform/resources/section.h"

using namespace platform::res;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (auto entries = ParseSection(bytes)) {
    for (const auto& e : entries.Value()) {
      // An entry's bytes are a view into the section: never outside it.
      if (!e.data.empty() && (e.data.data() < data || e.data.data() + e.data.size() > data + size)) std::abort();
    }
  }
  if (auto pairs = ParseTextRecord(bytes)) {
    for (const auto& p : pairs.Value()) (void)p;
  }
  for (uint16_t key : {0, 1, 2, 15, 162, 163, 4155}) {
    (void)LookupText(bytes, key);
    (void)LookupNumber(bytes, key);
    (void)LookupBlob(bytes, key);
  }
  (void)ParseBlobContainer(bytes);
  (void)DecodeVersion(bytes);
  (void)ParseNumber(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
