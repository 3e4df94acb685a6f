#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <optional>
#include <string_view>

namespace platform {

// Looks for a file named `name` (compared case-insensitively) in `start` and its subfolders,
// depth first; then in the parent's tree without the subtree already searched; and so on up
// to the root. Symbolic links to folders are not followed, so a link loop cannot trap the
// search. The process's current folder is left alone.
std::optional<std::filesystem::path> FindFileUpward(const std::filesystem::path& start,
                                                    std::string_view name);

// Depth-first search of one tree, skipping `skip` (a folder already searched).
std::optional<std::filesystem::path> FindFileInTree(const std::filesystem::path& root,
                                                    std::string_view name,
                                                    const std::filesystem::path& skip = {});

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Whether code may be loaded from `file`: a regular file owned by root or by the user running
// us, that nobody else may write, in a folder that nobody else may write.
bool TrustedForCode(const std::filesystem::path& file);

// Where a program looks for a library it loads by path, in this order: beside the program,
// the install layout (../lib, ../lib/<multiarch>), the library search path (LD_LIBRARY_PATH,
// then the system's folders), and last the trees of the program's folder and of the two
// folders above it (deep enough for an IDE installation that keeps the library in a sibling
// folder), each to a depth of three. Candidates that are not TrustedForCode are passed over,
// and world-writable folders are never entered. `accept` may refuse a candidate (an old
// version) so that the search goes on. `looked` receives, for messages, where it looked.
std::optional<std::filesystem::path> FindProgramLibrary(
    const std::filesystem::path& programDir, std::string_view name,
    const std::function<bool(const std::filesystem::path&)>& accept,
    std::vector<std::string>* looked = nullptr);

}  // namespace platform
