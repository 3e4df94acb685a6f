// Our ISP boot loader on the simulated chip: booted at its ISP area, it takes frames over the
// serial port, erases and programs the flash below it through the ISP unit, reads it back and
// starts the application, or starts it by itself when no host speaks.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ice/device_table.h"
#include "sim/chip.h"

namespace sim::testing {
namespace {

// Frame and answer values of resources/isp/PROTOCOL.md.
constexpr uint8_t kHostStart = 0x55, kLoaderStart = 0xAA;
constexpr uint8_t kIdentify = 'I', kErase = 'E', kProgram = 'P', kRead = 'R', kChecksum = 'C',
                  kGo = 'G';
constexpr uint8_t kOk = 0x00, kBadChecksum = 0x01, kBadCommand = 0x02, kBadLength = 0x03,
                  kRefused = 0x04, kVerifyFailed = 0x05;
constexpr size_t kMaxData = 64;

// An application that owes nothing to the loader: it sets up the serial port itself, marks
// IRAM 0x20 and sends 'A', then stays on its last instruction.
const std::vector<uint8_t> kApplication = {
    0x75, 0x89, 0x20,  // mov tmod,#0x20
    0x75, 0x8D, 0xFD,  // mov th1,#0xFD
    0xD2, 0x8E,        // setb tr1
    0x75, 0x98, 0x50,  // mov scon,#0x50
    0x75, 0x20, 0xC3,  // mov 0x20,#0xC3
    0x75, 0x99, 0x41,  // mov sbuf,#'A'
    0x80, 0xFE,        // sjmp .
};
constexpr uint16_t kApplicationEnd = 0x0011;
constexpr uint8_t kMarkAddress = 0x20, kMark = 0xC3;

struct Answer {
  uint8_t status = 0xFF;
  std::vector<uint8_t> data;
};

std::vector<uint8_t> Frame(uint8_t command, uint16_t address, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f;
  f.reserve(data.size() + 6);
  for (uint8_t b : {kHostStart, command, uint8_t(address >> 8), uint8_t(address), uint8_t(data.size())}) {
    f.push_back(b);
  }
  for (uint8_t b : data) f.push_back(b);
  const unsigned sum = std::accumulate(f.begin() + 1, f.end(), 0u);
  f.push_back(uint8_t(0x100 - (sum & 0xFF)));
  return f;
}

class IspLoader : public ::testing::Test {
 protected:
  void SetUp() override { Load(ISP_LOADER_IMAGE, 0x10000); }

