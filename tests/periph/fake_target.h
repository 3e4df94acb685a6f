#pragma once
// A chip for the dialog model's tests: SFRs with SFRPI pages, auxiliary registers, a family
// SFR shadow per group, and a log of every access in order.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "periph/dialog_model.h"

namespace periph {

class FakeTarget : public Target {
 public:
  struct Access {
    char op;  // 'r' / 'w' SFR, 'i' / 'j' indirect read / write
    uint8_t address;
    uint8_t value;
    uint8_t page;  // SFRPI page at the time (SFR accesses)
    bool operator==(const Access&) const = default;
  };

  std::optional<uint8_t> ReadSfr(uint8_t address) override {
    const uint8_t v = Cell(address);
    log.push_back({'r', address, v, Page()});
    return v;
  }
  void WriteSfr(uint8_t address, uint8_t value) override {
    log.push_back({'w', address, value, Page()});
    Cell(address) = value;
  }
  std::optional<uint8_t> ReadIndirect(uint8_t index) override {
    log.push_back({'i', index, aux[index], 0});
    return aux[index];
  }
  void WriteIndirect(uint8_t index, uint8_t value) override {
    log.push_back({'j', index, value, 0});
    aux[index] = value;
  }
  std::optional<uint8_t> ShadowSfr(int group, uint8_t address) override {
    auto it = shadow.find(group);
    if (it == shadow.end()) return std::nullopt;
    return it->second[address - 0x80];
  }
  void RefreshHost() override { ++refreshes; }
  void SetActiveDialog(void* window) override { active = window; }
  uint32_t XdataSource() override { return xdata; }
  void SetXdataSource(uint32_t source) override { xdata = source; }

  uint8_t Page() const { return sfr[kSfrpi] & 0x0F; }
  // The register at `address` on `page`; SFRPI itself is not paged.
  uint8_t& At(uint8_t address, uint8_t page) {
    return address == kSfrpi ? sfr[address] : paged[{address, page}];
  }
  uint8_t& Cell(uint8_t address) { return At(address, Page()); }
  std::vector<Access> Writes() const {
    std::vector<Access> out;
    for (const Access& a : log) {
      if (a.op == 'w' || a.op == 'j') out.push_back(a);
    }
    return out;
  }
  // Writes other than to SFRPI: what a commit leaves on the chip.
  std::vector<Access> RegisterWrites() const {
    std::vector<Access> out;
    for (const Access& a : Writes()) {
      if (!(a.op == 'w' && a.address == kSfrpi)) out.push_back(a);
    }
    return out;
  }

  std::array<uint8_t, 256> sfr{};
  std::map<std::pair<uint8_t, uint8_t>, uint8_t> paged;
  std::array<uint8_t, 256> aux{};
  std::map<int, std::array<uint8_t, 128>> shadow;
  std::vector<Access> log;
  int refreshes = 0;
  uint32_t xdata = 0;
  void* active = nullptr;
};

}  // namespace periph
