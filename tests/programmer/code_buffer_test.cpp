#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "programmer/code_buffer.h"
#include "programmer/intel_hex.h"
#include "programmer/isp_serial.h"
#include "programmer/texts.h"
#include "programmer_fixtures.h"

namespace programmer {
namespace {

using testing::Bench;
using testing::Pattern;
using testing::TempDir;

std::string Lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// ---- Intel HEX ----

// One record with its checksum computed; `checksumError` spoils it.
std::string Rec(uint8_t type, uint16_t address, std::vector<uint8_t> data, int checksumError = 0) {
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  bytes.push_back(static_cast<uint8_t>(0x100 - sum + checksumError));
  std::string line = ":";
  char hex[3];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line;
}

TEST(IntelHex, LowerCaseDigitsConvertLikeUpperCase) {
  auto data = Pattern(300, 7);
  std::string upper = FormatIntelHex(data, 0x1234);
  ASSERT_NE(upper, Lowered(upper));
  auto a = ConvertIntelHex(upper);
  auto b = ConvertIntelHex(Lowered(upper));
  EXPECT_EQ(a.image, b.image);
  EXPECT_EQ(b.recordsUsed, a.recordsUsed);
  EXPECT_TRUE(b.endRecord);
  ASSERT_EQ(b.image.size(), 0x1234u + 300);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), b.image.begin() + 0x1234));
  EXPECT_TRUE(std::all_of(b.image.begin(), b.image.begin() + 0x1234, [](uint8_t x) { return x == 0xFF; }));
}

TEST(IntelHex, ExtendedLinearAddressPlacesDataAbove64KiBOverZeros) {
  std::string text = Rec(0, 0, {0x11, 0x22, 0x33, 0x44}) + "\n" + Rec(4, 0, {0x00, 0x01}) + "\n" +
                     Rec(0, 4, {0xAA, 0xBB}) + "\n" + Rec(1, 0, {}) + "\n";
  auto r = ConvertIntelHex(text);
  EXPECT_EQ(r.recordsUsed, 3u);
  EXPECT_TRUE(r.endRecord);
  ASSERT_EQ(r.image.size(), 0x10006u);
  EXPECT_EQ(r.image[0], 0x11);
  EXPECT_EQ(r.image[3], 0x44);
  EXPECT_EQ(r.image[4], 0xFF);        // inside the first 64 KiB, never written
  EXPECT_EQ(r.image[0xFFFF], 0xFF);
  EXPECT_EQ(r.image[0x10000], 0x00);  // grown for the address record, never written
  EXPECT_EQ(r.image[0x10003], 0x00);
  EXPECT_EQ(r.image[0x10004], 0xAA);
  EXPECT_EQ(r.image[0x10005], 0xBB);
}

TEST(IntelHex, ExtendedSegmentAddressShiftsByFour) {
  auto r = ConvertIntelHex(Rec(2, 0, {0x10, 0x00}) + "\n" + Rec(0, 0, {0x42}) + "\n");
  ASSERT_EQ(r.image.size(), 0x10001u);
  EXPECT_EQ(r.image[0x10000], 0x42);
}

struct BrokenLine {
  const char* name;
  std::string secondLine;
  bool badLine;
};

class IntelHexStops : public ::testing::TestWithParam<BrokenLine> {};

// The first record always converts; the second line decides where conversion ends.
TEST_P(IntelHexStops, KeepsWhatCameBefore) {
  std::string text = Rec(0, 0, {0x11, 0x22, 0x33, 0x44}) + "\r\n" + GetParam().secondLine + "\r\n" +
                     Rec(0, 0x10, {0x55, 0x66, 0x77, 0x88}) + "\r\n" + Rec(1, 0, {}) + "\r\n";
  auto r = ConvertIntelHex(text);
  EXPECT_EQ(r.recordsUsed, 1u);
  EXPECT_FALSE(r.endRecord);
  EXPECT_EQ(r.stopLine, 2u);
  EXPECT_EQ(r.badLine, GetParam().badLine);
  EXPECT_EQ(r.image, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, IntelHexStops,
    ::testing::Values(BrokenLine{"BadChecksum", Rec(0, 8, {0x55, 0x66, 0x77, 0x88}, 1), true},
                      BrokenLine{"CountLongerThanLine", ":1000080055667788" + Rec(0, 8, {}).substr(9), true},
                      BrokenLine{"NotHexDigits", ":04000800556677G8D2", true},
                      BrokenLine{"OddDigits", Rec(0, 8, {0x55}).substr(0, 12), true},
                      BrokenLine{"AddressBeyond16MiB", Rec(4, 0, {0xFF, 0xFF}), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IntelHex, FormattedImageAbove64KiBReadsBack) {
  auto data = Pattern(0x180, 3);
  auto r = ConvertIntelHex(FormatIntelHex(data, 0xFF80));
  ASSERT_EQ(r.image.size(), 0xFF80u + 0x180);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), r.image.begin() + 0xFF80));
}

