/*
 * Finds files by case-insensitive name in folder trees, and finds a library a program may load.
 * The general search lists one folder, checks its files in sorted order before entering its sorted
 * subfolders depth first, then climbs to each parent and searches that tree while skipping the
 * subtree just searched. The library search tries a fixed list of folders in order, then searches
 * the trees of the program's folder and of up to two folders above it, each to a limited depth. A
 * library candidate must pass TrustedForCode and then the caller's `accept`. Links to folders are
 * never entered, and neither are /proc, /sys, /dev or /run.
 */
#include "platform/fs/search.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative
           // values; comparison is byte by byte.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

namespace {
// Kernel views with no user files; walking them costs minutes and finds nothing.
bool IsPseudoFileSystem(const fs::path& dir) {
  static const fs::path kPseudo[] = {"/proc", "/sys", "/dev", "/run"};
  // Whole paths are compared, so only these folders themselves match, as when they are reached as
  // children of "/".
  return std::find(std::begin(kPseudo), std::end(kPseudo), dir) != std::end(kPseudo);
}
}  // namespace

std::optional<fs::path> FindFileInTree(const fs::path& root, std::string_view name,
                                       const fs::path& skip) {
  std::error_code ec;
  if (IsPseudoFileSystem(root)) return std::nullopt;
  std::vector<fs::path> files, folders;
  // A folder that cannot be listed sets `ec` and ends the loop with what was gathered; an error on
  // one entry goes to `sec` and leaves only that entry out.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& e = *it;
    std::error_code sec;
    // is_symlink looks at the link itself, while is_regular_file follows it to its target.
    if (e.is_symlink(sec)) {
      // A link to a file counts; a link to a folder is not entered.
      if (e.is_regular_file(sec)) files.push_back(e.path());
      continue;
    }
    if (e.is_directory(sec)) {
      folders.push_back(e.path());
    } else if (e.is_regular_file(sec)) {
      files.push_back(e.path());
    }
  }
  // Directory order is the file system's; sorting keeps the winner the same from run to run.
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  // This folder's files are checked before any subfolder, so a match here beats every match below
  // it.
  for (const fs::path& f : files) {
    if (EqualsIgnoreCase(f.filename().string(), name)) return f;
  }
  for (const fs::path& d : folders) {
    // `skip` is the child folder searched on the previous level of the climb; it would otherwise
    // be searched twice.
    if (!skip.empty() && d == skip) continue;
    if (auto hit = FindFileInTree(d, name, skip)) return hit;
  }
  return std::nullopt;
}

std::optional<fs::path> FindFileUpward(const fs::path& start, std::string_view name) {
  std::error_code ec;
  // Resolves "." and ".." and links in the part that exists, so parent_path climbs through real
  // folders.
  fs::path dir = fs::weakly_canonical(fs::absolute(start, ec), ec);
  if (ec) return std::nullopt;
  fs::path searched;
  for (;;) {
    if (auto hit = FindFileInTree(dir, name, searched)) return hit;
    fs::path parent = dir.parent_path();
    // At the root parent_path gives the root itself, e.g. "/" gives "/", which ends the climb.
    if (parent == dir || parent.empty()) return std::nullopt;  // the root has been searched
    searched = dir;
    dir = parent;
  }
}

}  // namespace platform

