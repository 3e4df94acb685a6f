#pragma once
// What a program needs to keep state in a folder of its own that several processes share:
// an exclusive lock that names its holder, a name that says which subfolder is in force and
// is switched in one step, and the user's state folder.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// An exclusive lock on a file, held until the object goes (the system drops it when the
// process ends, however it ends). The file holds the holder's process number for messages.
class HolderLock {
 public:
  ~HolderLock();
  HolderLock(const HolderLock&) = delete;
  HolderLock& operator=(const HolderLock&) = delete;
  // The lock, or null: `busy` says whether another holder has it ("process N" in `why`) or
  // the file could not be opened (the system's reason in `why`).
  static std::unique_ptr<HolderLock> TryTake(const std::string& path, bool* busy, std::string* why);

 private:
  explicit HolderLock(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;
};

// Makes `pointer` name `target` (a name in the same folder) in one step: a reader sees the old
// name or the new one, never neither. `scratch` is a unique name beside it for the new pointer.
// Empty on success, else why not.
std::string SwitchPointer(const std::string& pointer, const std::string& scratch, const std::string& target);
// The name `pointer` holds, or nullopt when there is none.
std::optional<std::string> ReadPointer(const std::string& pointer);

// This process's number.
long ProcessNumber();
// The folder for a program's state: $XDG_STATE_HOME/NAME, ~/.local/state/NAME, or
// /tmp/NAME-UID on Linux; %LOCALAPPDATA%\NAME on Windows.
std::string UserStateFolder(const std::string& name);

}  // namespace platform
