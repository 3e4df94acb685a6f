/*
 * Models one chip of a device type around an MCS-51 core. Flash lives in the core's code array but
 * only the type's CodeSize() bytes count. It changes through loads, bit-clearing programming, and
 * page or full erase. Option bytes are written into options_ and take effect only when Reset or
 * Lock copies them into latched_, which decides read protection and the reported ID. Hooks on the
 * paged SFRs and on SCMD route SFRPI pages into pages_ and run ISP commands against the same flash
 * and aux_. Run and Poll split execution into budgeted slices, and every change to flash or
 * options sets dirty_ until MarkSaved.
 */
#include "sim/chip.h"

#include <algorithm>
#include <array>

#include "sim/sfr_pages.h"

namespace sim {
namespace {

// Pairs a device type with the ID it reports while locked; searched linearly by LockedIdOf.
struct LockedId {
  uint32_t type;
  uint32_t lockedId;
};

// The IDs that read-protected chips of these types report, as the part records carry them.
constexpr std::array kLockedIds = std::to_array<LockedId>({
    {0x05F410, 0x050123}, {0x05F604, 0xFA09FB}, {0x05D800, 0xFA27FF}, {0x05D801, 0xFA27FE},
    {0x05D802, 0xFA27FD}, {0x05D803, 0xFA27FC}, {0x05F602, 0xFA09FD}, {0x05D005, 0xFA2FFA},
    {0x05D007, 0xFA2FF8}, {0x05D011, 0xFA2FEE}, {0x05D021, 0xFA2FDE}, {0x05FC02, 0x0503FD},
    {0x05FC01, 0x0503FE}, {0x05FC04, 0x0503FB}, {0x05DA01, 0xFA25FE}, {0x05D051, 0xFA2FAE},
    {0x05D030, 0xFA2FCF}, {0x05D031, 0xFA2FCE},
});

// The core's whole code space: fills cover all of it, while reads, copies and programming stop at
// CodeSize().
constexpr uint32_t kCodeSpace = 0x10000;

// Per-family override of the option row length, matched against the type's family byte.
struct OptionRow {
  uint8_t family;  // ID0
  uint8_t size;
};

// Families whose option row is longer than the count that Read options is asked for.
constexpr std::array kOptionRows = std::to_array<OptionRow>({{0xFC, 9}});

}  // namespace

uint32_t LockedIdOf(uint32_t type) {
  for (const LockedId& l : kLockedIds) {
    if (l.type == type) return l.lockedId;
  }
  // A type missing from the table reports its 24-bit complement, e.g. 0x123456 gives 0xEDCBA9.
  return ~type & 0xFFFFFF;
}

Chip::Chip(const ice::DeviceType& type)
    : type_(&type), core_(std::make_unique<mcs51::Core>()), external_(new uint8_t[kCodeSpace]()) {
  // Erased flash across the full 64 KiB, also past CodeSize(), so fetches beyond the flash read
  // 0xFF.
  std::fill_n(core_->Code().data(), kCodeSpace, uint8_t{0xFF});
  options_.fill(0xFF);
  latched_.fill(0xFF);
  InstallHooks();
  // options_ are all 0xFF here, so Reset latches an unlocked chip.
  Reset();
}

Chip::~Chip() = default;

std::span<const uint8_t> Chip::Flash() const { return {core_->Code().data(), CodeSize()}; }

void Chip::LoadFlash(std::span<const uint8_t> data) {
  uint8_t* code = core_->Code().data();
  // Erasing first leaves every byte past a short image at 0xFF; dirty_ is left as it was.
  std::fill_n(code, kCodeSpace, uint8_t{0xFF});
  std::copy_n(data.begin(), std::min<size_t>(data.size(), CodeSize()), code);
}

uint8_t Chip::FlashByte(uint32_t address) const {
  return address < CodeSize() ? core_->Code()[address] : uint8_t{0xFF};
}

bool Chip::ProgramByte(uint32_t address, uint8_t value) {
  if (address >= CodeSize()) return false;
  uint8_t& cell = core_->Code()[address];
  // AND clears bits only: programming 0x0F over 0xF0 gives 0x00, and dirty_ is set only if a bit
  // actually cleared.
  const uint8_t next = cell & value;
  if (next != cell) dirty_ = true;
  cell = next;
  return true;
}

bool Chip::ErasePage(uint32_t address) {
  if (address >= CodeSize()) return false;
  // With 512-byte pages, 0x1234 gives first 0x1200; the last page is cut short when CodeSize() is
  // not a page multiple.
  const uint32_t first = address - address % PageSize();
  const uint32_t count = std::min<uint32_t>(PageSize(), CodeSize() - first);
  std::fill_n(core_->Code().data() + first, count, uint8_t{0xFF});
  dirty_ = true;
  return true;
}

void Chip::EraseAll() {
  std::fill_n(core_->Code().data(), kCodeSpace, uint8_t{0xFF});
  options_.fill(0xFF);
  latched_.fill(0xFF);
  dirty_ = true;
}

uint8_t Chip::OptionRowSize() const {
  for (const OptionRow& r : kOptionRows) {
    if (r.family == type_->family) return r.size;
  }
  return OptionCount();
}

void Chip::WriteOptions(std::span<const uint8_t> bytes) {
  // The adapter rewrites the option row from the start; bytes past the row do not exist.
  const size_t n = std::min<size_t>(bytes.size(), OptionRowSize());
  std::copy_n(bytes.begin(), n, options_.begin());
  dirty_ = true;
}

void Chip::Lock() {
  // Latching at once makes Locked() and ReportedId() switch without waiting for a reset.
  options_[kLockOptionByte] &= static_cast<uint8_t>(~kLockOptionMask);
  latched_ = options_;
  dirty_ = true;
}

void Chip::Reset() {
  // Option bytes written since the last reset take effect only here.
  latched_ = options_;
  for (auto& page : pages_) page.fill(0);
  aux_.fill(0);
  ispArmed_ = false;
  running_ = false;
  resumed_ = false;
  core_->Reset();
}

uint8_t Chip::PagedSfr(uint8_t address, uint8_t page) {
  if (page == 0) return core_->ReadSfrUnhooked(address);
  // Indexed by the low seven address bits and the page's low nibble, with no check against the
  // register's page count.
  return pages_[address & 0x7F][page & 0x0F];
}

void Chip::InstallHooks() {
  mcs51::Core& core = *core_;
  // A paged register is the core's own on page 0 and plain storage on the other pages; a page
  // the register does not have reaches page 0.
  for (const sim::PagedSfr& p : PagedSfrs()) {
    const uint8_t pages = p.pages;
    core.SetSfrReadHook(p.address, [this, pages](uint8_t a, bool latch) -> uint8_t {
      const uint8_t page = core_->SfrStorage(kSfrpi) & 0x0F;
      // E.g. with pages = 4, SFRPI 5 reaches the core's register as page 0 does.
      if (page == 0 || page >= pages) return core_->ReadSfrUnhooked(a, latch);
      return pages_[a & 0x7F][page];
    });
    core.SetSfrWriteHook(p.address, [this, pages](uint8_t a, uint8_t v) {
      const uint8_t page = core_->SfrStorage(kSfrpi) & 0x0F;
      if (page == 0 || page >= pages) {
        core_->WriteSfrUnhooked(a, v);
      } else {
        pages_[a & 0x7F][page] = v;
      }
    });
  }
  // SCMD is stored first; the arm value followed directly by the go value, both while the ISPCR
  // enable bit is set, runs IspCommand, and any other write disarms.
  core.SetSfrWriteHook(isp::kScmd, [this](uint8_t a, uint8_t v) {
    core_->SetSfrStorage(a, v);
    if ((core_->SfrStorage(isp::kIspcr) & isp::kIspcrEnable) == 0) {
      ispArmed_ = false;
    } else if (v == isp::kScmdArm) {
      ispArmed_ = true;
    } else if (v == isp::kScmdGo && ispArmed_) {
      ispArmed_ = false;
      IspCommand();
    } else {
      ispArmed_ = false;
    }
  });
}

void Chip::IspCommand() {
  mcs51::Core& core = *core_;
  const uint8_t low = core.SfrStorage(isp::kIfadrl);
  const uint32_t address = uint32_t{core.SfrStorage(isp::kIfadrh)} << 8 | low;
  switch (core.SfrStorage(isp::kIfmt)) {
    case isp::kFlashRead:
      core.SetSfrStorage(isp::kIfd, FlashByte(address));
      break;
    case isp::kFlashProgram:
      // Out-of-range addresses make the flash commands do nothing; a read there yields 0xFF.
      ProgramByte(address, core.SfrStorage(isp::kIfd));
      break;
    case isp::kPageErase:
      ErasePage(address);
      break;
    case isp::kAuxWrite:
      aux_[low] = core.SfrStorage(isp::kIfd);
      break;
    case isp::kAuxRead:
      core.SetSfrStorage(isp::kIfd, aux_[low]);
      break;
    default:
      break;  // an unknown command does nothing, as on the chip
  }
}

void Chip::Step() {
  // A single step also ends a pending run.
  running_ = false;
  core_->Step();
}

void Chip::Run() {
  // Run only marks the chip; Poll does the executing.
  running_ = true;
  resumed_ = true;
}

bool Chip::Poll(uint64_t budget) {
  if (!running_) return true;
  // A run stopped by the budget on a breakpoint address has reached it.
  if (!resumed_ && core_->HasBreakpoint(core_->Pc())) {
    running_ = false;
    return true;
  }
  resumed_ = false;
  mcs51::RunLimits limits;
  limits.instructions = budget;
  const mcs51::RunResult r = core_->Run(limits);
  // Only a budget stop away from a breakpoint keeps the run going; breakpoints, traps and halt
  // requests halt it.
  if (r.reason == mcs51::StopReason::kBudget && !core_->HasBreakpoint(core_->Pc())) return false;
  running_ = false;
  return true;
}

bool Chip::SetBreakpoint(unsigned slot, uint16_t address) {
  if (slot >= kSlots) return false;
  slotUsed_[slot] = 1;
  slotAddress_[slot] = address;
  RebuildBreakpoints();
  return true;
}

bool Chip::ClearBreakpoint(unsigned slot) {
  if (slot >= kSlots) return false;
  slotUsed_[slot] = 0;
  slotAddress_[slot] = 0;
  RebuildBreakpoints();
  return true;
}

// Rebuilt from all slots, so when two slots share an address, clearing one keeps the other's
// breakpoint.
void Chip::RebuildBreakpoints() {
  core_->ClearBreakpoints();
  for (unsigned i = 0; i < kSlots; ++i) {
    if (slotUsed_[i]) core_->AddBreakpoint(slotAddress_[i]);
  }
}

}  // namespace sim
