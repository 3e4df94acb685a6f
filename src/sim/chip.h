#pragma once
// The simulated chip of one device type: flash with its erase pages, option bytes with the
// LOCK bit, ID and locked ID, internal RAM, SFRs with SFRPI pages, on-chip XRAM, the ISP
// unit with its auxiliary registers, and the MCS-51 core that executes the flash.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "ice/device_table.h"
#include "sim/mcs51/mcs51.h"

namespace sim {

// SFRs of the ISP unit.
namespace isp {
inline constexpr uint8_t kIfd = 0xE2, kIfadrh = 0xE3, kIfadrl = 0xE4, kIfmt = 0xE5, kScmd = 0xE6,
                         kIspcr = 0xE7;
inline constexpr uint8_t kIspcrEnable = 0x80;
// SCMD sequence that starts the command in IFMT.
inline constexpr uint8_t kScmdArm = 0x46, kScmdGo = 0xB9;
// IFMT commands. 0x04/0x05 reach the auxiliary registers (index in IFADRL); 0x01-0x03 are this
// chip's flash commands at IFADRH:IFADRL, so that a program on the chip can program itself.
inline constexpr uint8_t kFlashRead = 0x01;     // IFD = flash byte
inline constexpr uint8_t kFlashProgram = 0x02;  // flash byte &= IFD (bits only clear)
inline constexpr uint8_t kPageErase = 0x03;     // erase the page holding the address
inline constexpr uint8_t kAuxWrite = 0x04;      // auxiliary[IFADRL] = IFD
inline constexpr uint8_t kAuxRead = 0x05;       // IFD = auxiliary[IFADRL]
}  // namespace isp

// Option byte 0 bit 0, active low: cleared = read-protected.
inline constexpr uint8_t kLockOptionByte = 0;
inline constexpr uint8_t kLockOptionMask = 0x01;

// The ID a read-protected chip of `type` reports.
uint32_t LockedIdOf(uint32_t type);

// Instructions the chip advances for each Query halted while it runs.
inline constexpr uint64_t kInstructionsPerPoll = 20000;

class Chip {
 public:
  // A fresh chip of a known type: flash and option bytes erased.
  explicit Chip(const ice::DeviceType& type);
  ~Chip();
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  const ice::DeviceType& Type() const { return *type_; }
  uint32_t CodeSize() const { return type_->codeSize; }
  uint16_t PageSize() const { return type_->pageSize; }
  uint8_t OptionCount() const { return type_->optionCount; }

  // --- Flash and option bytes (what power cycles keep) -------------------------------
  std::span<const uint8_t> Flash() const;
  // Replaces the flash contents as stored (persistence); shorter data leaves the rest erased.
  void LoadFlash(std::span<const uint8_t> data);
  // Programming clears bits only. False beyond the flash.
  bool ProgramByte(uint32_t address, uint8_t value);
  // Erases the page that holds `address`; false beyond the flash.
  bool ErasePage(uint32_t address);
  // Flash and option bytes to 0xFF; the chip is unprotected at once.
  void EraseAll();
  uint8_t FlashByte(uint32_t address) const;

  // Option bytes the chip stores: the type's count, except in the 0x5FC00 family, whose row
  // holds nine (the hosts' 9-byte write puts option bytes 3 and 4 at 7 and 8 as well).
  uint8_t OptionRowSize() const;
  std::span<const uint8_t> Options() const { return {options_.data(), OptionRowSize()}; }
  // Writes the option row (takes effect at the next reset or connect).
  void WriteOptions(std::span<const uint8_t> bytes);
  // Sets the stored LOCK bit and makes it effective, as a chip that was locked earlier.
  void Lock();
  // Read protection in force (latched at the last reset).
  bool Locked() const { return (latched_[kLockOptionByte] & kLockOptionMask) == 0; }
  bool LockStored() const { return (options_[kLockOptionByte] & kLockOptionMask) == 0; }
  uint32_t LockedId() const { return LockedIdOf(type_->type); }
  // The ID the chip reports now: its type, or its locked ID while protected.
  uint32_t ReportedId() const { return Locked() ? LockedId() : type_->type; }

  // --- Volatile state ----------------------------------------------------------------
  // Reset: CPU and peripherals, SFR pages, ISP unit; option bytes take effect; halted at 0.
  void Reset();
  mcs51::Core& Core() { return *core_; }
  uint8_t ReadIram(uint8_t address) { return core_->Read(mcs51::Space::kIram, address); }
  void WriteIram(uint8_t address, uint8_t v) { core_->Write(mcs51::Space::kIram, address, v); }
  uint8_t ReadSfr(uint8_t address) { return core_->ReadSfr(address | 0x80); }
  void WriteSfr(uint8_t address, uint8_t v) { core_->WriteSfr(address | 0x80, v); }
  uint8_t ReadXram(uint16_t address) { return core_->Xram()[address]; }
  void WriteXram(uint16_t address, uint8_t v) { core_->Xram()[address] = v; }
  // Memory on the external bus, apart from the on-chip XRAM that MOVX reaches.
  uint8_t ReadExternal(uint16_t address) const { return external_[address]; }
  void WriteExternal(uint16_t address, uint8_t v) { external_[address] = v; }
  uint8_t Auxiliary(uint8_t index) const { return aux_[index]; }
  // Storage of a paged SFR on a page (page 0 is the core's register).
  uint8_t PagedSfr(uint8_t address, uint8_t page);

  // --- Execution ---------------------------------------------------------------------
  uint16_t Pc() const { return core_->Pc(); }
  void SetPc(uint16_t pc) { core_->SetPc(pc); }
  void Step();
  void Run();
  void Halt() { running_ = false; }
  bool Running() const { return running_; }
  // Advances a running chip by at most `budget` instructions; true when it is halted.
  bool Poll(uint64_t budget = kInstructionsPerPoll);
  static constexpr unsigned kSlots = ice::kBreakpointSlots;
  bool SetBreakpoint(unsigned slot, uint16_t address);
  bool ClearBreakpoint(unsigned slot);

  // True once anything that power cycles keep has changed since the last MarkSaved().
  bool Dirty() const { return dirty_; }
  void MarkSaved() { dirty_ = false; }

 private:
  void InstallHooks();
  void IspCommand();
  void RebuildBreakpoints();

  const ice::DeviceType* type_;
  std::unique_ptr<mcs51::Core> core_;
  std::array<uint8_t, ice::kBreakpointSlots> slotUsed_{};
  std::array<uint16_t, ice::kBreakpointSlots> slotAddress_{};
  std::array<uint8_t, 9> options_{};
  std::array<uint8_t, 9> latched_{};
  std::array<uint8_t, 256> aux_{};
  std::array<std::array<uint8_t, 16>, 128> pages_{};
  std::unique_ptr<uint8_t[]> external_;
  bool ispArmed_ = false;
  bool running_ = false;
  bool resumed_ = false;  // the first poll after Run may leave a breakpoint it starts on
  bool dirty_ = false;
};

}  // namespace sim
