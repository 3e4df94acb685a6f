// Finds one section of an ELF file by name without loading the file: reads the file header,
// the section header table and the section-name table, checking every offset and size against
// the file's length before it is used.
#include <cstring>
#include <fstream>

#include "platform/resources/module.h"

namespace platform::res {

namespace {

// The 64-bit ELF header and section-header sizes. Because entries shorter than 64 bytes are
// refused, HeaderAt's reads, which end at offset 0x2C, always stay inside one entry.
constexpr size_t kElfHeaderSize = 64;
constexpr size_t kSectionHeaderSize = 64;
// A section of this type has an offset and a size but no bytes in the file. It is therefore
// refused both as the name table and as the section asked for.
constexpr uint32_t kNoBits = 8;           // SHT_NOBITS: occupies no file space
// When the file header's name-table index holds this value, the real index is in the link field of
// section header 0.
constexpr uint16_t kExtendedIndex = 0xFFFF;  // SHN_XINDEX

// These little-endian readers give the right values on any host, because only files marked
// little-endian get past the header check.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }

// The test is written as size <= total - offset, after offset <= total has been checked, so no sum
// can wrap. For example, offset 2^64-16 with size 32 would wrap to 16 as a sum, but here it fails
// at once.
bool Fits(uint64_t offset, uint64_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

class File {
 public:
  // If the file cannot be opened, or tellg reports failure, the size stays 0, and the header check
  // then rejects the file.
  explicit File(const std::filesystem::path& path) : in_(path, std::ios::binary) {
    if (in_) {
      in_.seekg(0, std::ios::end);
      auto end = in_.tellg();
      size_ = end < 0 ? 0 : static_cast<uint64_t>(end);
    }
  }
  bool IsOpen() const { return static_cast<bool>(in_); }
  uint64_t Size() const { return size_; }
  // Reads exactly [offset, offset + size); the caller has checked that it fits.
  bool Read(uint64_t offset, std::vector<uint8_t>& out, uint64_t size) {
    out.resize(size);
    // This clears the eof or fail state left by the end seek or by an earlier short read; without
    // it, later seeks and reads would do nothing.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
    // A file that shrank after Size() was taken gives a short read, and that is reported as
    // failure.
    return static_cast<uint64_t>(in_.gcount()) == size;
  }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

// Only the fields the search needs are kept: the name's offset in the name table, the type, the
// file offset, the size and the link.
struct SectionHeader {
  uint32_t name = 0;
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
};

// The caller must make sure the table holds at least index + 1 entries of entrySize bytes. Offsets
// 0x18, 0x20 and 0x28 are sh_offset, sh_size and sh_link.
SectionHeader HeaderAt(const std::vector<uint8_t>& table, size_t index, size_t entrySize) {
  const uint8_t* p = table.data() + index * entrySize;
  return {Get32(p), Get32(p + 4), Get64(p + 0x18), Get64(p + 0x20), Get32(p + 0x28)};
}

}  // namespace

// The file header leads to the section header table, the table leads to the section-name table,
// and the first section whose name matches is read and returned.
Result<std::vector<uint8_t>> ReadElfSection(const std::filesystem::path& path,
                                            std::string_view wanted) {
  File file(path);
  if (!file.IsOpen()) return {Error::kFileOpen, "cannot open the file"};
  std::vector<uint8_t> header;
  if (file.Size() < kElfHeaderSize || !file.Read(0, header, kElfHeaderSize)) {
    return {Error::kNotElf, "shorter than an ELF header"};
  }
  if (std::memcmp(header.data(), "\x7f" "ELF", 4) != 0) return {Error::kNotElf, "no ELF magic"};
  // e_ident byte 4 must be 2 (64-bit) and byte 5 must be 1 (little-endian).
  if (header[4] != 2 || header[5] != 1) {
    return {Error::kNotElf, "not a 64-bit little-endian ELF file"};
  }
  // These are e_shoff, e_shentsize, e_shnum and e_shstrndx.
  uint64_t tableOffset = Get64(&header[0x28]);
  size_t entrySize = Get16(&header[0x3A]);
  uint64_t count = Get16(&header[0x3C]);
  uint64_t namesIndex = Get16(&header[0x3E]);
  if (tableOffset == 0) return {Error::kNoSection, "no section header table"};
  if (entrySize < kSectionHeaderSize) return {Error::kBadElf, "section headers too small"};

  // With many sections the real count and name-table index live in section header 0.
  std::vector<uint8_t> table;
  // Only header 0 is read here, to take the real count from its size field or the real name-table
  // index from its link field.
  if (count == 0 || namesIndex == kExtendedIndex) {
    if (!Fits(tableOffset, entrySize, file.Size()) || !file.Read(tableOffset, table, entrySize)) {
      return {Error::kBadElf, "section header 0 outside the file"};
    }
    auto first = HeaderAt(table, 0, entrySize);
    if (count == 0) count = first.size;
    if (namesIndex == kExtendedIndex) namesIndex = first.link;
  }
  if (count == 0) return {Error::kNoSection, "no sections"};
  // The division test bounds count first, so count * entrySize cannot overflow before Fits sees
  // it. This matters because a count taken from header 0's 64-bit size can be huge.
  if (count > file.Size() / entrySize || !Fits(tableOffset, count * entrySize, file.Size())) {
    return {Error::kBadElf, "section header table outside the file"};
  }
  // This read overwrites the single entry read for header 0 with the whole table.
  if (!file.Read(tableOffset, table, count * entrySize)) {
    return {Error::kFileOpen, "cannot read the section headers"};
  }
  if (namesIndex >= count) return {Error::kBadElf, "section-name table index out of range"};
  auto namesHeader = HeaderAt(table, namesIndex, entrySize);
  if (namesHeader.type == kNoBits || !Fits(namesHeader.offset, namesHeader.size, file.Size())) {
    return {Error::kBadElf, "section-name table outside the file"};
  }
  std::vector<uint8_t> names;
  if (!file.Read(namesHeader.offset, names, namesHeader.size)) {
    return {Error::kFileOpen, "cannot read the section-name table"};
  }
  // Sections are scanned in table order. A name that is out of range or not terminated ends the
  // search with an error, even when the wanted section comes later.
  for (size_t i = 0; i < count; ++i) {
    auto section = HeaderAt(table, i, entrySize);
    if (section.name >= names.size()) return {Error::kBadElf, "section name out of range"};
    size_t room = names.size() - section.name;
    auto* start = reinterpret_cast<const char*>(names.data() + section.name);
    size_t length = strnlen(start, room);
    if (length == room) return {Error::kBadElf, "section name without its end"};
    if (std::string_view(start, length) != wanted) continue;
    if (section.type == kNoBits || !Fits(section.offset, section.size, file.Size())) {
      return {Error::kBadElf, "section " + std::string(wanted) + " outside the file"};
    }
    std::vector<uint8_t> data;
    if (!file.Read(section.offset, data, section.size)) {
      return {Error::kFileOpen, "cannot read section " + std::string(wanted)};
    }
    return data;
  }
  return {Error::kNoSection, "no section " + std::string(wanted)};
}

}  // namespace platform::res
