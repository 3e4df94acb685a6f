/*
 * Tests the adapter link functions against a fake HID backend from the FakeLinkTest fixture.
 * `backend->Add` registers a fake device with a vendor and product ID and returns its state, whose
 * open and close counters, report lengths, queued inputs, queued read failures and written reports
 * the tests set or inspect. ICE_Create_Device opens a matching device and fills the shared Tbhid
 * record. ICE_Write and ICE_Read then go through that handle with the shared Ice command block.
 * The read tests queue Answer reports and set Ice.length, the answer length a report must have to
 * be taken.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fake_link.h"

namespace ice {
namespace {

using platform::hid::FakeDeviceState;
using platform::hid::ReadStatus;

using testing::Answer;

class LinkTest : public testing::FakeLinkTest {
 protected:
  // Registers a device with the IDs the link looks for, opens it and returns its fake so the test
  // can queue answers.
  std::shared_ptr<FakeDeviceState> OpenAdapter() {
    auto dev = backend->Add(0x0E6A, 0x030A);
    EXPECT_EQ(ICE_Create_Device(0x0E6A, 0x030A), 1);
    return dev;
  }
};

TEST_F(LinkTest, FirstMatchingAdapterIsOpenedAndOthersAreClosedOrIgnored) {
  auto other = backend->Add(0x0E6A, 0x030B);  // right vendor, other product
  auto first = backend->Add(0x0E6A, 0x030A);
  auto second = backend->Add(0x0E6A, 0x030A);
  first->lengths = {65, 64, 9};
  // 0x10E6A cut to its low 16 bits is 0x0E6A, so the call still matches the adapters.
  ASSERT_EQ(ICE_Create_Device(0x10E6A, 0x030A), 1);  // only the low 16 bits count
  // The wrong-product device is opened and closed again, while the second matching device is never
  // opened: the search stops at the first match.
  EXPECT_EQ(other->opens, 1);
  EXPECT_EQ(other->closes, 1);
  EXPECT_EQ(first->opens, 1);
  EXPECT_EQ(first->closes, 0);
  EXPECT_EQ(second->opens, 0);
  EXPECT_EQ(Tbhid.vendorId, 0x0E6A);
  EXPECT_EQ(Tbhid.productId, 0x030A);
  EXPECT_NE(Tbhid.handle, nullptr);
  // The recorded lengths are the fake's {65, 64, 9}, in the order input, output, feature.
  EXPECT_EQ(Tbhid.inputLength, 65);
  EXPECT_EQ(Tbhid.outputLength, 64);
  EXPECT_EQ(Tbhid.featureLength, 9);
  EXPECT_EQ(ICE_Close_Device(), 1);
  EXPECT_EQ(first->closes, 1);
  EXPECT_EQ(Tbhid.handle, nullptr);
}

TEST_F(LinkTest, NoMatchLeavesTheHandleNullAndLengthsCleared) {
  auto a = OpenAdapter();
  ICE_Close_Device();
  // The earlier adapter now refuses to open and the new device has the wrong vendor, so no
  // candidate can be opened.
  a->failOpen = true;
  backend->Add(0x1234, 0x030A);
  EXPECT_EQ(ICE_Create_Device(0x0E6A, 0x030A), 0);
  EXPECT_EQ(Tbhid.handle, nullptr);
  EXPECT_EQ(Tbhid.inputLength, 0);
  EXPECT_EQ(ICE_Close_Device(), 1);  // nothing open: still 1
}

TEST_F(LinkTest, WriteSendsTheOutputReportLengthZeroFilled) {
  auto dev = backend->Add(0x0E6A, 0x030A);
  dev->lengths.output = 65;
  ASSERT_EQ(ICE_Create_Device(0x0E6A, 0x030A), 1);
  Ice.command = 0x8C;
  Ice.data[0] = 0x77;  // not part of a bare report
  EXPECT_EQ(ICE_Write(), 1);
  ASSERT_EQ(dev->written.size(), 1u);
  std::vector<uint8_t> want(65, 0);
  // Byte 0 is 0x0C, the 12-byte header count of a report with no payload, and byte 1 is the
  // command. The rest of the 65-byte output report stays zero.
  want[0] = 0x0C;
  want[1] = 0x8C;
  EXPECT_EQ(dev->written[0], want);
}

// With no adapter open, a write still returns 1 although nothing is sent.
TEST_F(LinkTest, WriteWithoutAdapterSendsNothingAndSucceeds) { EXPECT_EQ(ICE_Write(), 1); }

TEST_F(LinkTest, ReadSkipsStaleReportsAndTakesTheMatchingOne) {
  auto dev = OpenAdapter();
  // With Ice.length 3, the answers of length 1, 2 and 5 are read and dropped, and only the 3-byte
  // one is copied; the queue ends empty.
  dev->inputs = {Answer({1}), Answer({1, 2}), Answer({9, 9, 9, 9, 9}), Answer({0x11, 0x22, 0x33})};
  Ice.length = 3;
  EXPECT_EQ(ICE_Read(), 1);
  EXPECT_EQ(Ice.data[0], 0x11);
  EXPECT_EQ(Ice.data[1], 0x22);
  EXPECT_EQ(Ice.data[2], 0x33);
  EXPECT_TRUE(dev->inputs.empty());
}

TEST_F(LinkTest, ReadGivesUpAfterOneHundredNonMatchingReports) {
  auto dev = OpenAdapter();
  // One hundred wrong-length reports use up every attempt, so the 101st, which would match, is
  // still queued afterwards.
  for (int i = 0; i < 100; ++i) dev->inputs.push_back(Answer({0xEE, 0xEE}));
  dev->inputs.push_back(Answer({0x41}));  // the 101st would match
  Ice.length = 1;
  Ice.data[0] = 0x5A;
  EXPECT_EQ(ICE_Read(), 0);
  EXPECT_EQ(Ice.data[0], 0x5A);  // the data area keeps its previous contents
  EXPECT_EQ(dev->inputs.size(), 1u);
}

TEST_F(LinkTest, ReadThatTimesOutOrFailsIsNoAnswer) {
  auto dev = OpenAdapter();
  // Nothing is queued, so this read gets no report at all and must not count as a zero-length
  // answer.
  Ice.length = 0;  // byte 0 is preset to the expected length: a silent read must not match
  EXPECT_EQ(ICE_Read(), 0);
  // The error comes before the queued answer: the first read fails without taking it, and the
  // second read finds it.
  dev->readFailures = {ReadStatus::kError};
  dev->inputs = {Answer({0x41})};
  Ice.length = 1;
  EXPECT_EQ(ICE_Read(), 0);
  EXPECT_EQ(ICE_Read(), 1);  // the answer is still there for the next read
  EXPECT_EQ(Ice.data[0], 0x41);
}

TEST_F(LinkTest, ExpectedLengthZeroMatchesAnEmptyAnswerAndCopiesNothing) {
  auto dev = OpenAdapter();
  // The 1-byte answer is skipped and the empty one matches length 0; data[0] keeps 0x99 because a
  // zero-length match copies nothing.
  dev->inputs = {Answer({7}), Answer({})};
  Ice.length = 0;
  Ice.data[0] = 0x99;
  EXPECT_EQ(ICE_Read(), 1);
  EXPECT_EQ(Ice.data[0], 0x99);
}

TEST_F(LinkTest, ReadWithoutAdapterFails) {
  Ice.length = 1;
  EXPECT_EQ(ICE_Read(), 0);
}

TEST(ReadTimeout, EnvironmentOverridesTheDefault) {
  // Unset gives the default, a number is taken as milliseconds, and a non-number falls back to the
  // default. The variable is unset at the end so no later test sees it.
  unsetenv("HARBRIN_READ_TIMEOUT_MS");
  EXPECT_EQ(ReadTimeout(), kDefaultReadTimeout);
  setenv("HARBRIN_READ_TIMEOUT_MS", "15000", 1);
  EXPECT_EQ(ReadTimeout().count(), 15000);
  setenv("HARBRIN_READ_TIMEOUT_MS", "soon", 1);
  EXPECT_EQ(ReadTimeout(), kDefaultReadTimeout);
  unsetenv("HARBRIN_READ_TIMEOUT_MS");
}

}  // namespace
}  // namespace ice