  // A fresh chip of `codeSize` with the image at the top of its flash.
  void Load(const std::string& path, uint32_t codeSize) {
    std::ifstream in(path, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(image_.size(), 0x400u) << path;
    chip_.reset();
    for (const ice::DeviceType& t : ice::KnownTypes()) {
      if (t.codeSize == codeSize) {
        chip_ = std::make_unique<Chip>(t);
        break;
      }
    }
    ASSERT_TRUE(chip_) << "no chip with " << codeSize << " bytes of flash";
    origin_ = uint16_t(chip_->CodeSize() - image_.size());
    for (size_t i = 0; i < image_.size(); ++i) ASSERT_TRUE(chip_->ProgramByte(origin_ + i, image_[i]));
    chip_->Core().SetSerialSink([this](uint8_t b) { out_.push_back(b); });
  }

  // A reset with the boot option on the ISP area.
  void Boot() {
    chip_->Reset();
    chip_->SetPc(origin_);
    out_.clear();
  }

  bool InLoader() const { return chip_->Pc() >= origin_; }

  void Run(uint64_t instructions) { chip_->Core().Run(mcs51::RunLimits{instructions, UINT64_MAX}); }

  // Sends a frame and runs the chip until a whole answer is out; nullopt when none comes or it
  // is malformed. What the chip sends after the answer stays in out_.
  std::optional<Answer> Exchange(const std::vector<uint8_t>& frame) {
    out_.clear();
    chip_->Core().PushSerialInput(frame);
    for (int chunk = 0; chunk < 400; ++chunk) {
      Run(10000);
      if (out_.size() >= 3 && out_.size() >= 4u + out_[2]) break;
    }
    if (out_.size() < 4 || out_[0] != kLoaderStart || out_.size() < 4u + out_[2]) {
      ADD_FAILURE() << "no answer: " << ::testing::PrintToString(out_);
      return std::nullopt;
    }
    const auto end = out_.begin() + 4 + out_[2];
    if ((std::accumulate(out_.begin() + 1, end, 0u) & 0xFF) != 0) {
      ADD_FAILURE() << "answer check byte wrong: " << ::testing::PrintToString(out_);
      return std::nullopt;
    }
    Answer answer{out_[1], std::vector<uint8_t>(out_.begin() + 3, end - 1)};
    out_.erase(out_.begin(), end);
    return answer;
  }
  std::optional<Answer> Command(uint8_t command, uint16_t address, const std::vector<uint8_t>& data = {}) {
    return Exchange(Frame(command, address, data));
  }

  std::vector<uint8_t> FlashAt(uint32_t address, size_t count) const {
    auto flash = chip_->Flash();
    return {flash.begin() + address, flash.begin() + address + count};
  }

  std::vector<uint8_t> image_;
  std::unique_ptr<Chip> chip_;
  uint16_t origin_ = 0;
  std::vector<uint8_t> out_;
};

TEST_F(IspLoader, ProgramsAnApplicationOverTheSerialPortAndStartsIt) {
  // An old application the host must erase first.
  for (uint32_t a = 0; a < 0x40; ++a) ASSERT_TRUE(chip_->ProgramByte(a, uint8_t(a * 7)));
  Boot();

  auto id = Command(kIdentify, 0);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->status, kOk);
  EXPECT_EQ(id->data, (std::vector<uint8_t>{'T', 'B', 'L', 0x01, uint8_t(origin_ >> 8),
                                            uint8_t(origin_), kMaxData, image_.back()}));

  auto erased = Command(kErase, 0x0010);  // any address of the page
  ASSERT_TRUE(erased);
  EXPECT_EQ(erased->status, kOk);
  EXPECT_EQ(FlashAt(0, chip_->PageSize()), std::vector<uint8_t>(chip_->PageSize(), 0xFF));

  // Two frames, the second one going on where the first stopped.
  const std::vector<uint8_t> head(kApplication.begin(), kApplication.begin() + 8);
  const std::vector<uint8_t> tail(kApplication.begin() + 8, kApplication.end());
  for (const auto& [address, part] : {std::pair{uint16_t(0), head}, std::pair{uint16_t(8), tail}}) {
    auto programmed = Command(kProgram, address, part);
    ASSERT_TRUE(programmed);
    EXPECT_EQ(programmed->status, kOk);
  }
  EXPECT_EQ(FlashAt(0, kApplication.size()), kApplication);

  auto read = Command(kRead, 0, {uint8_t(kApplication.size())});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, kOk);
  EXPECT_EQ(read->data, kApplication);

  // A sum over more than a frame can carry, taken from the simulated flash itself.
  const uint16_t count = 0x300;
  const auto span = FlashAt(0, count);
  const unsigned expected = std::accumulate(span.begin(), span.end(), 0u) & 0xFFFF;
  auto sum = Command(kChecksum, 0, {uint8_t(count >> 8), uint8_t(count)});
  ASSERT_TRUE(sum);
  EXPECT_EQ(sum->status, kOk);
  EXPECT_EQ(sum->data, (std::vector<uint8_t>{uint8_t(expected >> 8), uint8_t(expected)}));

