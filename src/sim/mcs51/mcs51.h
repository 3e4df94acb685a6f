// The MCS-51 core of the simulated chip: an exact, fast interpreter of the classic 8051
// instruction set with its standard peripherals (timers 0/1, serial port, external
// interrupts, two-level interrupt system).
//
// The core owns 64 KiB of code (0xFF after construction, like erased flash), 256 bytes of
// internal RAM, the 128 SFR addresses and 64 KiB of external data. Code() and Xram() are
// plain arrays; internal RAM and SFRs are reached through Read/Write (one layout serves both
// addressing modes, see mem_). Everything a chip model
// adds (paged SFRs, an ISP unit, extra peripherals) attaches through per-address SFR hooks
// and never needs a change here.
//
// Reserved opcode 0xA5: a one-byte trap. Executing it stops Step()/Run() with
// StopReason::kTrap, consumes no cycle and leaves PC on the 0xA5 byte, so a debugger
// shows where it stopped and must move PC itself to go on. The disassembler shows it as
// "TRAP".
//
// Timing: every instruction takes the machine cycles of the opcode table; a register write
// lands before the instruction's cycles are counted. Interrupt polling sees flags as they
// were one cycle before the end of an instruction (a timer flag raised in the last cycle
// waits one more instruction), never right after RETI or a program write to IE/IP, and the
// hardware call takes Config::interruptEntryCycles. JB/JNB test their bit in their second
// cycle. These rules reproduce s51 cycle for cycle (s51 itself enters handlers in one cycle).
//
// Not modelled: timer 2, idle and power-down (PCON is plain storage apart from SMOD); in
// the 9-bit serial modes the sink gets the 8 data bits and a received byte has RB8 = 1.
//
// Not thread-safe, except RequestHalt(), which another thread may call while Run() runs.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mcs51dis/mcs51dis.h"

namespace sim::mcs51 {

// Why Step() or Run() returned.
enum class StopReason : uint8_t {
  kStep,         // Step(): the instruction (and any interrupt entry after it) completed
  kBreakpoint,   // Run(): PC reached a breakpoint address (the instruction there is not executed)
  kHaltRequest,  // Run(): RequestHalt() was called
  kBudget,       // Run(): the instruction or cycle budget is spent
  kTrap,         // the reserved opcode 0xA5 is at PC
};

const char* StopReasonName(StopReason reason);

// The memories a debugger can read and write.
enum class Space : uint8_t {
  kCode,  // 64 KiB program memory
  kIram,  // internal RAM, 0x00-0xFF as indirect addressing sees it
  kSfr,   // SFR addresses 0x80-0xFF through the SFR bus (hooks, port pins, side effects)
  kXram,  // 64 KiB external data memory: the core's own array, XRAM hooks are not consulted
};

struct Config {
  // Clocks per machine cycle: 12 for the classic core, 1 for single-cycle parts.
  unsigned clocksPerCycle = 12;
  // SFR whose latch gives the upper address byte of MOVX @Ri (P2 on the classic core).
  uint8_t movxPageSfr = 0xA0;
  // Machine cycles of the hardware call that enters an interrupt handler: 2 on the classic
  // core; s51 charges 1, which its differential tests select.
  unsigned interruptEntryCycles = 2;
};

// How many instructions/cycles a Run() may spend at most.
struct RunLimits {
  uint64_t instructions = UINT64_MAX;
  uint64_t cycles = UINT64_MAX;  // machine cycles, counted from the start of this Run()
};

struct RunResult {
  StopReason reason;
  uint64_t instructions;  // executed by this call
};

// Length, cycles and assembly format of one opcode; the table and the disassembler live in
// mcs51dis, which the debugger uses without the simulator.
using OpcodeInfo = ::mcs51dis::OpcodeInfo;
const OpcodeInfo& GetOpcodeInfo(uint8_t opcode);

using ::mcs51dis::Disassemble;
using ::mcs51dis::Disassembly;

// Read hook: `latch` is true for the read of a read-modify-write instruction.
using SfrReadHook = std::function<uint8_t(uint8_t address, bool latch)>;
using SfrWriteHook = std::function<void(uint8_t address, uint8_t value)>;
using XramReadHook = std::function<uint8_t(uint16_t address)>;
using XramWriteHook = std::function<void(uint16_t address, uint8_t value)>;
using SerialSink = std::function<void(uint8_t byte)>;

// Well-known SFR addresses of the classic core.
namespace sfr {
inline constexpr uint8_t kP0 = 0x80, kSp = 0x81, kDpl = 0x82, kDph = 0x83, kPcon = 0x87,
                         kTcon = 0x88, kTmod = 0x89, kTl0 = 0x8A, kTl1 = 0x8B, kTh0 = 0x8C,
                         kTh1 = 0x8D, kP1 = 0x90, kScon = 0x98, kSbuf = 0x99, kP2 = 0xA0,
                         kIe = 0xA8, kP3 = 0xB0, kIp = 0xB8, kPsw = 0xD0, kAcc = 0xE0, kB = 0xF0;
}  // namespace sfr

class Core {
 public:
  explicit Core(const Config& config = {});
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Hardware reset: SFRs to their reset values, PC = 0, peripherals idle, interrupt state
  // and the chip model's interrupt sources cleared, pending serial input dropped. Code,
  // IRAM and XRAM keep their contents; the cycle counter keeps counting; hooks, sink and
  // breakpoints stay.
  void Reset();

