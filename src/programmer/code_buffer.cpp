/*
 * Turns code files into the workspace's code buffer image. `LoadCodeFile` reads the file with a
 * size bound and hands ".tpj" files to the project loader. It decides between HEX and binary,
 * converts HEX and checks the load address against the part's limit, asking before it cuts an
 * oversized file. Only then does `MergeLoadedImage` combine the bytes with the existing data
 * according to the area state, and `SetImage` refreshes length and checksum. The field-text
 * helpers format the size and checksum for display.
 */
#include "programmer/code_buffer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "intelhex/code_image.h"
#include "platform/fs/files.h"
#include "programmer/project_file.h"
#include "programmer/texts.h"
#include "programmer/workspace.h"

namespace programmer {
namespace {

// Lower-cases the extension including its dot, byte by byte: "A.HEX" gives ".hex".
std::string LowerExtension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Upper-case hex with a 0x prefix and no padding: 4096 gives "0x1000".
std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

}  // namespace

// The sum is kept in 32 bits and then cut to its low 16: 300 bytes of 0xFF sum to 76500 = 0x12AD4,
// giving 0x2AD4.
uint16_t ByteSum16(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint16_t>(sum);
}

// Resets every field to its default (empty data, area state kFresh, load address 0, no file
// names), then sets only the flash size.
void CodeBuffer::Reset(uint32_t newFlashSize) {
  *this = CodeBuffer();
  flashSize = newFlashSize;
}

void CodeBuffer::SetImage(std::vector<uint8_t> image) {
  data = std::move(image);
  codeLength = static_cast<uint32_t>(data.size());
  checksum = ByteSum16(data);
}

// Reports data.size(), the bytes of the current image, not codeLength.
std::string SizeFieldText(const CodeBuffer& buffer) {
  char b[96];
  std::snprintf(b, sizeof b, "%s = %u Bytes", std::string(Text(text::kSizeLabel)).c_str(),
                static_cast<unsigned>(buffer.data.size()));
  return b;
}

std::string ChecksumFieldText(const CodeBuffer& buffer) {
  char b[96];
  std::snprintf(b, sizeof b, "%s = 0x%04X", std::string(Text(text::kChecksumLabel)).c_str(),
                static_cast<unsigned>(buffer.checksum));
  return b;
}

// Files over kMaxInputFileBytes count as malformed; every other read failure is kCannotOpen with
// the reader's message.
Result<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path) {
  platform::ReadResult r = platform::ReadFileBounded(path.string(), kMaxInputFileBytes);
  switch (r.error) {
    case platform::ReadError::kNone:
      return std::move(r.bytes);
    case platform::ReadError::kTooLarge:
      return Error{ErrorKind::kMalformed, {}, {}, r.message + "; too large for a code or project file"};
    default:
      return Error{ErrorKind::kCannotOpen, {}, {}, r.message};
  }
}

// A forced format wins; otherwise the extension decides, and only then the content: "image.bin"
// holding nothing but HEX records comes back kHex.
FileFormat DecideFormat(const std::filesystem::path& path, std::span<const uint8_t> bytes, FileFormat forced) {
  if (forced != FileFormat::kAuto) return forced;
  const std::string ext = LowerExtension(path);
  if (ext == ".hex" || ext == ".ihx" || ext == ".ihex") return FileFormat::kHex;
  HexSniff sniff = SniffIntelHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return sniff.looksLikeHex ? FileFormat::kHex : FileFormat::kBinary;
}

