#pragma once
// Small part records shaped like the shipped ones, a temporary folder, and a workspace that
// asks through scripted answers.
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "programmer/part_record.h"
#include "programmer/workspace.h"

namespace programmer::testing {

inline constexpr const char* kIsp8 = "None,0|1K,0x400|1.5K,0x600|2K,0x800|2.5K,0xa00|3K,0xc00|3.5K,0xe00|4K,0x1000";
inline constexpr const char* kIsp16 =
    "None,0|0.5K,0x200|1K,0x400|1.5K,0x600|2K,0x800|2.5K,0xa00|3K,0xc00|3.5K,0xe00|4.0K,0x1000|"
    "4.5K,0x1200|5K,0x1400|5.5K,0x1600|6K,0x1800|6.5K,0x1a00|7K,0x1c00|7.5K,0x1e00";
inline constexpr const char* kHwps = "F/1,0|F/2,1|F/4,2|F/8,3|F/16,4|F/32,5|F/64,6|F/128,7";

// The keys every shipped record shares, and the eleven usual option bits.
inline PartRecord CommonRecord(const std::string& name, const std::string& flash, int optionCount,
                               const std::string& defaults) {
  PartRecord r;
  r[0] = name + " 8051 part";
  r[1] = flash;
  r[2] = std::to_string(optionCount);
  r[15] = defaults;
  r[3] = "1";
  r[12] = "0|0x08";
  r[16] = "1";
  r[17] = "2|0x20";
  r[18] = "2|0x08";
  r[19] = "2|0x07";
  r[20] = kHwps;
  r[256] = "0|0x01|LOCK|Lock Device|";
  r[257] = "0|0x04|SB|Scramble|";
  r[258] = "0|0x08|HWBS|When power on , Device will boot from ISP|";
  r[259] = "1|0x80|ENLVRC|Low voltage reset|";
  r[260] = "1|0x40|LVFWP|Low voltage flash write protect|";
  r[261] = "2|0x20|HWENW|Power on enable the WDT|";
  r[262] = "2|0x10|WRENO|WDT reset enable|";
  r[263] = "4|0x80|OSCDN|Oscillator down|";
  r[264] = "4|0x40|ENROSC|Enable ring oscillator|";
  r[265] = "4|0x20|BODRE|Brown-out reset|";
  r[266] = "4|0x10|ENRCO|Enable RC output|";
  return r;
}

// Like record 4155: 64 KiB, sixteen ISP choices under 0|0xe2, IAP under 3|0xfe.
inline PartRecord Record64k() {
  PartRecord r = CommonRecord("TB64E", "0x10000", 9, "0xFE 0xE3 0xFF 0xF7 0x68 0xE5 0xFF 0xFF 0x05");
  r[4] = "0|0xe2";
  r[5] = kIsp16;
  r[6] = "1";
  r[7] = "3|0xfe";
  r[8] = "0x10000";
  r[9] = "20";
  r[22] = "0xF000";
  r[23] = "59";
  r[162] = "0x05D007";
  r[163] = "0xFA2FF8";
  return r;
}

// Like record 4139: 8 KiB, eight ISP choices under 0|0xe0, IAP under 3|0xfe.
inline PartRecord Record8k() {
  PartRecord r = CommonRecord("TB8K", "0x2000", 6, "0xFF 0xE3 0xFF 0x1D 0x28 0xE1");
  r[4] = "0|0xe0";
  r[5] = kIsp8;
  r[6] = "1";
  r[7] = "3|0xfe";
  r[8] = "0x2000";
  r[9] = "24";
  r[22] = "0x1600";
  r[23] = "43";
  r[162] = "0x05D800";
  r[163] = "0xFA27FF";
  r[3840] = "4";
  return r;
}

// Like record 4303: 64 KiB of which the first 0x6A00 bytes take code.
inline PartRecord RecordLimited() {
  PartRecord r = CommonRecord("TB6A", "0x10000|0x6A00", 5, "0xFF 0xF5 0xFF 0x61 0xFB");
  r[4] = "0|0xe0";
  r[5] = kIsp8;
  r[9] = "14";
  r[22] = "0x6000";
  r[23] = "148";
  r[162] = "0x05FC01";
  r[163] = "0x0503FE";
  r[3840] = "4";
  return r;
}

// Like record 4105, the part of legacy projects: ISP under 0|0x30, IAP boundary under 1|0x0fff.
inline PartRecord RecordLegacy() {
  PartRecord r = CommonRecord("TB410", "0x10000", 5, "0x7F 0xF4 0x00 0xFF 0xFF");
  r[4] = "0|0x30";
  r[5] = "None,0x00|1K,0x400|2K,0x800|4K,0x1000";
  r[6] = "1";
  r[7] = "1|0x0fff";
  r[8] = "0x10000";
  r[9] = "8";
  // Its boundary field spans bytes 1 and 2, so no option bit may live there.
  r[259] = "0|0x40|ENLVRC|Low voltage reset|";
  r[260] = "0|0x80|ENLVRO|Low voltage reset in power-down|";
  r[261] = "4|0x20|HWENW|Power on enable the WDT|";
  r[262] = "4|0x10|NSWDT|WDT cannot be stopped|";
  r[17] = "4|0x20";
  r[18] = "4|0x08";
  r[19] = "4|0x07";
  r[22] = "0xF000";
  r[23] = "9";
  r[162] = "0x05F410";
  r[163] = "0x050123";
  return r;
}

inline constexpr int kIndex64k = 59;     // resource 4155
inline constexpr int kIndex8k = 43;      // resource 4139
inline constexpr int kIndexLimited = 207;  // resource 4303
inline constexpr int kIndexLegacy = 9;   // resource 4105

inline InMemoryPartRecords TestRecords() {
  InMemoryPartRecords records;
  records.Add(kIndex64k, Record64k());
  records.Add(kIndex8k, Record8k());
  records.Add(kIndexLimited, RecordLimited());
  records.Add(kIndexLegacy, RecordLegacy());
  return records;
}

// An ISP code of n bytes beginning with a long jump, like the shipped ones.
inline std::vector<uint8_t> IspCode(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> code(n);
  for (size_t i = 0; i < n; ++i) code[i] = static_cast<uint8_t>(i * 7 + seed);
  if (n >= 3) {
    code[0] = 0x02;
    code[1] = 0xF0;
    code[2] = 0x10;
  }
  return code;
}

inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  std::minstd_rand gen(seed);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("programmer-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    auto p = path_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  std::filesystem::path WriteText(const std::string& name, const std::string& text) const {
    return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Reads a record source ("KEY = VALUE" lines, "#" comments, optional double quotes).
inline PartRecord ReadRecordSource(const std::filesystem::path& path) {
  PartRecord r;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
      size_t i = 0;
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      s = s.substr(i);
      if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
      return s;
    };
    r[static_cast<uint16_t>(std::stoul(trim(line.substr(0, eq))))] = trim(line.substr(eq + 1));
  }
  return r;
}

// The part record sources that the program's resources are built from.
inline std::filesystem::path ShippedPartsFolder() {
  return std::filesystem::path(HARBRIN_TEST_DATA_DIR).parent_path().parent_path().parent_path() / "resources" /
         "parts";
}

// A workspace over the test records, a container holding the default ISP codes of the test
// parts, and scripted answers.
struct Bench {
  explicit Bench(std::vector<std::pair<uint16_t, std::vector<uint8_t>>> ispEntries = {
                     {20, IspCode(1800)}, {24, IspCode(900)}, {14, IspCode(700)}, {8, IspCode(1000)}})
      : records(TestRecords()), container(BuildIspContainer(ispEntries)), ws(records, container, ui) {}
  InMemoryPartRecords records;
  InMemoryIspContainer container;
  platform::ScriptedUi ui;
  Workspace ws;
};

}  // namespace programmer::testing
