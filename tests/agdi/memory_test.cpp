// AG_MemAcc, AG_MemAtt, AG_RegAcc, AG_AllReg and the register tree over the simulated bench,
// command by command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agdi_fixture.h"
#include "ice/protocol.h"

namespace agdi::testing {
namespace {

using ::testing::ElementsAre;
namespace cmd = ice::cmd;

TEST_F(AgdiTest, DataReadAcross0x80UsesReadDataThenReadSfr) {
  Connected();
  uint8_t buffer[0x20];
  // The read spans 0x70 to 0x8F, so it splits at 0x80: bytes 0x70..0x7F go out as kReadData and
  // bytes 0x80..0x8F as kReadSfr. Each part is 0x10 bytes long.
  EXPECT_EQ(Read(0xF0000070, buffer, 0x20), 0u);
  // Each part is read twice: the bytes count only when both answers agree.
  ASSERT_EQ(sent_.size(), 4u);
  for (size_t i : {0u, 1u}) {
    EXPECT_EQ(sent_[i].code, cmd::kReadData);
    EXPECT_EQ(sent_[i].address, 0xF0000070u);
    EXPECT_EQ(sent_[i].length, 0x10u);
  }
  for (size_t i : {2u, 3u}) {
    EXPECT_EQ(sent_[i].code, cmd::kReadSfr);
    EXPECT_EQ(sent_[i].address, 0xF0000080u);
    EXPECT_EQ(sent_[i].length, 0x10u);
  }
  // Index 0x11 is address 0x70 + 0x11 = 0x81. That byte lies in the SFR half, so its value comes
  // from the kReadSfr answer.
  EXPECT_EQ(buffer[0x11], 0x07);  // SP after reset
}

TEST_F(AgdiTest, CodeBelowTheLimitIsServedFromTheImageInTwoChunks) {
  Connected();
  Ice.codeImage[0x10] = 0x5A;
  Ice.codeImage[0x10 + 299] = 0xA5;
  std::vector<uint8_t> buffer(300);
  AgdiAddress a{0x00000010, 0};
  // 300 bytes from 0x10 end at 0x13B. Both marked bytes come back from Ice.codeImage, and an empty
  // sent_ shows that no command reached the adapter.
  EXPECT_EQ(AG_MemAcc(1, buffer.data(), &a, 300), 0u);
  EXPECT_EQ(buffer[0], 0x5A);
  EXPECT_EQ(buffer[299], 0xA5);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(AgdiTest, TheReadBackAreaIsFetchedOncePerValidityPeriod) {
  // OR3 = 0x80 on a T5D007 gives a debug limit of 0x8000 and a read-back area above it.
  ASSERT_TRUE(bench_->SetChipType(0x5D007).ok);
  ASSERT_TRUE(bench_->WithChip([](sim::Chip& chip) {
    std::vector<uint8_t> o(chip.Options().begin(), chip.Options().end());
    o[3] = 0x80;
    chip.WriteOptions(o);
  }).ok);
  const std::vector<uint8_t> ours = {0x11, 0x22, 0x33};
  ASSERT_TRUE(bench_->ProgramFlash(0x9000, ours).ok);
  Select("-pT5D007");
  HandOver();
  ASSERT_EQ(AG_Init(0x0100, nullptr), 0u);
  ASSERT_EQ(Ice.debugLimit, 0x8000u);
  sent_.clear();
  uint8_t b[3];
  // Counts only the kReadCode commands sent since the last clear, so the data read later adds
  // nothing to the count itself.
  auto readBacks = [&] {
    return std::count_if(sent_.begin(), sent_.end(), [](const Sent& s) { return s.code == cmd::kReadCode; });
  };
  Read(0x9000, b, 3);
  EXPECT_THAT(b, ElementsAre(0x11, 0x22, 0x33));
  // 0x9001 and 0xA000 both lie inside the 0x8000..0xFFFF area fetched by the first read, so
  // neither sends a new kReadCode.
  Read(0x9001, b, 2);
  Read(0xA000, b, 1);
  EXPECT_EQ(readBacks(), 2);  // one fetch, confirmed by a second read
  EXPECT_EQ(sent_[0].address, 0x8000u);
  EXPECT_EQ(sent_[0].length, 0x8000u);
  // Any other command ends the validity period.
  Read(0xF0000000, b, 1);
  Read(0x9000, b, 1);
  EXPECT_EQ(readBacks(), 4);
}

TEST_F(AgdiTest, XdataWithoutCacheAlwaysReachesTheChip) {
  Connected(0x5D007, "-pT5D007", "-O0");
  EXPECT_EQ(Write(0x01000100, {1, 2, 3}), 0u);
  uint8_t b[3] = {};
  Read(0x01000100, b, 3);
  Read(0x01000100, b, 3);
  // Each 3-byte read shows up as two kReadXdata, the same double read that data reads use.
  EXPECT_THAT(Commands(), ElementsAre(cmd::kWriteXdata, cmd::kReadXdata, cmd::kReadXdata, cmd::kReadXdata,
                                      cmd::kReadXdata));
  EXPECT_THAT(b, ElementsAre(1, 2, 3));
}

TEST_F(AgdiTest, XdataWithCacheIsServedFromTheShadowUntilARun) {
  Connected(0x5D007, "-pT5D007", "-O2");
  EXPECT_EQ(Write(0x01000100, {1, 2, 3}), 0u);
  uint8_t b[3] = {};
  Read(0x01000100, b, 3);
  EXPECT_THAT(Commands(), ElementsAre(cmd::kWriteXdata));
  EXPECT_THAT(b, ElementsAre(1, 2, 3));
  // After the invalidation the shadow no longer answers, so one read costs two kReadXdata.
  InvalidateAfterRun();
  Read(0x01000100, b, 3);
  EXPECT_THAT(Commands(), ElementsAre(cmd::kWriteXdata, cmd::kReadXdata, cmd::kReadXdata));
}

// The address carries its space in the top byte. cached tells whether the read back is answered
// without any command to the adapter.
struct CacheCase {
  const char* name;
  const char* options;
  uint32_t address;
  bool cached;
};
class CacheOptions : public AgdiTest, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(CacheOptions, DecideWhichSpacesAnswerFromTheShadow) {
  const CacheCase& c = GetParam();
  Connected(0x5D007, "-pT5D007", c.options);
  ASSERT_EQ(Write(c.address, {0x42}), 0u);
  // Clearing here leaves only the read's own commands to check against cached.
  sent_.clear();
  uint8_t b = 0;
  Read(c.address, &b, 1);
  EXPECT_EQ(sent_.empty(), c.cached);
  EXPECT_EQ(b, 0x42);
}

// The cases show bit 0 of -O turning on the idata shadow (-O1) and bit 1 the xdata shadow (-O2).
// Data and pdata are answered from the shadow even at -O0, and SFRs never are, not even at -O7.
INSTANTIATE_TEST_SUITE_P(
    Spaces, CacheOptions,
    ::testing::Values(CacheCase{"DataAlways", "-O0", 0xF0000030, true},
                      CacheCase{"IdataNeedsCacheData", "-O0", 0xF3000090, false},
                      CacheCase{"IdataWithCacheData", "-O1", 0xF3000090, true},
                      CacheCase{"SfrNever", "-O7", 0xF00000F0, false},
                      CacheCase{"XdataWithCacheXdata", "-O2", 0x01000010, true},
                      CacheCase{"PdataAlways", "-O0", 0xFE000010, true}),
    [](const auto& info) { return std::string(info.param.name); });

// type and key go to Connected, and page is the flash page size in bytes that the write count
// depends on.
struct CodeWriteCase {
  const char* name;
  uint32_t type;
  const char* key;
  uint32_t page;
};
class CodeWrites : public AgdiTest, public ::testing::WithParamInterface<CodeWriteCase> {};

TEST_P(CodeWrites, BlankFlashTakesTheBytesAndProgrammedFlashGoesThroughPageErase) {
  const CodeWriteCase& c = GetParam();
  Connected(c.type, c.key);
  // Blank flash takes the bytes with one kWriteCode followed by one kReadCode verify, and no
  // erase.
  EXPECT_EQ(Write(0x0000, {0x02, 0x01, 0x00, 0x11}), 0u);
  EXPECT_THAT(Commands(), ElementsAre(cmd::kWriteCode, cmd::kReadCode));
  sent_.clear();
  // A neighbour in the same page, written before, must survive the page erase.
  EXPECT_EQ(Write(0x0002, {0x10, 0x22}), 0u);
  const std::vector<uint8_t> all = Commands();
  ASSERT_GE(all.size(), 4u);
  EXPECT_THAT(std::vector<uint8_t>(all.begin(), all.begin() + 3),
              ElementsAre(cmd::kWriteCode, cmd::kReadCode, cmd::kErasePages));
  EXPECT_EQ(all.back(), cmd::kReadCode);  // the second verify
  const auto erase = std::find_if(sent_.begin(), sent_.end(), [](const Sent& s) { return s.code == cmd::kErasePages; });
  EXPECT_EQ(erase->address, 0u);
  EXPECT_EQ(erase->length, 1u);  // one page
  const size_t writes = std::count_if(sent_.begin(), sent_.end(), [](const Sent& s) { return s.code == cmd::kWriteCode; });
  // For a 512-byte page this gives 1 + (512 + 47) / 48 = 1 + 11 = 12 writes. For a 128-byte page
  // it gives 1 + 175 / 48 = 4.
  EXPECT_EQ(writes, 1 + (c.page + 47) / 48);
  const auto flash = bench_->ReadFlash();
  // Bytes 0-1 survive from the first write, bytes 2-3 hold the new values, and byte 4 stays 0xFF
  // from the erase.
  EXPECT_THAT(std::vector<uint8_t>(flash.begin(), flash.begin() + 5), ElementsAre(0x02, 0x01, 0x10, 0x22, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CodeWrites,
    ::testing::Values(CodeWriteCase{"Page512", 0x5D007, "-pT5D007", 512},
                      CodeWriteCase{"Page128", 0x5D801, "-pT5D801", 128}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgdiTest, ACodeWriteThatNeverVerifiesReportsItsAddress) {
  Connected();
  ASSERT_TRUE(bench_->LockChip().ok);  // takes effect at once: writes are refused, reads give 0
  uint32_t error = 0;
  EXPECT_EQ(Write(0x0200, {0x12}, &error), 5u);
  EXPECT_EQ(error, 0x0200u);
  // Of a write in two chunks, the first failure is the one reported: a later chunk does not
  // hide it.
  EXPECT_EQ(Write(0x0400, std::vector<uint8_t>(300, 0x12), &error), 5u);
  EXPECT_EQ(error, 0x0400u);
}

TEST_F(AgdiTest, AttributesAreAllocatedOnFirstUseAndKeepTheirPrivateBits) {
  Select("-pT5D007");
  HandOver();
  AgdiAttributeRecord r{};
  r.address = 0x01020000;  // XDATA bank 2: no slot yet
  // Mode 2 reads the attribute pointer, which stays null while the XDATA bank has no slot.
  EXPECT_EQ(AG_MemAtt(2, 0, &r), 0u);
  EXPECT_EQ(r.attribute, nullptr);
  r = {};
  r.address = 0x01020000;
  r.count = 4;
  r.result = 99;
  // Mode 1 over four bytes allocates the bank's slot and clears result from 99 to 0.
  EXPECT_EQ(AG_MemAtt(1, 0, &r), 0u);
  EXPECT_EQ(r.result, 0u);
  r = {};
  r.address = 0x01020001;
  ASSERT_EQ(AG_MemAtt(2, 0, &r), 0u);
  ASSERT_NE(r.attribute, nullptr);
  EXPECT_EQ(*r.attribute, 7);  // attribute 0 means 7
  *r.attribute |= 0x8000 | 0x2000 | 0x0008;
  r.address = 0x01020001;
  r.count = 1;
  // Writing attribute 0x10 over 0xA00F yields 0xA017. The new value replaces only the bits outside
  // 0-2, 13 and 15.
  AG_MemAtt(1, 0x10, &r);
  r.address = 0x01020001;
  AG_MemAtt(2, 0, &r);
  EXPECT_EQ(*r.attribute, 0x8000 | 0x2000 | 0x10 | 7);  // bit 3 dropped, 0-2, 13, 15 kept
}

TEST_F(AgdiTest, ADebugSessionOfA64KiBPartHoldsFourShadowSlots) {
  Connected();
  EXPECT_EQ(ShadowSlotsAllocated(), 4u);  // internal RAM, SFRs, XDATA bank 0, code bank 0
  // Each slot is 196620 bytes, so four slots total 786480 bytes.
  EXPECT_EQ(ShadowBytesAllocated(), 4u * 196620u);
  // Exit frees every shadow slot.
  AG_Init(0x040C, nullptr);
  EXPECT_EQ(ShadowSlotsAllocated(), 0u);
}

TEST_F(AgdiTest, RegistersOfBankThreeComeFromData0x18) {
  Connected();
  ASSERT_EQ(Write(0xF0000018, {1, 2, 3, 4, 5, 6, 7, 8}), 0u);
  // PSW 0x18 selects bank 3, whose R0..R7 start at data 0x18, so R7 is the byte at 0x1F, holding
  // 8.
  ASSERT_EQ(Write(0xF00000D0, {0x18}), 0u);
  ASSERT_EQ(Write(0xF00000E0, {0x99}), 0u);
  uint8_t r7 = 0, acc = 0;
  EXPECT_EQ(AG_RegAcc(1, 7, &r7), 0u);
  EXPECT_EQ(AG_RegAcc(1, kAgdiRegAcc, &acc), 0u);
  EXPECT_EQ(r7, 8);
  EXPECT_EQ(acc, 0x99);
  // The register tree shows the same through its view copy.
  ASSERT_NE(host_.tree, nullptr);
  // The first get with a null item and 0x80000000 fills the tree's items before single items are
  // read.
  host_.tree->get(nullptr, 0x80000000);
  AgdiRegItem* r0 = &host_.tree->items[0];
  host_.tree->get(r0, 0);
  EXPECT_STREQ(r0->text, "0x01");
  EXPECT_EQ(r0->changed, 1);
  // Item 17 is the register-bank entry with id 0x104. Its text is the bank number padded with
  // blanks to eight characters.
  AgdiRegItem* rs = &host_.tree->items[17];
  ASSERT_EQ(rs->id, 0x104);
  host_.tree->get(rs, 0);
  EXPECT_STREQ(rs->text, "3       ");
}

TEST_F(AgdiTest, TheProgramCounterGoesToTheChipAndBackWithItsTag) {
  Connected();
  uint32_t pc = 0x1234;
  EXPECT_EQ(AG_RegAcc(2, kAgdiRegPc, &pc), 0u);
  EXPECT_THAT(Commands(), ElementsAre(cmd::kWritePc));
  pc = 0;
  EXPECT_EQ(AG_RegAcc(1, kAgdiRegPc, &pc), 0u);
  // The read value comes back with the 0xFF000000 tag that code addresses carry in these tests.
  EXPECT_EQ(pc, 0xFF001234u);
  // Mode 3 is neither read nor write and returns 3.
  EXPECT_EQ(AG_RegAcc(3, 0, &pc), 3u);
}

TEST_F(AgdiTest, AfterAllRegWriteRegistersAnswerFromTheRecord) {
  Connected();
  uint8_t b = 0;
  // After AG_AllReg(2), both a single register read and AG_AllReg(1) are answered from the record,
  // as the empty sent_ shows.
  EXPECT_EQ(AG_AllReg(2), 0u);
  sent_.clear();
  EXPECT_EQ(AG_RegAcc(1, 0, &b), 0u);
  EXPECT_EQ(AG_AllReg(1), 0u);
  EXPECT_TRUE(sent_.empty());
  // A write into the register banks makes the record stale again.
  Write(0xF0000000, {5});
  sent_.clear();
  AG_RegAcc(1, 0, &b);
  EXPECT_FALSE(sent_.empty());
  EXPECT_EQ(b, 5);
}

TEST_F(AgdiTest, RegisterRefreshFillsTheFamilyShadow) {
  Connected();
  ASSERT_EQ(Write(0xF00000A8, {0x85}), 0u);
  // Index 0xA8 - 0x80 = 0x28: the family shadow holds SFRs from 0x80 up, and only AG_AllReg(1)
  // copies them in.
  EXPECT_EQ(CurrentFamilyShadow()[0xA8 - 0x80], 0);  // SFR writes do not touch it
  AG_AllReg(1);
  EXPECT_EQ(CurrentFamilyShadow()[0xA8 - 0x80], 0x85);
}

TEST_F(AgdiTest, RegisterTreeSetWritesTheViewCopy) {
  Connected();
  ASSERT_NE(host_.tree, nullptr);
  host_.tree->get(nullptr, 0x80000000);
  AgdiRegItem* pcItem = &host_.tree->items[12];
  const uint32_t pc = 0xABCD0042;
  // Only the low 16 bits of 0xABCD0042 are kept, under the 0xFF000000 tag.
  EXPECT_EQ(host_.tree->set(pcItem, reinterpret_cast<const uint8_t*>(&pc)), 1);
  EXPECT_EQ(RegisterRecord().pc, 0xFF000042u);
  uint8_t cy = 1;
  // Item 20 is the carry flag, which sets bit 7 of PSW in the record.
  EXPECT_EQ(host_.tree->set(&host_.tree->items[20], &cy), 1);
  EXPECT_EQ(RegisterRecord().psw & 0x80, 0x80);
  AgdiRegItem unknown{};
  unknown.id = 0x200;
  // An id the tree does not know is refused with 0.
  EXPECT_EQ(host_.tree->set(&unknown, &cy), 0);
}

TEST_F(AgdiTest, MemoryAccessBeforeTheWindowDoesNothing) {
  Select("-pT5D007");
  uint8_t b = 0x77;
  AgdiAddress a{0xF0000000, 0};
  // Without a hand-over, a read returns 0, leaves the buffer as it was, and sends nothing. An
  // unknown mode such as 9 still gives 3.
  EXPECT_EQ(AG_MemAcc(1, &b, &a, 1), 0u);
  EXPECT_EQ(b, 0x77);
  EXPECT_EQ(AG_MemAcc(9, &b, &a, 1), 3u);
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
}  // namespace agdi::testing
