// The chip behind the adapter: flash that only clears bits, erase pages of the type's size,
// read protection, SFRPI pages and the ISP unit, all reached through the protocol.
#include "sim/chip.h"
#include "sim/sfr_pages.h"
#include "sim_host.h"

namespace sim::testing {
namespace {

namespace cmd = ice::cmd;
// Short name for the acknowledge byte.
constexpr uint8_t kA = cmd::kAck;

// Programming ANDs into the byte already there. 0xF0 & 0x0F = 0x00, and 0x3C & 0xFF = 0x3C.
TEST_F(BenchTest, ProgrammingOnlyClearsBits) {
  host_->WriteCode(0x0100, {0xF0, 0x3C});
  host_->WriteCode(0x0100, {0x0F, 0xFF});
  EXPECT_EQ(host_->Read(cmd::kReadCode, 0x0100, 2), (std::vector<uint8_t>{0x00, 0x3C}));
}

// Pairs a device type with the erase-page size that type must use.
struct PageCase {
  uint32_t type;
  uint32_t pageSize;
};

class PageTest : public BenchTest, public ::testing::WithParamInterface<PageCase> {
 protected:
  // Starts the bench with this case's type, so page size and ID follow the parameter.
  void SetUp() override { Start(GetParam().type); }
};

TEST_P(PageTest, ErasePagesClearsWholePagesOfTheTypesSize) {
  const uint32_t page = GetParam().pageSize;
  // Four pages of zeros, so that erased bytes show up as 0xFF.
  host_->WriteCode(0, std::vector<uint8_t>(4 * page, 0x00));
  // Two pages from an address inside page 1: pages 1 and 2 only.
  ASSERT_EQ(host_->Ack(cmd::kErasePages, page + 5, 2), kA);
  const auto code = host_->Read(cmd::kReadCode, 0, 4 * page);
  ASSERT_EQ(code.size(), 4 * page);
  // Checks the byte on each side of both page edges. With 512-byte pages, erasing 2 pages from 517
  // clears 512..1535, while bytes 511 and 1536 stay 0x00.
  EXPECT_EQ(code[page - 1], 0x00);
  EXPECT_EQ(code[page], 0xFF);
  EXPECT_EQ(code[3 * page - 1], 0xFF);
  EXPECT_EQ(code[3 * page], 0x00);
}

// Test names come from the page size, giving "512" and "128".
INSTANTIATE_TEST_SUITE_P(Types, PageTest,
                         ::testing::Values(PageCase{0x05D004, 512}, PageCase{0x05D801, 128}),
                         [](const auto& info) { return std::to_string(info.param.pageSize); });

struct LockCase {
  uint32_t type;
  uint32_t lockedId;
};

class LockTest : public BenchTest, public ::testing::WithParamInterface<LockCase> {
 protected:
  void SetUp() override { Start(GetParam().type); }
  // The three ID bytes, low byte first, in the order kReadId returns them.
  std::vector<uint8_t> IdBytes(uint32_t id) { return {uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16)}; }
  // Disconnects and connects again. The lock is only taken up at connect, as the test below shows.
  void Reconnect() {
    ASSERT_EQ(host_->Ack(cmd::kDisconnect), kA);
    ASSERT_EQ(host_->Connect(), kA);
  }
};

TEST_P(LockTest, LockBitTakesEffectAtNextConnectAndChipEraseLifts) {
  const uint32_t type = GetParam().type;
  // A programming run writes the LOCK bit first and its code afterwards.
  ASSERT_EQ(host_->Ack(cmd::kWriteOptions, 0, 1, {0xFE}), kA);
  host_->WriteCode(0x0010, {0x12, 0x34});
  EXPECT_EQ(host_->Read(cmd::kReadCode, 0x0010, 2), (std::vector<uint8_t>{0x12, 0x34}));
  // In the session that wrote the lock, the ID and code still read normally.
  EXPECT_EQ(host_->Read(cmd::kReadId, 0, 3), IdBytes(type));

  Reconnect();
  // After reconnecting, the chip reports the locked ID, code reads as zeros, and both writing and
  // page erase are refused.
  EXPECT_EQ(host_->Read(cmd::kReadId, 0, 3), IdBytes(GetParam().lockedId));
  EXPECT_EQ(host_->Read(cmd::kReadCode, 0x0010, 2), (std::vector<uint8_t>{0x00, 0x00}));
  EXPECT_EQ(host_->Ack(cmd::kWriteCode, 0x0020, 1, {0x00}), kNak);
  EXPECT_EQ(host_->Ack(cmd::kErasePages, 0, 1), kNak);
  EXPECT_TRUE(bench_->Snapshot().locked);

  // Unlocking as the driver does it: connect as the type, erase the chip.
  ASSERT_EQ(host_->Ack(cmd::kConnectAs, 0, 0, {ice::TypeId0(type), ice::TypeId1(type), ice::TypeId2(type)}), kA);
  ASSERT_EQ(host_->Ack(cmd::kEraseChip), kA);
  EXPECT_EQ(host_->Read(cmd::kReadId, 0, 3), IdBytes(type));
  EXPECT_EQ(host_->Read(cmd::kReadCode, 0x0010, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_FALSE(bench_->Snapshot().lockStored);
}

INSTANTIATE_TEST_SUITE_P(Types, LockTest,
                         ::testing::Values(LockCase{0x05D801, 0xFA27FE},   // from the part records
                                           LockCase{0x05F410, 0x050123},   // not a complement
                                           LockCase{0x05D004, 0xFA2FFB}),  // 24-bit complement
                         [](const auto& info) {
                           // Names each case "T" plus six hex digits of the type, for example
                           // T05D801.
                           char name[16];
                           std::snprintf(name, sizeof name, "T%06X", info.param.type);
                           return std::string(name);
                         });

// The lock is set from the bench while the host is closed, so the next connect already sees it and
// the code byte reads 0x00.
TEST_F(BenchTest, BenchLockHidesCodeAtOnce) {
  host_->WriteCode(0, {0x55});
  host_->Close();
  ASSERT_TRUE(bench_->LockChip().ok);
  ASSERT_TRUE(host_->Open());
  ASSERT_EQ(host_->Connect(), kA);
  EXPECT_EQ(host_->Read(cmd::kReadCode, 0, 1), std::vector<uint8_t>{0x00});
  host_->Close();
  ASSERT_TRUE(bench_->EraseChip().ok);
  EXPECT_FALSE(bench_->Snapshot().locked);
}

// Every table entry must be in SFR space (0x80 and up), have between 1 and kMaxSfrPages pages, and
// be neither SFRPI nor inside the ISP unit's address range.
TEST(SfrPages, TableNamesOnlyRegistersWithPagesAndNotTheIspUnit) {
  for (const PagedSfr& p : PagedSfrs()) {
    EXPECT_GE(p.address, 0x80);
    EXPECT_GE(p.pages, 1);
    EXPECT_LE(p.pages, kMaxSfrPages);
    EXPECT_NE(p.address, kSfrpi);
    EXPECT_FALSE(p.address >= isp::kIfd && p.address <= isp::kIspcr) << int(p.address);
  }
  EXPECT_EQ(SfrPageCount(0xA4), 13);
  EXPECT_EQ(SfrPageCount(0xA1), 0);
}

// Each page of a paged register keeps its own value, while an unpaged register keeps only the last
// value written.
TEST_F(BenchTest, PagedRegistersKeepOneValuePerPage) {
  auto writeSfr = [&](uint8_t a, uint8_t v) { ASSERT_EQ(host_->Ack(cmd::kWriteSfr, a, 1, {v}), kA); };
  auto readSfr = [&](uint8_t a) { return host_->Read(cmd::kReadSfr, a, 1).at(0); };
  // AUXR3..AUXR7 share 0xA4 on pages 0..4; 0xA1 has no pages.
  for (uint8_t page = 0; page < 5; ++page) {
    writeSfr(kSfrpi, page);
    writeSfr(0xA4, uint8_t(0x10 + page));
    writeSfr(0xA1, uint8_t(0x20 + page));
  }
  // The pages are read out of order, so a value that merely followed the last write would fail.
  for (uint8_t page : {3, 0, 4, 1}) {
    writeSfr(kSfrpi, page);
    EXPECT_EQ(readSfr(0xA4), 0x10 + page) << "page " << int(page);
    // 0xA1 holds the value from the last loop pass, 0x20 + 4.
    EXPECT_EQ(readSfr(0xA1), 0x24);
  }
  // A page the register does not have reaches page 0.
  writeSfr(kSfrpi, 14);
  // 0xA4 has 13 pages, so page 14 falls back to page 0 (0x10), while SFRPI itself reads back 14.
  EXPECT_EQ(readSfr(0xA4), 0x10);
  EXPECT_EQ(readSfr(kSfrpi), 14);
}

// The driver's auxiliary-register sequences, byte by byte over Write SFR.
class IspUnitTest : public BenchTest {
 protected:
  void W(uint8_t a, uint8_t v) { ASSERT_EQ(host_->Ack(cmd::kWriteSfr, a, 1, {v}), kA); }
  uint8_t R(uint8_t a) { return host_->Read(cmd::kReadSfr, a, 1).at(0); }
  // Sets the address, enables the unit with ISPCR bit 7, selects mode 0x04, loads the data and
  // triggers with SCMD 0x46 then 0xB9. ISPCR is cleared last.
  void WriteAux(uint8_t reg, uint8_t v) {
    W(isp::kIfadrh, 0); W(isp::kIfadrl, reg); W(isp::kIspcr, 0x80); W(isp::kIfmt, 0x04);
    W(isp::kIfd, v); W(isp::kScmd, 0x46); W(isp::kScmd, 0xB9); W(isp::kIspcr, 0);
  }
  // Mode 0x05 reads. IFD must be read after the trigger and before ISPCR is cleared.
  uint8_t ReadAux(uint8_t reg) {
    W(isp::kIfmt, 0x05); W(isp::kIfadrh, 0); W(isp::kIfadrl, reg); W(isp::kIspcr, 0x80);
    W(isp::kScmd, 0x46); W(isp::kScmd, 0xB9);
    const uint8_t v = R(isp::kIfd);
    W(isp::kIspcr, 0);
    return v;
  }
  // Runs one flash command of mode ifmt at a 16-bit address, written as high byte then low byte.
  void Command(uint8_t ifmt, uint16_t address, uint8_t ifd) {
    W(isp::kIspcr, 0x80); W(isp::kIfmt, ifmt); W(isp::kIfadrh, uint8_t(address >> 8));
    W(isp::kIfadrl, uint8_t(address)); W(isp::kIfd, ifd); W(isp::kScmd, 0x46); W(isp::kScmd, 0xB9);
    W(isp::kIspcr, 0);
  }
};

TEST_F(IspUnitTest, AuxiliaryRegistersWriteAndReadBack) {
  WriteAux(0x44, 0x5A);
  WriteAux(0x03, 0xC0);
  EXPECT_EQ(ReadAux(0x44), 0x5A);
  EXPECT_EQ(ReadAux(0x03), 0xC0);
  // An auxiliary register never written reads 0.
  EXPECT_EQ(ReadAux(0x45), 0x00);
}

TEST_F(IspUnitTest, CommandsNeedIspcrEnableAndTheFullScmdSequence) {
  // ISPCR bit 7 clear: nothing happens.
  W(isp::kIfadrl, 0x10); W(isp::kIfd, 0x99); W(isp::kIfmt, 0x04);
  W(isp::kScmd, 0x46); W(isp::kScmd, 0xB9);
  EXPECT_EQ(ReadAux(0x10), 0x00);
  // Another byte between 0x46 and 0xB9 breaks the sequence.
  W(isp::kIspcr, 0x80); W(isp::kIfmt, 0x04); W(isp::kIfadrl, 0x10); W(isp::kIfd, 0x99);
  W(isp::kScmd, 0x46); W(isp::kScmd, 0x00); W(isp::kScmd, 0xB9);
  W(isp::kIspcr, 0);
  EXPECT_EQ(ReadAux(0x10), 0x00);
}

TEST_F(IspUnitTest, FlashCommandsReadProgramAndErase) {
  host_->WriteCode(0x0400, {0xF3});
  Command(isp::kFlashRead, 0x0400, 0);
  EXPECT_EQ(R(isp::kIfd), 0xF3);
  Command(isp::kFlashProgram, 0x0401, 0x3C);
  Command(isp::kFlashProgram, 0x0401, 0xF0);  // only clears bits: 0x30
  EXPECT_EQ(host_->Read(cmd::kReadCode, 0x0400, 2), (std::vector<uint8_t>{0xF3, 0x30}));
  // 0x05FF lies in the same page as 0x0400 and 0x0401, so both read back erased.
  Command(isp::kPageErase, 0x05FF, 0);
  EXPECT_EQ(host_->Read(cmd::kReadCode, 0x0400, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
}

}  // namespace
}  // namespace sim::testing
