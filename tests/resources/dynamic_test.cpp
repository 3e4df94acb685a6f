// Text records, the blob container, number parsing and UTF conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/resources/dynamic.h"
#include "platform/resources/records.h"
#include "platform/resources/utf.h"

namespace platform::res {
namespace {

using Bytes = std::vector<uint8_t>;

// Little helpers that write the binary forms by hand, independent of the encoders.
void Key(Bytes& b, uint16_t key) {
  // Keys and UTF-16 code units are both stored as two bytes, low byte first. For example, key 300
  // is written as 0x2C and then 0x01.
  b.push_back(uint8_t(key));
  b.push_back(uint8_t(key >> 8));
}
// Writes each code unit with Key and then a zero unit. Passing terminate as false leaves a string
// whose end no parser can find, which the malformed cases below depend on.
void Text(Bytes& b, std::u16string_view text, bool terminate = true) {
  for (char16_t u : text) Key(b, u);
  if (terminate) Key(b, 0);
}

// Key 300 comes before key 5, and key 5 appears twice. The lookup must therefore scan in stored
// order and return the first match, not search by order or keep the last one.
TEST(TextRecord, FirstPairWithTheKeyWinsAndUnsortedKeysAreFound) {
  Bytes r;
  Key(r, 300), Text(r, u"late");
  Key(r, 5), Text(r, u"first");
  Key(r, 5), Text(r, u"second");
  Key(r, 0), Text(r, u"");
  Key(r, kEndKey), Text(r, u"");
  EXPECT_EQ(*LookupText16(r, 5), u"first");
  EXPECT_EQ(*LookupText16(r, 300), u"late");
  // An empty text under key 0 must come back as a found empty string, not as a missing key.
  EXPECT_EQ(*LookupText16(r, 0), u"");
  // Key 6 falls between present keys, so the walk reaches kEndKey and reports kNotFound rather
  // than kBadRecord.
  EXPECT_EQ(LookupText16(r, 6).Err(), Error::kNotFound);
}

TEST(TextRecord, LookupStopsAtTheEndKeyAndIgnoresWhatFollows) {
  Bytes r;
  Key(r, 1), Text(r, u"a");
  Key(r, kEndKey);
  // This pair has no terminating zero, so reading it would make the record malformed. The
  // kNotFound result for key 2 shows the walk stopped at the end key.
  Key(r, 2), Text(r, u"hidden", false);  // garbage behind the end: never read
  EXPECT_EQ(LookupText16(r, 2).Err(), Error::kNotFound);
  EXPECT_EQ(*LookupText16(r, 1), u"a");
}

TEST(TextRecord, EncoderRoundTripsThroughParser) {
  // The keys are out of ascending order, key 256 holds non-ASCII text and key 9 is empty. One
  // round trip therefore covers order, width and emptiness.
  std::vector<TextPair> pairs = {{0, u"T5F410 64 KiB"}, {256, u"0|0x01|LOCK|锁定"}, {9, u""}};
  Bytes bytes = EncodeTextRecord(pairs);
  auto parsed = ParseTextRecord(bytes);
  ASSERT_TRUE(parsed) << parsed.Message();
  ASSERT_EQ(parsed->size(), 3u);
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ((*parsed)[i].key, pairs[i].key);
    EXPECT_EQ((*parsed)[i].text, pairs[i].text);
  }
  // The stored end is key 0xFFFF with an empty string.
  ASSERT_GE(bytes.size(), 4u);
  // The last four bytes are the end pair: key 0xFFFF as FF FF, then the empty text's zero unit as
  // 00 00.
  EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), (Bytes{0xFF, 0xFF, 0, 0}));
  // LookupText returns UTF-8 where LookupText16 returns UTF-16, so this also checks conversion of
  // the Chinese characters.
  EXPECT_EQ(*LookupText(bytes, 256), "0|0x01|LOCK|锁定");
}

struct Malformed {
  const char* name;
  Bytes bytes;
  uint16_t wanted;  // a key the walk must pass or reach
};

