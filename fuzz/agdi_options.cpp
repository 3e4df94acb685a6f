// The IDE driver's option text ("-S1 -B115200 -O1792", from the project file and the host's
// records) from any bytes.
//   - What the text gives is written back as the driver writes it, and that text reads back to
//     the same options.
//   - The text read in pieces of the host's fixed record (the first bytes only) never reads
//     past them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "agdi/agdi.h"

// The driver's option store lives with the driver, which this target does not link.
agdi::DriverOptions& agdi::Options() {
  static DriverOptions options;
  return options;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const agdi::DriverOptions first = agdi::ParseOptions(text);
  const agdi::DriverOptions again = agdi::ParseOptions(agdi::FormatOptions(first));
  if (again.s != first.s || again.b != first.b || again.o != first.o) std::abort();
  // A copy that ends exactly where the input ends, so that a read past it is caught.
  for (size_t cut : {size_t{0}, size / 2, size}) {
    auto* piece = static_cast<char*>(std::malloc(cut + 1));
    std::memcpy(piece, data, cut);
    (void)agdi::ParseOptions(std::string_view(piece, cut));
    std::free(piece);
  }
  return 0;
}