  // --- Memories -------------------------------------------------------------------------
  std::span<uint8_t, 0x10000> Code() { return std::span<uint8_t, 0x10000>(code_.data(), 0x10000); }
  std::span<uint8_t, 0x10000> Xram() { return std::span<uint8_t, 0x10000>(xram_.data(), 0x10000); }

  // Debugger access; addresses wrap inside the space. kSfr goes through the bus exactly
  // as a MOV direct would (addresses below 0x80 in kSfr read/write IRAM, as direct
  // addressing does).
  uint8_t Read(Space space, uint16_t address);
  void Write(Space space, uint16_t address, uint8_t value);
  void ReadBlock(Space space, uint16_t address, std::span<uint8_t> out);
  void WriteBlock(Space space, uint16_t address, std::span<const uint8_t> data);

  // --- SFR bus --------------------------------------------------------------------------
  // A program read/write of SFR `address` as MOV direct does it: hook if one is set,
  // otherwise the core's own register (with its side effects).
  uint8_t ReadSfr(uint8_t address);
  void WriteSfr(uint8_t address, uint8_t value);
  // The core's own behaviour of an address, bypassing any hook: for a hook that pages an
  // address and falls through to the core on one page.
  uint8_t ReadSfrUnhooked(uint8_t address, bool latch = false);
  void WriteSfrUnhooked(uint8_t address, uint8_t value);
  // The raw storage byte of an SFR address (no side effect, no hook, ports = latch).
  uint8_t SfrStorage(uint8_t address) const { return Sfr(address); }
  void SetSfrStorage(uint8_t address, uint8_t value);
  // Installs (or with an empty function removes) a hook for one SFR address. A hook
  // replaces the core's behaviour for that address completely, for every access of the
  // program (direct, bit, read-modify-write) and of the debugger through Space::kSfr.
  // Instructions that use A, B, PSW, SP or DPTR implicitly (ADD, MUL, PUSH, MOVX @DPTR...)
  // use the core's registers directly, so a hook on one of those six addresses sees only
  // the direct and bit accesses.
  void SetSfrReadHook(uint8_t address, SfrReadHook hook);
  void SetSfrWriteHook(uint8_t address, SfrWriteHook hook);
  // When set, every MOVX goes to these instead of Xram().
  void SetXramHooks(XramReadHook read, XramWriteHook write);

  // --- Ports ----------------------------------------------------------------------------
  // Levels driven onto the pins of port 0-3 from outside (default 0xFF, nothing driven).
  // A pin reads as latch AND external level. P3.2/P3.3 are INT0/INT1, P3.4/P3.5 T0/T1.
  void SetPortPins(unsigned port, uint8_t levels);
  uint8_t PortPins(unsigned port) const;  // what a program reads (latch AND external)

  // --- Serial port ----------------------------------------------------------------------
  // Receives every byte the program transmits (the 8 data bits), when its last bit is out.
  void SetSerialSink(SerialSink sink);
  // Queues bytes for the receiver. A byte starts arriving once REN = 1 and RI = 0, so no
  // byte is lost to a slow program (the host side waits, as a flow-controlled link does).
  void PushSerialInput(std::span<const uint8_t> bytes);
  size_t SerialInputPending() const { return rxQueue_.size(); }

