/*
 * Reads, checks and writes project files in which the code image comes first and the header is
 * found through the file's last five bytes. ParseProject runs PreCheck on the trailer, the lengths
 * and both checksums. It then hands the header span to ReadType6 or ReadType3, which pull fields
 * through FieldReader and check that the fields account for the header. LoadProject asks about old
 * versions, resolves the part, converts legacy option bytes with ConvertLegacy and runs
 * CheckAgainstPart before it touches the workspace. Saving goes the other way: BuildProjectHeader
 * emits type 6 fields through FieldWriter in the order ReadType6 reads them, with a trailer that
 * PreCheck accepts.
 */
#include "programmer/project_file.h"

#include "platform/clock/clock.h"
#include "platform/fs/files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>

#include "ice/ice_shared.h"
#include "programmer/texts.h"
#include "programmer/workspace.h"

namespace programmer {
namespace {

// The signature opens the header and fixes where the name length byte lies: after 15 bytes for
// type 6 and after 16 for type 3, the offsets PreCheck uses.
constexpr std::string_view kSignature6 = "Talbrex. Writer";
constexpr std::string_view kSignature3 = "Talbrex. ISP-ICP";
// The type byte is the fifth byte from the end of the file.
constexpr uint8_t kType6 = 6;
constexpr uint8_t kType3 = 3;
// The fields around the names in a type 6 header without its start address (version 271 and
// lower); newer headers hold 4 bytes more.
constexpr size_t kOldFixedBytes = kProjectFixedBytes - 4;
// 16 signature bytes, 1 name length, 4 code length, 2 code checksum, 2 marker, 1 uninterpreted
// byte, 1 area mode, 1 option count, and 8 random and time bytes make 36, plus 5 trailer bytes for
// type, checksum and length.
constexpr size_t kType3FixedBytes = 41;  // header length of a type 3 file with no name and no options

// Prints at least four upper-case hex digits, so 272 becomes "0x0110"; wider values take more
// digits.
std::string HexWord(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%04X", v);
  return b;
}

// Rejections for broken structure carry the incompatible-format text under the error caption, with
// a detail naming the file and the reason.
Error Incompatible(const std::string& fileName, const std::string& why) {
  return Error{ErrorKind::kMalformed, std::string(Text(text::kIncompatibleFormat)),
               std::string(Text(text::kErrorCaption)), fileName + ": " + why};
}

// Unlike Incompatible, the caller picks the kind and the text, and the caption is the application
// name; used for a wrong signature or a too-new version.
Error Refused(ErrorKind kind, uint16_t textId, const std::string& fileName, const std::string& why) {
  return Error{kind, std::string(Text(textId)), std::string(Text(text::kAppName)), fileName + ": " + why};
}

// Neither read checks bounds, so each caller must first ensure that at + 1 lies inside the span.
uint16_t Le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint16_t Be16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

// Reads fields in order from a header; a read past the header's end marks it failed and reads
// zeros, so the caller checks once at the end.
class FieldReader {
 public:
  FieldReader(std::span<const uint8_t> header, bool bigEndian) : h_(header), big_(bigEndian) {}
  bool Failed() const { return failed_; }
  size_t Pos() const { return pos_; }
  uint32_t Read(size_t n) {
    // pos_ never passes the header size, so the subtraction cannot wrap. Once failed, every later
    // read returns zero without moving, which is why one check after the last field suffices.
    if (failed_ || n > h_.size() - pos_) {
      failed_ = true;
      return 0;
    }
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      uint32_t byte = h_[pos_ + i];
      // Big-endian puts the first byte highest: the bytes 01 02 read as 0x0102 big-endian and as
      // 0x0201 little-endian.
      v |= big_ ? byte << (8 * (n - 1 - i)) : byte << (8 * i);
    }
    pos_ += n;
    return v;
  }
  uint8_t U8() { return static_cast<uint8_t>(Read(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Read(2)); }
  uint32_t U32() { return Read(4); }
  // On failure the span is empty, so Text then gives an empty string. Callers that copy into fixed
  // arrays check Failed first.
  std::span<const uint8_t> Bytes(size_t n) {
    if (failed_ || n > h_.size() - pos_) {
      failed_ = true;
      return {};
    }
    auto out = h_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  std::string Text(size_t n) {
    auto b = Bytes(n);
    return std::string(b.begin(), b.end());
  }

 private:
  std::span<const uint8_t> h_;
  bool big_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Writes little-endian only, the type 6 byte order: U32(0x11223344) appends 44 33 22 11. A value
// wider than its field keeps only its low bytes.
class FieldWriter {
 public:
  void U8(uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) { U8(v); U8(v >> 8); }
  void U32(uint32_t v) { U16(v); U16(v >> 16); }
  void Bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void Text(std::string_view t) { out_.insert(out_.end(), t.begin(), t.end()); }
  std::vector<uint8_t>& Out() { return out_; }

 private:
  std::vector<uint8_t> out_;
};

// The checks made before anything changes: the type byte, the header length, the header
// checksum and the code checksum, with every length held against the file's size.
Result<std::monostate> PreCheck(std::span<const uint8_t> file, const std::string& name) {
  const size_t size = file.size();
  // Five bytes is the trailer alone: type, header checksum and header length.
  if (size < 5) return Incompatible(name, "too short to hold a project header");
  const uint8_t type = file[size - 5];
  if (type != kType6 && type != kType3) {
    return Incompatible(name, "format type " + std::to_string(type) + " is neither 6 nor 3");
  }
  // Type 3 stores its trailer fields big-endian, type 6 little-endian.
  const bool big = type == kType3;
  const size_t h = big ? Be16(file, size - 2) : Le16(file, size - 2);
  const size_t minimum = big ? kType3FixedBytes : kOldFixedBytes;
  // The header length is held against the size before start is computed, since size - h would
  // otherwise wrap.
  if (h > size) {
    return Incompatible(name, "header length " + std::to_string(h) + " exceeds the file size " +
                                  std::to_string(size));
  }
  if (h < minimum) {
    return Incompatible(name, "header length " + std::to_string(h) + " is below the least possible " +
                                  std::to_string(minimum));
  }
  // start is also the length of the code image in front of the header.
  const size_t start = size - h;
  const uint16_t stored = big ? Be16(file, size - 4) : Le16(file, size - 4);
  // The sum covers the two length bytes and every header byte up to and including the type byte,
  // and skips only the two checksum bytes. BuildProjectHeader computes the same sum.
  uint32_t sum = file[size - 2] + file[size - 1];
  for (size_t i = start; i < size - 4; ++i) sum += file[i];
  // Only the low 16 bits are stored, so they are what is compared: a header whose byte sum
  // passes 0xFFFF is still our own.
  if (static_cast<uint16_t>(sum) != stored) return Incompatible(name, "header checksum mismatch");

  const size_t nameLengthAt = start + (big ? 16 : 15);
  const size_t n = file[nameLengthAt];
  const size_t codeLengthAt = nameLengthAt + 1 + n;
  // The code length, code checksum (and type 3 marker) must lie inside the header.
  if (codeLengthAt + (big ? 8 : 6) > size - 5) {
    return Incompatible(name, "code file name of " + std::to_string(n) + " bytes runs past the header");
  }
  // Type 3 keeps the high word first, so the value reads as big-endian 32 bits; type 6 keeps the
  // low word first.
  const uint32_t c = big ? static_cast<uint32_t>(Be16(file, codeLengthAt)) << 16 | Be16(file, codeLengthAt + 2)
                         : static_cast<uint32_t>(Le16(file, codeLengthAt)) | static_cast<uint32_t>(Le16(file, codeLengthAt + 2)) << 16;
  const uint16_t codeSum = big ? Be16(file, codeLengthAt + 4) : Le16(file, codeLengthAt + 4);
  // The code length must equal the bytes before the header, so the header alone fixes where the
  // code ends.
  if (c != start) {
    return Incompatible(name, "code length " + std::to_string(c) + " does not match the " +
                                  std::to_string(start) + " bytes before the header");
  }
  // file.first(c) stays in range because c equals start, which is at most the size.
  if (ByteSum16(file.first(c)) != codeSum) return Incompatible(name, "code checksum mismatch");
  if (big && (file[codeLengthAt + 6] != 0x01 || file[codeLengthAt + 7] != 0x00)) {
    return Incompatible(name, "legacy marker is not 0x0100");
  }
  return std::monostate{};
}

Result<ProjectHeader> ReadType6(std::span<const uint8_t> header, const std::string& name) {
  ProjectHeader p;
  p.type = kType6;
  p.headerLength = static_cast<uint16_t>(header.size());
  // Comparing 15 bytes is in range because PreCheck already required at least kOldFixedBytes.
  if (!std::equal(kSignature6.begin(), kSignature6.end(), header.begin())) {
    return Refused(ErrorKind::kMalformed, text::kNotProjectFile, name, "signature is not \"Talbrex. Writer\"");
  }
  // The version lies nine bytes from the end, after which version, reserved, type, checksum and
  // length take 2 + 2 + 1 + 2 + 2. It is read first because it decides whether the start address
  // exists.
  p.version = Le16(header, header.size() - 9);
  if (p.version >= kProjectVersion + 1) {
    return Refused(ErrorKind::kRejected, text::kProjectTooNew, name,
                   "format version " + HexWord(p.version) + " is newer than " + HexWord(kProjectVersion));
  }
  FieldReader r(header, false);
  r.Bytes(kSignature6.size());
  p.codeFileName = r.Text(r.U8());
  p.codeLength = r.U32();
  p.codeChecksum = r.U16();
  p.partId = r.U16();
  p.partIndex = r.U16();
  p.areaState = r.U8();
  // Below version 272 there is no start address: startAddress keeps 0, and every later field sits
  // four bytes earlier.
  if (p.version >= kProjectVersion) p.startAddress = r.U32();
  auto options = r.Bytes(r.U8());
  p.options.assign(options.begin(), options.end());
  p.ispSource = static_cast<IspSource>(r.U8());
  p.apLength = r.U32();
  p.ispCodeLength = r.U16();
  p.ispName = r.Text(r.U8());
  p.serial.flags = r.U8();
  p.serial.address = r.U16();
  p.serial.startNumber = r.U32();
  p.serial.maxCount = r.U16();
  auto str = r.Bytes(kSerialStringBytes);
  // The copy happens only while every read has succeeded; otherwise the array keeps its zeros and
  // the failure is reported below.
  if (!r.Failed()) std::copy(str.begin(), str.end(), p.serial.string.begin());
  p.serial.word = r.U32();
  auto random = r.Bytes(2);
  auto time = r.Bytes(6);
  if (!r.Failed()) {
    std::copy(random.begin(), random.end(), p.random.begin());
    std::copy(time.begin(), time.end(), p.saveTime.begin());
  }
  // The trailer is read again only to advance the position, so the final position can be compared
  // with the header length.
  r.U16();  // version, read above
  r.U16();  // reserved
  r.U8();   // type
  p.headerChecksum = r.U16();
  r.U16();  // header length
  // Each length byte inside the header (name, options, ISP name) shifts everything after it. If
  // those lengths are wrong, the position ends short of the header's end or past it.
  if (r.Failed() || r.Pos() != header.size()) {
    return Incompatible(name, "header fields do not add up to its length " + std::to_string(header.size()));
  }
  // Range checks come after the structural check, so a short header whose reads gave zeros is
  // reported as a length problem.
  if (p.areaState < 1 || p.areaState > 4) {
    return Incompatible(name, "area state " + std::to_string(p.areaState) + " is not 1 ... 4");
  }
  if (p.ispSource != IspSource::kDefault && p.ispSource != IspSource::kUserFile &&
      p.ispSource != IspSource::kNone) {
    return Incompatible(name, "ISP-code source " + std::to_string(static_cast<int>(p.ispSource)) + " is unknown");
  }
  return p;
}

Result<ProjectHeader> ReadType3(std::span<const uint8_t> header, const std::string& name) {
  ProjectHeader p;
  p.type = kType3;
  p.headerLength = static_cast<uint16_t>(header.size());
  if (!std::equal(kSignature3.begin(), kSignature3.end(), header.begin())) {
    return Refused(ErrorKind::kMalformed, text::kNotProjectFile, name, "signature is not \"Talbrex. ISP-ICP\"");
  }
  FieldReader r(header, true);
  r.Bytes(kSignature3.size());
  p.codeFileName = r.Text(r.U8());
  p.codeLength = r.U32();
  p.codeChecksum = r.U16();
  r.U16();  // marker, checked before
  r.U8();   // not interpreted
  p.legacyAreaMode = r.U8();
  auto options = r.Bytes(r.U8());
  p.options.assign(options.begin(), options.end());
  auto random = r.Bytes(2);
  auto time = r.Bytes(6);
  if (!r.Failed()) {
    std::copy(random.begin(), random.end(), p.random.begin());
    std::copy(time.begin(), time.end(), p.saveTime.begin());
  }
  // A type 3 header may hold bytes after the stamp. Its fields only have to end before the
  // five-byte trailer.
  if (r.Failed() || r.Pos() > header.size() - 5) {
    return Incompatible(name, "header fields do not fit its length " + std::to_string(header.size()));
  }
  if (p.legacyAreaMode < 1 || p.legacyAreaMode > 5) {
    return Incompatible(name, "area mode " + std::to_string(p.legacyAreaMode) + " is not 1 ... 5");
  }
  // The checksum is read at its fixed place before the length field, not through the reader.
  p.headerChecksum = Be16(header, header.size() - 4);
  // A type 3 file stores no version or part index: it counts as the current version, names the one
  // legacy part, and takes a user ISP file and the user area.
  p.version = kProjectVersion;
  p.partIndex = kLegacyPartIndex;
  p.partId = kLegacyPartIndex;
  p.ispSource = IspSource::kUserFile;
  p.areaState = static_cast<uint8_t>(AreaState::kUserArea);
  return p;
}

// The legacy file's option bytes as the current encodings read them, and its programming area
// as a "User Define" start address.
void ConvertLegacy(ProjectHeader& p, uint32_t flashSize) {
  // Missing option bytes are padded with 0xFF so that indexes 1 and 2 exist; a file with no
  // options acts as if all three were 0xFF.
  p.options.resize(std::max<size_t>(p.options.size(), 3), 0xFF);
  // Bits 4 and 5 of option byte 0 select d: 0 gives 4096, 1 gives 2048, 2 gives 1024 and 3 gives
  // 0.
  const uint32_t s = (p.options[0] >> 4) & 3;
  const int64_t d = s == 3 ? 0 : 1024 << (2 - s);
  int64_t a;
  // An unprogrammed byte 1 is replaced by the encoding matching d; for example, d = 2048 writes
  // 0xF8 and 0x00. a is then 0.
  if (p.options[1] == 0xFF) {
    switch (d) {
      case 0: p.options[1] = 0x00; p.options[2] = 0x01; break;
      case 1024: p.options[1] = 0xFC; p.options[2] = 0x00; break;
      case 2048: p.options[1] = 0xF8; p.options[2] = 0x00; break;
      default: p.options[1] = 0xF0; p.options[2] = 0x00; break;
    }
    a = 0;
  } else {
    a = static_cast<int64_t>(flashSize) - p.options[1] * 256 - d;
  }
  int64_t start = 0;
  // Mode 2 works out to options[1] × 256 when byte 1 was set (0xF0 gives 0xF000), and to flashSize
  // - d otherwise. Mode 3 is flashSize - d, e.g. 65536 - 4096 = 61440 when s is 0. Other modes
  // start at 0.
  if (p.legacyAreaMode == 2) start = static_cast<int64_t>(flashSize) - a - d;
  else if (p.legacyAreaMode == 3) start = static_cast<int64_t>(flashSize) - d;
  // A negative start, from a d or byte 1 larger than the flash, is clamped to 0 before the 24-bit
  // mask.
  if (start < 0) start = 0;
  // The whole code counts as application and none as ISP code.
  p.apLength = p.codeLength;
  p.ispCodeLength = 0;
  p.areaState = static_cast<uint8_t>(AreaState::kUserArea);
  p.startAddress = kUserDefineFlag | (static_cast<uint32_t>(start) & 0xFFFFFF);
}

// A project holds lengths and addresses that the writes later take as given: each must fit
// the part it names (or the selected part, for settings alone), or the file is refused before
// anything changes. Without this a project passes the reader and fails only after the chip has
// been erased.
Status CheckAgainstPart(const ProjectHeader& p, size_t codeBytes, uint32_t flashSize,
                        uint32_t optionCount, const std::string& name) {
  // Length and option checks apply only when the file brings code. A settings-only file still has
  // its start and serial block checked.
  const bool hasCode = codeBytes != 0;
  auto refuse = [&](const std::string& why) -> Status { return Incompatible(name, why); };
  if (hasCode) {
    // Refusing a zero flash size first keeps the size comparisons below meaningful.
    if (flashSize == 0) return refuse("its part has no flash size");
    if (codeBytes > flashSize) {
      return refuse(std::to_string(codeBytes) + " bytes of code exceed the part's flash of " +
                    std::to_string(flashSize) + " bytes");
    }
    if (p.apLength > codeBytes) {
      return refuse("application length " + HexWord(p.apLength) + " exceeds the " +
                    std::to_string(codeBytes) + " bytes of code");
    }
    if (p.ispCodeLength > codeBytes) {
      return refuse("ISP-code length " + HexWord(p.ispCodeLength) + " exceeds the " +
                    std::to_string(codeBytes) + " bytes of code");
    }
    // The legacy format has no count of its own: its bytes are read as the part's.
    if (p.type == kType6 && p.options.size() != optionCount) {
      return refuse("option count " + std::to_string(p.options.size()) + " is not the part's " +
                    std::to_string(optionCount));
    }
    if (p.options.empty() || p.options.size() > kIceMaxOptions) {
      return refuse("option count " + std::to_string(p.options.size()) + " is not 1 ... " +
                    std::to_string(int{kIceMaxOptions}));
    }
  }
  // A legacy file's start is derived from its option bytes, not stored; one that lands past the
  // flash still opens for viewing and is refused when programmed.
  if (flashSize != 0 && p.type == kType6 && (p.startAddress & kUserDefineFlag) != 0) {
    // The sum is done in 64 bits so a large start plus length cannot wrap. Example: start 0xF000
    // with 0x2000 bytes reaches 0x11000 and is refused for 65536 bytes of flash.
    const uint64_t start = p.startAddress & 0xFFFFFF;
    if (start + p.apLength > flashSize) {
      return refuse("start address " + HexWord(static_cast<uint32_t>(start)) + " with " +
                    std::to_string(p.apLength) + " bytes runs past the end of flash " +
                    HexWord(flashSize));
    }
  }
  // Widened to 64 bits for the same reason; only enabled serial settings are checked.
  if (flashSize != 0 && p.serial.Enabled() && uint64_t{p.serial.address} + kSerialBlockBytes > flashSize) {
    return refuse("serial-number address " + HexWord(p.serial.address) + " lies past the end of flash " +
                  HexWord(flashSize));
  }
  return {};
}

}  // namespace

Result<ParsedProject> ParseProject(std::span<const uint8_t> bytes, const std::string& fileName) {
  if (auto pre = PreCheck(bytes, fileName); !pre) return pre.error();
  const size_t size = bytes.size();
  const bool legacy = bytes[size - 5] == kType3;
  // Recomputed from the trailer; PreCheck has already bounded it by the file size.
  const size_t h = legacy ? Be16(bytes, size - 2) : Le16(bytes, size - 2);
  auto header = bytes.subspan(size - h);
  auto read = legacy ? ReadType3(header, fileName) : ReadType6(header, fileName);
  if (!read) return read.error();
  ParsedProject out;
  out.header = std::move(read).value();
  out.code.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size - h));
  return out;
}

Status CheckProjectAgainstPart(const ParsedProject& project, const PartRecord& record,
                               const std::string& fileName) {
  // A copy, so ConvertLegacy leaves the caller's parsed project unchanged.
  ProjectHeader p = project.header;
  const uint32_t flashSize = ParseFlashAndLimit(RecordText(record, key::kFlashSize)).flashSize;
  if (p.type == kType3) ConvertLegacy(p, flashSize);
  return CheckAgainstPart(p, project.code.size(), flashSize, RecordNumber(record, key::kOptionCount), fileName);
}

Result<LoadReport> LoadProject(Workspace& ws, const std::filesystem::path& path,
                               std::span<const uint8_t> bytes) {
  const std::string name = path.string();
  auto parsed = ParseProject(bytes, name);
  if (!parsed) return parsed.error();
  ProjectHeader& p = parsed.value().header;

  // Only versions below 272 ask. Declining returns a cancellation with no texts, only a detail.
  if (p.version < kProjectVersion &&
      !ws.ui->Ask(std::string(Text(text::kProjectOld)), std::string(Text(text::kAppName)),
                  platform::Icon::kQuestion)) {
    return Error{ErrorKind::kCancelled, {}, {},
                 name + ": project of the older version " + HexWord(p.version) + " not opened"};
  }

  // Whether code is present comes from the stored code length, which PreCheck tied to the image
  // size.
  const bool hasCode = p.codeLength > 0;
  std::optional<PartRecord> record;
  if (hasCode) {
    // An index above kMaxPartIndex is not looked up and counts as having no record.
    record = p.partIndex <= kMaxPartIndex ? ws.records->Record(p.partIndex) : std::nullopt;
    if (!record) {
      return Error{ErrorKind::kRejected, std::string(Text(text::kTargetNotSupported)),
                   std::string(Text(text::kErrorCaption)),
                   name + ": part index " + std::to_string(p.partIndex) + " has no part record"};
    }
  } else if (!ws.part.HasPart()) {
    return Error{ErrorKind::kRejected, {}, {},
                 name + ": a project without code applies to the selected part, and none is selected"};
  }

  // With code, the sizes come from the file's part record; without code, from the part already
  // selected.
  const uint32_t flashSize =
      hasCode ? ParseFlashAndLimit(RecordText(*record, key::kFlashSize)).flashSize : ws.part.FlashSize();
  const uint32_t optionCount = hasCode ? RecordNumber(*record, key::kOptionCount)
                                       : static_cast<uint32_t>(ws.part.OptionCount());
  // Conversion waits until flashSize is known, because the legacy start is derived from it.
  if (p.type == kType3) ConvertLegacy(p, flashSize);
  if (Status fits = CheckAgainstPart(p, parsed.value().code.size(), flashSize, optionCount, name); !fits) {
    return fits.error();
  }

  // Nothing can fail from here on.
  if (hasCode) {
    // The part switch comes first so the options below land on the file's part. The stored part id
    // is then replaced by the record's.
    if (auto applied = ApplySelectedPart(ws, p.partIndex); !applied) return applied.error();
    p.partId = static_cast<uint16_t>(RecordNumber(*record, key::kPartId));
  }

  // A file with code brings its part and that part's option count. Settings alone go onto the
  // selected part, which keeps its own count: the chip has no more option bytes than that.
  OptionBytes options = ws.part.Options();
  // Example: a settings-only file with 8 option bytes, applied to a selected part with 4, copies
  // 4. The copy is also capped by the OptionBytes storage.
  size_t count = p.options.size();
  if (!hasCode) count = std::min(count, static_cast<size_t>(ws.part.OptionCount()));
  std::copy_n(p.options.begin(), std::min(count, options.size()), options.begin());
  ws.part.SetOptions(options);
  if (hasCode) {
    ws.part.SetOptionCount(static_cast<int>(p.options.size()));
    ws.part.SetPartId(p.partId);
  }
  // Pushes the new bytes to the controls, the reverse of ControlsToOptions in SaveProject.
  ws.part.OptionsToControls();

  CodeBuffer& b = ws.buffer;
  // Area state and start address are taken even from a settings-only file. The image, its lengths
  // and its names change only when code is present.
  b.areaState = static_cast<AreaState>(p.areaState);
  b.startAddress = p.startAddress;
  if (hasCode) {
    b.SetImage(std::move(parsed.value().code));
    b.apLength = p.apLength;
    b.ispCodeLength = p.ispCodeLength;
    b.codeFileName = p.codeFileName;
    b.currentPath = path;
  }
  ws.isp.source = p.ispSource;
  ws.isp.name = p.ispName;
  ws.serial = p.serial;

  LoadReport report;
  report.kind = LoadedKind::kProject;
  report.fileBytes = p.codeLength;
  return report;
}

SaveStamp StampNow() {
  SaveStamp s;
  const std::time_t now = std::time(nullptr);
  const std::tm local = platform::LocalTime(now);
  const int year = local.tm_year + 1900;
  // 2000 + 48 = 2048 = 8 × 256, so for years 2000 through 2255 the first byte equals year - 2000,
  // the offset the print form adds back.
  s.time = {static_cast<uint8_t>((year + 48) % 256), static_cast<uint8_t>(local.tm_mon + 1),
            static_cast<uint8_t>(local.tm_mday), static_cast<uint8_t>(local.tm_hour),
            static_cast<uint8_t>(local.tm_min), static_cast<uint8_t>(local.tm_sec)};
  // Seeded from the time in seconds, so two saves within one second get the same two bytes.
  std::minstd_rand random(static_cast<unsigned>(now));
  s.random = {static_cast<uint8_t>(random()), static_cast<uint8_t>(random())};
  return s;
}

std::vector<uint8_t> BuildProjectHeader(const Workspace& ws, const SaveStamp& stamp) {
  const CodeBuffer& b = ws.buffer;
  // Names are cut to 255 bytes so each length fits its single byte; the option count K is clamped
  // for the same reason.
  std::string codeName = b.codeFileName.substr(0, 255);
  std::string ispName = ws.isp.name.substr(0, 255);
  const auto& options = ws.part.Options();
  const size_t k = static_cast<size_t>(std::clamp(ws.part.OptionCount(), 0, 255));

  FieldWriter w;
  w.Text(kSignature6);
  w.U8(static_cast<uint32_t>(codeName.size()));
  w.Text(codeName);
  w.U32(static_cast<uint32_t>(b.data.size()));
  w.U16(ByteSum16(b.data));
  w.U16(ws.part.PartId());
  // A negative index is stored as 0.
  w.U16(static_cast<uint32_t>(std::max(ws.part.PartIndex(), 0)));
  w.U8(static_cast<uint32_t>(b.areaState));
  // The start address is always written, so every saved header has the version 272 layout.
  w.U32(b.startAddress);
  w.U8(static_cast<uint32_t>(k));
  w.Bytes(std::span(options).first(k));
  w.U8(static_cast<uint32_t>(ws.isp.source));
  w.U32(b.apLength);
  w.U16(b.ispCodeLength);
  w.U8(static_cast<uint32_t>(ispName.size()));
  w.Text(ispName);
  w.U8(ws.serial.flags);
  w.U16(ws.serial.address);
  w.U32(ws.serial.startNumber);
  w.U16(ws.serial.maxCount);
  w.Bytes(ws.serial.string);
  w.U32(0);  // the serial word is the adapter's to count
  w.Bytes(stamp.random);
  w.Bytes(stamp.time);
  w.U16(kProjectVersion);
  w.U16(0);
  w.U8(kType6);
  auto& out = w.Out();
  // h counts the four checksum and length bytes still to come; for example, 90 bytes so far give h
  // = 94.
  const size_t h = out.size() + 4;
  // The length bytes enter the sum as PreCheck adds them, alongside every byte written so far,
  // including the type byte. U16 keeps the low 16 bits.
  uint32_t sum = static_cast<uint32_t>((h & 0xFF) + (h >> 8));
  for (uint8_t byte : out) sum += byte;
  w.U16(sum);
  w.U16(static_cast<uint32_t>(h));
  return out;
}

std::vector<uint8_t> BuildProjectFile(const Workspace& ws, const SaveStamp& stamp) {
  // The image comes first, so the header's code length equals the bytes before it, as PreCheck
  // demands.
  std::vector<uint8_t> file = ws.buffer.data;
  auto header = BuildProjectHeader(ws, stamp);
  file.insert(file.end(), header.begin(), header.end());
  return file;
}

Status SaveProject(Workspace& ws, const std::filesystem::path& path) {
  // Collecting the controls first makes the file hold the options as shown.
  ws.part.ControlsToOptions();
  const auto bytes = BuildProjectFile(ws, StampNow());
  // A unique temporary file beside the target, synced and renamed; a link keeps pointing at
  // the new file, and a device gets the bytes written through.
  std::string failed = platform::WriteFileSafely(path.string(), bytes);
  // An empty message means the write succeeded; otherwise the message becomes the error detail.
  if (!failed.empty()) return Error{ErrorKind::kCannotOpen, {}, {}, failed};
  return {};
}

}  // namespace programmer
