#include "sim/sfr_pages.h"

#include <array>

namespace sim {
namespace {

// Highest page + 1 of every register field bound to a page in the peripheral views (16-bit
// paged fields count for both of their addresses).
constexpr std::array kPaged = std::to_array<PagedSfr>({
    {0x92, 15}, {0x93, 4},  {0x94, 10}, {0x95, 4},  {0x98, 5},  {0x99, 5},
    {0x9A, 5},  {0x9B, 5},  {0x9C, 5},  {0x9D, 5},  {0x9E, 3},  {0x9F, 3},
    {0xA4, 13}, {0xB3, 4},  {0xB4, 4},  {0xB5, 4},  {0xBB, 1},  {0xBC, 10},
    {0xC1, 3},  {0xC3, 15}, {0xC4, 1},  {0xC5, 1},  {0xC6, 1},  {0xC8, 16},
    {0xC9, 3},  {0xCA, 5},  {0xCB, 5},  {0xCC, 5},  {0xCD, 5},  {0xCE, 2},
    {0xCF, 2},  {0xD1, 4},  {0xD2, 4},  {0xD3, 2},  {0xD4, 2},  {0xD8, 2},
    {0xD9, 2},  {0xDA, 2},  {0xDB, 2},  {0xDC, 2},  {0xDD, 2},  {0xDE, 2},
    {0xDF, 2},  {0xE9, 2},  {0xEA, 2},  {0xEB, 2},  {0xEC, 2},  {0xED, 2},
    {0xEE, 2},  {0xEF, 2},  {0xF2, 2},  {0xF3, 2},  {0xF4, 2},  {0xF5, 2},
    {0xF6, 2},  {0xF7, 2},  {0xF8, 3},  {0xF9, 2},  {0xFA, 2},  {0xFB, 2},
    {0xFC, 2},  {0xFD, 2},  {0xFE, 2},  {0xFF, 2},
});

}  // namespace

std::span<const PagedSfr> PagedSfrs() { return kPaged; }

uint8_t SfrPageCount(uint8_t address) {
  for (const PagedSfr& p : kPaged) {
    if (p.address == address) return p.pages;
  }
  return 0;
}

}  // namespace sim
