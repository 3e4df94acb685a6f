#pragma once
// The IDE's Tools-menu list and the programmer's entry in it: written by the installer, read
// by the IDE driver when it starts the programmer. One place for the key, value names and
// contents, since both sides and the IDE itself must agree on them.
//
// Key "Software\Keil\<mu>Vision<n>\ToolM" (n = 2..5, <mu> = U+03BC). Entry i is five values:
//   Mfg<i> DWORD  flags; 0x100 = the entry exists (the entry after the last one lacks it)
//   Mag<i> string arguments        Mtx<i> string menu text
//   Mid<i> string initial folder   Mex<i> string program path
// The list is read from entry 0 and ends at the first Mfg that is missing or lacks 0x100;
// entries above 99 are never looked at.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/registry/registry.h"

namespace platform::toolsmenu {

inline constexpr uint32_t kExists = 0x100;
inline constexpr int kMaxEntries = 100;
inline constexpr const char* kMenuText = "Talbrex ICP";  // identifies our entry, any case
inline constexpr const char* kArguments = "$D #H";
// Below the Keil root; the Windows path form, as the IDE starts it.
inline constexpr const char* kProgramBelowRoot = "\\C51\\INC\\Talbrex\\Chipforge.exe";

// "Software\Keil\<mu>Vision<n>\ToolM" in UTF-8.
std::string KeyPath(int keyNumber);
// "Mfg" + 3 -> "Mfg3".
std::string ValueName(const char* stem, int entry);

// Walks the list of key `keyNumber` and finds the entry whose Mtx equals kMenuText ignoring
// case. nullopt when the key is missing, the list ends first, or 100 entries were looked at.
std::optional<int> FindProgrammerEntry(Registry& registry, int keyNumber);

// The Mex value of the programmer's entry (the program to start), or nullopt.
std::optional<std::string> FindProgrammerPath(Registry& registry, int keyNumber);

}  // namespace platform::toolsmenu