  // --- Interrupt sources of a chip model -------------------------------------------------
  // Sources beyond the classic five (0 INT0, 1 T0, 2 INT1, 3 T1, 4 serial) are numbered
  // 5-31, with vector 0x03 + 8 * source. The chip model keeps their request, enable and
  // priority bits in its own SFRs and mirrors them here; EA masks them like the others, and
  // within one priority level the lower number is served first.
  void SetInterruptSource(unsigned source, bool requested, bool enabled, bool highPriority);
  // Called whenever the core enters a handler, with the source number, so that a chip model
  // can clear a request that its hardware clears on entry.
  void SetInterruptEntryHook(std::function<void(unsigned source)> hook);

  // --- Execution ------------------------------------------------------------------------
  // Executes one instruction, then enters a pending interrupt if one is due.
  StopReason Step();
  // Runs until a breakpoint, a halt request, a trap or a budget limit. The instruction at
  // the starting PC is executed even if it carries a breakpoint, so that a run resumes
  // from a breakpoint.
  RunResult Run(const RunLimits& limits = {});
  // Makes a running (or the next) Run() return kHaltRequest; safe from another thread.
  void RequestHalt() { haltRequest_.store(true, std::memory_order_relaxed); }

  void AddBreakpoint(uint16_t address);
  void RemoveBreakpoint(uint16_t address);
  void ClearBreakpoints();
  bool HasBreakpoint(uint16_t address) const { return breakpoints_[address] != 0; }
  std::vector<uint16_t> Breakpoints() const;

  uint16_t Pc() const { return pc_; }
  void SetPc(uint16_t pc) { pc_ = pc; }
  uint64_t Cycles() const { return cycles_; }  // machine cycles since construction
  uint64_t Clocks() const { return cycles_ * config_.clocksPerCycle; }
  uint64_t Instructions() const { return instructions_; }  // executed since construction
  const Config& GetConfig() const { return config_; }

  // Convenience register access (the same bytes as IRAM/SFR).
  uint8_t A() const { return Sfr(sfr::kAcc); }
  uint8_t Psw() const;  // with the parity bit computed from A
  uint8_t R(unsigned n) const { return mem_[kDirectBase + (Sfr(sfr::kPsw) & 0x18) + (n & 7)]; }
  uint16_t Dptr() const { return uint16_t(Sfr(sfr::kDph) << 8 | Sfr(sfr::kDpl)); }

  Disassembly DisassembleAt(uint16_t pc) const;

 private:
  friend struct Regs;
  friend struct Exec;
  friend struct Dispatch;

  // Flags of an SFR address (dflags_, indexed by the address itself).
  // kSfrReadPort and kSfrPsw name what the run loop does inline: a port read (latch or
  // latch AND pins), PSW (flags, parity, register bank); they are clear under a hook.
  enum : uint8_t {
    kSfrReadSpecial = 1,
    kSfrWriteSpecial = 2,
    kSfrHooked = 4,
    kSfrReadPort = 8,
    kSfrPsw = 16,
    kSfrLatchSpecial = 32,  // a read-modify-write's read leaves the handlers (not a plain port)
  };

  uint8_t ReadDirect(uint8_t address);
  void WriteDirect(uint8_t address, uint8_t value);
  uint8_t ReadSfrSlow(uint8_t address, bool latch);
  void WriteSfrSlow(uint8_t address, uint8_t value);

  template <bool kBreakpoints>
  RunResult RunLoop(const RunLimits& limits);
  // A hook may have asked for a halt: Run() looks once this instruction is done.
  void NoteHook() { LookNow(); }
  void LookNow() {
    nextEvent_ = 0;
    tickLimit_ = 0;
  }
  void HandleEvents();
  void RefreshNextEvent();
  void PollInterrupts();
  void SyncPeripherals();
  void ScheduleNextEvent();
  void AdvanceTimers(uint64_t delta);
  void AdvanceSerial(uint64_t t1Overflows, uint64_t delta);
  void CountPinEdges(uint8_t oldP3, uint8_t newP3);
  void UpdateLevelInterrupts();
  void StartRxIfPossible();
  void RecomputeSfrFlags(uint8_t address);

