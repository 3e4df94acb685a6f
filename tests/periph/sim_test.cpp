// The register views on the simulated chip through the ICE link: paged registers with SFRPI
// left as found, auxiliary registers through the ISP unit with its SFRs left as found, the
// ISP command in flight, masks and 16-bit fields as the chip receives them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "ice/api.h"
#include "ice/ice_shared.h"
#include "ice/link.h"
#include "ice/protocol.h"
#include "periph/ice_target.h"
#include "platform/ui/ui.h"
#include "sim/backend.h"
#include "sim/bench.h"
#include "sim/chip.h"

namespace periph {
namespace {

// The host's part: the family SFR shadow as the driver fills it at every stop.
class SimTarget : public IceTarget {
 public:
  std::optional<uint8_t> ShadowSfr(int, uint8_t address) override { return shadow[address - 0x80]; }
  void RefreshHost() override { ++refreshes; }
  void SetActiveDialog(void*) override {}
  void Snapshot() { ice::ReadData(ice::cmd::kReadSfr, shadow.data(), 0x80, 128); }

  std::array<uint8_t, 128> shadow{};
  int refreshes = 0;
};

class PeriphSim : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "harbrin-periph-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    bench = sim::Bench::Open(dir);
    std::memset(&Ice, 0, sizeof Ice);
    descriptors.resize(Dialogs().size());
    for (PeriphDescriptor& d : descriptors) Views::ResetDescriptor(d);
    views = std::make_unique<Views>(chip, ui, descriptors);
  }
  void TearDown() override {
    views.reset();
    ICE_Close_Device();
    ice::SetBackend(nullptr);
    bench.reset();
    std::filesystem::remove_all(dir);
  }
  void Connect(uint32_t type) {
    ASSERT_TRUE(bench->SetChipType(type).ok);
    ice::SetBackend(sim::MakeBackend(bench));
    ice::SetSelectedType(type);
    ASSERT_EQ(ICE_Set(0x80), 1);
  }
  View* Open(uint16_t id) {
    views->Open(*DialogIndex(id));
    return views->ViewOf(*DialogIndex(id));
  }
  static size_t FieldOf(const View& v, std::string_view name) {
    for (size_t i = 0; i < v.dialog().fields.size(); ++i) {
      if (v.dialog().fields[i].name == name) return i;
    }
    ADD_FAILURE() << "no field " << name;
    return 0;
  }
  void Type(View& v, std::string_view field, std::string_view text) {
    const size_t i = FieldOf(v, field);
    v.Focus(i);
    v.SetText(i, text);
    v.Focus(std::nullopt);
  }
  uint8_t Sfr(uint8_t address) {
    uint8_t v = 0;
    bench->WithChip([&](sim::Chip& c) { v = c.ReadSfr(address); });
    return v;
  }
  uint8_t Paged(uint8_t address, uint8_t page) {
    uint8_t v = 0;
    bench->WithChip([&](sim::Chip& c) { v = c.PagedSfr(address, page); });
    return v;
  }
  uint8_t Aux(uint8_t index) {
    uint8_t v = 0;
    bench->WithChip([&](sim::Chip& c) { v = c.Auxiliary(index); });
    return v;
  }
  void SetSfr(uint8_t address, uint8_t value) {
    bench->WithChip([&](sim::Chip& c) { c.WriteSfr(address, value); });
  }
  uint64_t Reports() { return bench->GetCounters().reportsReceived; }

  std::string dir;
  std::shared_ptr<sim::Bench> bench;
  SimTarget chip;
  platform::ScriptedUi ui;
  std::vector<PeriphDescriptor> descriptors;
  std::unique_ptr<Views> views;
};

