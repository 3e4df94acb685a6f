/*
 * Exercises inserting ISP code into a workspace's code buffer, and the serial-number settings and
 * placement that shape the download image. Each IspTest starts from the 64 KiB part and may load
 * an application. It then calls InsertIspCode and checks the buffer bytes, the area state, the
 * chosen ISP memory size, the option bytes and the remembered source. The failure cases snapshot
 * the buffer, options and ISP size first and require them unchanged afterwards. The placement
 * cases set the buffer's area state, ISP length and start address directly, then check where
 * BuildDownloadImage puts the code and the 16-byte serial block, and which start address it
 * reports.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "programmer/code_buffer.h"
#include "programmer/intel_hex.h"
#include "programmer/isp_serial.h"
#include "programmer/workspace.h"
#include "programmer_fixtures.h"

namespace programmer {
namespace {

using namespace programmer::testing;

// True when every byte in the half-open range [from, to) is 0xFF; callers must keep from <= to <=
// v.size(), since the iterators are not range-checked.
bool AllFF(const std::vector<uint8_t>& v, size_t from, size_t to) {
  return std::all_of(v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(to),
                     [](uint8_t x) { return x == 0xFF; });
}

// The size test runs first and short-circuits, so std::equal never reads past the end of image
// when part would overhang it.
bool Holds(const std::vector<uint8_t>& image, size_t at, const std::vector<uint8_t>& part) {
  return image.size() >= at + part.size() &&
         std::equal(part.begin(), part.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

class IspTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp stops googletest from running the test body, so no case runs on an
  // unselected part.
  void SetUp() override { ASSERT_TRUE(ApplySelectedPart(ws(), kIndex64k)); }
  Workspace& ws() { return bench.ws; }
  // A fatal assertion here only returns from this helper, so the calling test keeps running after
  // a failed load.
  void LoadApp(const std::vector<uint8_t>& app) { ASSERT_TRUE(LoadCodeFile(ws(), dir.Write("app.bin", app))); }
  Bench bench;
  TempDir dir;
};

TEST_F(IspTest, DefaultCodeIntoSixtyFourKiBPartWithApplicationFillsTheTopAndClearsHwbs) {
  // With 1800 bytes of ISP code in 2K (0x800) of ISP memory, the code starts at 0x10000 - 0x800 =
  // 0xF800 and ends at 0xF800 + 1800 = 0xFF08, leaving 0x3000..0xF800 and 0xFF08..0x10000 as 0xFF.
  const auto app = Pattern(0x3000, 4);
  LoadApp(app);
  ASSERT_NE(ws().part.Options()[0] & 0x08, 0);  // HWBS bit set: boots from the application

  auto r = InsertIspCode(ws(), IspSource::kDefault);
  ASSERT_TRUE(r) << r.error().Describe();
  const auto isp = IspCode(1800);  // entry 20 of the container
  const auto& b = ws().buffer;
  EXPECT_EQ(ws().part.IspMemorySize(), 0x800u);  // 2K: the first choice that holds 1800 bytes
  ASSERT_EQ(b.data.size(), 0x10000u);
  EXPECT_TRUE(Holds(b.data, 0, app));
  EXPECT_TRUE(AllFF(b.data, 0x3000, 0xF800));
  EXPECT_TRUE(Holds(b.data, 0xF800, isp));
  EXPECT_TRUE(AllFF(b.data, 0xF800 + isp.size(), 0x10000));
  // With both application and ISP code present the buffer reports kFresh, and the checksum spans
  // the full 64 KiB image, padding included.
  EXPECT_EQ(b.areaState, AreaState::kFresh);
  EXPECT_EQ(b.ispCodeLength, 1800);
  EXPECT_EQ(b.checksum, ByteSum16(b.data));
  EXPECT_EQ(ws().part.Options()[0] & 0x08, 0);  // HWBS cleared: boots from ISP
  EXPECT_EQ(ws().isp.source, IspSource::kDefault);
  EXPECT_EQ(ws().isp.name, "Default");
}

TEST_F(IspTest, WithoutApplicationTheImageIsTheCodeAlone) {
  ASSERT_TRUE(InsertIspCode(ws(), IspSource::kDefault));
  EXPECT_EQ(ws().buffer.areaState, AreaState::kIspOnly);
  // Without an application the data is just the 1800 code bytes, not padded out to the part's
  // flash size.
  EXPECT_EQ(ws().buffer.data, IspCode(1800));
}

TEST_F(IspTest, SixHundredBytesChooseOneKOnAHalfKStepPart) {
  auto r = InsertIspCode(ws(), IspSource::kUserFile, dir.Write("boot.bin", IspCode(600)));
  ASSERT_TRUE(r) << r.error().Describe();
  // 600 bytes exceed a half-K step (512), so the next step, 1K, is the one chosen.
  EXPECT_EQ(ws().part.IspChoices()[static_cast<size_t>(ws().part.IspIndex())].label, "1K");
  EXPECT_EQ(ws().part.IspMemorySize(), 0x400u);
  // The remembered name is the user file's own name; the IAP list's last entry below, 63.0 K, is
  // the 64 K flash less the new 1K.
  EXPECT_EQ(ws().isp.name, "boot.bin");
  // The IAP list follows the new ISP memory.
  EXPECT_EQ(ws().part.IapChoices().back(), "63.0 K");
}

TEST_F(IspTest, UserHexFileIsConvertedByNameOrContent) {
  // sdcc writes .ihx; a HEX file under another name is still HEX, never ASCII in the flash.
  const auto code = IspCode(700);
  // The extension does not decide the format: every name, .txt included, must yield exactly the
  // 700 decoded bytes.
  for (const char* name : {"boot.HEX", "boot.ihx", "boot.ihex", "boot.txt"}) {
    SCOPED_TRACE(name);
    auto r = InsertIspCode(ws(), IspSource::kUserFile, dir.WriteText(name, FormatIntelHex(code)));
    ASSERT_TRUE(r) << r.error().Describe();
    EXPECT_EQ(ws().buffer.data, code);
    EXPECT_EQ(ws().buffer.ispCodeLength, 700);
  }
}

// One refusal case: name selects the branch in the test below, text is the expected message, and
// pathForgotten says whether the remembered user path ends up cleared.
struct IspFailure {
  const char* name;
  const char* text;
  bool pathForgotten;
};

class IspFailureTest : public IspTest, public ::testing::WithParamInterface<IspFailure> {};

TEST_P(IspFailureTest, ChangesNothingAndForgetsThePathOnlyForFileErrors) {
  const auto& c = GetParam();
  LoadApp(Pattern(0x100, 1));
  // 3K (0xC00) of ISP memory is set first so the test can show that a failed insert leaves that
  // choice alone.
  ASSERT_TRUE(ws().part.SetIspSize("3K"));
  const auto data = ws().buffer.data;
  const auto options = ws().part.Options();
  // A remembered path lets the test see whether the failure clears it.
  ws().isp.userPath = dir.Path() / "remembered.bin";

  Status r;
  const std::string which = c.name;
  if (which == "OneByteTooLarge") {
    // 0x1E00 + 1 bytes is one past the largest custom code size this part accepts.
    r = InsertIspCode(ws(), IspSource::kUserFile, dir.Write("big.bin", IspCode(0x1E00 + 1)));
  } else if (which == "CannotOpen") {
    r = InsertIspCode(ws(), IspSource::kUserFile, dir.Path() / "absent.bin");
  } else if (which == "DamagedHex" || which == "TruncatedHex") {
    std::string text = FormatIntelHex(IspCode(100));
    // Toggling between '0' and '1' guarantees the character differs from what was there.
    if (which == "DamagedHex") text[12] = text[12] == '0' ? '1' : '0';  // first record's checksum fails
    else text.resize(text.rfind(":00000001FF"));
    r = InsertIspCode(ws(), IspSource::kUserFile, dir.WriteText("boot.ihx", text));
  } else if (which == "EmptyFile") {
    // A zero-length file has its own message and, unlike the file errors above, keeps the
    // remembered path.
    r = InsertIspCode(ws(), IspSource::kUserFile, dir.Write("empty.bin", {}));
  } else {
    // A separate bench whose only entry is 99 has no default code to find; this branch checks only
    // the message and returns before the unchanged-state checks.
    Bench other({{99, IspCode(10)}});
    ASSERT_TRUE(ApplySelectedPart(other.ws, kIndex64k));
    r = InsertIspCode(other.ws, IspSource::kDefault);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.text);
    EXPECT_EQ(r.error().caption, "Fail !");
    return;
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, c.text);
  EXPECT_EQ(r.error().caption, "Fail !");
  EXPECT_EQ(ws().buffer.data, data);
  EXPECT_EQ(ws().buffer.areaState, AreaState::kApLoaded);
  EXPECT_EQ(ws().part.Options(), options);
  EXPECT_EQ(ws().part.IspMemorySize(), 0xC00u);
  // File errors (too large, unopenable, damaged or truncated HEX) clear the path; an empty file or
  // a missing default code keep it.
  EXPECT_EQ(ws().isp.userPath.empty(), c.pathForgotten);
}

// Each case's name becomes its test name suffix.
INSTANTIATE_TEST_SUITE_P(
    Failures, IspFailureTest,
    ::testing::Values(IspFailure{"OneByteTooLarge", "Custom ISP-code size is too large !", true},
                      IspFailure{"CannotOpen", "Open custom ISP-code fail !", true},
                      IspFailure{"DamagedHex", "Open custom ISP-code fail !", true},
                      IspFailure{"TruncatedHex", "Open custom ISP-code fail !", true},
                      IspFailure{"EmptyFile", "File size is zero !", false},
                      IspFailure{"NoDefaultCode", "No found default ISP-code !", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IspClearBits, EveryFieldOfKeyTwelveIsCleared) {
  Bench bench;
  PartRecord r = Record8k();
  // Key twelve lists index|mask pairs; both pairs must be cleared, not just the first.
  r[key::kIspClearBits] = "0|0x08,1|0x20";
  bench.records.Add(kIndex8k, r);
  ASSERT_TRUE(ApplySelectedPart(bench.ws, kIndex8k));
  OptionBytes o = bench.ws.part.Options();
  // Option byte 1 is forced to 0xFF, so clearing mask 0x20 gives exactly 0xDF.
  o[1] = 0xFF;
  bench.ws.part.SetOptions(o);
  ASSERT_TRUE(InsertIspCode(bench.ws, IspSource::kDefault));
  EXPECT_EQ(bench.ws.part.Options()[0], 0xF7);
  EXPECT_EQ(bench.ws.part.Options()[1], 0xDF);
  int hwbs = -1;
  // The HWBS box is located by name among kOptionBoxCount boxes; it must be found and must read as
  // checked after the clear.
  for (int i = 0; i < kOptionBoxCount; ++i) {
    if (bench.ws.part.Boxes()[static_cast<size_t>(i)].name == "HWBS") hwbs = i;
  }
  ASSERT_GE(hwbs, 0);
  EXPECT_TRUE(bench.ws.part.Boxes()[static_cast<size_t>(hwbs)].checked);
}

// ---- serial settings ----

TEST(SerialSettings, DialogLimitsSnapBack) {
  // For 64 KiB flash the default block address is 0xFFF0, so its 16 bytes end at 0xFFFF; the text
  // starts as twelve blanks.
  SerialSettings s = DefaultSerialSettings(0x10000);
  EXPECT_EQ(s.address, 0xFFF0);
  EXPECT_EQ(s.StringText(), "            ");
  // Out-of-range input is refused yet snaps to the limit: 65531 becomes 65530.
  EXPECT_FALSE(SetMaxCount(s, 65531));
  EXPECT_EQ(s.maxCount, 65530);
  EXPECT_TRUE(SetMaxCount(s, 65530));
  // On 8 KiB flash, 0x1FF1 would put the block's last byte at 0x2000, so it snaps to 0x1FF0; the
  // word then sits 12 bytes in, at 0x1FFC.
  EXPECT_FALSE(SetSerialAddress(s, 0x1FF1, 0x2000));
  EXPECT_EQ(s.address, 0x1FF0);
  EXPECT_EQ(s.address + 15, 0x1FFF);  // "End Address"
  EXPECT_EQ(s.WordAddress(), 0x1FFC);
  // Fourteen characters exceed the 12-character field; five are accepted and blank-padded to
  // twelve.
  EXPECT_FALSE(SetSerialString(s, "ABCDEFGHIJKLMN"));
  EXPECT_TRUE(SetSerialString(s, "ABCDE"));
  EXPECT_EQ(s.StringText(), "ABCDE       ");
}

TEST(SerialSettings, CheckedSettersRefuseValuesBeyondTheLimits) {
  SerialSettings s = DefaultSerialSettings(0x2000);
  // Unlike the plain setters, the checked ones leave the value as it was: maxCount stays 0, and
  // the error detail names the 65530 limit.
  auto count = SetMaxCountChecked(s, 70000);
  ASSERT_FALSE(count);
  EXPECT_NE(count.error().detail.find("65530"), std::string::npos);
  EXPECT_EQ(s.maxCount, 0);
  // 0x1FF1 is refused, and the default 0x1FF0 for an 8 KiB part stays.
  EXPECT_FALSE(SetSerialAddressChecked(s, 0x1FF1, 0x2000));
  EXPECT_EQ(s.address, 0x1FF0);
  EXPECT_TRUE(SetSerialAddressChecked(s, 0x1FF0, 0x2000));
  // Thirteen characters are one too many; exactly twelve fill the field with no padding.
  EXPECT_FALSE(SetSerialStringChecked(s, "THIRTEEN-CHAR"));
  EXPECT_TRUE(SetSerialStringChecked(s, "TWELVE-CHARS"));
  EXPECT_EQ(s.StringText(), "TWELVE-CHARS");
}

// ---- placing the serial block ----

struct Placement {
  const char* name;
  AreaState state;
  bool serial;
  uint16_t serialAddress;
  // expectStart and expectLength describe the image BuildDownloadImage returns; codeAt and blockAt
  // are offsets from that start.
  uint32_t expectStart;
  size_t expectLength;
  size_t codeAt;   // where the buffer's data lands in the image
  size_t blockAt;  // where the serial block lands (when enabled)
};

class SerialPlacement : public ::testing::TestWithParam<Placement> {};

// A 64 KiB part with 1 KiB of ISP memory; the buffer holds 0x100 bytes of code (at 0 for states
// 1 and 2, the ISP code for state 3, code for a user start address 0x2000 in state 4).
TEST_P(SerialPlacement, ImageAndStartFollowTheAreaState) {
  const auto& c = GetParam();
  Bench bench;
  Workspace& ws = bench.ws;
  ASSERT_TRUE(ApplySelectedPart(ws, kIndex64k));
  ASSERT_TRUE(ws.part.SetIspSize("1K"));
  const auto code = Pattern(0x100, 3);
  ws.buffer.SetImage(code);
  ws.buffer.areaState = c.state;
  // Only the ISP-only state marks the whole 0x100 bytes as ISP code.
  ws.buffer.ispCodeLength = c.state == AreaState::kIspOnly ? 0x100 : 0;
  // kUserDefineFlag marks 0x2000 as a user-chosen start; other states use 0.
  ws.buffer.startAddress = c.state == AreaState::kUserArea ? (kUserDefineFlag | 0x2000) : 0;
  ws.serial = DefaultSerialSettings(0x10000);
  ws.serial.SetEnabled(c.serial);
  ws.serial.address = c.serialAddress;
  // "SN-" is padded with nine blanks to the 12-byte text, and the word is stored low byte first,
  // giving the 16-byte block checked below.
  SetSerialString(ws.serial, "SN-");
  ws.serial.word = 0x04030201;

  DownloadImage d = BuildDownloadImage(ws);
  EXPECT_EQ(d.startAddress, c.expectStart);
  ASSERT_EQ(d.image.size(), c.expectLength);
  // The code is there except where the block lies over it.
  for (size_t i = 0; i < code.size(); ++i) {
    const size_t at = c.codeAt + i;
    // Bytes under the serial block are overwritten by it, so they are skipped.
    if (c.serial && at >= c.blockAt && at < c.blockAt + kSerialBlockBytes) continue;
    ASSERT_LT(at, d.image.size());
    ASSERT_EQ(d.image[at], code[i]) << "at " << at;
  }
  if (c.serial) {
    const std::vector<uint8_t> block = {'S', 'N', '-', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 1, 2, 3, 4};
    EXPECT_TRUE(Holds(d.image, c.blockAt, block));
  }
}

// With 1K of ISP memory at 0xFC00, a block at 0xFFF0 stretches the ISP-only image to 0x10000 -
// 0xFC00 = 0x400, with the block at 0x3F0. A block at 0x1000 moves the start there, putting the
// code at 0xFC00 - 0x1000 = 0xEC00. In the user area, a block at 0x100 puts the code at 0x2000 -
// 0x100 = 0x1F00, and one at 0x3000 ends the image at 0x1000 + 16 = 0x1010.
INSTANTIATE_TEST_SUITE_P(
    States, SerialPlacement,
    ::testing::Values(
        Placement{"PlainApplication", AreaState::kApLoaded, false, 0, 0, 0x100, 0, 0},
        Placement{"PlainIspOnly", AreaState::kIspOnly, false, 0, 0xFC00, 0x100, 0, 0},
        Placement{"PlainUserArea", AreaState::kUserArea, false, 0, 0x2000, 0x100, 0, 0},
        Placement{"ApplicationBlockBeyondCode", AreaState::kApLoaded, true, 0x200, 0, 0x210, 0, 0x200},
        Placement{"ApplicationBlockInsideCode", AreaState::kApLoaded, true, 0x40, 0, 0x100, 0, 0x40},
        Placement{"ApplicationBlockEndingAtCodeEnd", AreaState::kApLoaded, true, 0xF1, 0, 0x101, 0, 0xF1},
        Placement{"FreshBlockAtTop", AreaState::kFresh, true, 0xFFF0, 0, 0x10000, 0, 0xFFF0},
        Placement{"IspOnlyBlockAboveIsp", AreaState::kIspOnly, true, 0xFFF0, 0xFC00, 0x400, 0, 0x3F0},
        Placement{"IspOnlyBlockBelowIsp", AreaState::kIspOnly, true, 0x1000, 0x1000, 0xEC00 + 0x100, 0xEC00, 0},
        Placement{"UserAreaBlockBelow", AreaState::kUserArea, true, 0x100, 0x100, 0x2000, 0x1F00, 0},
        Placement{"UserAreaBlockAbove", AreaState::kUserArea, true, 0x3000, 0x2000, 0x1010, 0, 0x1000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace programmer
