/*
 * Finds Wine prefixes, maps host paths onto their C: drive, and implements a registry over a
 * prefix by running `wine reg`. Reads come from a MemoryRegistry cache that is filled by exporting
 * a whole subtree the first time it is used. Writes and deletions update the cache at once and are
 * also gathered per key in pending_, then written in one `wine reg import` by Flush or the
 * destructor. Every public call runs Load first, so the cache holds the subtree before it is read
 * or changed. A failed import empties both the cache and the list of loaded subtrees, so later
 * calls read the prefix again.
 */
#include "platform/registry/wine_registry.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/fs/search.h"
#include "platform/process/run.h"

namespace fs = std::filesystem;

namespace platform {

std::optional<fs::path> FindWinePrefix(const fs::path& path) {
  std::error_code ec;
  // Works on the absolute, canonical path so parent_path climbs through real folders; any error
  // while resolving gives nullopt.
  fs::path dir = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return std::nullopt;
  for (;;) {
    if (fs::is_directory(dir / "drive_c", ec) && fs::is_regular_file(dir / "user.reg", ec)) return dir;
    fs::path parent = dir.parent_path();
    // Stops at the filesystem root, where parent_path returns the path itself.
    if (parent == dir || parent.empty()) return std::nullopt;
    dir = parent;
  }
}

std::optional<std::string> WindowsPathInPrefix(const fs::path& prefix, const fs::path& path) {
  std::error_code ec;
  fs::path drive = fs::weakly_canonical(fs::absolute(prefix / "drive_c", ec), ec);
  fs::path full = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return std::nullopt;
  // A path outside drive_c gives a relative path starting with "..", which is rejected. For
  // prefix/drive_c/tools/a.exe the loop gives "C:\\tools\\a.exe".
  fs::path rel = full.lexically_relative(drive);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  std::string out = "C:";
  for (const auto& part : rel) {
    if (part == ".") continue;
    out += "\\" + part.string();
  }
  // drive_c itself is the relative path "." and would leave a bare "C:", so the root backslash is
  // added.
  if (out == "C:") out += "\\";
  return out;
}

WineRegistry::WineRegistry(fs::path prefix, std::string wine)
    : prefix_(std::move(prefix)), wine_(std::move(wine)) {}

std::string WineRegistry::DefaultWine() {
  const char* w = std::getenv("WINE");
  // An unset or empty WINE falls back to "wine".
  return w && *w ? w : "wine";
}

RegStatus WineRegistry::CheckWine() const {
  if (FindOnPath(wine_)) return RegStatus::Success();
  return RegStatus::Failed("Wine is not installed (no \"" + wine_ +
                           "\" program on PATH); it is needed to write the registry of the Wine "
                           "prefix " + prefix_.string() + ". Install Wine (Debian: apt-get install "
                           "wine) or set WINE to its program.");
}

fs::path WineRegistry::TempFile(std::string& windowsPath) const {
  // The process id and a per-process counter keep temporary names distinct between processes and
  // between calls.
  static int counter = 0;
  std::string name = "harbrin-reg-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".reg";
  std::error_code ec;
  // The file must lie inside drive_c so Wine can reach it by the returned Windows path; the
  // prefix's windows\\temp is used when present, otherwise the root of C:.
  if (fs::is_directory(prefix_ / "drive_c" / "windows" / "temp", ec)) {
    windowsPath = "C:\\windows\\temp\\" + name;
    return prefix_ / "drive_c" / "windows" / "temp" / name;
  }
  windowsPath = "C:\\" + name;
  return prefix_ / "drive_c" / name;
}

RegStatus WineRegistry::RunReg(const std::vector<std::string>& args, const std::string& what) {
  if (RegStatus s = CheckWine(); !s.Ok()) return s;
  std::vector<std::string> argv{wine_, "reg"};
  argv.insert(argv.end(), args.begin(), args.end());
  // WINEPREFIX points wine at this prefix, and WINEDEBUG=-all keeps Wine's debug output out of the
  // captured text.
  RunOutput out = RunAndWait(argv, {{"WINEPREFIX", prefix_.string()},
                                    {"WINEDEBUG", "-all"},
                                    // No first-run downloads of add-ons into a prefix we only edit.
                                    {"WINEDLLOVERRIDES", "mscoree,mshtml="}});
  if (!out.started) return RegStatus::Failed(what + ": " + out.message);
  // A non-zero exit is reported as kNotFound, since reg gives no finer cause; Load reads it as a
  // missing subtree and Import turns it into kFailed. Trailing line breaks are cut from the output
  // before it joins the message.
  if (out.exitCode != 0) {
    std::string text = out.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return RegStatus::NotFound(what + ": wine reg exited with " + std::to_string(out.exitCode) +
                               (text.empty() ? "" : ": " + text));
  }
  return RegStatus::Success();
}

namespace {
// The key up to its first component that is not plain ASCII (at least one component).
std::string ExportRoot(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  std::string root;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('\\', start);
    if (end == std::string_view::npos) end = key.size();
    std::string_view part = key.substr(start, end - start);
    bool ascii = true;
    for (char c : part) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // A non-ASCII component stops the root before it, and it is kept only when it is the very
    // first component, so a non-empty key never gives an empty root.
    // "Software\\Vendor\\<non-ASCII>\\ToolM" gives "Software\\Vendor".
    if (!ascii && !root.empty()) break;
    if (!root.empty()) root += '\\';
    root += part;
    if (!ascii) break;
    start = end + 1;
  }
  return root;
}

bool IsWithin(std::string_view key, std::string_view root) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  if (key.size() < root.size() || !EqualsIgnoreCase(key.substr(0, root.size()), root)) return false;
  // Requires a whole-component match: root "A\\B" contains "a\\b\\C" but not "A\\BC".
  return key.size() == root.size() || key[root.size()] == '\\';
}
}  // namespace