TEST_F(PeriphSim, PagedRegisterReadAndWrittenWithSfrpiRestored) {
  Connect(0x5D801);    // group 6
  SetSfr(0xAC, 0xB0);  // upper bits set, page 0
  View* serial = Open(5065);
  ASSERT_NE(serial, nullptr);
  Type(*serial, "S1BRT", "C5");  // 9A on page 1
  EXPECT_EQ(Paged(0x9A, 1), 0xC5);
  EXPECT_NE(Paged(0x9A, 0), 0xC5);
  EXPECT_EQ(Sfr(0xAC), 0xB0);

  SetSfr(0xAC, 0xB3);  // the program left page 3 selected
  serial->Refresh();
  EXPECT_EQ(serial->Text(FieldOf(*serial, "S1BRT")), "C5");
  EXPECT_EQ(Sfr(0xAC), 0xB3);

  // A 16-bit capture field on page 1: low byte, then high byte, under one page selection.
  View* pca = Open(5064);
  ASSERT_NE(pca, nullptr);
  Type(*pca, "CCAP7", "12A");
  EXPECT_EQ(Paged(0xEB, 1), 0x2A);
  EXPECT_EQ(Paged(0xFB, 1), 0x01);
  EXPECT_EQ(Sfr(0xAC), 0xB3);
  pca->Refresh();
  EXPECT_EQ(pca->Text(FieldOf(*pca, "CCAP7")), "012A");
}

TEST_F(PeriphSim, IndirectRegisterThroughTheIspUnitWithItsSfrsRestored) {
  Connect(0x5D801);
  const uint8_t before[6] = {0x11, 0x22, 0x33, 0x01, 0x00, 0x00};  // IFD .. ISPCR
  for (int i = 0; i < 6; ++i) SetSfr(uint8_t(0xE2 + i), before[i]);
  View* others = Open(5060);
  ASSERT_NE(others, nullptr);
  Type(*others, "PCON2", "5A");
  EXPECT_EQ(Aux(0x44), 0x5A);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Sfr(uint8_t(0xE2 + i)), before[i]) << "SFR " << 0xE2 + i;

  others->Refresh();
  EXPECT_EQ(others->Text(FieldOf(*others, "PCON2")), "5A");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Sfr(uint8_t(0xE2 + i)), before[i]) << "SFR " << 0xE2 + i;

  // IAPLB typed FF reaches the chip as FE.
  Type(*others, "IAPLB", "FF");
  EXPECT_EQ(Aux(0x03), 0xFE);
  EXPECT_EQ(others->Text(FieldOf(*others, "IAPLB")), "FF");
  others->Refresh();
  EXPECT_EQ(others->Text(FieldOf(*others, "IAPLB")), "FE");
}

TEST_F(PeriphSim, IndirectFieldsSkippedWhileScmdWasLastWritten46) {
  Connect(0x5D801);
  View* others = Open(5060);
  View* isp = Open(5061);
  ASSERT_NE(others, nullptr);
  ASSERT_NE(isp, nullptr);
  Type(*others, "PCON2", "5A");
  others->Refresh();

  Type(*isp, "SCMD", "46");
  EXPECT_TRUE(views->IspCommandPending());
  EXPECT_EQ(Sfr(0xE6), 0x46);
  const uint64_t reports = Reports();
  others->Refresh();  // its plain fields come from the shadow
  EXPECT_EQ(Reports(), reports) << "no ISP traffic while a command is pending";
  EXPECT_EQ(others->Text(FieldOf(*others, "PCON2")), "5A");
  EXPECT_EQ(Sfr(0xE6), 0x46);

  Type(*isp, "SCMD", "00");
  EXPECT_FALSE(views->IspCommandPending());
  others->Refresh();
  EXPECT_GT(Reports(), reports);
}

TEST_F(PeriphSim, ShadowDialogShowsTheSnapshotAndCommitsReachTheChip) {
  Connect(0x5D801);
  SetSfr(0xA8, 0x82);
  chip.Snapshot();
  View* interrupt = Open(5059);
  ASSERT_NE(interrupt, nullptr);
  EXPECT_EQ(interrupt->Text(FieldOf(*interrupt, "IE")), "82");
  Type(*interrupt, "IE", "90");
  EXPECT_EQ(Sfr(0xA8), 0x90);
  EXPECT_EQ(chip.refreshes, 1);
  interrupt->Refresh();
  EXPECT_EQ(interrupt->Text(FieldOf(*interrupt, "IE")), "82")
      << "shows the shadow until the next stop";
  chip.Snapshot();
  interrupt->Refresh();
  EXPECT_EQ(interrupt->Text(FieldOf(*interrupt, "IE")), "90");
}

}  // namespace
}  // namespace periph
