/*
 * Puts ISP boot code into the workspace, and builds the serial-number block and the image an
 * off-line job sends. InsertIspCode takes the code from the ISP-code container by the part's entry
 * number, or from a user file that may be binary or Intel HEX. It chooses the first ISP-memory
 * choice large enough for the code and either merges the code into the top of a whole-flash image
 * or makes it the whole image. Part, buffer and ISP fields are written only after every check has
 * passed. The serial setters either clamp a value or refuse it, and BuildDownloadImage places the
 * serial block next to the code according to the buffer's area state.
 */
#include "programmer/isp_serial.h"

#include <algorithm>
#include <cstdio>

#include "programmer/code_buffer.h"
#include "programmer/intel_hex.h"
#include "programmer/texts.h"
#include "programmer/workspace.h"

namespace programmer {
namespace {

// The message comes from the text table by id, the caption is always the "Fail" text, and detail
// carries the specifics.
Error IspFailure(ErrorKind kind, uint16_t textId, std::string detail) {
  return Error{kind, std::string(Text(textId)), std::string(Text(text::kFailCaption)), std::move(detail)};
}

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

}  // namespace

Status InsertIspCode(Workspace& ws, IspSource source, const std::filesystem::path& userFile) {
  if (!ws.part.HasPart()) {
    return Error{ErrorKind::kRejected, {}, {}, "no part is selected to insert an ISP code for"};
  }
  std::vector<uint8_t> code;
  std::string name;
  std::filesystem::path userPath;

  if (source == IspSource::kDefault) {
    // An entry above 0xFFFF cannot name a container entry, so it is handled like a missing
    // container or entry.
    const uint32_t entry = RecordNumber(ws.part.Record(), key::kIspCodeKey);
    auto container = ws.ispContainer->ContainerBytes();
    std::optional<std::vector<uint8_t>> found;
    if (container && entry <= 0xFFFF) found = FindIspCode(*container, static_cast<uint16_t>(entry));
    if (!found) {
      return IspFailure(ErrorKind::kRejected, text::kNoDefaultIspCode,
                        "the ISP-code container has no entry " + std::to_string(entry) + " for " +
                            ws.part.DisplayName());
    }
    code = std::move(*found);
    name = kDefaultIspName;
  } else if (source == IspSource::kUserFile) {
    // An explicitly passed file takes precedence over the remembered path.
    userPath = userFile.empty() ? ws.isp.userPath : userFile;
    if (userPath.empty()) {
      return Error{ErrorKind::kInvalidValue, std::string(Text(text::kLoadIspFile)),
                   std::string(Text(text::kAppName)), "no ISP code file was chosen"};
    }
    auto read = ReadWholeFile(userPath);
    if (!read) {
      // The remembered path is cleared on this error and on the HEX and size errors below, so a
      // later insert does not reuse it; the empty-file error keeps it.
      ws.isp.userPath.clear();
      return IspFailure(ErrorKind::kCannotOpen, text::kOpenCustomIspFail, read.error().detail);
    }
    code = std::move(read).value();
    // Read by name and content as the code buffer reads: a boot loader from sdcc (.ihx) or one
    // that is HEX under another name must not land in the flash as its ASCII text. A damaged
    // file is refused whole, since the records before the damage are not a working loader.
    if (DecideFormat(userPath, code, FileFormat::kAuto) == FileFormat::kHex) {
      HexConversion conv =
          ConvertIntelHex(std::string_view(reinterpret_cast<const char*>(code.data()), code.size()));
      std::string damage;
      if (conv.stopLine != 0) {
        damage = "line " + std::to_string(conv.stopLine) + ": " + conv.stopReason;
      } else if (!conv.endRecord) {
        damage = "no end-of-file record (:00000001FF): the file is truncated";
      }
      if (!damage.empty()) {
        ws.isp.userPath.clear();
        return IspFailure(ErrorKind::kMalformed, text::kOpenCustomIspFail,
                          userPath.string() + ": " + damage + "; not a valid Intel HEX file");
      }
      // The converted image starts at address 0 and ends at the highest byte placed, so a loader
      // linked at a high address carries 0xFF or 0x00 padding up to it.
      code = std::move(conv.image);
    }
    if (code.empty()) {
      return IspFailure(ErrorKind::kEmpty, text::kFileSizeZero, userPath.string() + ": holds no code");
    }
    // Checked against the largest ISP memory before any choice is picked, so a file too big for
    // every choice reports its size.
    if (code.size() > ws.part.LargestIspMemorySize()) {
      ws.isp.userPath.clear();
      return IspFailure(ErrorKind::kRejected, text::kCustomIspTooLarge,
                        userPath.string() + ": " + std::to_string(code.size()) +
                            " bytes; the largest ISP memory of " + ws.part.DisplayName() + " holds " +
                            std::to_string(ws.part.LargestIspMemorySize()));
    }
    name = userPath.filename().string();
    // The shown name is cut to 255 bytes.
    if (name.size() > 255) name.resize(255);
  } else {
    return Error{ErrorKind::kInvalidValue, {}, {}, "no ISP-code source chosen"};
  }

  // Work on copies, so that a refusal leaves the buffer, the ISP choice and the options alone.
  PartModel part = ws.part;
  const auto& choices = part.IspChoices();
  // Takes the first choice in the part's own order whose value is at least the code size; with
  // choices of 1024, 2048 and 4096 listed in that order, 1500 bytes picks 2048.
  auto fits = std::find_if(choices.begin(), choices.end(),
                           [&](const Choice& c) { return c.value >= code.size(); });
  if (!part.IspEnabled() || fits == choices.end()) {
    return IspFailure(ErrorKind::kRejected, text::kCustomIspTooLarge,
                      "an ISP code of " + std::to_string(code.size()) + " bytes fits no ISP-memory choice of " +
                          part.DisplayName());
  }
  part.SelectIspIndex(static_cast<int>(fits - choices.begin()));
  const uint32_t m = part.IspMemorySize();

  const CodeBuffer& b = ws.buffer;
  std::vector<uint8_t> image;
  AreaState state;
  // With application code present, the image spans the whole flash: with a flash of 0x10000 and m
  // = 0x1000, bytes 0 to 0xEFFF are kept, the code starts at 0xF000, and application bytes from
  // 0xF000 on are overwritten.
  if (b.apLength != 0) {
    const uint32_t flash = b.flashSize;
    if (flash == 0) {
      return IspFailure(ErrorKind::kRejected, text::kFileSizeZero, "the part's flash size is 0");
    }
    if (m > flash) {
      return IspFailure(ErrorKind::kRejected, text::kCustomIspTooLarge,
                        "ISP memory " + Hex(m) + " exceeds the flash size " + Hex(flash));
    }
    image.assign(flash, 0xFF);
    const size_t keep = std::min<size_t>(flash - m, b.data.size());
    std::copy_n(b.data.begin(), keep, image.begin());
    std::copy(code.begin(), code.end(), image.begin() + static_cast<std::ptrdiff_t>(flash - m));
    state = AreaState::kFresh;
  } else {
    // Without application code the image is the ISP code alone; BuildDownloadImage later starts it
    // at flash size - m.
    image = code;
    state = AreaState::kIspOnly;
  }
  // Clears the option bits that the part record lists under the ISP clear-bits key, then refreshes
  // the option boxes.
  part.ClearOptionBits(ParseFieldRefList(RecordText(part.Record(), key::kIspClearBits)));
  part.RefreshOptionBoxes();

  // Only from here on is the workspace changed.
  ws.part = std::move(part);
  ws.buffer.ispCodeLength = static_cast<uint16_t>(code.size());
  ws.buffer.areaState = state;
  ws.buffer.SetImage(std::move(image));
  ws.isp.source = source;
  ws.isp.name = name;
  if (source == IspSource::kUserFile) ws.isp.userPath = userPath;
  return {};
}

std::string SerialSettings::StringText() const { return std::string(string.begin(), string.end()); }

// Flash size - 16, capped at 0xFFFF; a flash of 0x8000 gives 0x7FF0, one of 0x20000 gives 0xFFFF,
// one under 16 bytes gives 0.
SerialSettings DefaultSerialSettings(uint32_t flashSize) {
  SerialSettings s;
  s.address = static_cast<uint16_t>(std::min<uint32_t>(flashSize >= 16 ? flashSize - 16 : 0, 0xFFFF));
  return s;
}

// 70000 is stored as 65530 and returns false.
bool SetMaxCount(SerialSettings& s, uint32_t value) {
  s.maxCount = static_cast<uint16_t>(std::min<uint32_t>(value, kMaxCountLimit));
  return value <= kMaxCountLimit;
}

bool SetSerialAddress(SerialSettings& s, uint32_t value, uint32_t flashSize) {
  // Two limits apply here, flash size - 16 and the 16-bit field.
  const uint32_t limit = std::min<uint32_t>(flashSize >= 16 ? flashSize - 16 : 0, 0xFFFF);
  s.address = static_cast<uint16_t>(std::min(value, limit));
  return value <= limit;
}

bool SetSerialString(SerialSettings& s, std::string_view text) {
  // "AB" becomes "AB" followed by ten blanks; a longer text keeps its first 12 bytes.
  s.string.fill(' ');
  const size_t n = std::min(text.size(), kSerialStringBytes);
  std::copy_n(text.begin(), n, s.string.begin());
  return text.size() <= kSerialStringBytes;
}

Status SetMaxCountChecked(SerialSettings& s, uint32_t value) {
  if (value > kMaxCountLimit) {
    return Error{ErrorKind::kInvalidValue, {}, {},
                 "maximum count " + std::to_string(value) + " exceeds " + std::to_string(kMaxCountLimit)};
  }
  SetMaxCount(s, value);
  return {};
}

Status SetSerialAddressChecked(SerialSettings& s, uint32_t value, uint32_t flashSize) {
  const uint32_t limit = flashSize >= 16 ? flashSize - 16 : 0;
  if (value > limit) {
    return Error{ErrorKind::kInvalidValue, {}, {},
                 "serial address " + Hex(value) + " exceeds flash size - 16 = " + Hex(limit)};
  }
  // The check above tests only flash size - 16; SetSerialAddress still caps the stored address at
  // 0xFFFF.
  SetSerialAddress(s, value, flashSize);
  return {};
}

Status SetSerialStringChecked(SerialSettings& s, std::string_view text) {
  if (text.size() > kSerialStringBytes) {
    return Error{ErrorKind::kInvalidValue, {}, {},
                 "serial string \"" + std::string(text) + "\" is longer than 12 bytes"};
  }
  SetSerialString(s, text);
  return {};
}

// Bytes 0 to 11 are the string and 12 to 15 the word, low byte first: a word of 0x12345678 gives
// 78 56 34 12.
std::array<uint8_t, kSerialBlockBytes> SerialBlock(const SerialSettings& s) {
  std::array<uint8_t, kSerialBlockBytes> block{};
  std::copy(s.string.begin(), s.string.end(), block.begin());
  for (int i = 0; i < 4; ++i) block[12 + static_cast<size_t>(i)] = static_cast<uint8_t>(s.word >> (8 * i));
  return block;
}

DownloadImage BuildDownloadImage(const Workspace& ws) {
  const CodeBuffer& b = ws.buffer;
  const SerialSettings& s = ws.serial;
  const size_t flash = b.flashSize;
  const size_t m = ws.part.IspMemorySize();
  // The ISP code sits at flash size - m, or at 0 when m exceeds the flash.
  const size_t ispBase = flash >= m ? flash - m : 0;
  // Only the low 16 bits of the buffer's start address are used.
  const size_t userStart = b.startAddress & 0xFFFF;

  DownloadImage out;
  // Without serial numbers, the buffer goes out as it is; states other than ISP-only and user-area
  // start at 0.
  if (!s.Enabled()) {
    out.image = b.data;
    if (b.areaState == AreaState::kIspOnly) out.startAddress = static_cast<uint32_t>(ispBase);
    else if (b.areaState == AreaState::kUserArea) out.startAddress = static_cast<uint32_t>(userStart);
    return out;
  }

  const auto block = SerialBlock(s);
  const size_t a = s.address;
  auto put = [&](std::span<const uint8_t> bytes, size_t offset) {
    std::copy(bytes.begin(), bytes.end(), out.image.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  const size_t length = b.data.size();

  if (b.areaState == AreaState::kIspOnly) {
    // The image covers both the block and the code, with 0xFF in between: flash 0x10000, m 0x1000,
    // block at 0x7FF0 and 0x800 bytes of code give a 0x7810-byte image starting at 0x7FF0, with
    // the block at offset 0 and the code at 0x7010.
    const size_t start = std::min(a, ispBase);
    const size_t end = std::max(a + kSerialBlockBytes, ispBase + length);
    out.image.assign(end - start, 0xFF);
    const size_t isp = std::min<size_t>(length, b.ispCodeLength);
    put(std::span(b.data).first(isp), ispBase - start);
    // The block is written after the code, so where the two overlap the block's bytes are kept.
    put(block, a - start);
    out.startAddress = static_cast<uint32_t>(start);
  } else if (b.areaState == AreaState::kUserArea) {
    // Only codeLength bytes of the buffer go at the user start, however long the buffer is.
    const size_t code = std::min<size_t>(b.codeLength, length);
    const size_t start = std::min(userStart, a);
    const size_t end = std::max(userStart + code, a + kSerialBlockBytes);
    out.image.assign(end - start, 0xFF);
    put(std::span(b.data).first(code), userStart - start);
    put(block, a - start);
    out.startAddress = static_cast<uint32_t>(start);
  } else {
    // The block's last byte must be inside the image, so it reaches a + 16.
    out.image.assign(std::max(length, a + kSerialBlockBytes), 0xFF);
    put(b.data, 0);
    put(block, a);
  }
  return out;
}

}  // namespace programmer