std::vector<Malformed> MalformedRecords() {
  std::vector<Malformed> cases;
  // An empty buffer and a single byte both end before one whole key can be read.
  cases.push_back({"empty", {}, 1});
  cases.push_back({"half a key", {0x01}, 1});
  Bytes noEnd;
  Key(noEnd, 1), Text(noEnd, u"abc");
  // Wanted key 2 is absent, so the walk passes key 1's text and runs off the buffer without ever
  // meeting kEndKey.
  cases.push_back({"no end key", noEnd, 2});
  Bytes unterminated;
  Key(unterminated, 1), Text(unterminated, u"abc", false);
  cases.push_back({"text without its zero", unterminated, 1});
  Bytes oddTail = unterminated;
  // The extra byte makes the length odd. The terminator would need this zero plus one byte past
  // the buffer, which the parser must refuse to read.
  oddTail.push_back(0);  // the zero would need two bytes
  cases.push_back({"odd byte where the zero should be", oddTail, 1});
  Bytes cutKey;
  Key(cutKey, 1), Text(cutKey, u"x");
  cutKey.push_back(0xFF);  // one byte of the end key
  // Key 9 is never present, so the walk must try to read the end key and finds only one of its two
  // bytes.
  cases.push_back({"end key cut in half", cutKey, 9});
  return cases;
}

TEST(TextRecord, MalformedRecordsAreErrorsNeverReadsPastTheEnd) {
  for (const auto& c : MalformedRecords()) {
    SCOPED_TRACE(c.name);
    // A heap copy of exactly the record's size, so a read past it shows under ASan.
    auto exact = std::make_unique<uint8_t[]>(c.bytes.size() + (c.bytes.empty() ? 1 : 0));
    std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
    std::span<const uint8_t> span(exact.get(), c.bytes.size());
    // All three entry points walk the same layout, so each must give kBadRecord for every case,
    // never kNotFound.
    EXPECT_EQ(LookupText16(span, c.wanted).Err(), Error::kBadRecord);
    EXPECT_EQ(LookupNumber(span, c.wanted).Err(), Error::kBadRecord);
    EXPECT_EQ(ParseTextRecord(span).Err(), Error::kBadRecord);
  }
}

// A lookup returns as soon as it matches, so damage that lies after key 1 only shows when a lookup
// has to walk past it.
TEST(TextRecord, AKeyFoundBeforeTheDamageIsStillFound) {
  Bytes r;
  Key(r, 1), Text(r, u"ok");
  Key(r, 2), Text(r, u"cut", false);
  EXPECT_EQ(*LookupText16(r, 1), u"ok");
  EXPECT_EQ(LookupText16(r, 2).Err(), Error::kBadRecord);
}

TEST(TextRecord, LookupNumberReadsMissingKeysAsZero) {
  // Key 1's text is read only up to the first non-digit, giving 0x10000. "junk" has no digits and
  // gives 0.
  Bytes r = EncodeTextRecord({{1, u"0x10000|0x6A00"}, {2, u"junk"}});
  EXPECT_EQ(*LookupNumber(r, 1), 0x10000u);
  EXPECT_EQ(*LookupNumber(r, 2), 0u);
  // An absent key also yields 0 rather than an error, so callers cannot tell it from a stored
  // zero.
  EXPECT_EQ(*LookupNumber(r, 3), 0u);
}

