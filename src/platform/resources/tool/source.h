#pragma once
// The source forms that the resource tool packs: manifests, text-record sources, Intel HEX
// from the 8051 assembler, and the stand-in adapter firmware image.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/resources/dynamic.h"
#include "platform/resources/result.h"
#include "platform/resources/section.h"

namespace platform::res::tool {

// How a manifest line's file becomes resource data.
enum class Form {
  kRaw,      // the file's bytes as they are
  kRecords,  // a text-record source (below), stored as a "DYNAMIC" text record
  kUtf16,    // UTF-8 text stored as UTF-16LE with byte-order mark, lines ended by CR LF
};

// One manifest line: "TYPE ID FORM PATH". Blank lines and lines starting with "#" are skipped.
// A path starting with "@gen/" names a file the build generates, under the generated folder;
// other paths are relative to the manifest's folder.
struct ManifestLine {
  std::string type;
  uint32_t id = 0;
  Form form = Form::kRaw;
  std::string path;
  int line = 0;
};
Result<std::vector<ManifestLine>> ParseManifest(std::string_view text);
std::filesystem::path ResolvePath(const std::string& path, const std::filesystem::path& manifestDir,
                                  const std::filesystem::path& generatedDir);

// Text-record source, UTF-8: one "KEY = VALUE" per line, KEY decimal 0 ... 65534, "#" lines and
// blank lines skipped. VALUE is trimmed; to keep leading or trailing blanks, enclose it in
// double quotes. Backslash escapes: \\ \n \r \t. Repeated keys are an error, because only the
// first would ever be found.
Result<std::vector<TextPair>> ParseRecordSource(std::string_view text);

// UTF-8 text to UTF-16LE with byte-order mark; LF and CR LF line ends both become CR LF.
Result<std::vector<uint8_t>> TextToUtf16File(std::string_view text);

// Intel HEX (data and end records) to a binary image from the lowest address to the highest,
// gaps filled with `fill`. Returns the lowest address as well.
struct Image {
  uint32_t origin = 0;
  std::vector<uint8_t> bytes;
};
Result<Image> HexToImage(std::string_view text, uint8_t fill);

// The adapter firmware stand-in: `size` bytes, a readable notice, 0xFF filler, and the
// 10-byte trailer "Talbrex-", major, minor.
std::vector<uint8_t> MakeFirmwareImage(size_t size, uint8_t major, uint8_t minor);

}  // namespace platform::res::tool
