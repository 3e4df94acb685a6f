// Nothing is erased before the job is known to be sound: projects whose values disagree with
// their part are refused when read, and jobs that cannot be written whole are refused before
// the first command reaches the adapter.
#include <gtest/gtest.h>

#include <functional>

#include "flow_fake_driver.h"
#include "programmer/code_buffer.h"
#include "programmer/isp_serial.h"
#include "programmer/project_file.h"
#include "programmer/update_target.h"
#include "programmer/workspace.h"
#include "programmer_fixtures.h"

namespace programmer {
namespace {

using Bytes = std::vector<uint8_t>;
// A fixed stamp, so that BuildProjectFile yields the same bytes on each run; its values are not
// checked.
constexpr SaveStamp kStamp{{26, 12, 12, 16, 30, 5}, {0xA5, 0x5A}};

// ---- projects against their part ----

struct BadProject {
  const char* name;
  std::function<void(Workspace&)> spoil;  // applied to a sound 64 KiB workspace before saving
  const char* detail;                     // what the refusal names
};

class ProjectAgainstPart : public ::testing::TestWithParam<BadProject> {};

TEST_P(ProjectAgainstPart, IsRefusedWhenReadAndChangesNothing) {
  testing::Bench saved;
  testing::TempDir dir;
  ASSERT_TRUE(ApplySelectedPart(saved.ws, testing::kIndex64k));
  ASSERT_TRUE(LoadCodeFile(saved.ws, dir.Write("app.bin", testing::Pattern(0x1000, 3))));
  // The spoil runs after the code is loaded, so it overrides values the loader set.
  GetParam().spoil(saved.ws);
  const Bytes file = BuildProjectFile(saved.ws, kStamp);
  ASSERT_TRUE(ParseProject(file, "bad.tpj")) << "the file itself is well formed";

  // The opener sits on the 8 KiB part with other code, so an accepted project would visibly change
  // both its part and its buffer.
  testing::Bench opener;
  ASSERT_TRUE(ApplySelectedPart(opener.ws, testing::kIndex8k));
  ASSERT_TRUE(LoadCodeFile(opener.ws, dir.Write("old.bin", testing::Pattern(0x80, 2))));
  const Bytes before = opener.ws.buffer.data;
  // The refusal comes while reading the project, and its detail must name both the file and the
  // failed check.
  auto r = LoadCodeFile(opener.ws, dir.Write("bad.tpj", file));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().detail.find("bad.tpj"), std::string::npos);
  EXPECT_NE(r.error().detail.find(GetParam().detail), std::string::npos) << r.error().Describe();
  EXPECT_EQ(opener.ws.part.PartIndex(), testing::kIndex8k);
  EXPECT_EQ(opener.ws.buffer.data, before);
}

INSTANTIATE_TEST_SUITE_P(
    Projects, ProjectAgainstPart,
    ::testing::Values(
        BadProject{"ApLengthPastTheCode", [](Workspace& ws) { ws.buffer.apLength = 0x20000; }, "application length"},
        BadProject{"IspLengthPastTheCode", [](Workspace& ws) { ws.buffer.ispCodeLength = 0xFFFF; }, "ISP-code length"},
        BadProject{"CodeLargerThanThePart",
                   [](Workspace& ws) { ws.buffer.SetImage(Bytes(0x10001, 0x11)); }, "exceed the part's flash"},
        BadProject{"NoOptionBytes", [](Workspace& ws) { ws.part.SetOptionCount(0); }, "option count 0"},
        BadProject{"TooManyOptionBytes", [](Workspace& ws) { ws.part.SetOptionCount(255); }, "option count 255"},
        BadProject{"SerialBlockPastTheFlash",
                   [](Workspace& ws) {
                     ws.serial.SetEnabled(true);
                     // 0xFFF8 + 16 = 0x10008 puts the block's end past the 64 KiB flash.
                     ws.serial.address = 0xFFF8;
                   },
                   "serial-number address"},
        BadProject{"UserStartPastTheEnd",
                   [](Workspace& ws) {
                     ws.buffer.areaState = AreaState::kUserArea;
                     // With 0x1000 bytes of code, 0xF800 + 0x1000 = 0x10800 overruns 0x10000.
                     ws.buffer.startAddress = kUserDefineFlag | 0xF800;
                   },
                   "runs past the end of flash"}),
    [](const auto& info) { return std::string(info.param.name); });

// The 8 KiB part: settings alone apply to the selected part, so its flash is the limit.
TEST(ProjectAgainstPart, SettingsAloneAreCheckedAgainstTheSelectedPart) {
  testing::Bench saved;
  testing::TempDir dir;
  ASSERT_TRUE(ApplySelectedPart(saved.ws, testing::kIndex64k));
  saved.ws.serial.SetEnabled(true);
  saved.ws.serial.address = 0x3000;  // inside 64 KiB, past 8 KiB
  const Bytes file = BuildProjectFile(saved.ws, kStamp);

  testing::Bench opener;
  ASSERT_TRUE(ApplySelectedPart(opener.ws, testing::kIndex8k));
  // The same file is refused against the 8 KiB part and accepted by a 64 KiB one, so the check
  // follows the opening workspace's part, not the saved one.
  auto r = LoadCodeFile(opener.ws, dir.Write("settings.tpj", file));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().detail.find("serial-number address"), std::string::npos) << r.error().Describe();

