#pragma once
#include <filesystem>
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

}  // namespace platform
