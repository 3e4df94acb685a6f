#pragma once
// The register views' chip access over the ICE link: SFR reads and writes, auxiliary
// registers through the ISP unit, and the xdata source flag of the shared state block. What
// belongs to the host (family SFR shadow, refresh callback, active dialog) is left to the
// binding that knows the host.
#include "periph/dialog_model.h"

namespace periph {

class IceTarget : public Target {
 public:
  std::optional<uint8_t> ReadSfr(uint8_t address) override;
  void WriteSfr(uint8_t address, uint8_t value) override;
  std::optional<uint8_t> ReadIndirect(uint8_t index) override;
  void WriteIndirect(uint8_t index, uint8_t value) override;
  uint32_t XdataSource() override;
  void SetXdataSource(uint32_t source) override;
};

}  // namespace periph
