// A firmware update succeeds only when the adapter, back in its application, reports the
// version of the carried image; lost or wrong version answers afterwards are a failure that
// names the versions seen.
#include <gtest/gtest.h>

#include "flow_fake_driver.h"
#include "programmer/firmware_update.h"

namespace programmer {
namespace {

using testing::FlowBench;

std::vector<uint8_t> Image(uint8_t major, uint8_t minor) {
  std::vector<uint8_t> image(1000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
  const char sig[] = "Talbrex-";
  std::copy(sig, sig + 8, image.end() - 10);
  image[image.size() - 2] = major;
  image[image.size() - 1] = minor;
  return image;
}

// The version answers after the update, as a faulty adapter or link gives them: the fake's
// read is wrapped, and answers to "read firmware version" are replaced in turn.
struct Answer {
  bool arrives;
  uint8_t major, minor;
};
int (*realRead)() = nullptr;
IceState* ice = nullptr;
std::vector<Answer> answers;
size_t nextAnswer = 0;

int ScriptedRead() {
  const int r = realRead();
  if ((ice->command & 0xFF) != 0xA8 || nextAnswer >= answers.size()) return r;
  const Answer a = answers[nextAnswer++];
  if (!a.arrives) return 0;
  ice->data[0] = a.major;
  ice->data[1] = a.minor;
  return r;
}

struct Case {
  const char* name;
  std::vector<Answer> answers;
  FirmwareOutcome outcome;
  const char* seen;  // the versions the failure names
};

TEST(FirmwareVerify, OnlyTheCarriedVersionReportedAfterwardsIsSuccess) {
  const Case cases[] = {
      {"first answer right", {{true, 0x02, 0x43}}, FirmwareOutcome::kUpgraded, ""},
      {"settles on the second request", {{false, 0, 0}, {true, 0x02, 0x43}}, FirmwareOutcome::kUpgraded, ""},
      {"every answer lost", {{false, 0, 0}, {false, 0, 0}, {false, 0, 0}}, FirmwareOutcome::kNotVerified,
       "none, none, none"},
      {"garbage", {{true, 0x5A, 0x17}, {true, 0xFF, 0xFF}, {true, 0x00, 0x00}}, FirmwareOutcome::kNotVerified,
       "v5A.17, vFF.FF, v0.00"},
      {"old firmware still runs", {{true, 0x02, 0x40}, {true, 0x02, 0x40}, {true, 0x02, 0x40}},
       FirmwareOutcome::kNotVerified, "v2.40, v2.40, v2.40"},
  };
  for (const Case& c : cases) {
    FlowBench b;
    b.adapter().firmware[1] = 0x40;
    realRead = b.ctx.driver.iceRead;
    ice = b.ctx.driver.ice;
    answers = c.answers;
    nextAnswer = 0;
    b.ctx.driver.iceRead = &ScriptedRead;
    ASSERT_EQ(b.ctx.driver.iceCreateDevice(kIceVendorId, kIceProductId), 1);

    FirmwareResult r = UpdateFirmware(b.ctx, Image(0x02, 0x43));
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    EXPECT_EQ(r.imageVersion, "v2.43");
    ASSERT_FALSE(b.ui.Log().empty());
    const std::string& shown = b.ui.Log().back().text;
    if (c.outcome == FirmwareOutcome::kUpgraded) {
      EXPECT_EQ(shown, "ICE adapter is upgraded !") << c.name;
    } else {
      EXPECT_EQ(shown.rfind("ICE adapter reset to AP fail !", 0), 0u) << c.name << ": " << shown;
      EXPECT_NE(shown.find(c.seen), std::string::npos) << c.name << ": " << shown;
      EXPECT_NE(shown.find("v2.43"), std::string::npos) << c.name << ": " << shown;
      EXPECT_EQ(b.ui.Log().back().caption, "Error !");
    }
    EXPECT_EQ(b.fake.driver().tbhid->handle, nullptr) << c.name << ": the adapter is left closed";
  }
}

}  // namespace
}  // namespace programmer