  EXPECT_NE(chip_->ReadIram(kMarkAddress), kMark);
  auto go = Command(kGo, 0);
  ASSERT_TRUE(go);
  EXPECT_EQ(go->status, kOk);
  EXPECT_TRUE(go->data.empty());
  Run(200000);
  EXPECT_EQ(chip_->Pc(), kApplicationEnd);
  EXPECT_EQ(chip_->ReadIram(kMarkAddress), kMark);
  EXPECT_EQ(std::string(out_.begin(), out_.end()), "A");
  EXPECT_EQ(chip_->ReadSfr(isp::kIspcr), 0x00) << "the ISP unit is left on";
  EXPECT_EQ(FlashAt(origin_, image_.size()), image_);
}

// Every image of the container, assembled for its own ISP area, serves on a chip whose flash
// ends with that area: it names its area and key, guards that area and starts the application.
TEST_F(IspLoader, EveryImageServesAtItsOwnIspArea) {
  std::ifstream table(ISP_TABLE);
  ASSERT_TRUE(table) << ISP_TABLE;
  std::string line;
  int entries = 0;
  while (std::getline(table, line)) {
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;
    std::istringstream words(line);
    unsigned key = 0;
    std::string originText;
    ASSERT_TRUE(words >> key >> originText) << line;
    const auto origin = uint32_t(std::stoul(originText, nullptr, 16));
    SCOPED_TRACE("entry " + std::to_string(key));
    ++entries;
    Load(std::string(ISP_LOADER_DIR) + "/isp" + std::to_string(key) + ".bin", origin + 0x400);
    if (HasFatalFailure()) return;
    ASSERT_EQ(origin_, origin);
    Boot();
    auto id = Command(kIdentify, 0);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->data, (std::vector<uint8_t>{'T', 'B', 'L', 0x01, uint8_t(origin >> 8),
                                              uint8_t(origin), kMaxData, uint8_t(key)}));
    auto own = Command(kErase, uint16_t(origin + 0x3FF));
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, kRefused);
    auto last = Command(kProgram, uint16_t(origin - 1), {0x5A});
    ASSERT_TRUE(last);
    EXPECT_EQ(last->status, kOk);
    EXPECT_EQ(chip_->FlashByte(origin - 1), 0x5A);
    auto programmed = Command(kProgram, 0, kApplication);
    ASSERT_TRUE(programmed);
    EXPECT_EQ(programmed->status, kOk);
    ASSERT_TRUE(Command(kGo, 0));
    Run(200000);
    EXPECT_EQ(chip_->Pc(), kApplicationEnd);
    EXPECT_EQ(chip_->ReadIram(kMarkAddress), kMark);
    EXPECT_EQ(FlashAt(origin, image_.size()), image_);
  }
  // The table and the build agree on the entries.
  int images = 0;
  for (const auto& file : std::filesystem::directory_iterator(ISP_LOADER_DIR)) {
    if (file.path().extension() == ".bin") ++images;
  }
  EXPECT_EQ(entries, images);
  EXPECT_GT(entries, 1);
}

TEST_F(IspLoader, WithoutAHostItStartsTheApplicationAfterItsTimeout) {
  for (size_t i = 0; i < kApplication.size(); ++i) ASSERT_TRUE(chip_->ProgramByte(i, kApplication[i]));
  Boot();
  // Well within the timeout (about a second, far more than these instructions take) the
  // loader still listens.
  Run(20000);
  EXPECT_TRUE(InLoader());
  EXPECT_NE(chip_->ReadIram(kMarkAddress), kMark);
  EXPECT_TRUE(out_.empty());

  for (int chunk = 0; chunk < 100 && chip_->Pc() != kApplicationEnd; ++chunk) Run(100000);
  EXPECT_EQ(chip_->Pc(), kApplicationEnd);
  EXPECT_EQ(chip_->ReadIram(kMarkAddress), kMark);
  EXPECT_EQ(std::string(out_.begin(), out_.end()), "A");
}