TEST(IntelHex, StartAddressAndEmptyDataRecordsPlaceNothing) {
  // Linkers write start records before the end record, sometimes before more data.
  std::string text = Rec(0, 0, {0x11, 0x22}) + "\n" + Rec(3, 0, {0x00, 0x00, 0x01, 0x00}) + "\n" +
                     Rec(5, 0, {0x00, 0x00, 0x00, 0x00}) + "\n" + Rec(0, 2, {0x33}) + "\n" +
                     Rec(0, 0x8000, {}) + "\n" + Rec(1, 0, {}) + "\n";
  auto r = ConvertIntelHex(text);
  EXPECT_TRUE(r.endRecord);
  EXPECT_EQ(r.stopLine, 0u);
  EXPECT_EQ(r.image, (std::vector<uint8_t>{0x11, 0x22, 0x33})) << "the empty record at 0x8000 grows nothing";
}

TEST(IntelHex, CompactFormLeavesOutErasedStretchesAndReadsBackTheSame) {
  std::vector<uint8_t> image(0x10000, 0xFF);
  image[0x10] = 0x01;
  image[0x11] = 0xFF;
  image[0x12] = 0x02;
  image[0xFFFF] = 0x7E;
  std::string text = FormatIntelHexCompact(image, 0);
  EXPECT_LT(text.size(), 80u);
  auto r = ConvertIntelHex(text);
  ASSERT_EQ(r.image.size(), 0x10000u);
  EXPECT_EQ(r.image, image);
  EXPECT_EQ(FormatIntelHexCompact(std::vector<uint8_t>(64, 0xFF), 0), ":00000001FF\r\n");
}

TEST(IntelHex, ContentTellsHexFromBinary) {
  struct Case {
    const char* name;
    std::string text;
    bool looksLikeHex;
    bool complete;
  };
  const std::string good = Rec(0, 0, {1, 2, 3}) + "\r\n" + Rec(1, 0, {}) + "\r\n";
  const Case cases[] = {
      {"sdcc output", good, true, true},
      {"leading blank lines", "\n\n" + good, true, true},
      {"bad checksum", Rec(0, 0, {1, 2, 3}, 1) + "\n" + Rec(1, 0, {}) + "\n", true, false},
      {"no end record", Rec(0, 0, {1, 2, 3}) + "\n", true, false},
      {"a line of prose among records", good + "hello\n", true, false},
      {"binary starting with a colon", std::string(":\x01\x02\xFF", 4), false, false},
      {"plain text", "hello world\n", false, false},
  };
  for (const Case& c : cases) {
    HexSniff s = SniffIntelHex(c.text);
    EXPECT_EQ(s.looksLikeHex, c.looksLikeHex) << c.name;
    EXPECT_EQ(s.complete, c.complete) << c.name;
  }
}

// ---- loading files ----

class LoadCodeFileTest : public ::testing::Test {
 protected:
  void Select(int index) { ASSERT_TRUE(ApplySelectedPart(bench.ws, index)); }
  Bench bench;
  TempDir dir;
};

