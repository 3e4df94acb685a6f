#pragma once
// Project files (".tpj"): the code image followed by a header found from the file's end.
// Type 6 ("Talbrex. Writer", little-endian) is read and written; type 3 ("Talbrex. ISP-ICP",
// big-endian, one legacy part) is read. Nothing in a file is trusted: every length is checked
// against the file before it is used.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "programmer/code_buffer.h"
#include "programmer/isp_serial.h"
#include "programmer/part_record.h"
#include "programmer/result.h"

namespace programmer {

struct Workspace;

inline constexpr uint16_t kProjectVersion = 272;    // 0x0110
inline constexpr uint16_t kLegacyPartIndex = 9;     // the part of every type 3 file
inline constexpr uint16_t kProjectFixedBytes = 82;  // header length H = N + K + I + 82

struct ProjectHeader {
  uint8_t type = 6;
  uint16_t version = kProjectVersion;  // type 3 files count as 272
  uint16_t headerLength = 0;
  std::string codeFileName;
  uint32_t codeLength = 0;
  uint16_t codeChecksum = 0;
  uint16_t partId = 0;
  uint16_t partIndex = 0;
  uint8_t areaState = 1;
  uint8_t legacyAreaMode = 0;  // type 3 only: 1 ... 5
  uint32_t startAddress = 0;   // bit 31: "User Define" start in force
  std::vector<uint8_t> options;
  IspSource ispSource = IspSource::kNone;
  uint32_t apLength = 0;
  uint16_t ispCodeLength = 0;
  std::string ispName;
  SerialSettings serial;
  std::array<uint8_t, 2> random{};
  std::array<uint8_t, 6> saveTime{};  // year - 2000, month, day, hour, minute, second
  uint16_t headerChecksum = 0;
};

struct ParsedProject {
  ProjectHeader header;
  std::vector<uint8_t> code;  // the first C bytes of the file
};

// Checks and reads a project file without changing anything. Rejections carry the language
// table's text (incompatible format, not a project file, content differs, too new) and a
// detail naming the file. Version 271 and lower parse (without the start-address field); the
// caller asks before using them.
Result<ParsedProject> ParseProject(std::span<const uint8_t> bytes, const std::string& fileName);

// Holds a project that brings code against the part record it names: code size, application
// and ISP-code lengths, option count, a user-defined start and the serial block must fit that
// part. LoadProject makes the same check; `project show` uses this one.
Status CheckProjectAgainstPart(const ParsedProject& project, const PartRecord& record,
                               const std::string& fileName);

// Reads a project into the workspace: asks before opening an old version, switches to the
// stored part when the file holds code, and takes over options, areas, ISP fields, serial
// settings and the image. A rejected file changes nothing; the selected part stays selected.
Result<LoadReport> LoadProject(Workspace& ws, const std::filesystem::path& path,
                               std::span<const uint8_t> bytes);

// The time and random bytes stamped into a header.
struct SaveStamp {
  std::array<uint8_t, 6> time{};  // (year + 48) mod 256, month, day, hour, minute, second
  std::array<uint8_t, 2> random{};
};
SaveStamp StampNow();

// The type 6 header for the workspace as it stands (option controls collected first by the
// caller), and the whole file: the image followed by the header. An empty buffer gives a
// header-only file.
std::vector<uint8_t> BuildProjectHeader(const Workspace& ws, const SaveStamp& stamp);
std::vector<uint8_t> BuildProjectFile(const Workspace& ws, const SaveStamp& stamp);

// Collects the option controls into the option bytes and writes the project through a
// temporary file that is renamed over the target, so a crash never leaves half a project.
Status SaveProject(Workspace& ws, const std::filesystem::path& path);

}  // namespace programmer
