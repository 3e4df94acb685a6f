/*
 * Adds and removes the programmer's entry in a registry key that holds a list of Tools-menu
 * entries, each entry i made of the values named from the five stems and i. ScanList walks the
 * list from index 0 until it finds an entry whose Mtx text matches kMenuText, or the first index
 * whose Mfg lacks the exists bit. AddToolsMenuEntry writes a new entry at that free index.
 * RemoveToolsMenuEntry copies every later entry one index down and then moves the closing Mfg = 0
 * mark. Both treat a failed key check as an error and an absent key as an empty list.
 */
#include "installer/tools_menu_edit.h"

#include "platform/fs/search.h"
#include "platform/registry/tools_menu.h"

namespace installer {

using platform::RegCode;
using platform::Registry;
using platform::RegStatus;
using platform::RegValue;
namespace tm = platform::toolsmenu;

namespace {

// The values that make up one entry; removal moves each of them one index down.
constexpr const char* kStems[] = {"Mfg", "Mag", "Mtx", "Mid", "Mex"};

// True only when Mfg<i> reads, holds a DWORD and has kExists set, so a missing Mfg, a non-DWORD
// Mfg and Mfg = 0 all mark the end of the list.
bool HasExistsBit(Registry& reg, const std::string& key, int i) {
  RegValue v;
  if (!reg.Read(key, tm::ValueName("Mfg", i), v).Ok()) return false;
  auto f = v.AsDword();
  return f && (*f & tm::kExists) != 0;
}

// Where the list stands: the programmer's entry, or the first free place.
struct Scan {
  // index then names the matching entry.
  bool found = false;
  // Every one of the kMaxEntries places holds some other entry.
  bool full = false;
  int index = 0;
};

// An entry that has the exists bit but whose Mtx is missing or not a string is also reported as
// the free place.
Scan ScanList(Registry& reg, const std::string& key) {
  Scan scan;
  for (int i = 0; i < tm::kMaxEntries; ++i) {
    scan.index = i;
    if (!HasExistsBit(reg, key, i)) return scan;
    RegValue text;
    if (!reg.Read(key, tm::ValueName("Mtx", i), text).Ok()) return scan;
    auto t = text.AsString();
    if (!t) return scan;
    // Only the first 100 characters of the stored text are compared.
    if (t->size() > 100) t->resize(100);
    if (platform::EqualsIgnoreCase(*t, tm::kMenuText)) {
      scan.found = true;
      return scan;
    }
  }
  // index is left at kMaxEntries - 1 here, and callers check full first.
  scan.full = true;
  return scan;
}

// Values are written in the order shown, and the first failing write returns at once with the
// earlier values already written. Mfg<i+1> = 0 closes the list after the new entry.
RegStatus WriteEntry(Registry& reg, const std::string& key, int i, const std::string& program) {
  const std::pair<std::string, RegValue> writes[] = {
      {tm::ValueName("Mfg", i), RegValue::Dword(tm::kExists)},
      {tm::ValueName("Mfg", i + 1), RegValue::Dword(0)},
      {tm::ValueName("Mag", i), RegValue::String(tm::kArguments)},
      {tm::ValueName("Mtx", i), RegValue::String(tm::kMenuText)},
      {tm::ValueName("Mid", i), RegValue::String("")},
      {tm::ValueName("Mex", i), RegValue::String(program)},
  };
  for (const auto& [name, value] : writes) {
    if (RegStatus s = reg.Write(key, name, value); !s.Ok()) return s;
  }
  return RegStatus::Success();
}

}  // namespace

RegStatus AddToolsMenuEntry(Registry& reg, int keyNumber, const std::string& programPath) {
  const std::string key = tm::KeyPath(keyNumber);
  RegStatus exists = reg.KeyExists(key);
  // Only kFailed is an error; any other non-OK status means the key is absent, so the key is
  // created and the entry goes to index 0.
  if (exists.code == RegCode::kFailed) return exists;
  if (!exists.Ok()) {
    if (RegStatus s = reg.CreateKey(key); !s.Ok()) return s;
    return WriteEntry(reg, key, 0, programPath);
  }
  Scan scan = ScanList(reg, key);
  // Nothing is written when the entry is already there or the list is full, and both cases count
  // as success.
  if (scan.found || scan.full) return RegStatus::Success();
  return WriteEntry(reg, key, scan.index, programPath);
}

int RemoveToolsMenuEntry(Registry& reg, int keyNumber, RegStatus* status) {
  // Records the failure only when the caller passed a status, and always yields 0.
  auto fail = [&](RegStatus s) {
    if (status) *status = std::move(s);
    return 0;
  };
  const std::string key = tm::KeyPath(keyNumber);
  RegStatus exists = reg.KeyExists(key);
  if (exists.code == RegCode::kFailed) return fail(exists);
  // A missing key or a missing entry returns 0 and leaves status untouched.
  if (!exists.Ok()) return 0;
  Scan scan = ScanList(reg, key);
  if (!scan.found) return 0;
  // For example, with entries 0 to 2 and entry 1 removed, j = 2 copies entry 2 into index 1. j = 3
  // lacks the exists bit, so the loop stops, Mfg3 = 0 is deleted and Mfg2 is set to 0. The bound
  // is kMaxEntries + 1 because the end mark can sit one place after the last entry.
  int j = scan.index + 1;
  for (; j < tm::kMaxEntries + 1 && HasExistsBit(reg, key, j); ++j) {
    for (const char* stem : kStems) {
      RegValue v;
      RegStatus r = reg.Read(key, tm::ValueName(stem, j), v);
      if (r.code == RegCode::kNotFound) {
        // Nothing to move: the place below must not keep the removed entry's value.
        RegStatus d = reg.DeleteValue(key, tm::ValueName(stem, j - 1));
        // Only kFailed stops the removal; a delete of a value that was never there is passed over.
        if (d.code == RegCode::kFailed) return fail(d);
        continue;
      }
      if (!r.Ok()) return fail(r);
      if (RegStatus w = reg.Write(key, tm::ValueName(stem, j - 1), v); !w.Ok()) return fail(w);
    }
  }
  // Entry j ends the list. When it is marked by Mfg = 0, that mark moves down one place; when
  // it is marked by a missing Mfg, the old last entry is closed with Mfg = 0 all the same, so
  // the list never shows the last entry twice.
  RegValue end;
  RegStatus r = reg.Read(key, tm::ValueName("Mfg", j), end);
  if (r.code == RegCode::kFailed) return fail(r);
  // The comparison holds only when the value is a DWORD equal to 0.
  if (r.Ok() && end.AsDword() == 0u) {
    if (RegStatus d = reg.DeleteValue(key, tm::ValueName("Mfg", j)); !d.Ok()) return fail(d);
  }
  if (RegStatus w = reg.Write(key, tm::ValueName("Mfg", j - 1), RegValue::Dword(0)); !w.Ok()) {
    return fail(w);
  }
  return 1;
}

}  // namespace installer