TEST_F(LoadCodeFileTest, TwoBinariesAtZeroAnd0x8000MergeWithGapOfFF) {
  Select(testing::kIndex64k);
  auto low = Pattern(0x1000, 1);
  auto high = Pattern(0x800, 2);
  ASSERT_TRUE(LoadCodeFile(bench.ws, dir.Write("low.bin", low)));
  bench.ws.buffer.loadAddress = 0x8000;
  auto second = LoadCodeFile(bench.ws, dir.Write("high.bin", high));
  ASSERT_TRUE(second) << second.error().Describe();

  const auto& b = bench.ws.buffer;
  ASSERT_EQ(b.data.size(), 0x8800u);
  EXPECT_TRUE(std::equal(low.begin(), low.end(), b.data.begin()));
  EXPECT_TRUE(std::all_of(b.data.begin() + 0x1000, b.data.begin() + 0x8000, [](uint8_t x) { return x == 0xFF; }));
  EXPECT_TRUE(std::equal(high.begin(), high.end(), b.data.begin() + 0x8000));
  EXPECT_EQ(b.areaState, AreaState::kApLoaded);
  EXPECT_EQ(b.apLength, 0x8800u);
  EXPECT_EQ(b.codeLength, 0x8800u);
  EXPECT_EQ(b.checksum, ByteSum16(b.data));
  EXPECT_EQ(b.codeFileName, "high.bin");
  EXPECT_EQ(SizeFieldText(b), "Size = 34816 Bytes");
  EXPECT_TRUE(bench.ui.Log().empty());
}

struct TooLarge {
  const char* name;
  int part;
  size_t fileSize;
  uint32_t loadAddress;
  size_t keptBytes;
};

class LoadLimitTest : public LoadCodeFileTest, public ::testing::WithParamInterface<TooLarge> {};

