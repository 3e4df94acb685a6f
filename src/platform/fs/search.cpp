#include "platform/fs/search.h"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

namespace {
// Kernel views with no user files; walking them costs minutes and finds nothing.
bool IsPseudoFileSystem(const fs::path& dir) {
  static const fs::path kPseudo[] = {"/proc", "/sys", "/dev", "/run"};
  return std::find(std::begin(kPseudo), std::end(kPseudo), dir) != std::end(kPseudo);
}
}  // namespace

std::optional<fs::path> FindFileInTree(const fs::path& root, std::string_view name,
                                       const fs::path& skip) {
  std::error_code ec;
  if (IsPseudoFileSystem(root)) return std::nullopt;
  std::vector<fs::path> files, folders;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& e = *it;
    std::error_code sec;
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
  for (const fs::path& f : files) {
    if (EqualsIgnoreCase(f.filename().string(), name)) return f;
  }
  for (const fs::path& d : folders) {
    if (!skip.empty() && d == skip) continue;
    if (auto hit = FindFileInTree(d, name, skip)) return hit;
  }
  return std::nullopt;
}

std::optional<fs::path> FindFileUpward(const fs::path& start, std::string_view name) {
  std::error_code ec;
  fs::path dir = fs::weakly_canonical(fs::absolute(start, ec), ec);
  if (ec) return std::nullopt;
  fs::path searched;
  for (;;) {
    if (auto hit = FindFileInTree(dir, name, searched)) return hit;
    fs::path parent = dir.parent_path();
    if (parent == dir || parent.empty()) return std::nullopt;  // the root has been searched
    searched = dir;
    dir = parent;
  }
}

}  // namespace platform