  Config config_;
  uint16_t pc_ = 0;
  uint8_t regBase_ = 0;  // PSW.RS1:RS0 * 8, kept in step with PSW writes
  bool trapped_ = false;
  bool irqPoll_ = false;         // something changed that may make an interrupt due
  bool irqBlockedOnce_ = false;  // RETI / IE / IP access: one more instruction first
  uint8_t inService_ = 0;        // bit 0: low-priority handler active, bit 1: high
  uint32_t extraRequest_ = 0;    // sources 5-31 of the chip model, one bit per source
  uint32_t extraEnable_ = 0;
  uint32_t extraHigh_ = 0;
  uint64_t cycles_ = 0;
  uint64_t instructions_ = 0;
  uint64_t syncedCycles_ = 0;         // peripherals are up to date up to this cycle
  uint64_t periphEvent_ = 0;          // the earliest cycle at which a peripheral may change state
  uint64_t cycleLimit_ = UINT64_MAX;  // where the current Run() looks at its budgets next
  uint64_t nextEvent_ = 0;  // min(periphEvent_, cycleLimit_), or 0 when the loop must look at once
  uint64_t tickBase_ = 0;   // the run loop counts from this cycle (see Regs)
  uint64_t tickLimit_ = 0;  // nextEvent_ in the run loop's count
  uint64_t tick_ = 0;       // the run loop's count when its registers were last written back
  std::atomic<bool> haltRequest_{false};

  // Internal RAM and SFRs in one array, laid out so that both addressing modes index it
  // without a test:
  //   [0x000, 0x080)  IRAM 0x80-0xFF (indirect addressing only)
  //   [0x080, 0x100)  IRAM 0x00-0x7F
  //   [0x100, 0x180)  SFRs 0x80-0xFF
  // A direct address a is mem_[0x80 + a] (IRAM below 0x80, SFRs above); an indirect address
  // is mem_[a ^ 0x80]. A direct access then needs no test of which half it is in, only the
  // address's flags (dflags_), which are clear for IRAM.
  static constexpr unsigned kDirectBase = 0x80;
  static constexpr unsigned kSfrBase = 0x100;
  uint8_t& Sfr(uint8_t address) { return mem_[kSfrBase + (address & 0x7F)]; }
  uint8_t Sfr(uint8_t address) const { return mem_[kSfrBase + (address & 0x7F)]; }
  uint8_t& Direct(uint8_t address) { return mem_[kDirectBase + size_t{address}]; }
  uint8_t& Indirect(uint8_t address) { return mem_[address ^ 0x80u]; }
  std::array<uint8_t, 0x180> mem_{};
  // Flags of every direct address: zero below 0x80, the SFR flags above.
  std::array<uint8_t, 256> dflags_{};
  std::array<uint8_t, 4> pinsIn_{0xFF, 0xFF, 0xFF, 0xFF};
  // Byte address and mask of every bit address. Members rather than static tables: the run
  // loop indexes them off the core it holds anyway, where a static table in position-
  // independent code costs one more instruction for its address.
  std::array<uint8_t, 256> bitByte_{};
  std::array<uint8_t, 256> bitMask_{};
  std::array<uint8_t, 256> parity_{};  // the parity of every byte, for PSW.P
  // The run loop's jump table (per breakpoint mode), copied in on its first run; see RunLoop.
  std::array<const void*, 256> jumpTable_[2]{};
  std::unique_ptr<uint8_t[]> breakpoints_;
  uint32_t breakpointCount_ = 0;

  std::array<SfrReadHook, 128> readHooks_;
  std::array<SfrWriteHook, 128> writeHooks_;
  XramReadHook xramRead_;
  XramWriteHook xramWrite_;
  std::function<void(unsigned)> entryHook_;

  // Serial port state.
  SerialSink serialSink_;
  std::deque<uint8_t> rxQueue_;
  uint8_t rxBuffer_ = 0;  // what a read of SBUF returns
  uint8_t txShift_ = 0;
  bool txBusy_ = false;
  bool rxBusy_ = false;
  // Modes 1 and 3 count the transfer in timer 1 overflows, modes 0 and 2 in machine cycles.
  bool txByOverflow_ = false;
  bool rxByOverflow_ = false;
  uint32_t txTicksLeft_ = 0;
  uint32_t rxTicksLeft_ = 0;

  // Code and XRAM inside the core, last: the run loop reaches them off the core pointer it
  // holds anyway, which leaves it one more register. Code has two bytes behind its end that
  // repeat its start, so that an instruction at 0xFFFE or 0xFFFF reads its operands without
  // a wrap-around (see Regs).
  static constexpr unsigned kCodeTail = 2;
  std::array<uint8_t, 0x10000 + kCodeTail> code_;
  std::array<uint8_t, 0x10000> xram_{};
};

}  // namespace sim::mcs51
