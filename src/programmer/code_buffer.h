#pragma once
// The code buffer: the image that will be written into the target's flash, and the
// bookkeeping beside it (lengths, checksum, area state, load address, file names).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "programmer/intel_hex.h"
#include "programmer/result.h"

namespace programmer {

struct Workspace;

enum class AreaState : uint8_t {
  kFresh = 1,     // no application code since the part was chosen, or a full image with ISP code
  kApLoaded = 2,  // application code, no ISP code
  kIspOnly = 3,   // only an ISP code, at offset 0 of the data
  kUserArea = 4,  // from a project naming an explicit start address
};

inline constexpr uint32_t kUserDefineFlag = 0x80000000u;

// Low 16 bits of the plain byte sum.
uint16_t ByteSum16(std::span<const uint8_t> bytes);

struct CodeBuffer {
  std::vector<uint8_t> data;    // the image the hex view shows and Update Target writes
  uint32_t flashSize = 0;       // key 1, first number
  uint32_t codeLength = 0;      // length of the image last handed over
  uint32_t apLength = 0;        // end of the application code, 0 if none
  uint16_t ispCodeLength = 0;   // length of the inserted ISP code, 0 if none
  uint16_t checksum = 0;        // ByteSum16 of the image
  AreaState areaState = AreaState::kFresh;
  uint32_t startAddress = 0;    // kUserDefineFlag | address, state kUserArea only
  uint32_t loadAddress = 0;     // where the next binary or HEX file lands (0 = "AP (Code)")
  std::filesystem::path currentPath;
  std::string codeFileName;     // base name of the last code file, at most 255 bytes

  // A part change: everything back to zero, an empty image of no part.
  void Reset(uint32_t newFlashSize);
  // The image becomes the buffer's data; code length and checksum follow it.
  void SetImage(std::vector<uint8_t> image);
  bool UserDefine() const { return (startAddress & kUserDefineFlag) != 0; }
};

enum class LoadedKind { kBinary, kHex, kProject };

struct LoadReport {
  LoadedKind kind = LoadedKind::kBinary;
  uint32_t fileBytes = 0;   // bytes of the file (after HEX conversion) placed in the image
  bool truncated = false;   // the person agreed to cut the file at the load limit
  std::optional<HexConversion> hex;  // for HEX files: records used and where a bad line stopped
  // A note worth showing beside success (a HEX file cut short by a bad line); empty otherwise.
  std::string warning;
};

enum class FileFormat { kAuto, kHex, kBinary };

struct LoadOptions {
  // kAuto: ".tpj" is a project; ".hex", ".ihx" and ".ihex" (any case) are Intel HEX, and so is
  // any file whose content is all Intel HEX records; text that looks like HEX records but does
  // not parse is refused rather than taken as a binary, and so is any other readable text (a C
  // source named by mistake). Forcing a format skips the guess.
  FileFormat format = FileFormat::kAuto;
  // A HEX file must convert whole: a bad line or a missing end record refuses it, instead of
  // loading the records before the damage.
  bool strictHex = false;
  // A HEX file's image starts at address 0, so at a non-zero load address a file linked above
  // 0 lands at load address + its own addresses. False refuses that (almost always a mistake).
  bool shiftHex = true;
};

// Reads a binary, Intel HEX or project (".tpj") file (see LoadOptions; "-" is standard input)
// into the buffer at its load address and merges it by the area state. A file too large for
// the part asks (OK/Cancel) before it is cut at the load limit. Missing, unreadable, empty,
// malformed or refused files, and a cancelled question, change nothing and say why, naming the
// file.
Result<LoadReport> LoadCodeFile(Workspace& ws, const std::filesystem::path& path,
                                const LoadOptions& options = {});

// The format a file is read as, by name and content (kAuto never comes back).
FileFormat DecideFormat(const std::filesystem::path& path, std::span<const uint8_t> bytes, FileFormat forced);

// Merges an image that came from a file (already cut to the limit) into the buffer at the load
// address, as LoadCodeFile does after reading.
void MergeLoadedImage(Workspace& ws, std::span<const uint8_t> file);

// The largest file read from anywhere: no code or project file comes near it.
inline constexpr size_t kMaxInputFileBytes = 64u << 20;

// Reads a whole regular file (or "-", standard input) of at most kMaxInputFileBytes; devices,
// FIFOs and folders are refused without being read. Errors name the file.
Result<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path);

// The "File Size" and "Check Sum" field texts: "Size = %d Bytes", "Checksum = 0x%04X".
std::string SizeFieldText(const CodeBuffer& buffer);
std::string ChecksumFieldText(const CodeBuffer& buffer);

}  // namespace programmer