void MergeLoadedImage(Workspace& ws, std::span<const uint8_t> file) {
  CodeBuffer& b = ws.buffer;
  const size_t load = b.loadAddress;
  const size_t end = load + file.size();
  const size_t flash = b.flashSize;
  std::vector<uint8_t> image;

  // kApLoaded and kUserArea take the default branch; only kFresh and kIspOnly change the state
  // here.
  switch (b.areaState) {
    case AreaState::kFresh:
      // apLength only grows: load 0x100 with a 0x200-byte file sets it to at least 0x300.
      b.apLength = std::max<uint32_t>(b.apLength, static_cast<uint32_t>(end));
      if (b.ispCodeLength != 0) {
        // The buffer already holds a full image with the ISP code on top: the file goes over it.
        image = b.data;
        if (image.size() < std::max(flash, end)) image.resize(std::max(flash, end), 0xFF);
      } else {
        // Without ISP code the image is just the file's span: load 0x100 and 0x200 bytes give
        // 0x300 bytes, the first 0x100 of them 0xFF.
        image.assign(end, 0xFF);
        b.areaState = AreaState::kApLoaded;
      }
      std::copy(file.begin(), file.end(), image.begin() + static_cast<std::ptrdiff_t>(load));
      break;

    // Here the ISP code sits at offset 0 of the old data; the new image is rebuilt and the code is
    // moved to the top of flash.
    case AreaState::kIspOnly: {
      b.areaState = AreaState::kFresh;
      b.apLength = static_cast<uint32_t>(end);
      image.assign(std::max(flash, end), 0xFF);
      std::copy(file.begin(), file.end(), image.begin() + static_cast<std::ptrdiff_t>(load));
      const size_t ispBytes = std::min<size_t>(b.data.size(), b.ispCodeLength);
      // The ISP code keeps its place at the top even when the ISP-memory choice was narrowed.
      const size_t region = std::max<size_t>(ws.part.IspMemorySize(), ispBytes);
      // Flash 0x8000, ISP memory 0x1000 and ISP code 0x800 give region 0x1000 and offset 0x7000,
      // so the code fills 0x7000..0x77FF. A region larger than flash puts it at 0.
      const size_t offset = flash >= region ? flash - region : 0;
      // The count is clipped to the image, and the ISP code is copied after the file, so it
      // overwrites any file bytes it overlaps.
      const size_t n = std::min(ispBytes, image.size() - offset);
      std::copy_n(b.data.begin(), n, image.begin() + static_cast<std::ptrdiff_t>(offset));
      break;
    }

    default: {
      // The old data is kept whole and the file is laid over it at the load address; the image
      // grows only when the file ends beyond it.
      const size_t newLength = std::max(b.data.size(), end);
      image.assign(newLength, 0xFF);
      std::copy(b.data.begin(), b.data.end(), image.begin());
      std::copy(file.begin(), file.end(), image.begin() + static_cast<std::ptrdiff_t>(load));
      b.apLength = static_cast<uint32_t>(newLength);
      break;
    }
  }
  // An empty result leaves data, code length and checksum as they were.
  if (!image.empty()) b.SetImage(std::move(image));
}

