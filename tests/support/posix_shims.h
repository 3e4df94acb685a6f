#pragma once
// The few POSIX calls the unit tests use for scratch folders and environment variables, for
// the tests' Windows build (force-included there; the product has its own platform layers).
#ifdef _WIN32
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

// Replaces the trailing "XXXXXX" with random letters and makes the folder; null when it fails.
inline char* mkdtemp(char* pattern) {
  const size_t n = std::strlen(pattern);
  if (n < 6 || std::strcmp(pattern + n - 6, "XXXXXX") != 0) return nullptr;
  static std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (size_t i = n - 6; i < n; ++i) pattern[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
    std::error_code ec;
    if (std::filesystem::create_directory(pattern, ec)) return pattern;
  }
  return nullptr;
}

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) return 0;
  return _putenv_s(name, value);
}

// An empty value removes the variable.
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif
