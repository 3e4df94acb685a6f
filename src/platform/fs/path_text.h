#pragma once
// Paths and UTF-8 text: our strings are UTF-8, which a path takes and gives back unchanged on
// Linux and converts to and from UTF-16 on Windows.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Separates the folders of a list in one environment variable (PATH and our own lists).
#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

inline std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace platform
