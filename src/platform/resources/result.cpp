/*
 * Maps each Error to a fixed English phrase for messages. A value outside the listed enumerators
 * falls through the switch to the final phrase.
 */
#include "platform/resources/result.h"

namespace platform::res {

const char* Describe(Error error) {
  switch (error) {
    case Error::kNone: return "no error";
    case Error::kFileOpen: return "file cannot be read";
    case Error::kNotElf: return "not a module file of this machine";
    case Error::kBadElf: return "malformed ELF file";
    case Error::kNoSection: return "no resources in the module";
    case Error::kBadSection: return "malformed resource section";
    case Error::kNotFound: return "not found";
    case Error::kBadRecord: return "malformed record";
    case Error::kBadText: return "malformed text";
    case Error::kBadSource: return "malformed resource source";
  }
  return "unknown error";
}

}  // namespace platform::res
