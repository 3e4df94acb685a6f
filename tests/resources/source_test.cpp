// The source forms the build tool reads: record sources, manifests, Intel HEX, the form text
// and the firmware stand-in.
#include <gtest/gtest.h>

#include "platform/resources/tool/source.h"
#include "platform/resources/utf.h"

namespace platform::res::tool {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(RecordSource, ValuesKeepTheirTextAndOrder) {
  // Eight lines give six pairs: the comment line and the blank line are skipped, and pairs stay in
  // source order. Spaces around key and value are dropped, and so is the \r of the CRLF ending.
  auto pairs = ParseRecordSource(
      "\xEF\xBB\xBF# comment\n"
      "  0 = T5F410 64 KiB flash  \r\n"
      "\n"
      "256=0|0x01|LOCK|Lock Device|锁定芯片\n"
      "7 = \"  edges  \"\n"
      "8 = a\\\\b\\nc\\td\n"
      "9 =\n"
      "3840 = x = y\n");
  ASSERT_TRUE(pairs) << pairs.Message();
  ASSERT_EQ(pairs->size(), 6u);
  EXPECT_EQ((*pairs)[0].key, 0);
  EXPECT_EQ((*pairs)[0].text, u"T5F410 64 KiB flash");
  EXPECT_EQ((*pairs)[1].key, 256);
  EXPECT_EQ(Utf16ToUtf8((*pairs)[1].text), "0|0x01|LOCK|Lock Device|锁定芯片");
  // The quotes keep the spaces inside them and are not part of the text.
  EXPECT_EQ((*pairs)[2].text, u"  edges  ");
  EXPECT_EQ((*pairs)[3].text, u"a\\b\nc\td");
  // A key with nothing after the equals sign is a pair with empty text, not an error.
  EXPECT_EQ((*pairs)[4].text, u"");
  EXPECT_EQ((*pairs)[5].key, 3840);
  // Only the first equals sign splits the line, so later ones stay in the text.
  EXPECT_EQ((*pairs)[5].text, u"x = y");
}

TEST(RecordSource, MistakesAreRefusedWithTheirLine) {
  struct Case {
    const char* text;
    Error expected;
  };
  // Each case is a single bad line. The keys are refused when repeated, not a number, 65535,
  // beyond 65535 or empty. The last case fails as text rather than as syntax, so it gives
  // kBadText.
  const Case cases[] = {
      {"1 = a\n1 = b\n", Error::kBadSource},  // the second would never be found
      {"one = a\n", Error::kBadSource},
      {"65535 = end key\n", Error::kBadSource},  // the end key cannot be a pair
      {"70000 = a\n", Error::kBadSource},
      {"no equals sign\n", Error::kBadSource},
      {" = a\n", Error::kBadSource},
      {"1 = bad \\q escape\n", Error::kBadSource},
      {"1 = \xC3\x28\n", Error::kBadText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto pairs = ParseRecordSource(c.text);
    // A failed parse tests false and carries Err() and Detail().
    ASSERT_FALSE(pairs);
    EXPECT_EQ(pairs.Err(), c.expected);
    // Every mistake names its line.
    EXPECT_NE(pairs.Detail().find("line "), std::string::npos) << pairs.Detail();
  }
}

TEST(Manifest, LinesAndPaths) {
  // An id may be written in hexadecimal: 0x13E8 reads as 5096. A path starting with @ is resolved
  // against the generated folder with the @ dropped, and any other path against the source folder.
  auto lines = ParseManifest("# c\n\nDYNAMIC 4105 records parts/4105.rec\nFW 0x13E8 raw @gen/fw.bin\n");
  ASSERT_TRUE(lines) << lines.Message();
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].type, "DYNAMIC");
  EXPECT_EQ((*lines)[0].id, 4105u);
  EXPECT_EQ((*lines)[0].form, Form::kRecords);
  EXPECT_EQ((*lines)[1].id, 5096u);
  EXPECT_EQ(ResolvePath((*lines)[0].path, "/src/res", "/build/gen"), "/src/res/parts/4105.rec");
  EXPECT_EQ(ResolvePath((*lines)[1].path, "/src/res", "/build/gen"), "/build/gen/fw.bin");
  // Refused are a missing path, a non-numeric id, an unknown form name, an extra field and an id
  // of 70000.
  for (const char* bad : {"DYNAMIC 1 records\n", "DYNAMIC x raw a\n", "DYNAMIC 1 zip a\n",
                          "DYNAMIC 1 raw a b\n", "DYNAMIC 70000 raw a\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ParseManifest(bad).Err(), Error::kBadSource);
  }
}

TEST(Form, TextBecomesUtf16WithBomAndCrLf) {
  // The bytes start with the FF FE mark and are UTF-16 little-endian. A lone \n becomes \r\n while
  // an existing \r\n is kept and not doubled. 中 (U+4E2D) is written low byte first as 2D 4E.
  auto bytes = TextToUtf16File("a\nb\r\n中");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (Bytes{0xFF, 0xFE, 'a', 0, '\r', 0, '\n', 0, 'b', 0, '\r', 0, '\n', 0, 0x2D,
                           0x4E}));
}

TEST(IntelHex, ImageFromLowestToHighestAddressWithFill) {
  // The first record puts 3 bytes, 02 FC 03, at FC00 and the second puts 2 bytes, AA BB, at FC08.
  // So FC03 to FC07 are five fill bytes, and the image runs from FC00 up to FC0A: ten bytes with
  // the lowest address as origin.
  auto image = HexToImage(
      ":03FC000002FC0300\n"
      ":02FC0800AABB95\n"
      ":00000001FF\n",
      0xFF);
  ASSERT_TRUE(image) << image.Message();
  EXPECT_EQ(image->origin, 0xFC00u);
  EXPECT_EQ(image->bytes, (Bytes{0x02, 0xFC, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0xBB}));
}

TEST(IntelHex, BadInputIsRefused) {
  // In a good record the bytes plus the checksum sum to 0 modulo 256: 03+FC+00+00+02+FC+03 is
  // 0x200, so the checksum is 00, and the first case's 01 breaks it.
  const char* bad[] = {
      ":03FC000002FC0301\n:00000001FF\n",        // checksum
      ":03FC000002FC0300\n",                     // no end record
      ":04FC000002FC03FF\n:00000001FF\n",        // length field disagrees
      ":00000001FF\n",                           // no data
      "03FC000002FC0300\n:00000001FF\n",         // no colon
      ":03FC000002FC0G00\n:00000001FF\n",        // bad digit
      ":01000000AA55\n:01000000AA55\n:00000001FF\n",  // same address twice
      ":00000001FF\n:01000000AA55\n",            // data after the end
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(HexToImage(text, 0xFF).Err(), Error::kBadSource);
  }
}

TEST(Firmware, StandInHasSizeAndTrailer) {
  // The last two bytes are the two given values, and the eight trailer characters sit just before
  // them at offsets 13046 to 13053. Byte 200 shows the 0xFF fill.
  Bytes image = MakeFirmwareImage(13056, 0x02, 0x43);
  ASSERT_EQ(image.size(), 13056u);
  const std::string trailer(image.end() - 10, image.end() - 2);
  EXPECT_EQ(trailer, "Talbrex-");
  EXPECT_EQ(image[13054], 0x02);
  EXPECT_EQ(image[13055], 0x43);
  EXPECT_EQ(image[200], 0xFF);
}

}  // namespace
}  // namespace platform::res::tool
