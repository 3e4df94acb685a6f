// Every command of the adapter, sent through the protocol encoder: its answer reports and
// what it did to the chip.
#include <functional>

#include "sim/chip.h"
#include "sim_host.h"

namespace sim::testing {
namespace {

namespace cmd = ice::cmd;
constexpr uint8_t kA = cmd::kAck;

// Bytes seed + 7i kept to eight bits: Pattern(48, 9)[47] is 9 + 329 = 338, stored as 0x52.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

// Chip state seen from inside the bench.
template <typename T>
T Inspect(Bench& bench, const std::function<T(Chip&)>& fn) {
  // value stays default-initialised when WithChip reports failure, which is recorded without
  // stopping the test.
  T value{};
  EXPECT_TRUE(bench.WithChip([&](Chip& c) { value = fn(c); }).ok);
  return value;
}

// One command and its expectations: code, address, length and payload go to Host::Command, answers
// lists each answer report as its data-length byte followed by the data, and the optional hooks
// set up and check state.
struct CommandCase {
  const char* name;
  std::function<void(Host&, Bench&)> before;  // may be empty
  uint8_t code;
  uint32_t address;
  uint32_t length;
  std::vector<uint8_t> payload;
  Reports answers;
  std::function<void(Host&, Bench&)> after;  // may be empty
};

// The [&] lambdas in the answers run at once while the list is built, so they may refer to the
// local flash; a `before` hook runs after Cases has returned, so it captures flash by copy.
std::vector<CommandCase> Cases() {
  const auto flash = Pattern(100, 3);
  return {
      {"ReadFirmwareVersion", {}, cmd::kReadFirmwareVersion, 0, 3, {}, {{3, 0x02, 0x43, 0x01}}, {}},
      {"ConnectAcknowledges", {}, cmd::kConnect, 0, 0, {}, {{1, kA}}, {}},
      // Whatever type the host names, the adapter reaches the chip that is there, and the chip
      // answers with its own ID (0x5D004 on this bench).
      {"ConnectForAnotherTypeReachesTheChipThere",
       [](Host& h, Bench&) { h.Context().selectedType = 0x05D005; },
       cmd::kConnect, 0, 0, {}, {{1, kA}},
       [](Host& h, Bench&) { EXPECT_EQ(h.Read(cmd::kReadId, 0, 3), (std::vector<uint8_t>{0x04, 0xD0, 0x05})); }},
      {"ConnectWithFlagOfSharedDeviceByteReachesTheChipThere",
       // 0x5DA1A shares device byte 0x3B with 0x5D007 and differs only in the flag.
       [](Host& h, Bench&) { h.Context().selectedType = 0x05DA1A; },
       cmd::kConnect, 0, 0, {}, {{1, kA}},
       [](Host& h, Bench&) { EXPECT_EQ(h.Read(cmd::kReadId, 0, 3), (std::vector<uint8_t>{0x04, 0xD0, 0x05})); }},
      {"ConnectAsTakesTheTypeFromTheData", {}, cmd::kConnectAs, 0, 0, {0xD0, 0x04, 0x05}, {{1, kA}}, {}},
      {"ConnectAsAnotherTypeReachesTheChipThere",
       [](Host& h, Bench&) { ASSERT_EQ(h.Ack(cmd::kDisconnect), kA); },
       cmd::kConnectAs, 0, 0, {0xD8, 0x01, 0x05}, {{1, kA}},
       [](Host& h, Bench&) {
         // After connecting as 0x05D801 the ID is still the bench's 0x05D004 chip, low byte first.
         EXPECT_EQ(h.Read(cmd::kReadId, 0, 3), (std::vector<uint8_t>{0x04, 0xD0, 0x05}));
         // Connecting writes nothing: the first two flash bytes read erased.
         EXPECT_EQ(h.Read(cmd::kReadCode, 0, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
       }},
      {"DisconnectLeavesTheTargetUnreached", {}, cmd::kDisconnect, 0, 0, {}, {{1, kA}},
       [](Host& h, Bench&) {
         // Disconnected, ReadId answers three zero bytes and a write is refused with kNak.
         EXPECT_EQ(h.Read(cmd::kReadId, 0, 3), std::vector<uint8_t>(3, 0));
         EXPECT_EQ(h.Ack(cmd::kWriteCode, 0, 1, {0x00}), kNak);
       }},
      {"ReadCodeInChunksOf48",
       [flash](Host& h, Bench&) { h.WriteCode(0x200, flash); },
       cmd::kReadCode, 0x200, 100, {},
       {[&] { std::vector<uint8_t> r{48}; r.insert(r.end(), flash.begin(), flash.begin() + 48); return r; }(),
        [&] { std::vector<uint8_t> r{48}; r.insert(r.end(), flash.begin() + 48, flash.begin() + 96); return r; }(),
        [&] { std::vector<uint8_t> r{4}; r.insert(r.end(), flash.begin() + 96, flash.end()); return r; }()},
       {}},
      {"ReadCodeIgnoresTheSpaceTag",
       [](Host& h, Bench&) { h.WriteCode(0x0200, {0x11, 0x22}); },
       cmd::kReadCode, 0xFF000200, 2, {}, {{2, 0x11, 0x22}}, {}},
      {"WriteCodeProgramsFlash", {}, cmd::kWriteCode, 0x1234, 48, Pattern(48, 9), {{1, kA}},
       [](Host&, Bench& b) {
         // The block's last byte, 0x1234 + 47 = 0x1263, holds Pattern(48, 9)[47] = 0x52.
         EXPECT_EQ(Inspect<uint8_t>(b, [](Chip& c) { return c.FlashByte(0x1234 + 47); }), Pattern(48, 9)[47]);
       }},
      {"WriteCodePastTheFlashIsRefused", {}, cmd::kWriteCode, 0x6000, 1, {0x00}, {{1, kNak}}, {}},
      {"WriteAndReadInternalRam",
       [](Host& h, Bench&) { ASSERT_EQ(h.Ack(cmd::kWriteData, 0x30, 3, {1, 2, 3}), kA); },
       cmd::kReadData, 0x30, 3, {}, {{3, 1, 2, 3}}, {}},
      {"ReadPcAnswersFourBytes",
       [](Host& h, Bench&) { ASSERT_EQ(h.Ack(cmd::kWritePc, 0, 4, {0x34, 0x12, 0, 0}), kA); },
       cmd::kReadPc, 0, 4, {}, {{4, 0x34, 0x12, 0, 0}}, {}},
      {"WriteAndReadOnChipXram",
       [](Host& h, Bench&) { ASSERT_EQ(h.Ack(cmd::kWriteXdata, 0x0100, 2, {0xAB, 0xCD}), kA); },
       cmd::kReadXdata, 0x0100, 2, {}, {{2, 0xAB, 0xCD}},
       [](Host& h, Bench&) {
         // The external bus is another memory.
         EXPECT_EQ(h.Read(cmd::kReadXdataVariant, 0x0100, 2), std::vector<uint8_t>(2, 0));
       }},
      {"WriteAndReadExternalRam",
       [](Host& h, Bench&) { ASSERT_EQ(h.Ack(cmd::kWriteXdataVariant, 0x8000, 1, {0x77}), kA); },
       cmd::kReadXdataVariant, 0x8000, 1, {}, {{1, 0x77}},
       [](Host& h, Bench&) { EXPECT_EQ(h.Read(cmd::kReadXdata, 0x8000, 1), std::vector<uint8_t>{0}); }},
      {"WriteAndReadSfr",
       [](Host& h, Bench&) { ASSERT_EQ(h.Ack(cmd::kWriteSfr, 0xF0, 1, {0x5C}), kA); },
       cmd::kReadSfr, 0xF0, 1, {}, {{1, 0x5C}}, {}},
      {"StepExecutesOneInstruction",
       [](Host& h, Bench&) { h.WriteCode(0, {0x74, 0x42, 0x00}); },  // MOV A,#0x42; NOP
       cmd::kStep, 0, 0, {}, {{1, kA}},
       [](Host& h, Bench&) {
         // MOV A,#0x42 is two bytes, so PC is 2, and SFR 0xE0 is the accumulator.
         EXPECT_EQ(h.Read(cmd::kReadPc, 0, 4), (std::vector<uint8_t>{2, 0, 0, 0}));
         EXPECT_EQ(h.Read(cmd::kReadSfr, 0xE0, 1), std::vector<uint8_t>{0x42});
       }},
      {"RunThenQueryHaltedAtABreakpoint",
       [](Host& h, Bench&) {
         h.WriteCode(0, {0x00, 0x00, 0x00, 0x80, 0xFE});  // NOPs, then SJMP $
         // The length field carries the breakpoint slot: slot 2 here, while slot 5 in the
         // sixth-slot case is refused.
         ASSERT_EQ(h.Ack(cmd::kSetBreak, 0x0003, 2), kA);
       },
       cmd::kRun, 0, 0, {}, {{1, kA}},
       [](Host& h, Bench&) {
         // kQueryHalted answers kA when stopped and 0x00 while running.
         EXPECT_EQ(h.Ack(cmd::kQueryHalted, 0, 1), kA);
         // The core stopped at the breakpoint address 0x0003, before the SJMP.
         EXPECT_EQ(h.Read(cmd::kReadPc, 0, 4), (std::vector<uint8_t>{3, 0, 0, 0}));
       }},
      {"QueryHaltedWhileRunningFree",
       [](Host& h, Bench&) {
         // SJMP $ jumps to itself, so the core never stops without a halt.
         h.WriteCode(0, {0x80, 0xFE});  // SJMP $
         ASSERT_EQ(h.Ack(cmd::kRun), kA);
       },
       cmd::kQueryHalted, 0, 1, {}, {{1, 0x00}},
       [](Host& h, Bench&) {
         // After kHalt the same query answers kA.
         EXPECT_EQ(h.Ack(cmd::kHalt), kA);
         EXPECT_EQ(h.Ack(cmd::kQueryHalted, 0, 1), kA);
       }},
      {"ClearedBreakpointNoLongerStops",
       [](Host& h, Bench&) {
         h.WriteCode(0, {0x00, 0x00, 0x80, 0xFE});
         // Slot 4 at 0x0001; clearing names the same address and slot.
         ASSERT_EQ(h.Ack(cmd::kSetBreak, 0x0001, 4), kA);
       },
       cmd::kClearBreak, 0x0001, 4, {}, {{1, kA}},
       [](Host& h, Bench&) {
         ASSERT_EQ(h.Ack(cmd::kRun), kA);
         // With the breakpoint gone the core keeps running, so the query answers 0x00.
         EXPECT_EQ(h.Ack(cmd::kQueryHalted, 0, 1), 0x00);
       }},
      {"SixthBreakpointSlotDoesNotExist", {}, cmd::kSetBreak, 0x0010, 5, {}, {{1, kNak}}, {}},
      {"ReadIdInAnswerOrder", {}, cmd::kReadId, 0, 3, {}, {{3, 0x04, 0xD0, 0x05}}, {}},
      {"ReadOptionsOfAFreshChip", {}, cmd::kReadOptions, 0, 9, {}, {{9, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}, {}},
      {"WriteOptionsThenReadThem", {}, cmd::kWriteOptions, 0, 4, {0xFE, 0xE3, 0xFF, 0x10}, {{1, kA}},
       [](Host& h, Bench&) {
         EXPECT_EQ(h.Read(cmd::kReadOptions, 0, 4), (std::vector<uint8_t>{0xFE, 0xE3, 0xFF, 0x10}));
       }},
      {"ErasePagesOfTheChipsType",
       [](Host& h, Bench&) { h.WriteCode(0x0400, std::vector<uint8_t>(0x400, 0x00)); },
       cmd::kErasePages, 0x0400, 1, {}, {{1, kA}},
       [](Host& h, Bench&) {
         // One page from 0x0400 is erased: 0x05FF reads 0xFF while 0x0600 keeps its 0x00, so a
         // page spans 0x200 bytes on this chip.
         EXPECT_EQ(h.Read(cmd::kReadCode, 0x05FF, 1), std::vector<uint8_t>{0xFF});
         EXPECT_EQ(h.Read(cmd::kReadCode, 0x0600, 1), std::vector<uint8_t>{0x00});
       }},
      {"ErasePagesForAnotherTypeIsRefused",
       [](Host& h, Bench&) {
         h.WriteCode(0x0400, {0x00});
         // Unlike Connect, erasing pages for a selected type other than the chip's is refused and
         // the byte stays.
         h.Context().selectedType = 0x05D801;
       },
       cmd::kErasePages, 0x0400, 1, {}, {{1, kNak}},
       [](Host& h, Bench&) { EXPECT_EQ(h.Read(cmd::kReadCode, 0x0400, 1), std::vector<uint8_t>{0x00}); }},
      {"PrepareErase", {}, cmd::kPrepareErase, 0, 0, {}, {{1, kA}}, {}},
      {"ResetTargetReturnsToZero",
       [](Host& h, Bench&) { ASSERT_EQ(h.Ack(cmd::kWritePc, 0, 4, {0x00, 0x10, 0, 0}), kA); },
       cmd::kResetTarget, 0, 0, {}, {{1, kA}},
       [](Host& h, Bench&) { EXPECT_EQ(h.Read(cmd::kReadPc, 0, 4), std::vector<uint8_t>(4, 0)); }},
      {"EraseChipErasesCodeAndOptions",
       [](Host& h, Bench&) {
         h.WriteCode(0x10, {0x12});
         // Zeroed options let the check after the erase tell that they were reset.
         ASSERT_EQ(h.Ack(cmd::kWriteOptions, 0, 2, {0x00, 0x00}), kA);
       },
       cmd::kEraseChip, 0, 0, {}, {{1, kA}},
       [](Host& h, Bench&) {
         // EraseChip resets both flash and options to 0xFF.
         EXPECT_EQ(h.Read(cmd::kReadCode, 0x10, 1), std::vector<uint8_t>{0xFF});
         EXPECT_EQ(h.Read(cmd::kReadOptions, 0, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
       }},
      {"UnusedBareCodes", {}, 0x98, 0, 0, {}, {{1, kA}}, {}},
      {"UnknownCodeGetsNoAnswer", {}, 0x45, 0, 0, {}, {}, {}},
      {"StoreHeaderAndCode",
       [](Host& h, Bench&) { ASSERT_EQ(h.Ack(cmd::kStoreHeader, 0, 3, {0x04, 0xD0, 0x05}), kA); },
       cmd::kStoreCode, 0x0100, 2, {0xDE, 0xAD}, {{1, kA}},
       [](Host& h, Bench&) {
         // The bytes on either side of the two stored at 0x0100 read 0xFF.
         EXPECT_EQ(h.Read(cmd::kReadStoredCode, 0x00FF, 4), (std::vector<uint8_t>{0xFF, 0xDE, 0xAD, 0xFF}));
       }},
      {"EnterLoaderLeavesWithoutAnswer", {}, cmd::kEnterLoader, 0, 0, {}, {},
       [](Host& h, Bench&) {
         // After the command only the loader device enumerates, and a normal-protocol Send fails.
         const auto present = h.Backend().Enumerate();
         ASSERT_EQ(present.size(), 1u);
         EXPECT_EQ(present[0].productId, kLoaderProductId);
         EXPECT_FALSE(h.Send(cmd::kReadFirmwareVersion, 0, 3));
       }},
  };
}

class CommandTest : public BenchTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, AnswersAndActs) {
  const CommandCase& c = GetParam();
  if (c.before) c.before(*host_, *bench_);
  // ASSERT inside a hook only returns from the hook; checking HasFatalFailure here keeps a failed
  // setup from sending the command.
  ASSERT_FALSE(HasFatalFailure());
  // Command returns every answer report; the whole list must match, an empty list meaning no
  // answer.
  EXPECT_EQ(host_->Command(c.code, c.address, c.length, c.payload), c.answers);
  if (c.after) c.after(*host_, *bench_);
}

INSTANTIATE_TEST_SUITE_P(Adapter, CommandTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct OptionRowCase {
  const char* name;
  uint32_t type;
  std::vector<uint8_t> written;
  std::vector<uint8_t> stored;  // the chip's whole option row afterwards
};

class OptionRowTest : public BenchTest, public ::testing::WithParamInterface<OptionRowCase> {
 protected:
  // SetUp does nothing, so each case calls Start with its own chip type before using host_ and
  // bench_.
  void SetUp() override {}
};

// The programmers write nine option bytes to the 0x5FC00 family (bytes 3 and 4 again at 7 and
// 8); the chip keeps all nine, while other chips keep only the bytes they have.
TEST_P(OptionRowTest, WriteOptionsKeepsTheBytesTheChipHas) {
  const OptionRowCase& c = GetParam();
  Start(c.type);
  ASSERT_EQ(host_->Ack(cmd::kWriteOptions, 0, uint32_t(c.written.size()), c.written), kA);
  // The snapshot holds the chip's whole option row, so bytes kept past the chip's own count would
  // fail here.
  EXPECT_EQ(bench_->Snapshot().options, c.stored);
  EXPECT_EQ(host_->Read(cmd::kReadOptions, 0, uint32_t(c.stored.size())), c.stored);
}

const std::vector<uint8_t> kNine = {0xFE, 0xE1, 0xF2, 0x83, 0x74, 0xFF, 0xFF, 0x83, 0x74};

// 0x05F410 keeps the first five of the nine bytes and 0x05D801 the first six.
INSTANTIATE_TEST_SUITE_P(
    Types, OptionRowTest,
    ::testing::Values(OptionRowCase{"Family5FC01KeepsNine", 0x05FC01, kNine, kNine},
                      OptionRowCase{"Family5FC04KeepsNine", 0x05FC04, kNine, kNine},
                      OptionRowCase{"Type5F410KeepsFive", 0x05F410, kNine,
                                    std::vector<uint8_t>(kNine.begin(), kNine.begin() + 5)},
                      OptionRowCase{"Type5D801KeepsSix", 0x05D801, kNine,
                                    std::vector<uint8_t>(kNine.begin(), kNine.begin() + 6)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BenchTest, MalformedPayloadLengthIsRefused) {
  // A well-formed write is acknowledged first, so the refusal below comes from the length mismatch
  // alone.
  ASSERT_TRUE(host_->Send(cmd::kWriteCode, 0x10, 2, {0x00, 0x00}));
  ASSERT_EQ(host_->Answers(), (Reports{{1, kA}}));
  // Byte 0 says 2 payload bytes, the length field says 3.
  std::vector<uint8_t> report(kReportLength, 0);
  // Byte 0 is 0x0C plus the payload count, 0x0E here; byte 6 is the length field.
  report[0] = 0x0C + 2;
  report[1] = cmd::kWriteCode;
  report[6] = 3;
  ASSERT_TRUE(host_->Device()->Write(report));
  EXPECT_EQ(host_->Answers(), (Reports{{1, kNak}}));
}

}  // namespace
}  // namespace sim::testing