Result<LoadReport> LoadCodeFile(Workspace& ws, const std::filesystem::path& path, const LoadOptions& options) {
  // "-" is named "standard input" in every message.
  const std::string name = path.string() == "-" ? std::string("standard input") : path.string();
  auto read = ReadWholeFile(path);
  if (!read) return read.error();
  std::vector<uint8_t> bytes = std::move(read).value();
  // An empty file is refused before any format is decided.
  if (bytes.empty()) return Error{ErrorKind::kEmpty, {}, {}, name + ": the file is empty"};

  const std::string ext = LowerExtension(path);
  // Only in auto mode is ".tpj" a project; a forced format reads it as code.
  if (ext == ".tpj" && options.format == FileFormat::kAuto) return LoadProject(ws, path, bytes);

  if (!ws.part.HasPart()) {
    return Error{ErrorKind::kRejected, {}, {}, name + ": no part is selected to load code for"};
  }

  LoadReport report;
  // HEX chosen by name or by force may load the records before a bad line; HEX found only by
  // content is held to the strict rules below.
  const bool byName = ext == ".hex" || ext == ".ihx" || ext == ".ihex" || options.format == FileFormat::kHex;
  const FileFormat format = DecideFormat(path, bytes, options.format);
  // The text check runs only when binary was guessed, so --format bin still loads text as bytes.
  if (format == FileFormat::kBinary && options.format == FileFormat::kAuto) {
    // A C source or a listing picked by mistake would otherwise go into flash byte for byte.
    const std::string looks = intelhex::DescribeText(bytes);
    if (!looks.empty()) {
      return Error{ErrorKind::kMalformed, {}, {},
                   name + ": this is text (it looks like " + looks +
                       "), not Intel HEX; nothing loaded (--format bin loads it as a binary image)"};
    }
  }
  if (format == FileFormat::kHex) {
    report.kind = LoadedKind::kHex;
    HexConversion conv = ConvertIntelHex(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Text that only looks like HEX is not taken on trust, and neither is any file when the
    // caller wants it whole: what came before the damage is not what the person built.
    if ((options.strictHex || !byName) && conv.stopLine != 0) {
      return Error{ErrorKind::kMalformed, {}, {},
                   name + ": line " + std::to_string(conv.stopLine) + ": " + conv.stopReason +
                       "; not a valid Intel HEX file, nothing loaded"};
    }
    if ((options.strictHex || !byName) && !conv.endRecord) {
      return Error{ErrorKind::kMalformed, {}, {},
                   name + ": no end-of-file record (:00000001FF): the file is truncated; nothing loaded"};
    }
    // Even in lenient mode, a conversion with no data at all is refused.
    if (conv.image.empty()) {
      std::string why = conv.stopLine != 0
                            ? "line " + std::to_string(conv.stopLine) + ": " + conv.stopReason
                            : std::string("no data records");
      return Error{ErrorKind::kMalformed, {}, {}, name + ": not a usable Intel HEX file (" + why + ")"};
    }
    if (conv.badLine) {
      report.warning = name + ": line " + std::to_string(conv.stopLine) + ": " + conv.stopReason +
                       "; conversion stopped there, " + std::to_string(conv.recordsUsed) +
                       " records used";
    }
    // The check is skipped when lowestAddress is 0 or UINT64_MAX. Load 0x1000, lowest record 0x800
    // and an image of 0x1000 bytes report data at 0x1800 ... 0x1FFF.
    if (!options.shiftHex && ws.buffer.loadAddress != 0 && conv.lowestAddress != 0 &&
        conv.lowestAddress != UINT64_MAX) {
      const uint64_t from = uint64_t{ws.buffer.loadAddress} + conv.lowestAddress;
      const uint64_t to = uint64_t{ws.buffer.loadAddress} + conv.image.size() - 1;
      return Error{ErrorKind::kRejected, {}, {},
                   name + ": its records start at " + Hex(static_cast<uint32_t>(conv.lowestAddress)) +
                       ", and a load address of " + Hex(ws.buffer.loadAddress) +
                       " moves the whole file, so its data would land at " + Hex(static_cast<uint32_t>(from)) +
                       " ... " + Hex(static_cast<uint32_t>(to))};
    }
    // The converted image replaces the raw text bytes; the conversion details go into the report.
    bytes = conv.image;
    report.hex = std::move(conv);
  }

  CodeBuffer& b = ws.buffer;
  const uint64_t limit = ws.part.LoadLimit();
  // A load address at or past the limit is refused without asking.
  if (b.loadAddress >= limit) {
    return Error{ErrorKind::kRejected, {}, {},
                 name + ": load address " + Hex(b.loadAddress) + " lies beyond the part's load limit " +
                     Hex(static_cast<uint32_t>(limit))};
  }
  // Limit 0x8000, load 0x7000 and 0x2000 bytes exceed it; if the person agrees, the file is cut to
  // 0x1000 bytes.
  if (static_cast<uint64_t>(b.loadAddress) + bytes.size() > limit) {
    if (!ws.ui->Confirm(std::string(Text(text::kFileTooLarge)), std::string(Text(text::kWarningCaption)),
                        platform::Icon::kWarning)) {
      return Error{ErrorKind::kCancelled, std::string(Text(text::kFileTooLarge)), {},
                   name + ": " + std::to_string(bytes.size()) + " bytes at " + Hex(b.loadAddress) +
                       " exceed the load limit " + Hex(static_cast<uint32_t>(limit)) +
                       "; not loaded"};
    }
    bytes.resize(static_cast<size_t>(limit - b.loadAddress));
    report.truncated = true;
  }

  std::string base = path.filename().string();
  if (base.size() > 255) base.resize(255);  // the project header stores it with a byte length
  b.codeFileName = base;
  // Every refusal returns before this point, so the buffer changes only here.
  MergeLoadedImage(ws, bytes);
  b.currentPath = path;
  // Counts the bytes after HEX conversion and any cut, not the size of the file on disk.
  report.fileBytes = static_cast<uint32_t>(bytes.size());
  return report;
}

}  // namespace programmer
