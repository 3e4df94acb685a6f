// The resource section: packing, parsing, and every way a section can be damaged.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/resources/module.h"
#include "platform/resources/dynamic.h"
#include "platform/resources/section.h"

namespace platform::res {
namespace {

using Bytes = std::vector<uint8_t>;

// A packing failure is recorded as a test failure, and an empty vector is returned so the caller
// goes on with input FromSection refuses.
Bytes Pack(const std::vector<PackItem>& items) {
  auto blob = PackBlob(items);
  EXPECT_TRUE(blob) << blob.Message();
  return blob ? *blob : Bytes{};
}

// Writes a 32-bit value low byte first over existing bytes; at + 4 must lie within the buffer.
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

TEST(Section, PackedResourcesAreFoundByTypeAndIdentifier) {
  // Id 4105 appears under two types and one item is empty, so lookup has to match type and id
  // together and still return an empty resource.
  Bytes blob = Pack({{"DYNAMIC", 4105, {1, 2, 3}},
                     {"FW", 5096, Bytes(13, 0xAB)},
                     {"DYNAMIC", 256, {}},
                     {"TEXT", 4105, {9}}});
  // Packed blobs are padded to a multiple of 8 bytes.
  EXPECT_EQ(blob.size() % 8, 0u);
  auto module = Module::FromSection(blob);
  ASSERT_TRUE(module) << module.Message();
  auto found = module->Find("DYNAMIC", 4105);
  ASSERT_TRUE(found);
  EXPECT_EQ(Bytes(found->begin(), found->end()), (Bytes{1, 2, 3}));
  EXPECT_EQ(module->Find("TEXT", 4105)->size(), 1u);
  EXPECT_EQ(module->Find("fw", 5096)->size(), 13u);  // type names ignore ASCII case
  EXPECT_TRUE(module->Find("DYNAMIC", 256)->empty());
  EXPECT_EQ(module->Find("DYNAMIC", 4106).Err(), Error::kNotFound);
  EXPECT_EQ(module->Find("DLL", 4105).Err(), Error::kNotFound);
  EXPECT_EQ(module->Entries().size(), 4u);
}

TEST(Section, SeveralBlobsWithPaddingBetweenThemAreOneModule) {
  // Zero padding before, between and after blobs is skipped, and entries from both blobs merge
  // into one module.
  Bytes section(8, 0);  // leading padding
  Bytes first = Pack({{"DYNAMIC", 1, {1}}});
  Bytes second = Pack({{"DYNAMIC", 2, {2, 2}}});
  section.insert(section.end(), first.begin(), first.end());
  section.insert(section.end(), 16, 0);
  section.insert(section.end(), second.begin(), second.end());
  section.insert(section.end(), 8, 0);
  auto module = Module::FromSection(section);
  ASSERT_TRUE(module) << module.Message();
  EXPECT_EQ(module->Find("DYNAMIC", 1)->size(), 1u);
  EXPECT_EQ(module->Find("DYNAMIC", 2)->size(), 2u);
}

TEST(Section, PackerRefusesWhatCouldNotBeFoundAgain) {
  // The packer refuses input that lookup could not tell apart or store: two types equal apart from
  // ASCII case with the same id, an empty type, and a 16-character type. Type names occupy a
  // 16-byte field with room for the terminating zero, so 15 characters still fit.
  EXPECT_EQ(PackBlob({{"DYNAMIC", 1, {}}, {"dynamic", 1, {}}}).Err(), Error::kBadSource);
  EXPECT_EQ(PackBlob({{"", 1, {}}}).Err(), Error::kBadSource);
  EXPECT_EQ(PackBlob({{"SIXTEEN_CHARS_XX", 1, {}}}).Err(), Error::kBadSource);
  EXPECT_TRUE(PackBlob({{"FIFTEEN_CHARS_X", 1, {}}}));
}

TEST(Section, DamagedSectionsAreErrors) {
  // The blob size sits at byte 8 and the directory count at 12. Each 32-byte entry has its type
  // name at 0, data offset at 20 and data size at 24.
  const Bytes good = Pack({{"DYNAMIC", 1, {1, 2, 3, 4}}, {"FW", 2, {5}}});
  // Header 16 bytes, two directory entries of 32 bytes at 16 and 48.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    Error expected;
  };
  // A buffer of only zeros, or an empty one, holds no blob and gives kNoSection. Damage to a blob
  // that was found gives kBadSection.
  const std::vector<Case> cases = {
      {"only padding", [](Bytes& b) { b.assign(16, 0); }, Error::kNoSection},
      {"empty", [](Bytes& b) { b.clear(); }, Error::kNoSection},
      {"bad magic", [](Bytes& b) { b[0] = 'X'; }, Error::kBadSection},
      {"header cut off", [](Bytes& b) { b.erase(b.begin() + 12, b.end()); }, Error::kBadSection},
      {"blob size beyond the section", [](Bytes& b) { Put32(b, 8, uint32_t(b.size() + 8)); },
       Error::kBadSection},
      {"blob size below its header", [](Bytes& b) { Put32(b, 8, 8); }, Error::kBadSection},
      {"directory beyond the blob", [](Bytes& b) { Put32(b, 12, 1000); }, Error::kBadSection},
      {"directory count wraps", [](Bytes& b) { Put32(b, 12, 0xFFFFFFFF); }, Error::kBadSection},
      {"data offset beyond the blob", [](Bytes& b) { Put32(b, 16 + 20, uint32_t(b.size() + 1)); },
       Error::kBadSection},
      {"data size beyond the blob", [](Bytes& b) { Put32(b, 16 + 24, uint32_t(b.size())); },
       Error::kBadSection},
      {"offset plus size wraps", [](Bytes& b) { Put32(b, 48 + 24, 0xFFFFFFFF); },
       Error::kBadSection},
      {"type name without its zero", [](Bytes& b) { std::fill_n(b.begin() + 16, 16, 'A'); },
       Error::kBadSection},
      {"empty type name", [](Bytes& b) { b[16] = 0; }, Error::kBadSection},
      {"garbage after the blob", [](Bytes& b) { b.push_back(7); }, Error::kBadSection},
      {"truncated data", [](Bytes& b) { b.erase(b.end() - 8, b.end()); }, Error::kBadSection},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = good;
    c.damage(damaged);
    auto module = Module::FromSection(damaged);
    ASSERT_FALSE(module);
    EXPECT_EQ(module.Err(), c.expected);
    // Every failure must carry a non-empty detail text.
    EXPECT_FALSE(module.Detail().empty());
  }
}

TEST(Version, RecordAndTextForms) {
  // "2.72" is 2.72.0.0. MostSignificant puts the major part in the high 16 bits and the minor part
  // in the low 16 bits, so 2 and 72 give 0x00020048.
  auto v = ParseVersionText("2.72");
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, (FileVersion{2, 72, 0, 0}));
  EXPECT_EQ(v->MostSignificant(), 0x00020048u);
  EXPECT_EQ(*DecodeVersion(EncodeVersion({1, 2, 3, 65535})), (FileVersion{1, 2, 3, 65535}));
  // The programmer's rule: 2.69 is older than 2.70, 2.70 is not.
  EXPECT_LT(ParseVersionText("2.69")->MostSignificant(), 0x00020046u);
  EXPECT_GE(ParseVersionText("2.70")->MostSignificant(), 0x00020046u);
  // These are refused: fewer than two parts, an empty part, more than four parts, a part above
  // 65535, and a part with a non-digit.
  for (const char* bad : {"", "2", "2.", ".2", "2.72.1.2.3", "2.65536", "2.x", "2..1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseVersionText(bad));
  }
  // A seven-byte record is refused with kBadRecord.
  EXPECT_EQ(DecodeVersion(Bytes(7, 0)).Err(), Error::kBadRecord);
}

TEST(Version, ModuleWithoutVersionRecordSaysSo) {
  auto module = Module::FromSection(Pack({{"FW", 5096, {1}}}));
  ASSERT_TRUE(module);
  EXPECT_EQ(module->Version().Err(), Error::kNotFound);
}

}  // namespace
}  // namespace platform::res

