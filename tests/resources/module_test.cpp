// Reading resources from the own module, from a shared library's own view, and from files by
// path, including every kind of damaged ELF file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <iterator>

#include "platform/resources/module.h"
#include "platform/resources/utf.h"

// C-linkage functions from the test library. The tests below compare their results with the
// library's built file and resources.
extern "C" size_t TestLibResourceSize(const char* type, uint32_t id);
extern "C" const char* TestLibOwnPath();

namespace platform::res {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Reads the whole file as bytes. A path that cannot be opened yields an empty vector, not an
// error.
Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

fs::path WriteTemp(const std::string& name, const Bytes& bytes) {
  // Files are prefixed and placed in the test framework's temporary directory. Reusing a name
  // overwrites the file, so the damage loops can write "damaged" and "cut" again each round.
  fs::path path = fs::path(testing::TempDir()) / ("harbrin_res_" + name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(OwnModule, ReadsTheResourcesLinkedIntoThisExecutable) {
  auto own = Module::Own();
  ASSERT_TRUE(own) << own.Message();
  // These keys check that surrounding blanks, tabs, backslashes and non-ASCII text reach the
  // executable unchanged.
  EXPECT_EQ(*own->LookupText(1, 0), "Fixture name");
  EXPECT_EQ(*own->LookupText(1, 7), "  kept blanks  ");
  EXPECT_EQ(*own->LookupText(1, 8), "tab\there\\");
  EXPECT_EQ(*own->LookupText(1, 1000), "中文 text");
  // Keys 40, 41 and 42 must all read as 42.
  for (uint16_t key : {40, 41, 42}) EXPECT_EQ(*own->LookupNumber(1, key), 42u) << key;
  // Key 43 is absent, so LookupNumber gives 0 while LookupText reports kNotFound.
  EXPECT_EQ(*own->LookupNumber(1, 43), 0u);
  EXPECT_EQ(own->LookupText(1, 43).Err(), Error::kNotFound);
  EXPECT_EQ(own->LookupText(2, 0).Err(), Error::kNotFound);

  // TEXT resources keep their byte-order mark. The raw bytes start with FF FE, and the rest
  // decodes as UTF-16 with its CRLF line end intact.
  auto text = own->Find("TEXT", 5);
  ASSERT_TRUE(text);
  ASSERT_GE(text->size(), 2u);
  EXPECT_EQ((*text)[0], 0xFF);
  EXPECT_EQ((*text)[1], 0xFE);
  EXPECT_EQ(Utf16ToUtf8(*DecodeUtf16Le(text->subspan(2))), "first line\r\nsecond line");

  auto raw = own->Find("DLL", 7);
  ASSERT_TRUE(raw);
  // DLL resource 7 must match the fixture file byte for byte, so the build adds and converts
  // nothing.
  Bytes source = ReadAll(fs::path(HARBRIN_RESOURCES_DIR) / "../tests/resources/fixture.rec");
  EXPECT_EQ(Bytes(raw->begin(), raw->end()), source);

  EXPECT_EQ(*own->Version(), (FileVersion{1, 2, 3, 4}));
}

TEST(OwnModule, ASharedLibraryAndItsHostEachSeeTheirOwnSection) {
  // The library carries the driver's resources; this executable carries the fixture.
  EXPECT_EQ(TestLibResourceSize("FW", 5096), 13056u);
  EXPECT_EQ(TestLibResourceSize("DYNAMIC", 1), 0u);
  EXPECT_EQ(Module::Own()->Find("FW", 5096).Err(), Error::kNotFound);

  // Both sides are compared as canonical paths, so links in the build tree do not cause a
  // mismatch.
  EXPECT_EQ(fs::path(TestLibOwnPath()), fs::canonical(HARBRIN_TESTLIB_FILE));
  EXPECT_EQ(OwnModulePath(), fs::canonical("/proc/self/exe"));
}

TEST(ByPath, ReadingThisExecutablesFileGivesWhatTheOwnModuleHolds) {
  auto own = Module::Own();
  auto file = Module::Open(OwnModulePath());
  ASSERT_TRUE(own);
  ASSERT_TRUE(file) << file.Message();
  // Entries are compared by index, so reading the file must list them in the same order as the
  // loaded section, with identical bytes.
  ASSERT_EQ(file->Entries().size(), own->Entries().size());
  for (size_t i = 0; i < own->Entries().size(); ++i) {
    const auto& a = own->Entries()[i];
    const auto& b = file->Entries()[i];
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.id, b.id);
    EXPECT_TRUE(std::equal(a.data.begin(), a.data.end(), b.data.begin(), b.data.end()));
  }
}

TEST(ByPath, ReadsTheLibrarysVersionAndFirmware) {
  auto lib = Module::Open(HARBRIN_TESTLIB_FILE);
  ASSERT_TRUE(lib) << lib.Message();
  EXPECT_EQ(*lib->Version(), (FileVersion{2, 72, 0, 0}));
  EXPECT_EQ(lib->Find("FW", 5096)->size(), 13056u);
  // The Flash Download Setup dialog's picture: a whole 24-bit BMP file.
  auto picture = lib->Find("BITMAP", 5005);
  ASSERT_TRUE(picture) << picture.Message();
  // A BMP file starts with "BM", and its file and info headers take 54 bytes. Offset 28 holds the
  // bits-per-pixel field.
  ASSERT_GT(picture->size(), 54u);
  EXPECT_EQ((*picture)[0], 'B');
  EXPECT_EQ((*picture)[1], 'M');
  EXPECT_EQ((*picture)[28], 24);  // bits per pixel
}

TEST(ByPath, FilesThatAreNoModuleAreErrors) {
  // A missing path fails at open. A readable file without an ELF header, even an empty one, gives
  // kNotElf. A directory only has to fail, with no particular error.
  EXPECT_EQ(Module::Open("/nonexistent/harbrin/file").Err(), Error::kFileOpen);
  EXPECT_EQ(Module::Open(WriteTemp("text", Bytes(100, 'a'))).Err(), Error::kNotElf);
  EXPECT_EQ(Module::Open(WriteTemp("empty", {})).Err(), Error::kNotElf);
  EXPECT_FALSE(Module::Open(testing::TempDir()));  // a folder
}

// Offsets of the fields the damage table changes, found in a real library file.
struct Layout {
  // File offsets and values of the fields the damage cases change; Inspect fills them from the
  // good file.
  uint64_t tableOffset = 0;
  uint16_t entrySize = 0;
  uint16_t count = 0;
  uint16_t namesIndex = 0;
  size_t resourceHeader = 0;  // file offset of the resource section's header
  size_t namesHeader = 0;
  uint64_t resourceOffset = 0;
  uint64_t namesOffset = 0;
  uint32_t resourceName = 0;
};

// Reads a little-endian integer of size bytes at offset at. Set writes one the same way in place.
uint64_t Get(const Bytes& b, size_t at, int size) {
  uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}
void Set(Bytes& b, size_t at, int size, uint64_t v) {
  for (int i = 0; i < size; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Uses 64-bit ELF header fields: the section table offset at 0x28, entry size at 0x3A, entry count
// at 0x3C and the name table's index at 0x3E. Each section header keeps its name offset at 0, its
// file offset at 0x18 and its size at 0x20.
Layout Inspect(const Bytes& elf) {
  Layout l;
  l.tableOffset = Get(elf, 0x28, 8);
  l.entrySize = uint16_t(Get(elf, 0x3A, 2));
  l.count = uint16_t(Get(elf, 0x3C, 2));
  l.namesIndex = uint16_t(Get(elf, 0x3E, 2));
  l.namesHeader = l.tableOffset + size_t(l.namesIndex) * l.entrySize;
  l.namesOffset = Get(elf, l.namesHeader + 0x18, 8);
  for (size_t i = 0; i < l.count; ++i) {
    size_t header = l.tableOffset + i * l.entrySize;
    uint32_t name = uint32_t(Get(elf, header, 4));
    // Each section name is a zero-terminated string at its offset in the name table. A later match
    // overwrites an earlier one, and resourceHeader stays 0 when none matches, which the test
    // asserts against.
    if (std::string(reinterpret_cast<const char*>(&elf[l.namesOffset + name])) == "harbrin_res") {
      l.resourceHeader = header;
      l.resourceOffset = Get(elf, header + 0x18, 8);
      l.resourceName = name;
    }
  }
  return l;
}

constexpr std::string_view kMagic = "HRBRES";

TEST(ByPath, DamagedElfFilesAreErrorsNeverReadsPastTheEnd) {
  const Bytes good = ReadAll(HARBRIN_TESTLIB_FILE);
  ASSERT_GT(good.size(), 1000u);
  const Layout l = Inspect(good);
  ASSERT_NE(l.resourceHeader, 0u);
  ASSERT_TRUE(Module::Open(WriteTemp("good", good)));

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    Error expected;
  };
  // The file size lets cases put offsets just past, at, or just before the end of the file.
  const uint64_t size = good.size();
  // Each case changes one field of a fresh copy. kNotElf means the file is not 64-bit
  // little-endian ELF. kNoSection means there is no table or no section with the right name.
  // kBadElf means an offset or size points outside the file. kBadSection means a valid section
  // holds a damaged blob.
  const std::vector<Case> cases = {
      {"no ELF magic", [](Bytes& b) { b[1] = 'X'; }, Error::kNotElf},
      {"32-bit class", [](Bytes& b) { b[4] = 1; }, Error::kNotElf},
      {"big-endian", [](Bytes& b) { b[5] = 2; }, Error::kNotElf},
      {"no section table", [](Bytes& b) { Set(b, 0x28, 8, 0); }, Error::kNoSection},
      {"section table beyond the end", [&](Bytes& b) { Set(b, 0x28, 8, size + 1); },
       Error::kBadElf},
      {"section table offset wraps", [](Bytes& b) { Set(b, 0x28, 8, ~uint64_t{0} - 8); },
       Error::kBadElf},
      {"section table runs off the end", [&](Bytes& b) { Set(b, 0x28, 8, size - 100); },
       Error::kBadElf},
      {"section headers too small", [](Bytes& b) { Set(b, 0x3A, 2, 16); }, Error::kBadElf},
      {"too many sections", [](Bytes& b) { Set(b, 0x3C, 2, 0xFFF0); }, Error::kBadElf},
      {"name table index out of range", [&](Bytes& b) { Set(b, 0x3E, 2, l.count); },
       Error::kBadElf},
      {"name table beyond the end", [&](Bytes& b) { Set(b, l.namesHeader + 0x18, 8, size); },
       Error::kBadElf},
      {"name table size beyond the end",
       [&](Bytes& b) { Set(b, l.namesHeader + 0x20, 8, ~uint64_t{0}); }, Error::kBadElf},
      {"section name beyond its table",
       [&](Bytes& b) { Set(b, l.resourceHeader, 4, 0xFFFFFFF0); }, Error::kBadElf},
      {"resource section beyond the end",
       [&](Bytes& b) { Set(b, l.resourceHeader + 0x18, 8, size - 4); }, Error::kBadElf},
      {"resource section size wraps",
       [&](Bytes& b) { Set(b, l.resourceHeader + 0x20, 8, ~uint64_t{0} - 2); }, Error::kBadElf},
      {"resource section without file bytes",
       [&](Bytes& b) { Set(b, l.resourceHeader + 4, 4, 8); }, Error::kBadElf},
      {"resource section renamed", [&](Bytes& b) { b[l.namesOffset + l.resourceName] = 'X'; },
       Error::kNoSection},
      {"resource blob damaged",
       [&](Bytes& b) {
         // Finds the first magic string at or after the resource section's offset and changes its
         // second byte. The ELF structure stays valid, so only the blob parser can notice.
         auto at = std::search(b.begin() + long(l.resourceOffset), b.end(), kMagic.begin(),
                               kMagic.end());
         ASSERT_NE(at, b.end());
         at[1] = 'X';
       },
       Error::kBadSection},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case damages its own copy of the good file, so damages never add up.
    Bytes damaged = good;
    c.damage(damaged);
    auto module = Module::Open(WriteTemp("damaged", damaged));
    ASSERT_FALSE(module);
    EXPECT_EQ(module.Err(), c.expected) << module.Message();
  }

  // Section headers sit at the end of the file, so every truncation loses them.
  for (uint64_t cut : {uint64_t{0}, uint64_t{4}, uint64_t{63}, uint64_t{64}, l.resourceOffset + 3,
                       l.tableOffset, l.tableOffset + l.entrySize + 5, size - 1}) {
    // Cuts fall at 0, inside the 64-byte ELF header, at its end, inside the resource section, at
    // and just after the start of the section table, and one byte short of the end. Any error is
    // accepted.
    SCOPED_TRACE(cut);
    auto module = Module::Open(WriteTemp("cut", Bytes(good.begin(), good.begin() + cut)));
    EXPECT_FALSE(module);
  }
}

}  // namespace
}  // namespace platform::res
