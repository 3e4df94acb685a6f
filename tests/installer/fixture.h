#pragma once
// Small Keil installations and install kits built on disk for the tests.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace installer::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("harbrin-installer-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // Read-only files and folders must not keep the tree alive.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it); it.increment(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }
  std::string Str() const { return path_.string(); }

 private:
  static inline int count_ = 0;
  fs::path path_;
};

inline void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file (with its bytes and permission bits) and folder below `root`.
inline std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    struct stat st;
    ::stat(e.path().string().c_str(), &st);
    std::string mode = std::to_string(st.st_mode & 0777);
    out[rel] = e.is_directory() ? "<dir " + mode + ">" : mode + ":" + ReadFile(e.path());
  }
  return out;
}

// A Keil root of a generation: 1 "Uv2/Uv2.exe", 2 "Uv3/Uv3.exe", 3 "UV4/Uv4.exe"; the
// C51\INC and C51\ASM folders, and a TOOLS.INI with a [C51] section.
inline void MakeKeil(const fs::path& root, int generation, const std::string& toolsIni) {
  static const char* kPrograms[] = {"", "Uv2/Uv2.exe", "Uv3/Uv3.exe", "UV4/Uv4.exe"};
  if (generation >= 1 && generation <= 3) WriteFile(root / kPrograms[generation], "MZ");
  fs::create_directories(root / "C51" / "INC");
  fs::create_directories(root / "C51" / "ASM");
  fs::create_directories(root / "C51" / "BIN");
  if (!toolsIni.empty()) WriteFile(root / "TOOLS.INI", toolsIni);
}

inline const char* kToolsIni =
    "[UV2]\r\nORGANIZATION=\"Talbrex\"\r\n\r\n[C51]\r\nPATH=\"C:\\Keil\\C51\\\"\r\n"
    "TDRV0=BIN\\MON51.DLL (\"Monitor-51 Driver\")\r\nTDRV1=BIN\\ISD51.DLL (\"ISD51 Driver\")\r\n"
    "RTOS0=Dummy.DLL(\"Dummy\")\r\n\r\n[ARM]\r\nTDRV0=BIN\\X.DLL (\"X\")\r\n";

}  // namespace installer::testing
