/*
 * Exercises the adapter API end to end against a scripted chip. Each test creates a fake HID
 * adapter through ApiTest::Adapter, whose responder passes every written report to Chip::Respond.
 * Respond queues input reports, and the API then reads them back. Chip holds the state the
 * assertions inspect: the reported ID, the option bytes, the last options written and whether an
 * erase happened. SetUp installs a scripted UI, two part records and the selected type before each
 * test, and TearDown clears them again so no test sees another's settings. The loader tests at the
 * end use FakeChannel in place of the HID fake and need no adapter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <numeric>

#include "ice/api.h"
#include "ice/firmware.h"
#include "ice/ice_shared.h"
#include "ice/link.h"
#include "ice/loader.h"
#include "fake_link.h"
#include "platform/hid/fake.h"
#include "platform/ui/ui.h"

namespace ice {
namespace {

using platform::hid::FakeDeviceState;

using testing::Answer;

// Reads a little-endian 32-bit field of a report, so bytes 0x61,0,0,0 at `at` give 0x61. The top
// byte is widened to uint32_t before its shift, so a value of 0x80 or more does not shift into the
// sign bit of an int.
uint32_t Le32(const std::vector<uint8_t>& r, size_t at) {
  return r[at] | r[at + 1] << 8 | r[at + 2] << 16 | uint32_t(r[at + 3]) << 24;
}

// A small scripted adapter: enough chip to answer the API's commands.
struct Chip {
  // The part type the chip really is; an erase (0xA0) sets reportedId back to it.
  uint32_t type = 0x5D004;
  uint32_t reportedId = 0x5D004;  // what Read ID answers (the locked ID when locked)
  // Nine option bytes, all 0xFF until a test sets them; 0x94 answers with the first `len` of them.
  std::vector<uint8_t> options = std::vector<uint8_t>(9, 0xFF);
  // 64 KiB of code space, all 0xFF, served by 0x82 reads.
  std::vector<uint8_t> code = std::vector<uint8_t>(0x10000, 0xFF);
  // The one-byte answer to both connect commands, 0x80 and 0xA1; 0x00 makes the API report no
  // target.
  uint8_t connectAnswer = 0x41;
  // Payload of the most recent 0x9C write, kept for the option tests to compare.
  std::vector<uint8_t> lastWrittenOptions;
  bool chipErased = false;
  // Three bytes returned for 0xA8; the version check compares the first two with the image's last
  // two bytes.
  std::vector<uint8_t> version = {0x02, 0x43, 0x01};

  // Queues the answer for one written report. In a request, byte 0 is 12 plus the payload size and
  // byte 1 is the command. Bytes 2-5 hold an address and 6-9 a length, both little-endian, and any
  // payload starts at byte 12.
  void Respond(const std::vector<uint8_t>& r, FakeDeviceState& s) {
    const uint8_t code8 = r[1];
    const uint32_t addr = Le32(r, 2), len = Le32(r, 6);
    switch (r[1]) {
      case 0x80: case 0xA1: s.inputs.push_back(Answer({connectAnswer})); break;
      case 0x93:
        s.inputs.push_back(Answer({uint8_t(reportedId), uint8_t(reportedId >> 8), uint8_t(reportedId >> 16)}));
        break;
      case 0x94: s.inputs.push_back(Answer(std::vector<uint8_t>(options.begin(), options.begin() + len))); break;
      case 0x9C:
        // Keeps r[0] - 12 payload bytes; for ICE_Write_OR(1), r[0] is 13 and one byte is kept.
        lastWrittenOptions.assign(r.begin() + 12, r.begin() + 12 + (r[0] - 0x0C));
        s.inputs.push_back(Answer({0x41}));
        break;
      // Erasing marks the chip erased and makes a later 0x93 return the real type, not the locked
      // ID.
      case 0xA0: chipErased = true; reportedId = type; s.inputs.push_back(Answer({0x41})); break;
      case 0xA8: s.inputs.push_back(Answer(version)); break;
      case 0x82:
        // Answers a read in reports of at most 48 bytes, all queued at once: a 97-byte read gives
        // 48, 48 and 1.
        for (uint32_t done = 0; done < len;) {
          uint32_t n = std::min<uint32_t>(48, len - done);
          s.inputs.push_back(Answer(std::vector<uint8_t>(code.begin() + addr + done, code.begin() + addr + done + n)));
          done += n;
        }
        break;
      // A fixed four-byte answer, which GetPc reads as 0x1234.
      case 0x86: s.inputs.push_back(Answer({0x34, 0x12, 0, 0})); break;
      case 0x92: s.inputs.push_back(Answer({0x41})); break;
      default:
        // Any other non-zero command gets the single byte 0x41; command 0 gets no answer.
        if (code8 != 0) s.inputs.push_back(Answer({0x41}));
        break;
    }
  }
};

class ApiTest : public testing::FakeLinkTest {
 protected:
  void SetUp() override {
    FakeLinkTest::SetUp();
    platform::SetCurrentUi(&ui);
    // Each record gives a type, the ID it reports when locked, an option count and an option list.
    // The first list mixes commas, spaces, semicolons and bars, so unlocking also goes through
    // ParseOptionList.
    SetPartRecordsForTesting(std::vector<PartRecordInfo>{
        {0x5D004, 0x5DFFB, 9, "0xFF,0xFE 0xFD;0xFC|0xFB 0xFA 0xF9 0xF8 0xF7"},
        {0x5D801, 0x0503FC, 6, "1 2 3 4 5 6"},
    });
    SetSelectedType(0x5D004);
    SetProgrammerForTesting(std::nullopt);
  }
  void TearDown() override {
    FakeLinkTest::TearDown();
    platform::SetCurrentUi(nullptr);
    SetPartRecordsForTesting(std::nullopt);
    SetFirmwareImageForTesting(std::nullopt);
  }
  // Adds an adapter and routes every report written to it through chip.Respond. Tests that need a
  // reachable adapter call this before ICE_Set.
  std::shared_ptr<FakeDeviceState> Adapter() {
    dev = backend->Add(0x0E6A, 0x030A);
    dev->responder = [this](const std::vector<uint8_t>& r, FakeDeviceState& s) { chip.Respond(r, s); };
    return dev;
  }
  // Returns a written report counted from the end: Sent() is the last one, Sent(2) the one before
  // it.
  std::vector<uint8_t> Sent(size_t fromEnd = 1) const { return dev->written[dev->written.size() - fromEnd]; }

  std::shared_ptr<FakeDeviceState> dev;
  Chip chip;
  platform::ScriptedUi ui;
};

TEST_F(ApiTest, SetResults) {
  // With no adapter, connecting returns kIceSetNoAdapter, while halting sends nothing and returns
  // 0.
  EXPECT_EQ(ICE_Set(0x80), kIceSetNoAdapter);
  EXPECT_EQ(ICE_Set(0x8C), 0);  // halt without adapter: nothing sent
  Adapter();
  // An adapter that answers the connect with 0x00 yields kIceSetNoTarget.
  chip.connectAnswer = 0x00;
  EXPECT_EQ(ICE_Set(0x80), kIceSetNoTarget);
  chip.connectAnswer = 0x41;
  EXPECT_EQ(ICE_Set(0x80), 1);
  size_t sent = dev->written.size();
  EXPECT_EQ(ICE_Set(0x90), 1);  // not a command ICE_Set sends
  EXPECT_EQ(dev->written.size(), sent);
  // Ice.data keeps the last answer, here the 0x41 from the connect.
  EXPECT_EQ(Ice.data[0], 0x41);
  EXPECT_EQ(ICE_Set(0x81), 1);
  EXPECT_EQ(Tbhid.handle, nullptr);  // disconnect closes the adapter
}

TEST_F(ApiTest, SetConnectWithoutAnyAnswerIsZero) {
  Adapter();
  // With no responder no answer is ever queued, and a connect that hears nothing returns 0 instead
  // of kIceSetNoTarget.
  dev->responder = nullptr;
  EXPECT_EQ(ICE_Set(0xA1), 0);
}

TEST_F(ApiTest, ReadDataChunksTheAnswer) {
  Adapter();
  ASSERT_EQ(ICE_Set(0x80), 1);
  // Fills bytes 0..255 with their own offsets, so after reading from 0x10, buf[i] must equal 0x10
  // + i.
  std::iota(chip.code.begin(), chip.code.begin() + 256, 0);
  uint8_t buf[97] = {};
  EXPECT_EQ(ICE_Read_Data(0x82, buf, 0x10, 97), 1);
  EXPECT_EQ(Le32(Sent(), 6), 97u);  // one request for the total length
  for (int i = 0; i < 97; ++i) ASSERT_EQ(buf[i], 0x10 + i);
  // Every queued chunk was consumed, so no stale answer is left for the next command.
  EXPECT_TRUE(dev->inputs.empty());

  size_t sent = dev->written.size();
  EXPECT_EQ(ICE_Read_Data(0x82, buf, 0, 0), 1);
  EXPECT_EQ(dev->written.size(), sent + 1);  // the request goes out, nothing is read
}

TEST_F(ApiTest, ReadDataReportsALostChunk) {
  Adapter();
  ASSERT_EQ(ICE_Set(0x80), 1);
  // Whatever is asked, only one 48-byte chunk arrives, leaving a 96-byte read 48 bytes short.
  dev->responder = [](const std::vector<uint8_t>&, FakeDeviceState& s) {
    s.inputs.push_back(Answer(std::vector<uint8_t>(48, 0xFF)));  // the second chunk never comes
  };
  std::vector<uint8_t> expected(96, 0xFF), buf(96);
  EXPECT_EQ(ICE_Read_Data(0x82, buf.data(), 0, 96), 0);
  // Verify reads again through the same short answer and must fail too, even though the bytes that
  // did arrive match.
  EXPECT_EQ(Verify(expected.data(), 0, 96), 0);  // a stale copy of 0xFF must not verify
}

TEST_F(ApiTest, ReadDataWithoutAdapter) {
  uint8_t b[4];
  EXPECT_EQ(ICE_Read_Data(0x82, b, 0, 4), 0);
}

// ICE_Erase takes a byte count and sends a page count rounded up by the page size of the type just
// read. That size is 512 for 0x5D004 (0x6000 / 512 = 48) and 128 for 0x5D801 (129 bytes need 2
// pages). A count of 0 sends 0 pages.
TEST_F(ApiTest, ErasePageCountsFollowThePageSize) {
  struct Case { uint32_t id; int count; uint32_t pages; };
  Adapter();
  for (Case c : {Case{0x5D004, 1, 1}, Case{0x5D004, 0x6000, 48}, Case{0x5D004, 0, 0},
                 Case{0x5D801, 1, 1}, Case{0x5D801, 0x4000, 128}, Case{0x5D801, 129, 2}}) {
    SCOPED_TRACE(c.id);
    // Each case reconnects and reads the ID, which also sets the selected type checked below.
    chip.reportedId = c.id;
    ASSERT_EQ(ICE_Set(0xA1), 1);
    ASSERT_EQ(ICE_Read_ID(), 1);
    EXPECT_EQ(ICE_Erase(0x1000, c.count), 1);
    auto r = Sent();
    EXPECT_EQ(r[1], 0x9A);
    EXPECT_EQ(Le32(r, 2), 0x1000u);
    EXPECT_EQ(Le32(r, 6), c.pages);
    EXPECT_EQ(SelectedType(), c.id);
    EXPECT_EQ(r[10], c.id == 0x5D004 ? 0x38 : 0xAC);
    ICE_Set(0x81);
  }
  EXPECT_EQ(ICE_Erase(0, 512), 1);  // no adapter: still 1
}

TEST_F(ApiTest, BreakpointSlots) {
  Adapter();
  ASSERT_EQ(ICE_Set(0x80), 1);
  ASSERT_EQ(CheckDevice(), 1);
  // CheckDevice sets up five slots, of which four count as usable; SetBreak still accepts a fifth
  // address.
  EXPECT_EQ(Ice.breakSlotCount, 5);
  EXPECT_EQ(Ice.usableBreakCount, 4);
  // 0x100 is set twice and takes two slots, so these five addresses fill slots 0 to 4.
  for (uint32_t a : {0x100u, 0x200u, 0x100u, 0x300u, 0x400u}) EXPECT_EQ(SetBreak(a), 1);
  EXPECT_EQ(SetBreak(0x500), 0);  // sixth refused
  // Clearing 0x100 frees only one of its two slots, marking it 0xFF, and the request it sends
  // carries a length field of 0.
  EXPECT_EQ(ClearBreak(0x100), 1);
  EXPECT_EQ(Ice.breakSlots[0].state, 0xFF);  // the lower of the two slots at 0x100
  EXPECT_EQ(Ice.breakSlots[2].state, 2);
  EXPECT_EQ(Le32(Sent(), 6), 0u);
  // A new breakpoint goes into the first free slot, which is slot 0 again.
  EXPECT_EQ(SetBreak(0x600), 1);
  EXPECT_EQ(Ice.breakSlots[0].address, 0x600u);
  EXPECT_EQ(ClearBreak(0x999), 0);
  ResetBreaks();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Ice.breakSlots[i].state, 0xFF);
}

TEST_F(ApiTest, CheckDeviceMatchingChipComputesTheMap) {
  Adapter();
  // An option byte 3 of 0x10 gives the same 0x1000 / 0x5000 split as the matching MemoryMaps case.
  chip.options = {0xFF, 0xFF, 0xFF, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(ICE_Set(0x80), 1);
  EXPECT_EQ(CheckDevice(), 1);
  EXPECT_EQ(Ice.codeSize, 0x6000u);
  EXPECT_EQ(Ice.debugLimit, 0x1000u);
  EXPECT_EQ(Ice.readBackLength, 0x5000u);
  EXPECT_EQ(Ice.optionCount, 9);
  // A matching chip raises no message.
  EXPECT_TRUE(ui.Log().empty());
}

TEST_F(ApiTest, CheckDeviceForeignChipNamesTheSelectedDevice) {
  Adapter();
  chip.reportedId = 0x5D801;
  // The name holds printf conversions, and the expected text shows they are inserted literally
  // rather than used as a format.
  SetSelectedDeviceName("T5D004%n%s");
  ASSERT_EQ(ICE_Set(0x80), 1);
  EXPECT_EQ(CheckDevice(), 0);
  ASSERT_EQ(ui.Log().size(), 1u);
  EXPECT_EQ(ui.Log()[0].text, "This device is not T5D004%n%s.");
  EXPECT_EQ(ui.Log()[0].icon, platform::Icon::kError);
  SetSelectedDeviceName("");
}

TEST_F(ApiTest, CheckDeviceLockedChipDeclinedIsLeftAlone) {
  Adapter();
  // 0x5DFFB is the locked ID of the first part record, so CheckDevice asks whether to unlock; with
  // no queued answer, the question is declined.
  chip.reportedId = 0x5DFFB;
  ASSERT_EQ(ICE_Set(0x80), 1);
  EXPECT_EQ(CheckDevice(), 0);
  ASSERT_EQ(ui.Log().size(), 1u);
  EXPECT_EQ(ui.Log()[0].text, "This device is locked. \nUnlock ?");
  EXPECT_FALSE(chip.chipErased);
}

TEST_F(ApiTest, CheckDeviceLockedChipUnlockedErasesAndRestoresOptions) {
  Adapter();
  chip.reportedId = 0x5DFFB;
  // Accepting erases the chip and writes back the record's nine option bytes, parsed from its
  // mixed delimiters.
  ui.QueueAnswer(true);
  ASSERT_EQ(ICE_Set(0x80), 1);
  EXPECT_EQ(CheckDevice(), 1);
  EXPECT_TRUE(chip.chipErased);
  EXPECT_EQ(chip.lastWrittenOptions,
            (std::vector<uint8_t>{0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7}));
  EXPECT_NE(Tbhid.handle, nullptr);
}

TEST_F(ApiTest, UnlockRefusedByConnectAsReturnsNoTarget) {
  Adapter();
  chip.reportedId = 0x5DFFB;
  ui.QueueAnswer(true);
  ASSERT_EQ(ICE_Set(0x80), 1);
  // The first connect succeeded; a later connect is answered 0x00, so CheckDevice stops with
  // kIceSetNoTarget before erasing or writing options.
  chip.connectAnswer = 0x00;
  EXPECT_EQ(CheckDevice(), kIceSetNoTarget);
  EXPECT_FALSE(chip.chipErased);
  EXPECT_TRUE(chip.lastWrittenOptions.empty());
}

TEST_F(ApiTest, RestoreOrCopiesBytesForTheNineByteFamily) {
  Adapter();
  chip.reportedId = 0x0503FC;  // ID0 0x03, ID1 0xFC
  ASSERT_EQ(ICE_Set(0x80), 1);
  ASSERT_EQ(ICE_Read_ID(), 1);
  // RestoreOr writes the six record bytes, leaves byte 6 at 0xFF and repeats record bytes 3 and 4
  // as bytes 7 and 8.
  EXPECT_EQ(RestoreOr(), 1);
  // Byte 6 is not in the record and stays erased.
  EXPECT_EQ(chip.lastWrittenOptions, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0xFF, 4, 5}));
  // An ID that matches no record's locked ID writes nothing.
  chip.reportedId = 0x123;
  ASSERT_EQ(ICE_Read_ID(), 1);
  EXPECT_EQ(RestoreOr(), 0);  // no record with this locked ID
}

TEST_F(ApiTest, OptionBytesReadAndWrite) {
  Adapter();
  // The adapter exists but is not connected yet, so the read fails.
  EXPECT_EQ(ICE_Read_OR(5), 0);  // no adapter
  ASSERT_EQ(ICE_Set(0x80), 1);
  chip.options = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Reading 5 bytes sets optionCount to 5 and leaves the bytes in Ice.data.
  EXPECT_EQ(ICE_Read_OR(5), 1);
  EXPECT_EQ(Ice.data[4], 5);
  EXPECT_EQ(Ice.optionCount, 5);
  Ice.data[0] = 0xAA;
  EXPECT_EQ(ICE_Write_OR(1), 1);
  EXPECT_EQ(chip.lastWrittenOptions, std::vector<uint8_t>{0xAA});
}

TEST_F(ApiTest, ProgramCounter) {
  // Without an adapter, GetPc returns -1.
  EXPECT_EQ(GetPc(), -1);
  Adapter();
  ASSERT_EQ(ICE_Set(0x80), 1);
  EXPECT_EQ(GetPc(), 0x1234);
  EXPECT_EQ(SetPc(0xBEEF), 1);
  auto r = Sent();
  // Byte 0 is 12 plus the 4-byte payload, and the PC follows from byte 12, low byte first.
  EXPECT_EQ(r[0], 0x10);
  EXPECT_EQ(r[12], 0xEF);
  EXPECT_EQ(r[13], 0xBE);
  EXPECT_EQ(IsHalted(), 1);
}

TEST_F(ApiTest, AuxiliaryRegisterWriteSequence) {
  Adapter();
  ASSERT_EQ(ICE_Set(0x80), 1);
  size_t first = dev->written.size();
  EXPECT_EQ(WriteSfrp(0x21, 0x5A), 1);
  std::vector<std::pair<uint8_t, uint8_t>> writes;  // (SFR, value) of every Write SFR
  std::vector<uint8_t> reads;
  for (size_t i = first; i < dev->written.size(); ++i) {
    const auto& r = dev->written[i];
    // Both commands carry the register in the address field; a write also carries its value at
    // byte 12.
    if (r[1] == 0x8B) writes.emplace_back(uint8_t(Le32(r, 2)), r[12]);
    if (r[1] == 0x8A) reads.push_back(uint8_t(Le32(r, 2)));
  }
  // Exactly these six registers are read, in this order.
  EXPECT_EQ(reads, (std::vector<uint8_t>{0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7}));
  // Fourteen writes in all: the fixed eight below, then six more, of which only the first register
  // (0xE2) and the last (0xE7) are checked.
  ASSERT_EQ(writes.size(), 14u);
  std::vector<std::pair<uint8_t, uint8_t>> head(writes.begin(), writes.begin() + 8);
  EXPECT_EQ(head, (std::vector<std::pair<uint8_t, uint8_t>>{
                      {0xE3, 0}, {0xE4, 0x21}, {0xE7, 0x80}, {0xE5, 0x04},
                      {0xE2, 0x5A}, {0xE6, 0x46}, {0xE6, 0xB9}, {0xE7, 0}}));
  EXPECT_EQ(writes[8].first, 0xE2);
  EXPECT_EQ(writes[13].first, 0xE7);
}

TEST_F(ApiTest, IceInfo) {
  uint8_t b[4] = {9, 9, 9, 9};
  // A null buffer or a length below 2 returns 87. Before any adapter exists, a valid call returns
  // 0 and zeroes the buffer.
  EXPECT_EQ(ICE_Get_ICE_Info(nullptr, 1, 2), 87);
  EXPECT_EQ(ICE_Get_ICE_Info(b, 1, 1), 87);
  EXPECT_EQ(ICE_Get_ICE_Info(b, 2, 4), 0);
  EXPECT_EQ(b[0] | b[1] | b[2] | b[3], 0);
  Adapter();
  ASSERT_EQ(ICE_Create_Device(0x0E6A, 0x030A), 1);
  chip.version = {0x02, 0x43, 0x01};
  ICE_Check_FW_Ver(0);
  EXPECT_EQ(ICE_Get_ICE_Info(b, 1, 2), 0);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 1);
}

// Builds a 13056-byte image of 0x5A bytes. When signed, an 8-byte marker starts 10 bytes from the
// end; the last two bytes are the major and minor version.
std::vector<uint8_t> Image(uint8_t major, uint8_t minor, bool signedImage = true) {
  std::vector<uint8_t> img(13056, 0x5A);
  if (signedImage) std::memcpy(&img[img.size() - 10], "Talbrex-", 8);
  img[img.size() - 2] = major;
  img[img.size() - 1] = minor;
  return img;
}

TEST_F(ApiTest, FirmwareVersionCheck) {
  Adapter();
  ASSERT_EQ(ICE_Create_Device(0x0E6A, 0x030A), 1);
  // A sentinel command value that every check must restore.
  Ice.command = 0x77;
  struct Case { std::vector<uint8_t> answer; std::vector<uint8_t> image; int result; };
  // Matching versions pass, and an adapter one minor version behind fails. An image without the
  // marker passes whatever the adapter reports.
  for (const Case& c : {Case{{0x02, 0x43, 0x01}, Image(0x02, 0x43), 1},
                        Case{{0x02, 0x42, 0x01}, Image(0x02, 0x43), 0},
                        Case{{0x01, 0x00, 0x00}, Image(0x02, 0x43, false), 1}}) {
    chip.version = c.answer;
    SetFirmwareImageForTesting(c.image);
    EXPECT_EQ(ICE_Check_FW_Ver(0), c.result);
    EXPECT_EQ(Ice.command, 0x77u);  // the command code is put back
  }
  dev->responder = nullptr;  // a silent adapter does not pass for a current one
  SetFirmwareImageForTesting(Image(0x02, 0x43));
  EXPECT_EQ(ICE_Check_FW_Ver(0), 0);
}

// FeatureChannel double for loader::Transfer. It records every report, lets the first 0x33 through
// uncounted and can refuse every Nth report other than 0x22. It sums the payload bytes of the rest
// into a 16-bit total that GetFeature returns high byte first.
class FakeChannel : public loader::FeatureChannel {
 public:
  explicit FakeChannel(int length) : length_(length) {}
  bool IsOpen() const override { return true; }
  int FeatureLength() const override { return length_; }
  bool SetFeature(std::span<const uint8_t> r) override {
    sent.emplace_back(r.begin(), r.end());
    // Only the first report of a transfer is the 0x33 header; it is never refused or summed.
    if (r[1] == 0x33 && sent.size() == 1) return true;
    // Refused reports are still recorded in `sent` but add nothing to the sum, so the loader must
    // send them again.
    if (r[1] != 0x22 && refuseEvery > 0 && ++calls % refuseEvery == 0) return false;
    if (sent.size() > 1 && r[1] != 0x22) {
      // Counting stops at `total` bytes, so padding in the last report is left out; setting total
      // one short makes the sum miss the final byte.
      for (size_t i = 1; i < r.size() && received < total; ++i, ++received) sum += r[i];
    }
    return true;
  }
  bool GetFeature(std::span<uint8_t> r) override {
    r[1] = uint8_t(sum >> 8);
    r[2] = uint8_t(sum);
    return true;
  }
  void CancelIo() override { ++cancels; }
  std::vector<std::vector<uint8_t>> sent;
  size_t total = 0, received = 0;
  uint16_t sum = 0;
  int refuseEvery = 0, calls = 0, cancels = 0;

 private:
  int length_;
};

TEST(Loader, TransferSendsTheImageInFeatureReports) {
  std::vector<uint8_t> image = Image(2, 0x43);
  for (size_t i = 0; i < image.size(); i += 7) image[i] = 0xFF;  // the sum wraps past 16 bits
  FakeChannel ch(65);
  ch.total = image.size();
  platform::FakeClock clock;
  std::vector<int> progress;
  EXPECT_EQ(loader::Transfer(ch, image, clock, [&](int p) { progress.push_back(p); }), 1);
  // 13056 bytes in 64-byte payloads make 204 data reports, between the 0x33 header and the closing
  // 0x22.
  ASSERT_EQ(ch.sent.size(), 1u + 204u + 1u);
  EXPECT_EQ(ch.sent[0][1], 0x33);
  EXPECT_EQ(ch.sent[0][5], 0x00);
  EXPECT_EQ(ch.sent[0][6], 0x33);
  EXPECT_EQ(ch.sent[0][7], 0x00);
  EXPECT_EQ(ch.sent.back()[1], 0x22);
  EXPECT_EQ(ch.sent.back()[7], 0x02);
  // The fake clock records 600 ms of sleeps without waiting.
  EXPECT_EQ(clock.Slept().count(), 600);
  // Progress starts at 0, reaches 100 just before the end and ends with -1: one call per data
  // report plus three more.
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress[progress.size() - 2], 100);
  EXPECT_EQ(progress.back(), -1);
  EXPECT_EQ(progress.size(), 1u + 204u + 2u);
}

TEST(Loader, RefusedReportsAreRetriedAndShortReportLengthsRefused) {
  std::vector<uint8_t> image(1000, 1);
  FakeChannel ch(65);
  ch.total = image.size();
  // Every third counted report is refused; the transfer still succeeds, and the retries sleep.
  ch.refuseEvery = 3;
  platform::FakeClock clock;
  EXPECT_EQ(loader::Transfer(ch, image, clock, nullptr), 1);
  EXPECT_GT(clock.Slept().count(), 0);

  // A feature length of 8 is refused before anything is sent, and resetting to the application
  // fails the same way.
  FakeChannel shortCh(8);
  EXPECT_EQ(loader::Transfer(shortCh, image, clock, nullptr), 0);
  EXPECT_TRUE(shortCh.sent.empty());
  EXPECT_EQ(loader::ResetToApplication(shortCh), 0);
  FakeChannel ok(65);
  EXPECT_EQ(loader::ResetToApplication(ok), 1);
  EXPECT_EQ(ok.sent[0][1], 0x44);
}

// The sum misses the last byte, so the checksum comparison fails and Transfer returns 0.
TEST(Loader, WrongChecksumFails) {
  std::vector<uint8_t> image(300, 3);
  FakeChannel ch(65);
  ch.total = image.size() - 1;  // the loader "loses" a byte
  platform::FakeClock clock;
  EXPECT_EQ(loader::Transfer(ch, image, clock, nullptr), 0);
}

TEST(OptionList, SplitsAtEveryDelimiterAndReadsLeadingZerosAsDecimal) {
  // Commas, semicolons, bars and spaces all split; 010 and 09 read as decimal 10 and 9, and a
  // string of only delimiters yields nothing.
  EXPECT_EQ(ParseOptionList("0xFF, 0x7F;3|010 09"), (std::vector<uint8_t>{0xFF, 0x7F, 3, 10, 9}));
  EXPECT_TRUE(ParseOptionList(" ,;").empty());
}

}  // namespace
}  // namespace ice
