#pragma once
// SFR addresses that SFRPI (0xAC) pages, with the number of pages each one has, as the
// peripheral views address them. One table; the chip looks registers up here.
#include <cstdint>
#include <span>

namespace sim {

inline constexpr uint8_t kSfrpi = 0xAC;
inline constexpr uint8_t kMaxSfrPages = 16;  // SFRPI bits 3-0

struct PagedSfr {
  uint8_t address;
  uint8_t pages;  // pages 0 .. pages-1 exist; page 0 is the register the core itself has
};

std::span<const PagedSfr> PagedSfrs();
// Pages of `address`, or 0 when SFRPI does not page it.
uint8_t SfrPageCount(uint8_t address);

}  // namespace sim
