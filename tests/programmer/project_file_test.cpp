/*
 * Tests project files through the workspace. BuildProjectFile and SaveProject write them, and
 * LoadCodeFile and ParseProject read them. A type 6 file is the code image followed by a header,
 * and the header ends with the type byte, a two-byte checksum and a two-byte length, both low byte
 * first. Saved builds a full project and Opener gives a second workspace to open it into. Tests
 * that spoil single header fields call Reseal, so the file gets past the checksum and a deeper
 * check must refuse it, and every refusal must leave the opener's workspace as it was. Legacy type
 * 3 files are built by LegacyFile, and two seeded random tests probe the project parser and the
 * Intel HEX converter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "programmer/code_buffer.h"
#include "programmer/intel_hex.h"
#include "programmer/isp_serial.h"
#include "programmer/project_file.h"
#include "programmer/texts.h"
#include "programmer/workspace.h"
#include "programmer_fixtures.h"

namespace programmer {
namespace {

using namespace programmer::testing;
using Bytes = std::vector<uint8_t>;

// A fixed save time and random bytes make built files identical from run to run, so header fields
// can be compared exactly.
constexpr SaveStamp kStamp{{26, 12, 12, 16, 30, 5}, {0xA5, 0x5A}};

// The header length is stored in the file's last two bytes, low byte first.
size_t HeaderLength(const Bytes& f) { return f[f.size() - 2] | f[f.size() - 1] << 8; }
// The header fills the last HeaderLength bytes, and everything before it is the code image.
size_t HeaderStart(const Bytes& f) { return f.size() - HeaderLength(f); }

// Writes the header checksum of a type 6 file for whatever its header now holds.
void Reseal(Bytes& f) {
  const size_t start = HeaderStart(f);
  // The sum covers the two length bytes and every header byte before the checksum. Only the low 16
  // bits are stored, low byte first, in the two bytes before the length.
  uint32_t sum = f[f.size() - 2] + f[f.size() - 1];
  for (size_t i = start; i < f.size() - 4; ++i) sum += f[i];
  f[f.size() - 4] = static_cast<uint8_t>(sum);
  f[f.size() - 3] = static_cast<uint8_t>(sum >> 8);
}

// This does not reseal. Callers that want the checksum to pass call Reseal themselves.
void SetHeaderLength(Bytes& f, size_t h) {
  f[f.size() - 2] = static_cast<uint8_t>(h);
  f[f.size() - 1] = static_cast<uint8_t>(h >> 8);
}

void Put16(Bytes& f, size_t at, uint16_t v) {
  f[at] = static_cast<uint8_t>(v);
  f[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A workspace with a 64 KiB part, application code, the default ISP code, changed options and
// serial settings: everything a project carries.
struct Saved {
  Saved() {
    // The part is applied first because the code load, the ISP insert and the option changes all
    // act on the selected part. ControlsToOptions then writes LOCK and the IAP size into the bytes
    // before the file is built.
    EXPECT_TRUE(ApplySelectedPart(bench.ws, kIndex64k));
    EXPECT_TRUE(LoadCodeFile(bench.ws, dir.Write("firmware.bin", Pattern(0x2345, 8))));
    EXPECT_TRUE(InsertIspCode(bench.ws, IspSource::kDefault));
    EXPECT_TRUE(bench.ws.part.SetOptionByName("LOCK", false));
    EXPECT_TRUE(bench.ws.part.SetIapSize("4.0 K"));
    bench.ws.part.ControlsToOptions();
    bench.ws.serial = DefaultSerialSettings(0x10000);
    bench.ws.serial.SetEnabled(true);
    bench.ws.serial.startNumber = 0x1000;
    bench.ws.serial.maxCount = 500;
    // On read-back the string comes back padded with spaces to twelve characters.
    SetSerialString(bench.ws.serial, "LOT7");
    file = BuildProjectFile(bench.ws, kStamp);
  }
  Bench bench;
  TempDir dir;
  Bytes file;
};

// A second workspace that opens the project, with another part selected and code loaded.
struct Opener {
  Opener() {
    // The 8 KiB part and a small code file are captured before any open. ExpectUnchanged can then
    // catch any partial apply after a refused file.
    EXPECT_TRUE(ApplySelectedPart(bench.ws, kIndex8k));
    EXPECT_TRUE(LoadCodeFile(bench.ws, dir.Write("other.bin", Pattern(0x80, 2))));
    before = bench.ws.buffer.data;
    options = bench.ws.part.Options();
  }
  Result<LoadReport> Open(const Bytes& f, const std::string& name = "job.tpj") {
    // Each file is written under the given name and opened the way a user open is, through
    // LoadCodeFile.
    return LoadCodeFile(bench.ws, dir.Write(name, f));
  }
  void ExpectUnchanged() const {
    EXPECT_EQ(bench.ws.part.PartIndex(), kIndex8k);
    EXPECT_EQ(bench.ws.buffer.data, before);
    EXPECT_EQ(bench.ws.part.Options(), options);
    EXPECT_EQ(bench.ws.buffer.areaState, AreaState::kApLoaded);
  }
  Bench bench;
  TempDir dir;
  Bytes before;
  OptionBytes options;
};

TEST(ProjectRoundTrip, SavedProjectLoadsBackToTheSameState) {
  Saved saved;
  const Workspace& a = saved.bench.ws;
  auto path = saved.dir.Path() / "job.tpj";
  ASSERT_TRUE(SaveProject(saved.bench.ws, path));
  // The folder holds only firmware.bin and job.tpj, so the save left no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(saved.dir.Path()), {}), 2);  // no temp file left

  Opener opener;
  auto r = LoadCodeFile(opener.bench.ws, path);
  ASSERT_TRUE(r) << r.error().Describe();
  EXPECT_EQ(r.value().kind, LoadedKind::kProject);
  const Workspace& b = opener.bench.ws;
  EXPECT_EQ(b.part.PartIndex(), kIndex64k);
  EXPECT_EQ(b.part.PartId(), 59);
  // Only the 64 KiB part's nine option bytes are compared. Slots past the option count are not
  // part of the project.
  EXPECT_TRUE(std::equal(a.part.Options().begin(), a.part.Options().begin() + 9, b.part.Options().begin()));
  EXPECT_EQ(b.part.IspMemorySize(), a.part.IspMemorySize());
  EXPECT_EQ(b.part.IaplbText(), a.part.IaplbText());
  EXPECT_EQ(b.buffer.data, a.buffer.data);
  EXPECT_EQ(b.buffer.checksum, a.buffer.checksum);
  EXPECT_EQ(b.buffer.areaState, AreaState::kFresh);
  EXPECT_EQ(b.buffer.apLength, 0x2345u);
  // Record64k's key 9 is 20, and the Bench container's entry 20 is IspCode(1800), so 1800 is the
  // default ISP code length.
  EXPECT_EQ(b.buffer.ispCodeLength, 1800);
  EXPECT_EQ(b.buffer.codeFileName, "firmware.bin");
  EXPECT_EQ(b.isp.source, IspSource::kDefault);
  EXPECT_EQ(b.isp.name, "Default");
  EXPECT_EQ(b.serial.flags, 1);
  EXPECT_EQ(b.serial.address, 0xFFF0);
  EXPECT_EQ(b.serial.startNumber, 0x1000u);
  EXPECT_EQ(b.serial.maxCount, 500);
  EXPECT_EQ(b.serial.StringText(), "LOT7        ");
}

TEST(ProjectRoundTrip, HeaderLengthIsNamesPlusOptionsPlus82) {
  Saved saved;
  const Bytes& f = saved.file;
  const size_t n = std::strlen("firmware.bin"), k = 9, i = std::strlen("Default");
  // For this project: 12 (file name) + 9 (options) + 7 ("Default") + 82 = 110 header bytes. The
  // header starts at 0x10000, so the saved image covers the whole 64 KiB flash, not just the
  // 0x2345 bytes of code.
  EXPECT_EQ(HeaderLength(f), n + k + i + 82);
  EXPECT_EQ(HeaderStart(f), 0x10000u);
  auto parsed = ParseProject(f, "job.tpj");
  ASSERT_TRUE(parsed) << parsed.error().Describe();
  EXPECT_EQ(parsed.value().header.version, 0x0110);
  EXPECT_EQ(parsed.value().header.saveTime, kStamp.time);
  EXPECT_EQ(parsed.value().header.random, kStamp.random);
  // The byte before the checksum is the type, 6 for the current format.
  EXPECT_EQ(f[f.size() - 5], 6);
}

TEST(ProjectRoundTrip, ProjectWithoutNamesLoads) {
  Bench bench;
  ASSERT_TRUE(ApplySelectedPart(bench.ws, kIndex8k));
  // A buffer with no code file name and no ISP name gives a header of only 6 option bytes plus 82.
  bench.ws.buffer.SetImage(Pattern(0x40, 1));  // code typed into the buffer: no file name, no ISP
  bench.ws.buffer.areaState = AreaState::kApLoaded;
  auto f = BuildProjectFile(bench.ws, kStamp);
  EXPECT_EQ(HeaderLength(f), 6u + 82);
  Opener opener;
  ASSERT_TRUE(opener.Open(f));
  EXPECT_EQ(opener.bench.ws.buffer.data, Pattern(0x40, 1));
}

TEST(ProjectLoad, OneChangedCodeByteFailsThePreCheck) {
  Saved saved;
  Bytes f = saved.file;
  // Flipping one code byte breaks the stored code checksum. The file is refused before anything is
  // applied, and the detail names the file.
  f[0x1234] ^= 0x01;
  Opener opener;
  auto r = opener.Open(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "This file is incompatible format and unable to open !");
  EXPECT_EQ(r.error().caption, "Error !");
  EXPECT_NE(r.error().detail.find("job.tpj"), std::string::npos);
  opener.ExpectUnchanged();
}

TEST(ProjectLoad, NewerVersionIsRefused) {
  Saved saved;
  Bytes f = saved.file;
  // The version is a 16-bit value nine bytes from the end. 0x0111 is newer than 0x0110, and with
  // the file resealed only the version check fails. No question is asked, so the log stays empty.
  Put16(f, f.size() - 9, 0x0111);
  Reseal(f);
  Opener opener;
  auto r = opener.Open(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, Text(text::kProjectTooNew));
  EXPECT_TRUE(opener.bench.ui.Log().empty());
  opener.ExpectUnchanged();
}

// The header as version 0x010F wrote it: no start-address field after the area state.
Bytes OldVersion(const Bytes& file) {
  Bytes f = file;
  // The file name length sits at header offset 15. The 4-byte start address follows the area state
  // at 27 + n. For "firmware.bin" that is header bytes 39 to 42, and removing them shortens the
  // header by 4.
  const size_t start = HeaderStart(f);
  const size_t n = f[start + 15];
  const size_t h = HeaderLength(f);
  f.erase(f.begin() + static_cast<std::ptrdiff_t>(start + 27 + n), f.begin() + static_cast<std::ptrdiff_t>(start + 31 + n));
  SetHeaderLength(f, h - 4);
  Put16(f, f.size() - 9, 0x010F);
  Reseal(f);
  return f;
}

TEST(ProjectLoad, OlderVersionIsAskedAndReadWithoutTheStartAddress) {
  Saved saved;
  saved.bench.ws.buffer.startAddress = kUserDefineFlag | 0x1234;  // must not be read back
  Bytes f = OldVersion(BuildProjectFile(saved.bench.ws, kStamp));

  Opener refused;
  // With no answer queued, the scripted question comes back as no. The open is then cancelled
  // after exactly one question, and the workspace stays as it was.
  auto no = refused.Open(f);
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().kind, ErrorKind::kCancelled);
  ASSERT_EQ(refused.bench.ui.Log().size(), 1u);
  EXPECT_EQ(refused.bench.ui.Log()[0].text,
            "This file is old, opening possibly can have information losing, whether has to open ?");
  EXPECT_TRUE(refused.bench.ui.Log()[0].question);
  refused.ExpectUnchanged();

  Opener accepted;
  accepted.bench.ui.QueueAnswer(true);
  auto yes = accepted.Open(f);
  ASSERT_TRUE(yes) << yes.error().Describe();
  const Workspace& b = accepted.bench.ws;
  // The old layout carries no start address, so the one set before building is not read back and
  // the start is 0.
  EXPECT_EQ(b.buffer.startAddress, 0u);
  EXPECT_EQ(b.part.PartIndex(), kIndex64k);
  EXPECT_TRUE(std::equal(saved.bench.ws.part.Options().begin(), saved.bench.ws.part.Options().begin() + 9,
                         b.part.Options().begin()));
  EXPECT_EQ(b.buffer.ispCodeLength, 1800);
  EXPECT_EQ(b.isp.name, "Default");
  EXPECT_EQ(b.serial.maxCount, 500);
}

TEST(ProjectLoad, UnknownPartIndexIsNotSupported) {
  Saved saved;
  Bytes f = saved.file;
  const size_t start = HeaderStart(f);
  // The 16-bit part index sits at header offset 24 + n. No test record uses index 600.
  Put16(f, start + 24 + f[start + 15], 600);
  Reseal(f);
  Opener opener;
  auto r = opener.Open(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "The target is not supported!");
  opener.ExpectUnchanged();
}

TEST(ProjectLoad, HeaderOnlyProjectAppliesOnlySettingsToTheSelectedPart) {
  Bench settings;
  ASSERT_TRUE(ApplySelectedPart(settings.ws, kIndex8k));
  ASSERT_TRUE(settings.ws.part.SetOptionByName("LOCK", true));
  ASSERT_TRUE(settings.ws.part.SetIspSize("2K"));
  settings.ws.part.ControlsToOptions();
  settings.ws.serial.maxCount = 77;
  Bytes f = BuildProjectFile(settings.ws, kStamp);
  // The settings bench loaded no code, so the file is the header alone.
  ASSERT_EQ(f.size(), HeaderLength(f));

  Opener opener;
  ASSERT_TRUE(opener.Open(f));
  const Workspace& b = opener.bench.ws;
  EXPECT_EQ(b.part.PartIndex(), kIndex8k);
  // A header-only file keeps the opener's part and code. It takes only the ISP size, option bytes
  // and serial settings.
  EXPECT_EQ(b.buffer.data, opener.before);
  EXPECT_EQ(b.part.IspMemorySize(), 0x800u);
  EXPECT_EQ(b.part.Options()[0], settings.ws.part.Options()[0]);
  EXPECT_EQ(b.serial.maxCount, 77);
}

TEST(ProjectLoad, HeaderOnlyProjectOfABiggerPartKeepsTheSelectedPartsOptionCount) {
  Bench settings;
  ASSERT_TRUE(ApplySelectedPart(settings.ws, kIndex64k));  // nine option bytes
  OptionBytes o = settings.ws.part.Options();
  o[0] = 0x11;
  o[7] = 0x77;
  settings.ws.part.SetOptions(o);
  Bytes f = BuildProjectFile(settings.ws, kStamp);

  Opener opener;  // the 8 KiB part: six option bytes
  ASSERT_TRUE(opener.Open(f));
  EXPECT_EQ(opener.bench.ws.part.OptionCount(), 6);
  EXPECT_EQ(opener.bench.ws.part.Options()[0], 0x11);
  // Bytes past the selected part's six options keep the opener's values, even though the file
  // carries nine.
  EXPECT_EQ(opener.bench.ws.part.Options()[7], opener.options[7]);
}

// ---- legacy type 3 ----

Bytes LegacyFile(const Bytes& code, uint8_t mode, std::vector<uint8_t> options, uint16_t marker = 0x0100) {
  // The type 3 layout is the code followed by: a 16-byte signature, the name length and name, a
  // big-endian code length and code sum, a marker, a zero byte, the mode, the option count and
  // options, eight filler bytes and type 3. It ends with a checksum and a length, both stored high
  // byte first, unlike type 6. With five options the header is 49 bytes before the trailing four,
  // so 53 in all.
  Bytes h;
  const std::string sig = "Talbrex. ISP-ICP";
  h.insert(h.end(), sig.begin(), sig.end());
  const std::string name = "old.bin";
  h.push_back(static_cast<uint8_t>(name.size()));
  h.insert(h.end(), name.begin(), name.end());
  const uint32_t c = static_cast<uint32_t>(code.size());
  for (int s = 24; s >= 0; s -= 8) h.push_back(static_cast<uint8_t>(c >> s));
  const uint16_t sum = ByteSum16(code);
  h.push_back(static_cast<uint8_t>(sum >> 8));
  h.push_back(static_cast<uint8_t>(sum));
  h.push_back(static_cast<uint8_t>(marker >> 8));
  h.push_back(static_cast<uint8_t>(marker));
  h.push_back(0x00);
  h.push_back(mode);
  h.push_back(static_cast<uint8_t>(options.size()));
  h.insert(h.end(), options.begin(), options.end());
  for (int i = 0; i < 8; ++i) h.push_back(static_cast<uint8_t>(i + 1));
  h.push_back(3);
  const size_t length = h.size() + 4;
  // The sum covers both length bytes and every header byte written so far, keeping 16 bits.
  uint32_t hs = static_cast<uint32_t>((length >> 8) + (length & 0xFF));
  for (uint8_t b : h) hs += b;
  h.push_back(static_cast<uint8_t>(hs >> 8));
  h.push_back(static_cast<uint8_t>(hs));
  h.push_back(static_cast<uint8_t>(length >> 8));
  h.push_back(static_cast<uint8_t>(length));
  Bytes f = code;
  f.insert(f.end(), h.begin(), h.end());
  return f;
}

struct LegacyCase {
  const char* name;
  uint8_t mode;
  uint8_t opt0;
  uint8_t opt1;
  uint32_t start;
  uint8_t newOpt1;
  uint8_t newOpt2;
};

class LegacyProject : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyProject, ConvertsOptionsAndStartsAtTheUserDefinedAddress) {
  const auto& c = GetParam();
  const Bytes code = Pattern(0x300, 6);
  Opener opener;
  // A type 3 file opens onto the legacy part, whatever part was selected. It loads as a user area
  // with kUserDefineFlag on its start address, and its ISP code counts as a user file with no
  // name.
  auto r = opener.Open(LegacyFile(code, c.mode, {c.opt0, c.opt1, 0x00, 0xFF, 0xFF}), "legacy.TPJ");
  ASSERT_TRUE(r) << r.error().Describe();
  const Workspace& b = opener.bench.ws;
  EXPECT_EQ(b.part.PartIndex(), kIndexLegacy);
  EXPECT_EQ(b.part.PartId(), 9);
  EXPECT_EQ(b.buffer.areaState, AreaState::kUserArea);
  EXPECT_EQ(b.buffer.startAddress, kUserDefineFlag | c.start);
  EXPECT_EQ(b.buffer.data, code);
  EXPECT_EQ(b.buffer.apLength, 0x300u);
  EXPECT_EQ(b.buffer.ispCodeLength, 0);
  EXPECT_EQ(b.isp.source, IspSource::kUserFile);
  EXPECT_EQ(b.isp.name, "");
  EXPECT_EQ(b.part.Options()[0], c.opt0);
  EXPECT_EQ(b.part.Options()[1], c.newOpt1);
  EXPECT_EQ(b.part.Options()[2], c.newOpt2);
}

// Option byte 0 bits 5-4 hold the inverted ISP index: 0x6F gives 10, so 1K; 0x5F gives 2K; 0x7F
// gives none. Only modes 2 and 3 give a start address. Mode 2 starts at the stored boundary
// (0xE000) and mode 3 at the ISP start (0x10000 - 0x800 = 0xF800). Bytes 1 and 2 receive the
// boundary as pages: 0xFC00 gives 0xFC and 0x00, and 0x10000 gives 0x00 and 0x01.
INSTANTIATE_TEST_SUITE_P(
    Modes, LegacyProject,
    ::testing::Values(
        // ISP 1 KiB (bits 5-4 = 10), no IAP boundary stored: bytes 1 and 2 from the ISP size.
        LegacyCase{"Mode1", 1, 0x6F, 0xFF, 0, 0xFC, 0x00}, LegacyCase{"Mode2", 2, 0x6F, 0xFF, 0xFC00, 0xFC, 0x00},
        LegacyCase{"Mode3", 3, 0x6F, 0xFF, 0xFC00, 0xFC, 0x00}, LegacyCase{"Mode4", 4, 0x6F, 0xFF, 0, 0xFC, 0x00},
        LegacyCase{"Mode5", 5, 0x6F, 0xFF, 0, 0xFC, 0x00},
        // ISP 2 KiB and a boundary at 0xE000: 6 KiB of IAP memory.
        LegacyCase{"Mode2WithIap", 2, 0x5F, 0xE0, 0xE000, 0xE0, 0x00},
        LegacyCase{"Mode3WithIap", 3, 0x5F, 0xE0, 0xF800, 0xE0, 0x00},
        // No ISP memory: the boundary at the top is 0x100 pages.
        LegacyCase{"Mode3NoIsp", 3, 0x7F, 0xFF, 0x10000 & 0xFFFFFF, 0x00, 0x01}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LegacyProject, ResavedAsCurrentFormatKeepsItsUserDefinedStart) {
  const Bytes code = Pattern(0x300, 6);
  Opener legacy;
  ASSERT_TRUE(legacy.Open(LegacyFile(code, 2, {0x5F, 0xE0, 0x00, 0xFF, 0xFF}), "legacy.tpj"));
  // Re-saving a legacy project writes the current type 6 format.
  const Bytes current = BuildProjectFile(legacy.bench.ws, kStamp);
  EXPECT_EQ(current[current.size() - 5], 6);

  Opener opener;
  ASSERT_TRUE(opener.Open(current));
  const Workspace& b = opener.bench.ws;
  EXPECT_EQ(b.part.PartIndex(), kIndexLegacy);
  EXPECT_EQ(b.buffer.areaState, AreaState::kUserArea);
  // The user-defined start 0xE000 and the legacy file name survive the round trip through type 6.
  EXPECT_EQ(b.buffer.startAddress, kUserDefineFlag | 0xE000);
  EXPECT_EQ(b.buffer.data, code);
  EXPECT_EQ(b.buffer.codeFileName, "old.bin");
}

// ---- malformed files ----

struct Malformed {
  const char* name;
  std::function<Bytes(Bytes)> spoil;
  const char* text;
};

class MalformedProject : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedProject, IsRejectedCleanlyAndChangesNothing) {
  Saved saved;
  // Each spoiled copy must be refused with its own text and a detail naming the file. It must
  // leave the workspace unchanged, and ParseProject alone must refuse it too.
  Bytes f = GetParam().spoil(saved.file);
  Opener opener;
  auto r = opener.Open(f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, GetParam().text) << r.error().Describe();
  EXPECT_NE(r.error().detail.find("job.tpj"), std::string::npos);
  opener.ExpectUnchanged();
  EXPECT_FALSE(ParseProject(f, "x"));
}

Bytes SetByteAt(Bytes f, size_t fromHeader, uint8_t v) {
  // Resealing keeps the checksum valid, so the refusal comes from the field check itself.
  f[HeaderStart(f) + fromHeader] = v;
  Reseal(f);
  return f;
}

constexpr const char* kIncompatible = "This file is incompatible format and unable to open !";
// The length of "firmware.bin". Header fields after the file name are offset by it.
constexpr size_t kN = 12;  // "firmware.bin"

// Header offsets used below: 15 is the file name length, 16 + n the 4-byte code length, 26 + n the
// area state, 31 + n the option count. 32 + n + 9 + 7 lands on the ISP name length after the nine
// option bytes. FirstByteCutOff shortens the code so it no longer matches the stored length, and
// HeaderOnlyTail keeps 60 bytes of a 110-byte header.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedProject,
    ::testing::Values(
        // What a save of an empty code buffer would leave if it wrote nothing (we write the
        // header alone, so the settings are kept; see the header-only tests): the loader
        // refuses it as an empty file, with no text of the language table.
        Malformed{"EmptyFile", [](Bytes) { return Bytes{}; }, ""},
        Malformed{"FourBytes", [](Bytes) { return Bytes{6, 0, 0, 0}; }, kIncompatible},
        Malformed{"TypeSeven", [](Bytes f) { f[f.size() - 5] = 7; return f; }, kIncompatible},
        Malformed{"HeaderLongerThanFile",
                  [](Bytes f) { SetHeaderLength(f, 0xFFFF); Reseal(f); return Bytes(f.end() - 200, f.end()); },
                  kIncompatible},
        Malformed{"HeaderShorterThanItsFields", [](Bytes f) { SetHeaderLength(f, 20); return f; }, kIncompatible},
        Malformed{"FirstByteCutOff", [](Bytes f) { f.erase(f.begin()); return f; }, kIncompatible},
        Malformed{"HeaderOnlyTail", [](Bytes f) { return Bytes(f.end() - 60, f.end()); }, kIncompatible},
        Malformed{"NameLengthPastTheEnd", [](Bytes f) { return SetByteAt(f, 15, 250); }, kIncompatible},
        Malformed{"ZeroLengthNameWithItsBytesLeft", [](Bytes f) { return SetByteAt(f, 15, 0); }, kIncompatible},
        Malformed{"OptionCountPastTheEnd", [](Bytes f) { return SetByteAt(f, 31 + kN, 200); }, kIncompatible},
        Malformed{"ZeroOptionCountWithBytesLeft", [](Bytes f) { return SetByteAt(f, 31 + kN, 0); }, kIncompatible},
        Malformed{"IspNameLengthPastTheEnd", [](Bytes f) { return SetByteAt(f, 32 + kN + 9 + 7, 255); },
                  kIncompatible},
        Malformed{"ZeroLengthIspNameWithItsBytesLeft", [](Bytes f) { return SetByteAt(f, 32 + kN + 9 + 7, 0); },
                  kIncompatible},
        Malformed{"CodeLengthPastTheEnd",
                  [](Bytes f) {
                    // Setting all four code-length bytes to 0xFF claims far more code than the
                    // file holds.
                    for (int i = 0; i < 4; ++i) f[HeaderStart(f) + 16 + kN + static_cast<size_t>(i)] = 0xFF;
                    Reseal(f);
                    return f;
                  },
                  kIncompatible},
        Malformed{"AreaStateNine", [](Bytes f) { return SetByteAt(f, 26 + kN, 9); }, kIncompatible},
        Malformed{"HeaderChecksumWrong", [](Bytes f) { f[f.size() - 4] ^= 1; return f; }, kIncompatible},
        Malformed{"SignatureWrong", [](Bytes f) { return SetByteAt(f, 0, 'X'); },
                  "This is not the Talbrex project file, please inspect !"},
        Malformed{"LegacyMarkerWrong",
                  [](Bytes) { return LegacyFile(Pattern(16, 1), 1, {0x6F, 0xFF}, 0x0101); },
                  kIncompatible},
        Malformed{"LegacyAreaModeSix",
                  [](Bytes) {
                    // Mode 6 lies outside the modes 1 to 5 that the legacy table opens.
                    Bytes f = LegacyFile(Pattern(16, 1), 6, {0x6F, 0xFF});
                    return f;
                  },
                  kIncompatible}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProjectSave, ReplacesAnExistingFileAndFailsCleanlyWhereItCannotWrite) {
  Saved saved;
  // A 10-byte file already sits at the target, so the save must replace it, and the reread must
  // parse as a full project.
  auto path = saved.dir.Write("job.tpj", Bytes(10, 0x55));
  ASSERT_TRUE(SaveProject(saved.bench.ws, path));
  auto reread = ReadWholeFile(path);
  ASSERT_TRUE(reread);
  EXPECT_TRUE(ParseProject(reread.value(), "job.tpj"));

  auto bad = SaveProject(saved.bench.ws, saved.dir.Path() / "no-such-folder" / "job.tpj");
  ASSERT_FALSE(bad);
  // A path inside a missing folder fails with kCannotOpen.
  EXPECT_EQ(bad.error().kind, ErrorKind::kCannotOpen);
}

}  // namespace
}  // namespace programmer

namespace programmer {
namespace {

// Spoiled copies of a valid project, resealed so that most of them pass the header checksum and
// reach the field reader: every one is either refused with a text or read consistently.
TEST(ProjectParserRobustness, MutatedFilesAreRefusedOrReadConsistently) {
  Saved saved;
  const Bytes original = saved.file;
  // The fixed seed makes every run try the same 3000 mutants.
  std::minstd_rand random(12345);
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    Bytes f = original;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const size_t h = HeaderLength(original);
      // Aim at the header: that is where the lengths live.
      const size_t at = f.size() - 1 - random() % std::min<size_t>(h, f.size());
      switch (random() % 3) {
        case 0: f[at] = static_cast<uint8_t>(random()); break;
        case 1: f.erase(f.begin() + static_cast<std::ptrdiff_t>(at)); break;
        default: f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(random())); break;
      }
    }
    // Three in four mutants are resealed, so most reach the field reader. The guards keep Reseal's
    // header start and its checksum positions inside the file.
    if (random() % 4 != 0 && f.size() >= 5 && HeaderLength(f) <= f.size() && HeaderLength(f) >= 5) Reseal(f);
    auto r = ParseProject(f, "mutant.tpj");
    if (!r) {
      EXPECT_FALSE(r.error().text.empty());
      continue;
    }
    ++accepted;
    const auto& p = r.value();
    // An accepted file must be self-consistent: code plus header fill the file, the code sum
    // matches, and the area state is 1 to 4.
    EXPECT_EQ(p.code.size(), p.header.codeLength);
    EXPECT_EQ(p.code.size() + p.header.headerLength, f.size());
    EXPECT_EQ(ByteSum16(p.code), p.header.codeChecksum);
    EXPECT_GE(p.header.areaState, 1);
    EXPECT_LE(p.header.areaState, 4);
  }
  // Edits of fields that carry no length (time, serial) leave readable files behind.
  EXPECT_GT(accepted, 0);
}

TEST(IntelHexRobustness, RandomTextNeverReadsOutsideTheImage) {
  std::minstd_rand random(777);
  const std::string alphabet = ":0123456789ABCDEFabcdef\r\n ";
  // Random text of up to 199 characters, drawn from hex digits, colons and line breaks, imitates
  // damaged Intel HEX.
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const size_t n = random() % 200;
    for (size_t i = 0; i < n; ++i) text += alphabet[random() % alphabet.size()];
    auto r = ConvertIntelHex(text);
    // The image never grows past 16 MiB plus one 64 KiB segment. No more records are used than
    // there are ':' marks, and with none used the image is empty.
    EXPECT_LE(r.image.size(), 0x1000000u + 0x10000u);
    EXPECT_LE(r.recordsUsed, static_cast<uint32_t>(std::count(text.begin(), text.end(), ':')));
    if (r.recordsUsed == 0) {
      EXPECT_TRUE(r.image.empty());
    }
  }
}

}  // namespace
}  // namespace programmer
