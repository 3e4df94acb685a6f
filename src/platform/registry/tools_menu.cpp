/*
 * Finds the programmer's entry in the IDE's Tools-menu list by reading entries from 0 upward,
 * checking each one's Mfg flags and then its Mtx text. It returns either the matching entry number
 * or that entry's Mex path.
 */
#include "platform/registry/tools_menu.h"

#include "platform/fs/search.h"

namespace platform::toolsmenu {

std::string KeyPath(int keyNumber) {
  return "Software\\Keil\\\xCE\xBCVision" + std::to_string(keyNumber) + "\\ToolM";
}

// Appends the decimal entry number to the stem: "Mtx" and 12 give "Mtx12".
std::string ValueName(const char* stem, int entry) { return stem + std::to_string(entry); }

std::optional<int> FindProgrammerEntry(Registry& registry, int keyNumber) {
  const std::string key = KeyPath(keyNumber);
  for (int i = 0; i < kMaxEntries; ++i) {
    RegValue flags;
    if (!registry.Read(key, ValueName("Mfg", i), flags).Ok()) return std::nullopt;
    auto f = flags.AsDword();
    // A missing, non-DWORD or unflagged Mfg ends the list, so no later entry is examined.
    if (!f || (*f & kExists) == 0) return std::nullopt;
    RegValue text;
    if (!registry.Read(key, ValueName("Mtx", i), text).Ok()) return std::nullopt;
    auto t = text.AsString();
    if (!t) return std::nullopt;
    // The IDE's own reader takes at most 100 bytes of the text.
    if (t->size() > 100) t->resize(100);
    if (EqualsIgnoreCase(*t, kMenuText)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> FindProgrammerPath(Registry& registry, int keyNumber) {
  auto entry = FindProgrammerEntry(registry, keyNumber);
  if (!entry) return std::nullopt;
  RegValue path;
  if (!registry.Read(KeyPath(keyNumber), ValueName("Mex", *entry), path).Ok()) return std::nullopt;
  return path.AsString();
}

}  // namespace platform::toolsmenu