namespace platform::res {
namespace {

// Single-byte corruptions of a real section: every outcome is either a clean error or entries
// whose data lies inside the section, and the records inside parse or fail cleanly.
TEST(Section, CorruptedBytesNeverLeadOutsideTheSection) {
  // Reads the resource section straight from the built executable's file, without loading it.
  auto file = ReadElfSection(HARBRIN_CHIPFORGE_FILE, kSectionName);
  ASSERT_TRUE(file) << file.Message();
  const Bytes good = *file;
  // A fixed linear congruential generator drives the rounds, so every run flips the same 400 bits
  // and a failure can be reproduced.
  uint32_t state = 12345;
  auto next = [&state] { return state = state * 1103515245u + 12345u; };
  for (int round = 0; round < 400; ++round) {
    Bytes damaged = good;
    // The low bits of this generator repeat quickly, so the offset and the bit are taken from bits
    // 8 and up. Each round flips exactly one bit of a fresh copy.
    size_t at = (next() >> 8) % damaged.size();
    damaged[at] ^= static_cast<uint8_t>(1u << ((next() >> 8) % 8));
    auto entries = ParseSection(damaged);
    if (!entries) {
      EXPECT_FALSE(entries.Detail().empty());
      continue;
    }
    for (const auto& entry : *entries) {
      // Every accepted entry's data must lie wholly inside the damaged buffer.
      ASSERT_GE(entry.data.data(), damaged.data()) << "byte " << at;
      ASSERT_LE(entry.data.data() + entry.data.size(), damaged.data() + damaged.size())
          << "byte " << at;
      if (entry.type != "DYNAMIC") continue;
      // What a parser accepts accounts for no more bytes than the resource has.
      size_t used = 2;  // the end key
      // Dynamic resource 2 is read as a blob container and the others as text records. A parse
      // failure is accepted as long as nothing crashes.
      if (entry.id == 2) {
        auto blobs = ParseBlobContainer(entry.data);
        if (!blobs) continue;
        // Each blob needs an 8-byte header plus its data.
        for (const auto& blob : *blobs) used += 8 + blob.data.size();
      } else {
        auto pairs = ParseTextRecord(entry.data);
        if (!pairs) continue;
        // Each pair needs a 2-byte key, 2 bytes per UTF-16 unit and a 2-byte terminator, so a pair
        // with "ab" accounts for 8 bytes.
        for (const auto& pair : *pairs) used += 2 + 2 * pair.text.size() + 2;
      }
      // The sum is the fewest bytes the parsed result can come from. A larger sum would mean the
      // parser counted bytes it never read.
      EXPECT_LE(used, entry.data.size()) << entry.id << ", byte " << at;
    }
  }
}

}  // namespace
}  // namespace platform::res
