// Attaching to a program already on the chip: its debug information only, nothing written.
#include "debugger/session.h"

namespace debugger {

Status Session::LoadSymbols(const std::string& path, LoadResult* result) {
  LoadResult r;
  // sdcc --debug writes its debug information beside the HEX file.
  const std::string cdb = path.substr(0, path.rfind('.')) + ".cdb";
  DebugInfo info;
  std::string error;
  if (!info.Load(cdb, &error)) return Status::Fail(error);
  info_ = std::move(info);
  haveInfo_ = true;
  r.symbolsFile = cdb;
  *result = r;
  return {};
}

}  // namespace debugger