TEST_F(IspLoader, WithoutAnApplicationItKeepsListening) {
  Boot();
  Run(5000000);  // several times the timeout
  EXPECT_TRUE(InLoader());
  EXPECT_TRUE(out_.empty());
  auto id = Command(kIdentify, 0);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->status, kOk);
}

TEST_F(IspLoader, AHostThatSpokeIsWaitedForAsLongAsItTakes) {
  for (size_t i = 0; i < kApplication.size(); ++i) ASSERT_TRUE(chip_->ProgramByte(i, kApplication[i]));
  Boot();
  ASSERT_TRUE(Command(kIdentify, 0));
  Run(5000000);
  EXPECT_TRUE(InLoader());
  EXPECT_NE(chip_->ReadIram(kMarkAddress), kMark);
}

TEST_F(IspLoader, NeverErasesOrProgramsItsOwnArea) {
  Boot();
  auto erase = Command(kErase, origin_);
  ASSERT_TRUE(erase);
  EXPECT_EQ(erase->status, kRefused);
  // A program frame that would run two bytes into the area programs nothing at all.
  auto across = Command(kProgram, uint16_t(origin_ - 2), {0x00, 0x00, 0x00, 0x00});
  ASSERT_TRUE(across);
  EXPECT_EQ(across->status, kRefused);
  auto wrapping = Command(kProgram, 0xFFFF, {0x00, 0x00});
  ASSERT_TRUE(wrapping);
  EXPECT_EQ(wrapping->status, kRefused);
  EXPECT_EQ(FlashAt(origin_, image_.size()), image_);
  EXPECT_EQ(FlashAt(origin_ - 2, 2), (std::vector<uint8_t>{0xFF, 0xFF}));

  // Up to the last byte below the area is the application's.
  auto below = Command(kProgram, uint16_t(origin_ - 2), {0x12, 0x34});
  ASSERT_TRUE(below);
  EXPECT_EQ(below->status, kOk);
  EXPECT_EQ(FlashAt(origin_ - 2, 2), (std::vector<uint8_t>{0x12, 0x34}));
}

TEST_F(IspLoader, DamagedOrUnknownFramesChangeNothingAndTheNextFrameIsServed) {
  Boot();
  auto damaged = Frame(kProgram, 0x0100, {0x11, 0x22});
  damaged[6] ^= 0x01;
  auto answer = Exchange(damaged);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, kBadChecksum);
  EXPECT_EQ(FlashAt(0x0100, 2), (std::vector<uint8_t>{0xFF, 0xFF}));

  answer = Command('Z', 0);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, kBadCommand);

  answer = Command(kProgram, 0x0100, std::vector<uint8_t>(kMaxData + 1, 0x00));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, kBadLength);
  EXPECT_EQ(FlashAt(0x0100, kMaxData + 1), std::vector<uint8_t>(kMaxData + 1, 0xFF));
  answer = Command(kRead, 0x0100, {kMaxData + 1});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, kBadLength);
  answer = Command(kChecksum, 0x0100, {0x01});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, kBadLength);

  // Bytes before the start byte are skipped.
  std::vector<uint8_t> late = {0x00, 0x13};
  for (uint8_t b : Frame(kIdentify, 0, {})) late.push_back(b);
  answer = Exchange(late);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, kOk);
  EXPECT_EQ(answer->data.size(), 8u);
}

TEST_F(IspLoader, ProgrammingOverUnerasedFlashReportsTheFirstWrongAddress) {
  ASSERT_TRUE(chip_->ProgramByte(0x0203, 0x0F));
  Boot();
  auto answer = Command(kProgram, 0x0200, {0xA0, 0xA1, 0xA2, 0xF3, 0xA4});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, kVerifyFailed);
  EXPECT_EQ(answer->data, (std::vector<uint8_t>{0x02, 0x03}));
  EXPECT_EQ(FlashAt(0x0200, 4), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0x03}));
}

}  // namespace
}  // namespace sim::testing