  testing::Bench big;
  ASSERT_TRUE(ApplySelectedPart(big.ws, testing::kIndex64k));
  EXPECT_TRUE(LoadCodeFile(big.ws, dir.Write("settings.tpj", file)));
}

// ---- jobs against their part, before the adapter hears anything ----

TargetJob SoundJob(Bytes code) {
  TargetJob job;
  job.partName = "TX8052";
  job.deviceType = 0x5D007;
  job.lockedId = 0xFA2FF8;
  job.flashSize = 0x10000;
  job.options = {0xFE, 0xE3, 0xFF, 0xF7, 0x68, 0xE5, 0xFF, 0xFF, 0x05};
  // The length is read before the code is moved into the job, because the moved-from vector can no
  // longer be relied on for its size.
  job.apLength = static_cast<uint32_t>(code.size());
  job.code = std::move(code);
  return job;
}

struct BadJob {
  const char* name;
  std::function<void(TargetJob&)> spoil;
  const char* text;  // what the message names
};

class JobAgainstPart : public ::testing::TestWithParam<BadJob> {};

TEST_P(JobAgainstPart, IsRefusedBeforeAnyCommandAndTheChipKeepsItsProgram) {
  testing::FlowBench b;
  const Bytes old = testing::Pattern(0x10000, 9);
  // The fake adapter starts with a known program so the test can show that it survives.
  b.adapter().flash = old;
  TargetJob job = SoundJob(testing::Pattern(0x1000, 4));
  GetParam().spoil(job);
  // Each case must already fail validation on its own, so the refusal below comes from that check.
  ASSERT_FALSE(TargetJobProblem(job).empty());

  // UpdateTarget reports kFileError and stops before any adapter call: no settings sent, no
  // session created, no erase and no block written, with exactly one log line naming the problem.
  TargetResult r = UpdateTarget(b.ctx, job);
  EXPECT_EQ(r.outcome, Outcome::kFileError);
  EXPECT_TRUE(b.adapter().sets.empty()) << "no command was sent";
  EXPECT_EQ(b.adapter().createCalls, 0);
  EXPECT_TRUE(b.adapter().erases.empty());
  EXPECT_TRUE(b.adapter().blocks.empty());
  EXPECT_EQ(b.adapter().flash, old);
  ASSERT_EQ(b.ui.Log().size(), 1u);
  EXPECT_NE(b.ui.Log().front().text.find(GetParam().text), std::string::npos) << b.ui.Log().front().text;
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, JobAgainstPart,
    ::testing::Values(
        BadJob{"UserAreaF800WithFourKiB",
               [](TargetJob& j) {
                 j.userArea = true;
                 // 0xF800 plus 0x1000 bytes of code reaches 0x10800, past 0x10000.
                 j.startAddress = kUserDefineFlag | 0xF800;
               },
               "runs past the end of flash"},
        BadJob{"UserAreaBeyondTheFlash",
               [](TargetJob& j) {
                 j.userArea = true;
                 // A start beyond the 64 KiB flash fails the same check.
                 j.startAddress = kUserDefineFlag | 0x20000;
               },
               "runs past the end of flash"},
        BadJob{"CodeLargerThanTheFlash", [](TargetJob& j) { j.code.resize(0x10001); }, "exceed the flash"},
        BadJob{"ApLengthPastTheBuffer", [](TargetJob& j) { j.apLength = 0x20000; }, "application length"},
        BadJob{"IspCodePastTheBuffer",
               [](TargetJob& j) {
                 // With 2K of ISP area, 0xFFFF bytes of ISP code run past the buffer.
                 j.ispMemorySize = 0x800;
                 j.ispLength = 0xFFFF;
               },
               "ISP-code length"},
        BadJob{"IspCodeWithoutAnIspArea", [](TargetJob& j) { j.ispLength = 0x100; }, "no ISP area"},
        BadJob{"IspAreaLargerThanTheFlash",
               [](TargetJob& j) {
                 j.ispLength = 0x100;
                 // An ISP area larger than the flash is reported the same way as having no ISP
                 // area.
                 j.ispMemorySize = 0x20000;
               },
               "no ISP area"},
        BadJob{"NoOptionBytes", [](TargetJob& j) { j.options.clear(); }, "option count 0"},
        BadJob{"TooManyOptionBytes", [](TargetJob& j) { j.options.assign(255, 0xFF); }, "option count 255"},
        BadJob{"NoFlash", [](TargetJob& j) { j.flashSize = 0; }, "flash size"}),
    [](const auto& info) { return std::string(info.param.name); });

// The last byte of the flash is still the part's: an area that ends there is written.
TEST(JobAgainstPart, AnAreaEndingAtTheLastByteIsWritten) {
  testing::FlowBench b;
  TargetJob job = SoundJob(testing::Pattern(0x1000, 4));
  job.userArea = true;
  // 0xF000 + 0x1000 = 0x10000 exactly, so the area's last byte is 0xFFFF and the job is accepted.
  job.startAddress = kUserDefineFlag | 0xF000;
  EXPECT_EQ(TargetJobProblem(job), "");
  TargetResult r = UpdateTarget(b.ctx, job);
  EXPECT_EQ(r.outcome, Outcome::kOk);
  // The code lands from 0xF000 onward in the adapter's flash.
  EXPECT_TRUE(std::equal(job.code.begin(), job.code.end(), b.adapter().flash.begin() + 0xF000));
}

}  // namespace
}  // namespace programmer