namespace platform {
namespace {

#if defined(__x86_64__)
constexpr const char* kMultiarch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr const char* kMultiarch = "aarch64-linux-gnu";
#elif defined(__i386__)
constexpr const char* kMultiarch = "i386-linux-gnu";
#elif defined(__arm__)
constexpr const char* kMultiarch = "arm-linux-gnueabihf";
#else
constexpr const char* kMultiarch = "";
#endif

// Tree depth grows by one per level climbed (kTreeDepth + level), so every tree reaches three
// folders below the program folder's own level; the tree two levels up is searched five deep.
constexpr int kUpwardLevels = 2;
constexpr int kTreeDepth = 3;

#ifdef _WIN32
// Windows keeps who may write a folder in its access lists, which the loader itself trusts for
// the program's own folder; here a folder only has to be one.
bool FolderTrusted(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir, ec);
}
#else
// Only root or the effective user may own code to be loaded.
bool OwnerTrusted(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

bool FolderTrusted(const fs::path& dir) {
  struct stat st {};
  // stat follows links, so a link is judged by the folder it reaches; the folder's owner is not
  // checked, only that others cannot write it.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & S_IWOTH) == 0;
}
#endif

std::optional<fs::path> FindInTrustedTree(const fs::path& root, std::string_view name, const fs::path& skip,
                                          int depth,
                                          const std::function<bool(const fs::path&)>& accept) {
  // A folder others may write ends the search for its whole tree, protected subfolders included.
  if (IsPseudoFileSystem(root) || !FolderTrusted(root)) return std::nullopt;
  std::error_code ec;
  std::vector<fs::path> files, folders;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (it->is_symlink(sec)) {
      if (it->is_regular_file(sec)) files.push_back(it->path());
    } else if (it->is_directory(sec)) {
      folders.push_back(it->path());
    } else if (it->is_regular_file(sec)) {
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  for (const fs::path& f : files) {
    // A name match must also pass TrustedForCode and then `accept`; a refusal moves on to the next
    // file, then to deeper folders.
    if (EqualsIgnoreCase(f.filename().string(), name) && TrustedForCode(f) && accept(f)) return f;
  }
  // At depth 0 this folder's files are still checked but no subfolder is entered.
  if (depth <= 0) return std::nullopt;
  for (const fs::path& d : folders) {
    if (!skip.empty() && d == skip) continue;
    if (auto hit = FindInTrustedTree(d, name, skip, depth - 1, accept)) return hit;
  }
  return std::nullopt;
}

}  // namespace

#ifdef _WIN32
bool TrustedForCode(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec) && FolderTrusted(file.parent_path());
}
#else
bool TrustedForCode(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!OwnerTrusted(st) || (st.st_mode & S_IWOTH) != 0) return false;
  std::error_code ec;
  // After the file itself passes, the real folder behind any links must be protected too.
  fs::path real = fs::canonical(file, ec);
  return !ec && FolderTrusted(real.parent_path());
}
#endif

std::optional<fs::path> FindProgramLibrary(const fs::path& programDir, std::string_view name,
                                           const std::function<bool(const fs::path&)>& accept,
                                           std::vector<std::string>* looked) {
  std::error_code ec;
  // Resolved so parent_path gives the real install parent: /opt/x/bin yields /opt/x/lib and, on
  // x86_64, /opt/x/lib/x86_64-linux-gnu.
  const fs::path dir = fs::weakly_canonical(fs::absolute(programDir, ec), ec);
  std::vector<fs::path> folders = {dir, dir.parent_path() / "lib"};
  if (*kMultiarch != '\0') folders.push_back(dir.parent_path() / "lib" / kMultiarch);
#ifndef _WIN32
  if (const char* env = std::getenv("LD_LIBRARY_PATH")) {
    std::string list = env;
    // Looping while from <= size takes a last entry with no trailing colon: "/a::/b" yields /a and
    // /b.
    for (size_t from = 0; from <= list.size();) {
      size_t colon = list.find(':', from);
      if (colon == std::string::npos) colon = list.size();
      // An empty entry means the current folder, which is nobody's install layout.
      if (colon > from) folders.emplace_back(list.substr(from, colon - from));
      from = colon + 1;
    }
  }
  for (const char* system : {"/usr/local/lib", "/usr/lib", "/lib"}) {
    if (*kMultiarch != '\0') folders.push_back(fs::path(system) / kMultiarch);
    folders.emplace_back(system);
  }
#endif
  for (const fs::path& f : folders) {
    if (looked != nullptr) looked->push_back(f.string());
    fs::path candidate = f / std::string(name);
    // Every listed folder is tried in order; a candidate that is untrusted or refused by `accept`
    // lets the next folder be tried.
    if (fs::exists(candidate, ec) && FolderTrusted(f) && TrustedForCode(candidate) && accept(candidate)) {
      return candidate;
    }
  }
  fs::path tree = dir;
  fs::path searched;
  for (int level = 0; level <= kUpwardLevels; ++level) {
    // Climbing stops at the root or at the first folder others may write, so no world-writable
    // tree is searched.
    if (tree.empty() || tree == tree.root_path() || !FolderTrusted(tree)) break;
    if (looked != nullptr) looked->push_back(tree.string() + " and below");
    if (auto hit = FindInTrustedTree(tree, name, searched, kTreeDepth + level, accept)) return hit;
    searched = tree;
    tree = tree.parent_path();
  }
  return std::nullopt;
}

}  // namespace platform
