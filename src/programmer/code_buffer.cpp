#include "programmer/code_buffer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "programmer/project_file.h"
#include "programmer/texts.h"
#include "programmer/workspace.h"

namespace programmer {
namespace {

std::string LowerExtension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

}  // namespace

uint16_t ByteSum16(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint16_t>(sum);
}

void CodeBuffer::Reset(uint32_t newFlashSize) {
  *this = CodeBuffer();
  flashSize = newFlashSize;
}

void CodeBuffer::SetImage(std::vector<uint8_t> image) {
  data = std::move(image);
  codeLength = static_cast<uint32_t>(data.size());
  checksum = ByteSum16(data);
}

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

Result<std::vector<uint8_t>> ReadWholeFile(const std::filesystem::path& path) {
  std::error_code ec;
  const std::string name = path.string();
  if (!std::filesystem::exists(path, ec)) {
    return Error{ErrorKind::kCannotOpen, {}, {}, name + ": no such file"};
  }
  if (std::filesystem::is_directory(path, ec)) {
    return Error{ErrorKind::kCannotOpen, {}, {}, name + ": is a folder, not a file"};
  }
  // No code or project file comes near this; reading a larger one would only exhaust memory.
  constexpr uintmax_t kMaxFileBytes = 64u << 20;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > kMaxFileBytes) {
    return Error{ErrorKind::kMalformed, {}, {},
                 name + ": " + std::to_string(size) + " bytes is too large for a code or project file"};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{ErrorKind::kCannotOpen, {}, {}, name + ": cannot be opened for reading"};
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error{ErrorKind::kCannotOpen, {}, {}, name + ": read error"};
  return bytes;
}

void MergeLoadedImage(Workspace& ws, std::span<const uint8_t> file) {
  CodeBuffer& b = ws.buffer;
  const size_t load = b.loadAddress;
  const size_t end = load + file.size();
  const size_t flash = b.flashSize;
  std::vector<uint8_t> image;

  switch (b.areaState) {
    case AreaState::kFresh:
      b.apLength = std::max<uint32_t>(b.apLength, static_cast<uint32_t>(end));
      if (b.ispCodeLength != 0) {
        // The buffer already holds a full image with the ISP code on top: the file goes over it.
        image = b.data;
        if (image.size() < std::max(flash, end)) image.resize(std::max(flash, end), 0xFF);
      } else {
        image.assign(end, 0xFF);
        b.areaState = AreaState::kApLoaded;
      }
      std::copy(file.begin(), file.end(), image.begin() + static_cast<std::ptrdiff_t>(load));
      break;

    case AreaState::kIspOnly: {
      b.areaState = AreaState::kFresh;
      b.apLength = static_cast<uint32_t>(end);
      image.assign(std::max(flash, end), 0xFF);
      std::copy(file.begin(), file.end(), image.begin() + static_cast<std::ptrdiff_t>(load));
      const size_t ispBytes = std::min<size_t>(b.data.size(), b.ispCodeLength);
      // The ISP code keeps its place at the top even when the ISP-memory choice was narrowed.
      const size_t region = std::max<size_t>(ws.part.IspMemorySize(), ispBytes);
      const size_t offset = flash >= region ? flash - region : 0;
      const size_t n = std::min(ispBytes, image.size() - offset);
      std::copy_n(b.data.begin(), n, image.begin() + static_cast<std::ptrdiff_t>(offset));
      break;
    }

    default: {
      const size_t newLength = std::max(b.data.size(), end);
      image.assign(newLength, 0xFF);
      std::copy(b.data.begin(), b.data.end(), image.begin());
      std::copy(file.begin(), file.end(), image.begin() + static_cast<std::ptrdiff_t>(load));
      b.apLength = static_cast<uint32_t>(newLength);
      break;
    }
  }
  if (!image.empty()) b.SetImage(std::move(image));
}

Result<LoadReport> LoadCodeFile(Workspace& ws, const std::filesystem::path& path) {
  const std::string name = path.string();
  auto read = ReadWholeFile(path);
  if (!read) return read.error();
  std::vector<uint8_t> bytes = std::move(read).value();
  if (bytes.empty()) return Error{ErrorKind::kEmpty, {}, {}, name + ": the file is empty"};

  const std::string ext = LowerExtension(path);
  if (ext == ".tpj") return LoadProject(ws, path, bytes);

  if (!ws.part.HasPart()) {
    return Error{ErrorKind::kRejected, {}, {}, name + ": no part is selected to load code for"};
  }

  LoadReport report;
  if (ext == ".hex") {
    report.kind = LoadedKind::kHex;
    HexConversion conv = ConvertIntelHex(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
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
    bytes = conv.image;
    report.hex = std::move(conv);
  }

  CodeBuffer& b = ws.buffer;
  const uint64_t limit = ws.part.LoadLimit();
  if (b.loadAddress >= limit) {
    return Error{ErrorKind::kRejected, {}, {},
                 name + ": load address " + Hex(b.loadAddress) + " lies beyond the part's load limit " +
                     Hex(static_cast<uint32_t>(limit))};
  }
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
  MergeLoadedImage(ws, bytes);
  b.currentPath = path;
  report.fileBytes = static_cast<uint32_t>(bytes.size());
  return report;
}

}  // namespace programmer
