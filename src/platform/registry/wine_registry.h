#pragma once
// The registry of a Wine prefix, read and written through that prefix's own `wine reg`, so a
// Wine that is running in the prefix sees every change at once and never writes an older
// state back over it.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"

namespace platform {

// The Wine prefix that holds `path`: the nearest folder at or above it that holds both a
// folder "drive_c" and a file "user.reg". nullopt when there is none.
std::optional<std::filesystem::path> FindWinePrefix(const std::filesystem::path& path);

// `path` inside `prefix`'s drive_c as a Windows path ("C:\..."), or nullopt when it is
// elsewhere. The Keil root the IDE knows is this path.
std::optional<std::string> WindowsPathInPrefix(const std::filesystem::path& prefix,
                                               const std::filesystem::path& path);

class WineRegistry : public Registry {
 public:
  // `wine`: the program to run (a path, or a name looked up on PATH); $WINE overrides the
  // default, as it does for Wine's own scripts.
  explicit WineRegistry(std::filesystem::path prefix, std::string wine = DefaultWine());
  static std::string DefaultWine();

  RegStatus KeyExists(std::string_view key) override;
  RegStatus CreateKey(std::string_view key) override;
  RegStatus Read(std::string_view key, std::string_view name, RegValue& out) override;
  RegStatus Write(std::string_view key, std::string_view name, const RegValue& value) override;
  RegStatus DeleteValue(std::string_view key, std::string_view name) override;
  // Writes are gathered and imported here in one run of `wine reg`; the destructor flushes
  // what is left (without a way to report failure).
  RegStatus Flush() override;
  ~WineRegistry() override;

  // Whether the Wine program can be found at all, with a message saying what to install.
  RegStatus CheckWine() const;

 private:
  // Keys are exported once per subtree (below the key's last all-ASCII ancestor, so no
  // non-ASCII name passes through a command line) and kept; writes go to Wine and the copy.
  RegStatus Load(std::string_view key);
  RegStatus Import(std::span<const RegChange> changes);
  RegChange& Pending(std::string_view key);
  RegStatus RunReg(const std::vector<std::string>& args, const std::string& what);
  std::filesystem::path TempFile(std::string& windowsPath) const;

  std::filesystem::path prefix_;
  std::string wine_;
  MemoryRegistry cache_;
  std::vector<std::string> loaded_;  // subtrees exported into cache_
  std::vector<RegChange> pending_;   // written to cache_, not yet imported
};

}  // namespace platform