RegStatus WineRegistry::Load(std::string_view key) {
  // A subtree that was already exported covers the key, so `wine reg` does not run again.
  for (const auto& root : loaded_)
    if (IsWithin(key, root)) return RegStatus::Success();
  const std::string root = ExportRoot(key);
  std::string windowsPath;
  fs::path file = TempFile(windowsPath);
  RegStatus s = RunReg({"export", "HKEY_CURRENT_USER\\" + root, windowsPath, "/y"},
                       "reading HKEY_CURRENT_USER\\" + root);
  // Cached keys of the subtree are dropped before the fresh copy goes in, so values deleted
  // outside this object do not linger.
  cache_.DeleteKeyTree(root);
  std::error_code ec;
  // Only kFailed, such as Wine being missing, stops the load; kNotFound falls through and marks
  // the subtree as loaded but empty.
  if (s.code == RegCode::kFailed) {
    fs::remove(file, ec);
    return s;
  }
  if (s.Ok()) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    fs::remove(file, ec);
    MemoryRegistry fresh;
    if (RegStatus p = ParseRegFile(bytes, fresh); !p.Ok()) return RegStatus::Failed(p.message);
    for (const auto& k : fresh.Keys()) {
      // The export may hold keys outside the root; only the keys within it are copied into the
      // cache.
      if (!IsWithin(k.path, root)) continue;
      (void)cache_.CreateKey(k.path);
      for (const auto& [name, value] : k.values) (void)cache_.Write(k.path, name, value);
    }
  }
  // A failed export means the subtree does not exist yet (reg gives no finer answer).
  fs::remove(file, ec);
  // The root is recorded only after a successful export or a missing subtree; a parse failure
  // returns before this point, so the next call tries again.
  loaded_.push_back(root);
  return RegStatus::Success();
}

RegStatus WineRegistry::Import(std::span<const RegChange> changes) {
  if (RegStatus s = CheckWine(); !s.Ok()) return s;
  std::string windowsPath;
  fs::path file = TempFile(windowsPath);
  std::vector<uint8_t> bytes = FormatRegChanges(changes);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      std::error_code ec;
      fs::remove(file, ec);
      return RegStatus::Failed("cannot write " + file.string());
    }
  }
  // Flush returns before calling this when nothing is pending, so front() has an element; the
  // first change's key names the failure.
  RegStatus s = RunReg({"import", windowsPath}, "writing HKEY_CURRENT_USER\\" + changes.front().key);
  std::error_code ec;
  fs::remove(file, ec);
  // A non-zero exit here means the import did not succeed, so it is reported as kFailed rather
  // than kNotFound.
  if (s.code == RegCode::kNotFound) s.code = RegCode::kFailed;
  return s;
}

RegStatus WineRegistry::KeyExists(std::string_view key) {
  if (RegStatus s = Load(key); !s.Ok()) return s;
  return cache_.KeyExists(key);
}

// Changes are grouped per key, matched ignoring case and end slashes, so one entry collects every
// write and deletion to that key.
RegChange& WineRegistry::Pending(std::string_view key) {
  for (RegChange& c : pending_)
    if (RegNameEquals(c.key, key)) return c;
  pending_.push_back({std::string(key), {}, {}});
  return pending_.back();
}

RegStatus WineRegistry::CreateKey(std::string_view key) {
  if (RegStatus s = Load(key); !s.Ok()) return s;
  if (cache_.KeyExists(key).Ok()) return RegStatus::Success();
  (void)Pending(key);
  return cache_.CreateKey(key);
}

RegStatus WineRegistry::Read(std::string_view key, std::string_view name, RegValue& out) {
  if (RegStatus s = Load(key); !s.Ok()) return s;
  return cache_.Read(key, name, out);
}

RegStatus WineRegistry::Write(std::string_view key, std::string_view name, const RegValue& value) {
  if (RegStatus s = Load(key); !s.Ok()) return s;
  RegChange& c = Pending(key);
  // Any earlier write or deletion of the same name is dropped, so the import carries only the last
  // action for each name: a delete followed by a write imports as a write.
  std::erase_if(c.deletions, [&](const std::string& n) { return EqualsIgnoreCase(n, name); });
  std::erase_if(c.values, [&](const auto& nv) { return EqualsIgnoreCase(nv.first, name); });
  c.values.emplace_back(std::string(name), value);
  return cache_.Write(key, name, value);
}

RegStatus WineRegistry::DeleteValue(std::string_view key, std::string_view name) {
  if (RegStatus s = Load(key); !s.Ok()) return s;
  RegValue existing;
  // Deleting a value that is absent from the cache returns kNotFound and records nothing.
  if (RegStatus s = cache_.Read(key, name, existing); !s.Ok()) return s;
  RegChange& c = Pending(key);
  std::erase_if(c.values, [&](const auto& nv) { return EqualsIgnoreCase(nv.first, name); });
  c.deletions.emplace_back(name);
  return cache_.DeleteValue(key, name);
}

RegStatus WineRegistry::Flush() {
  if (pending_.empty()) return RegStatus::Success();
  RegStatus s = Import(pending_);
  // pending_ is cleared even on failure, so a failed batch is not retried.
  pending_.clear();
  if (!s.Ok()) {
    // What the registry holds is unknown now: read it again next time.
    loaded_.clear();
    cache_ = MemoryRegistry();
  }
  return s;
}

// A failure here cannot be reported; callers who need the result call Flush first.
WineRegistry::~WineRegistry() { (void)Flush(); }

}  // namespace platform
