#pragma once
// Intel HEX for the programmer: the project's one reader and writer (src/intelhex), under the
// names the programmer has always used.
#include "intelhex/intel_hex.h"

namespace programmer {

using intelhex::ConvertIntelHex;
using intelhex::FormatIntelHex;
using intelhex::FormatIntelHexCompact;
using intelhex::HexConversion;
using intelhex::HexSniff;
using intelhex::SniffIntelHex;

}  // namespace programmer
