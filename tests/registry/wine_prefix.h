#pragma once
// A real Wine prefix for the tests that need one, made once in the build tree and reused
// (making one takes tens of seconds). Test processes that run at the same time wait for each
// other while it is made. Each test uses registry keys of its own.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process/run.h"
#include "platform/registry/wine_registry.h"

namespace platform::testing {

inline std::optional<std::filesystem::path> SharedWinePrefix(std::string& why) {
  namespace fs = std::filesystem;
  const std::string wine = WineRegistry::DefaultWine();
  if (!FindOnPath(wine)) {
    why = "Wine is not installed here; this test runs where `" + wine + "` is on PATH";
    return std::nullopt;
  }
  const fs::path prefix = HARBRIN_WINE_PREFIX_DIR;
  int lock = ::open((prefix.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    why = "cannot lock " + prefix.string() + ".lock";
    if (lock >= 0) ::close(lock);
    return std::nullopt;
  }
  std::optional<fs::path> result = prefix;
  if (!fs::exists(prefix / "user.reg") || !fs::exists(prefix / "drive_c")) {
    const std::vector<std::pair<std::string, std::string>> env{
        {"WINEPREFIX", prefix.string()}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
    RunOutput boot = RunAndWait({wine, "wineboot", "-i"}, env);
    RunAndWait({"wineserver", "-w"}, env);
    if (!boot.started || boot.exitCode != 0 || !fs::exists(prefix / "user.reg")) {
      why = "wineboot failed: " + boot.message + boot.output;
      result.reset();
    }
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return result;
}

}  // namespace platform::testing
