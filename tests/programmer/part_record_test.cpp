/*
 * Checks the free functions that read values out of part records: numbers with automatic base, the
 * flash/limit pair, byte-and-mask field references, label-and-value choice lists, and the display
 * name. It also checks lookups in the ISP code container, including containers that are cut short
 * or whose stored length claims more than they hold.
 */
#include <gtest/gtest.h>

#include "programmer/part_record.h"

namespace programmer {
namespace {

struct NumberCase {
  const char* text;
  uint32_t value;
};

class RecordNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(RecordNumbers, ReadWithAutomaticBase) { EXPECT_EQ(ParseRecordNumber(GetParam().text), GetParam().value); }

// The table pins the parser's edges. Reading stops at the first character that is not a digit ("|"
// or "abc"). A leading 0 means octal, so "010" is 8 and "09" gives 0. Non-numbers and "0x" give 0,
// and a value too large saturates to 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Texts, RecordNumbers,
                         ::testing::Values(NumberCase{"0x10000|0x6A00", 0x10000}, NumberCase{"  0X1f", 31},
                                           NumberCase{"010", 8}, NumberCase{"0", 0}, NumberCase{"09", 0},
                                           NumberCase{"12abc", 12}, NumberCase{"", 0}, NumberCase{"0x", 0},
                                           NumberCase{"F/2", 0}, NumberCase{"99999999999", 0xFFFFFFFF}));

TEST(RecordFields, FlashSizeAndLoadLimit) {
  auto both = ParseFlashAndLimit("0x10000|0x6A00");
  EXPECT_EQ(both.flashSize, 0x10000u);
  EXPECT_EQ(both.loadLimit, 0x6A00u);
  auto one = ParseFlashAndLimit("0x2000");
  // A lone value sets the load limit equal to the flash size.
  EXPECT_EQ(one.loadLimit, 0x2000u);
  EXPECT_EQ(ParseFlashAndLimit("").flashSize, 0u);
}

TEST(RecordFields, FieldReferencesAndTheirLists) {
  auto f = ParseFieldRef("3|0xfe|IAPLB|ignored");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->byte, 3);
  EXPECT_EQ(f->mask, 0xFEu);
  // Shift is the position of the mask's lowest set bit: 0xFE gives 1. A missing mask, a zero mask,
  // and a byte number past the option slots are all rejected.
  EXPECT_EQ(f->Shift(), 1);
  EXPECT_FALSE(ParseFieldRef("3").has_value());
  EXPECT_FALSE(ParseFieldRef("3|0").has_value());
  EXPECT_FALSE(ParseFieldRef("300|0x01").has_value());  // past the option slots
  auto list = ParseFieldRefList("0|0x08,1|0x20");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].byte, 1);
  EXPECT_EQ(list[1].mask, 0x20u);
}

TEST(RecordFields, ChoicesAndDisplayName) {
  auto c = ParseChoices("None,0|0.5K,0x200|4.0K,0x1000");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[1].label, "0.5K");
  EXPECT_EQ(c[2].value, 0x1000u);
  EXPECT_TRUE(ParseChoices("").empty());
  // The display name is the key-0 text up to its first space, or the whole text when it has none.
  EXPECT_EQ(DisplayName(PartRecord{{0, "T5D007 64 KiB flash"}}), "T5D007");
  EXPECT_EQ(DisplayName(PartRecord{{0, "Plain"}}), "Plain");
}

TEST(IspContainer, FindsEntriesAndStopsAtTruncation) {
  const std::vector<uint8_t> a = {1, 2, 3};
  const std::vector<uint8_t> b(300, 9);
  auto container = BuildIspContainer({{5, a}, {20, b}});
  EXPECT_EQ(FindIspCode(container, 5), a);
  EXPECT_EQ(FindIspCode(container, 20), b);
  EXPECT_FALSE(FindIspCode(container, 6).has_value());
  // Cut inside the second entry: it is not there, the first still is.
  std::vector<uint8_t> cut(container.begin(), container.begin() + 8 + 3 + 8 + 100);
  EXPECT_EQ(FindIspCode(cut, 5), a);
  EXPECT_FALSE(FindIspCode(cut, 20).has_value());
  // A length that claims more than the container holds.
  std::vector<uint8_t> lying = container;
  // These bytes sit in the first entry's prefix. Once its length overruns the container, neither
  // entry is found, so the search does not step past a bad length.
  lying[2] = 0xFF;
  lying[5] = 0x7F;
  EXPECT_FALSE(FindIspCode(lying, 5).has_value());
  EXPECT_FALSE(FindIspCode(lying, 20).has_value());
  EXPECT_FALSE(FindIspCode({}, 5).has_value());
}

}  // namespace
}  // namespace programmer
