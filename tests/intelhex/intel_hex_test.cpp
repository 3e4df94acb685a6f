/*
 * Tests the Intel HEX reader ConvertIntelHex and the code-file loader ReadCodeImage.
 * ConvertIntelHex returns a HexConversion with the image and its counts and, when it stops early,
 * the 1-based line and the reason. ReadCodeImage takes HEX or raw binary at a given base, and in
 * automatic mode it refuses text that DescribeText names as something else. Bytes views a string's
 * characters as bytes without copying, and kTwoRecords is the shared sample.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "intelhex/code_image.h"
#include "intelhex/intel_hex.h"

namespace intelhex {
namespace {

std::span<const uint8_t> Bytes(const std::string& s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Four bytes at 0x0010, three at 0xFFF0, then the end record. The highest byte is 0xFFF2, which
// makes the image 0xFFF3 bytes long and the data count 4 + 3 = 7.
const std::string kTwoRecords = ":0400100001020304E2\n:03FFF000AABBCCDD\n:00000001FF\n";

// The usual lines take a short way through the reader; every other spelling of the same
// records takes the long way and must come out the same.
TEST(IntelHexReader, EverySpellingOfALineReadsAlike) {
  const HexConversion plain = ConvertIntelHex(kTwoRecords);
  ASSERT_TRUE(plain.endRecord);
  // The image ends one past the highest written byte rather than filling 64 KiB.
  ASSERT_EQ(plain.image.size(), 0xFFF3u);
  EXPECT_EQ(plain.image[0x10], 0x01);
  EXPECT_EQ(plain.image[0xFFF2], 0xCC);
  EXPECT_EQ(plain.dataBytes, 7u);
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"CR LF", ":0400100001020304E2\r\n:03FFF000AABBCCDD\r\n:00000001FF\r\n"},
      {"CR alone", ":0400100001020304E2\r:03FFF000AABBCCDD\r:00000001FF"},
      {"lower case", ":0400100001020304e2\n:03fff000aabbccdd\n:00000001ff\n"},
      {"trailing blanks", ":0400100001020304E2  \n:03FFF000AABBCCDD\t\n:00000001FF \n"},
      {"blank and stray lines", "\n:0400100001020304E2\nremark\n:03FFF000AABBCCDD\n\n:00000001FF\n"},
  };
  for (const Case& c : cases) {
    const HexConversion r = ConvertIntelHex(c.text);
    EXPECT_EQ(r.image, plain.image) << c.name;
    EXPECT_EQ(r.recordsUsed, plain.recordsUsed) << c.name;
    EXPECT_TRUE(r.endRecord) << c.name;
    // A stop line of 0 means the reader went through to the end without stopping.
    EXPECT_EQ(r.stopLine, 0u) << c.name;
  }
  EXPECT_EQ(ConvertIntelHex(cases[4].text).strayLine, 3u);
}

TEST(IntelHexReader, StopsAtTheFirstBrokenLineAndSaysWhy) {
  struct Case {
    const char* name;
    std::string second;  // the line after a good record
    bool bad;
    const char* reason;
  };
  const Case cases[] = {
      {"checksum", ":03FFF000AABBCCDE", true, "checksum mismatch"},
      {"count longer than the line", ":04FFF000AABBCCDD", true, "record length does not match its byte count"},
      {"odd digits", ":03FFF000AABBCCD", true, "not a record of hexadecimal digit pairs"},
      {"blank inside", ":03FFF000AA BBCCDD", true, "not a record of hexadecimal digit pairs"},
      {"unknown type", ":00000006FA", false, "record type 06 ends the conversion"},
      {"base beyond 16 MiB", ":020000040100F9", true, "extended address beyond 16 MiB"},
  };
  for (const Case& c : cases) {
    const HexConversion r = ConvertIntelHex(":0400100001020304E2\n" + c.second + "\n:00000001FF\n");
    EXPECT_EQ(r.stopLine, 2u) << c.name;
    // An unknown record type ends the conversion without counting as damage, so badLine is false
    // only in that case.
    EXPECT_EQ(r.badLine, c.bad) << c.name;
    EXPECT_EQ(r.stopReason, c.reason) << c.name;
    EXPECT_EQ(r.recordsUsed, 1u) << c.name;
    EXPECT_FALSE(r.endRecord) << c.name;
  }
}

TEST(CodeFiles, TextThatIsNotHexIsNamed) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* looks;  // empty: not text
  };
  const Case cases[] = {
      {"C source", "#include <8052.h>\nvoid main(void) {}\n", "C source"},
      {"sdcc assembly", "\t.module thermo\n\t.area CSEG (CODE)\n\tljmp main\n", "assembly source"},
      {"S-records", "S00600004844521B\nS1130000285F245F2212226A000424290008237C2A\n", "Motorola S-records"},
      {"UTF-8 notes", "Temperatur \xC3\xBC" "ber 30 \xC2\xB0" "C\n", "plain text"},
      {"8051 code", std::string("\x02\x00\x06\x75\x81\x07", 6), ""},
      {"printable bytes with a NUL", std::string("ABC\0DEF", 7), ""},
      {"broken UTF-8", "caf\xC3", ""},
  };
  // An empty result means the bytes are not taken for text. A NUL among printable bytes, or UTF-8
  // cut off inside a character, is enough for that.
  for (const Case& c : cases) EXPECT_EQ(DescribeText(Bytes(c.bytes)), c.looks) << c.name;
}

TEST(CodeFiles, CountsSayWhatWasPlaced) {
  const std::string binary(100, '\x02');
  // Raw bytes placed from 0x100 give lowest 0x100 and end 0x100 + 100 = 0x164. Here the image
  // spans 64 KiB and placed marks exactly the 100 written addresses.
  const CodeImage b = ReadCodeImage(Bytes(binary), CodeFormat::kAuto, 0x100);
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(b.bytes, 100u);
  EXPECT_EQ(b.lowest, 0x100u);
  EXPECT_EQ(b.end, 0x164u);
  EXPECT_EQ(b.image.size(), 0x10000u);
  EXPECT_FALSE(b.placed[0xFF]);
  EXPECT_TRUE(b.placed[0x100] && b.placed[0x163]);
  EXPECT_FALSE(b.placed[0x164]);

  const CodeImage h = ReadCodeImage(Bytes(kTwoRecords), CodeFormat::kAuto);
  ASSERT_TRUE(h.ok) << h.error;
  EXPECT_TRUE(h.hex);
  EXPECT_EQ(h.bytes, 7u);
  EXPECT_EQ(h.lowest, 0x10u);
  EXPECT_EQ(h.end, 0xFFF3u);
  // Only the seven written addresses are marked, so the gap from 0x14 to 0xFFEF stays unplaced.
  EXPECT_EQ(std::count(h.placed.begin(), h.placed.end(), true), 7);
  EXPECT_TRUE(h.placed[0x10] && h.placed[0x13] && h.placed[0xFFF0] && h.placed[0xFFF2]);
  EXPECT_FALSE(h.placed[0x14]);

  // A byte that two records write is one byte of the program, holding the later value.
  const CodeImage twice = ReadCodeImage(Bytes(":0100100001EE\n:0100100002ED\n:00000001FF\n"), CodeFormat::kAuto);
  ASSERT_TRUE(twice.ok) << twice.error;
  EXPECT_EQ(twice.bytes, 1u);
  EXPECT_EQ(twice.image[0x10], 0x02);

  const std::string source = "#include <8052.h>\nvoid main(void) {}\n";
  // In automatic mode, text that looks like source is refused with its kind named. Asking for
  // binary loads the same bytes unchecked and counts all of them.
  const CodeImage refused = ReadCodeImage(Bytes(source), CodeFormat::kAuto);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("looks like C source"), std::string::npos) << refused.error;
  const CodeImage asked = ReadCodeImage(Bytes(source), CodeFormat::kBinary);
  ASSERT_TRUE(asked.ok) << asked.error;
  EXPECT_EQ(asked.bytes, source.size());

  // The last checksum digit is off by one, and the error carries the reader's line number and
  // reason.
  const CodeImage damaged = ReadCodeImage(Bytes(":0400100001020304E3\n:00000001FF\n"), CodeFormat::kAuto);
  EXPECT_FALSE(damaged.ok);
  EXPECT_NE(damaged.error.find("line 1: checksum mismatch"), std::string::npos) << damaged.error;
}

}  // namespace
}  // namespace intelhex