TEST_P(LoadLimitTest, AsksBeforeTruncatingAndCancelChangesNothing) {
  const auto& c = GetParam();
  Select(c.part);
  auto file = dir.Write("big.bin", Pattern(c.fileSize, 9));
  bench.ws.buffer.loadAddress = c.loadAddress;

  bench.ui.QueueAnswer(false);
  auto cancelled = LoadCodeFile(bench.ws, file);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ErrorKind::kCancelled);
  EXPECT_NE(cancelled.error().detail.find("big.bin"), std::string::npos);
  EXPECT_TRUE(bench.ws.buffer.data.empty());
  EXPECT_EQ(bench.ws.buffer.areaState, AreaState::kFresh);

  bench.ui.QueueAnswer(true);
  auto loaded = LoadCodeFile(bench.ws, file);
  ASSERT_TRUE(loaded) << loaded.error().Describe();
  EXPECT_TRUE(loaded.value().truncated);
  EXPECT_EQ(bench.ws.buffer.data.size(), c.loadAddress + c.keptBytes);
  auto expected = Pattern(c.fileSize, 9);
  EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(c.keptBytes),
                         bench.ws.buffer.data.begin() + c.loadAddress));

  ASSERT_EQ(bench.ui.Log().size(), 2u);
  for (const auto& shown : bench.ui.Log()) {
    EXPECT_EQ(shown.text, "File size is too large, file data will be truncated !");
    EXPECT_EQ(shown.caption, "Warning !");
    EXPECT_TRUE(shown.question);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parts, LoadLimitTest,
    ::testing::Values(TooLarge{"OneByteOver64KiB", testing::kIndex64k, 0x10001, 0, 0x10000},
                      TooLarge{"KeyOneLimit0x6A00", testing::kIndexLimited, 0x8000, 0, 0x6A00},
                      TooLarge{"IapAddressNearTop", testing::kIndex64k, 0x2000, 0xF000, 0x1000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadCodeFileTest, FileEndingExactlyAtTheLimitIsNotQuestioned) {
  Select(testing::kIndexLimited);
  ASSERT_TRUE(LoadCodeFile(bench.ws, dir.Write("fit.bin", Pattern(0x6A00, 4))));
  EXPECT_TRUE(bench.ui.Log().empty());
  EXPECT_EQ(bench.ws.buffer.data.size(), 0x6A00u);
}

TEST_F(LoadCodeFileTest, HexFileWithBadChecksumLineLoadsWhatCameBeforeAndSaysWhere) {
  Select(testing::kIndex64k);
  auto path = dir.WriteText("app.HEX", Rec(0, 0, {0x11, 0x22, 0x33, 0x44}) + "\n" +
                                           Rec(0, 4, {0x55, 0x66, 0x77, 0x88}) + "\n" +
                                           Rec(0, 8, {0xAA, 0xBB, 0xCC, 0xDD}, 3) + "\n" + Rec(1, 0, {}) + "\n");
  auto r = LoadCodeFile(bench.ws, path);
  ASSERT_TRUE(r) << r.error().Describe();
  EXPECT_EQ(r.value().kind, LoadedKind::kHex);
  ASSERT_TRUE(r.value().hex.has_value());
  EXPECT_EQ(r.value().hex->recordsUsed, 2u);
  EXPECT_NE(r.value().warning.find("line 3"), std::string::npos);
  EXPECT_NE(r.value().warning.find("2 records used"), std::string::npos);
  EXPECT_NE(r.value().warning.find("app.HEX"), std::string::npos);
  EXPECT_EQ(bench.ws.buffer.data, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
}

// How a file is taken by name, content and the caller's wishes; refusals change nothing.
TEST_F(LoadCodeFileTest, FormatByNameAndContentAndStrictHexRefusals) {
  const std::string good = Rec(0, 0, {0x11, 0x22}) + "\n" + Rec(1, 0, {}) + "\n";
  const std::string damaged = Rec(0, 0, {0x11, 0x22}) + "\n" + Rec(0, 2, {0x33}, 1) + "\n" + Rec(1, 0, {}) + "\n";
  const std::string truncated = Rec(0, 0, {0x11, 0x22}) + "\n";
  const std::string source = "#include <8052.h>\nvoid main(void) { P1 = 0; }\n";
  struct Case {
    const char* name;
    const char* file;
    std::string text;
    LoadOptions options;
    bool ok;
    std::string expect;  // the data loaded, or a word of the error
  };
  LoadOptions strict;
  strict.strictHex = true;
  LoadOptions asBinary;
  asBinary.format = FileFormat::kBinary;
  const Case cases[] = {
      {"sdcc .ihx", "app.ihx", good, {}, true, "\x11\x22"},
      {".ihex", "app.IHEX", good, {}, true, "\x11\x22"},
      {"HEX content under another name", "app.out", good, {}, true, "\x11\x22"},
      {"forced binary", "app.out", good, asBinary, true, good},
      {"damaged HEX content is refused", "app.out", damaged, {}, false, "line 2"},
      {"strict: damaged .hex names the line", "app.hex", damaged, strict, false, "line 2"},
      {"strict: no end record", "app.hex", truncated, strict, false, "truncated"},
      {"binary", "data.bin", "\x01\x02\x03", {}, true, "\x01\x02\x03"},
      {"C source is not a binary image", "thermo.c", source, {}, false, "looks like C source"},
      {"C source as a binary when asked", "thermo.c", source, asBinary, true, source},
      {"other text is not a binary image", "notes.txt", "check the watchdog\n", {}, false, "plain text"},
  };
  for (const Case& c : cases) {
    Bench b;
    ASSERT_TRUE(ApplySelectedPart(b.ws, testing::kIndex64k));
    auto r = LoadCodeFile(b.ws, dir.WriteText(c.file, c.text), c.options);
    ASSERT_EQ(r.ok(), c.ok) << c.name << (r ? "" : ": " + r.error().Describe());
    if (c.ok) {
      EXPECT_EQ(std::string(b.ws.buffer.data.begin(), b.ws.buffer.data.end()), c.expect) << c.name;
    } else {
      EXPECT_NE(r.error().Describe().find(c.expect), std::string::npos) << c.name << ": " << r.error().Describe();
      EXPECT_NE(r.error().Describe().find(c.file), std::string::npos) << c.name;
      EXPECT_TRUE(b.ws.buffer.data.empty()) << c.name;
    }
  }
}

TEST_F(LoadCodeFileTest, HexLinkedAboveZeroAtALoadAddressIsRefusedUnlessShiftAsked) {
  const std::string linked = Rec(0, 0x4000, {0xAB, 0xCD}) + "\n" + Rec(1, 0, {}) + "\n";
  for (bool shift : {false, true}) {
    Bench b;
    ASSERT_TRUE(ApplySelectedPart(b.ws, testing::kIndex64k));
    b.ws.buffer.loadAddress = 0x4000;
    LoadOptions o;
    o.shiftHex = shift;
    auto r = LoadCodeFile(b.ws, dir.WriteText("app.hex", linked), o);
    ASSERT_EQ(r.ok(), shift);
    if (shift) {
      ASSERT_EQ(b.ws.buffer.data.size(), 0x8002u);
      EXPECT_EQ(b.ws.buffer.data[0x8000], 0xAB);
    } else {
      EXPECT_NE(r.error().Describe().find("0x8000"), std::string::npos) << r.error().Describe();
      EXPECT_TRUE(b.ws.buffer.data.empty());
    }
  }
  // Without a load address the file lands at its own addresses.
  Bench own;
  ASSERT_TRUE(ApplySelectedPart(own.ws, testing::kIndex64k));
  LoadOptions o;
  o.shiftHex = false;
  ASSERT_TRUE(LoadCodeFile(own.ws, dir.WriteText("own.hex", linked), o));
  EXPECT_EQ(own.ws.buffer.data[0x4000], 0xAB);
}

TEST_F(LoadCodeFileTest, ApplicationAfterIspOnlyBufferGivesFullImageWithIspOnTop) {
  Select(testing::kIndex64k);
  auto isp = testing::IspCode(900);
  ASSERT_TRUE(InsertIspCode(bench.ws, IspSource::kUserFile, dir.Write("isp.bin", isp)));
  ASSERT_EQ(bench.ws.buffer.areaState, AreaState::kIspOnly);
  ASSERT_EQ(bench.ws.part.IspMemorySize(), 0x400u);

  auto app = Pattern(0x300, 5);
  ASSERT_TRUE(LoadCodeFile(bench.ws, dir.Write("app.bin", app)));
  const auto& b = bench.ws.buffer;
  EXPECT_EQ(b.areaState, AreaState::kFresh);
  ASSERT_EQ(b.data.size(), 0x10000u);
  EXPECT_EQ(b.apLength, 0x300u);
  EXPECT_TRUE(std::equal(app.begin(), app.end(), b.data.begin()));
  EXPECT_TRUE(std::all_of(b.data.begin() + 0x300, b.data.begin() + 0xFC00, [](uint8_t x) { return x == 0xFF; }));
  EXPECT_TRUE(std::equal(isp.begin(), isp.end(), b.data.begin() + 0xFC00));

  // A further file keeps the ISP code where it is.
  bench.ws.buffer.loadAddress = 0x4000;
  auto more = Pattern(0x10, 6);
  ASSERT_TRUE(LoadCodeFile(bench.ws, dir.Write("more.bin", more)));
  EXPECT_EQ(b.areaState, AreaState::kFresh);
  EXPECT_EQ(b.data.size(), 0x10000u);
  EXPECT_TRUE(std::equal(more.begin(), more.end(), b.data.begin() + 0x4000));
  EXPECT_TRUE(std::equal(isp.begin(), isp.end(), b.data.begin() + 0xFC00));
  EXPECT_TRUE(std::equal(app.begin(), app.end(), b.data.begin()));
}

struct BadFile {
  const char* name;
  const char* fileName;
  std::string content;
  bool create;
  ErrorKind kind;
};

class BadCodeFileTest : public LoadCodeFileTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadCodeFileTest, ChangesNothingAndNamesTheFile) {
  Select(testing::kIndex64k);
  ASSERT_TRUE(LoadCodeFile(bench.ws, dir.Write("first.bin", Pattern(0x40, 1))));
  const auto before = bench.ws.buffer.data;
  const auto& c = GetParam();
  auto path = c.create ? dir.WriteText(c.fileName, c.content) : dir.Path() / c.fileName;
  auto r = LoadCodeFile(bench.ws, path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, c.kind);
  EXPECT_NE(r.error().Describe().find(c.fileName), std::string::npos) << r.error().Describe();
  EXPECT_EQ(bench.ws.buffer.data, before);
  EXPECT_EQ(bench.ws.buffer.codeFileName, "first.bin");
  EXPECT_EQ(bench.ws.buffer.areaState, AreaState::kApLoaded);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadCodeFileTest,
    ::testing::Values(BadFile{"Missing", "missing.bin", "", false, ErrorKind::kCannotOpen},
                      BadFile{"Empty", "empty.bin", "", true, ErrorKind::kEmpty},
                      BadFile{"HexWithoutRecords", "text.hex", "hello\nworld\n", true, ErrorKind::kMalformed},
                      BadFile{"HexBrokenFirstLine", "broken.hex", Rec(0, 0, {0x11, 0x22}, 1) + "\n", true,
                              ErrorKind::kMalformed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadCodeFileTest, LoadAddressBeyondTheLimitIsRefused) {
  Select(testing::kIndexLimited);
  bench.ws.buffer.loadAddress = 0x6A00;
  auto r = LoadCodeFile(bench.ws, dir.Write("data.bin", Pattern(4, 1)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::kRejected);
  EXPECT_TRUE(bench.ws.buffer.data.empty());
}

}  // namespace
}  // namespace programmer