TEST(ParseNumberTest, AutomaticBase) {
  struct Case {
    const char* text;
    uint32_t value;
    size_t length;
  };
  // Under the default rule, a leading 0 means octal, "0x" means hex, and anything else is decimal.
  // Length counts consumed characters including leading blanks, so "  7 " is 3. A bare "0x"
  // consumes only the "0". Values past 32 bits saturate at 0xFFFFFFFF yet consume every digit, and
  // a minus sign consumes nothing.
  const Case cases[] = {
      {"42", 42, 2},           {"0x2A", 42, 4},         {"0X2a", 42, 4},
      {"052", 42, 3},          {"0", 0, 1},             {"08", 0, 1},  // 8 is no octal digit
      {"0x", 0, 1},            {"0xg", 0, 1},           {"", 0, 0},
      {"abc", 0, 0},           {"  7 ", 7, 3},          {"0x10000|0x6A00", 0x10000, 7},
      {"2|0x20", 2, 1},        {"0xFFFFFFFF", 0xFFFFFFFFu, 10},
      {"0x100000000", 0xFFFFFFFFu, 11},                 {"99999999999", 0xFFFFFFFFu, 11},
      {"0x05F410", 0x05F410, 8}, {"-1", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto narrow = ParseNumber(std::string_view(c.text));
    EXPECT_EQ(narrow.value, c.value);
    EXPECT_EQ(narrow.length, c.length);
    // Each ASCII byte is widened to a char16_t so the UTF-16 overload is checked against the same
    // values. Only the value is compared for it.
    std::u16string wide(c.text, c.text + std::string_view(c.text).size());
    EXPECT_EQ(ParseNumber(std::u16string_view(wide)).value, c.value);
  }
}

// The driver library reads the same records with "0x" hexadecimal and everything else decimal.
struct BaseCase {
  const char* name;
  const char* text;
  uint32_t value;
  size_t length;
};

class HexOrDecimal : public ::testing::TestWithParam<BaseCase> {};

TEST_P(HexOrDecimal, ReadsLeadingZerosAsDecimal) {
  const BaseCase& c = GetParam();
  auto narrow = ParseNumber(std::string_view(c.text), NumberBase::kHexOrDecimal);
  EXPECT_EQ(narrow.value, c.value);
  EXPECT_EQ(narrow.length, c.length);
  std::u16string wide(c.text, c.text + std::string_view(c.text).size());
  EXPECT_EQ(ParseNumber(std::u16string_view(wide), NumberBase::kHexOrDecimal).value, c.value);
}

// Under kHexOrDecimal, "010" is ten, and "09" consumes both digits to give nine instead of
// stopping at the 9. A "0x" with no hex digit still stops after the "0", and a leading zero does
// not stop saturation.
INSTANTIATE_TEST_SUITE_P(
    Texts, HexOrDecimal,
    ::testing::Values(BaseCase{"LeadingZero", "010", 10, 3}, BaseCase{"NoOctalDigitStop", "09", 9, 2},
                      BaseCase{"Zero", "0", 0, 1}, BaseCase{"Hex", "0x05FC04", 0x05FC04, 8},
                      BaseCase{"UpperHex", "0X1f", 31, 4}, BaseCase{"PrefixWithoutDigits", "0x", 0, 1},
                      BaseCase{"Decimal", "  42|7", 42, 4}, BaseCase{"NoDigits", "abc", 0, 0},
                      BaseCase{"Saturates", "099999999999", 0xFFFFFFFFu, 12}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextRecord, NumberTakesTheBaseRule) {
  Bytes bytes = EncodeTextRecord({{2, u"010"}});
  auto record = Record::Parse(bytes);
  ASSERT_TRUE(record);
  // Number with no base uses the octal-aware default, so "010" gives 8. With kHexOrDecimal the
  // same text gives 10.
  EXPECT_EQ(record->Number(2), 8u);
  EXPECT_EQ(record->Number(2, NumberBase::kHexOrDecimal), 10u);
}

TEST(BlobContainer, EntriesAreFoundByKeyAndBoundedByTheirLength) {
  // Each source is key, extra and data. The second source has no data, to show that an empty blob
  // is still stored and found.
  std::vector<BlobSource> sources = {{20, 0, {0x02, 0xFC, 0x03}}, {8, 0x1234, {}}, {21, 0, {0x02}}};
  Bytes c = EncodeBlobContainer(sources);
  // Each entry costs an 8-byte header plus its data (3, 0 and 1 bytes), and the container closes
  // with a 2-byte end key: 24 + 4 + 2 = 30.
  EXPECT_EQ(c.size(), 3 * 8 + 3 + 0 + 1 + 2u);
  auto code = LookupBlob(c, 20);
  ASSERT_TRUE(code);
  EXPECT_EQ(Bytes(code->begin(), code->end()), sources[0].data);
  EXPECT_TRUE(LookupBlob(c, 8)->empty());
  EXPECT_EQ(LookupBlob(c, 21)->size(), 1u);
  EXPECT_EQ(LookupBlob(c, 22).Err(), Error::kNotFound);
  auto all = ParseBlobContainer(c);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[1].extra, 0x1234);
}

TEST(BlobContainer, MalformedContainersAreErrors) {
  // One entry with four data bytes is 8 + 4 + 2 = 14 bytes. The cuts at 5 and 10 land inside the
  // header and inside the data.
  Bytes good = EncodeBlobContainer({{1, 0, {1, 2, 3, 4}}});
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // The last buffer is built by hand and declares a length far beyond its own 12 bytes. The parser
  // must refuse it instead of computing an end past the buffer.
  std::vector<Case> cases = {
      {"empty", {}},
      {"header cut off", Bytes(good.begin(), good.begin() + 5)},
      {"data cut off", Bytes(good.begin(), good.begin() + 10)},
      {"no end key", Bytes(good.begin(), good.end() - 2)},
      {"length far beyond the end", {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 9, 9, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Key 2 is absent in every case, so the lookup has to walk the whole damaged container.
    EXPECT_EQ(LookupBlob(c.bytes, 2).Err(), Error::kBadRecord);
    EXPECT_EQ(ParseBlobContainer(c.bytes).Err(), Error::kBadRecord);
  }
}

TEST(Utf, RoundTripAndBadInput) {
  const std::string text = "ASCII, 简体中文, and 𝄞 outside the basic plane";
  auto utf16 = Utf8ToUtf16(text);
  ASSERT_TRUE(utf16);
  // Each of the 4 CJK characters is 3 UTF-8 bytes but one UTF-16 unit, a saving of 8. The 4-byte
  // character outside the basic plane becomes a surrogate pair, a saving of 2.
  EXPECT_EQ(utf16->size(), text.size() - (12 - 4) - (4 - 2));  // 4 CJK of 3 bytes, 1 pair
  EXPECT_EQ(Utf16ToUtf8(*utf16), text);

  // Each string is invalid UTF-8 in its own way. Conversion must fail with kBadText rather than
  // substitute a character.
  for (std::string bad : {"\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\x80", "\xE4\xB8",
                          "\xF4\x90\x80\x80", "\xFF"}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    EXPECT_EQ(Utf8ToUtf16(bad).Err(), Error::kBadText);
  }
  // Unpaired surrogates from an untrusted file still convert.
  EXPECT_EQ(Utf16ToUtf8(u"a\xD800" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");

  // Each unit is two bytes, low byte first: 41 00 is 'A' and 2D 4E is U+4E2D. A trailing odd byte
  // is half a unit and is refused.
  EXPECT_EQ(*DecodeUtf16Le(Bytes{0x41, 0, 0x2D, 0x4E}), u"A中");
  EXPECT_EQ(DecodeUtf16Le(Bytes{0x41, 0, 0x2D}).Err(), Error::kBadText);
}

TEST(Utf, TextResourcesNeedTheirByteOrderMark) {
  // Only the little-endian mark FF FE is accepted, and it is stripped; a mark alone gives an empty
  // string. A big-endian mark, no mark, a lone byte, or an odd-length body after the mark each
  // give kBadText.
  EXPECT_EQ(*DecodeTextResource(Bytes{0xFF, 0xFE, 0x41, 0, 0x2D, 0x4E}), "A中");
  EXPECT_EQ(*DecodeTextResource(Bytes{0xFF, 0xFE}), "");
  EXPECT_EQ(DecodeTextResource(Bytes{0xFE, 0xFF, 0, 0x41}).Err(), Error::kBadText);
  EXPECT_EQ(DecodeTextResource(Bytes{0x41, 0}).Err(), Error::kBadText);
  EXPECT_EQ(DecodeTextResource(Bytes{0xFF}).Err(), Error::kBadText);
  EXPECT_EQ(DecodeTextResource(Bytes{0xFF, 0xFE, 0x41}).Err(), Error::kBadText);
}

}  // namespace
}  // namespace platform::res
