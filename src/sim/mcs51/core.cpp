#include <algorithm>
#include <bit>
#include <cstring>

#include "sim/mcs51/mcs51.h"

namespace sim::mcs51 {

namespace {

// TCON bits.
constexpr uint8_t kIt0 = 0x01, kIe0 = 0x02, kIt1 = 0x04, kIe1 = 0x08, kTr0 = 0x10, kTf0 = 0x20,
                  kTr1 = 0x40, kTf1 = 0x80;
// SCON bits.
constexpr uint8_t kRi = 0x01, kTi = 0x02, kRb8 = 0x04, kRen = 0x10;
constexpr uint64_t kNever = UINT64_MAX;
// The run loop's counter of cycles and instructions (see Regs::tick).
constexpr unsigned kTickShift = 20;
constexpr uint64_t kTickInstructions = (uint64_t{1} << kTickShift) - 1;
constexpr uint64_t kTickCycle = uint64_t{1} << kTickShift;
constexpr uint64_t kTickNever = uint64_t{1} << 40;

// Bit 0 of PSW: the parity of a byte, by table (a libgcc call per PSW read otherwise).
constexpr std::array<uint8_t, 256> kParity = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned v = 0; v < 256; ++v) t[v] = uint8_t(std::popcount(v) & 1);
  return t;
}();

constexpr unsigned Idx(uint8_t sfrAddress) {
  return sfrAddress & 0x7F;
}
constexpr uint8_t BitByte(uint8_t bit) {
  return bit < 0x80 ? uint8_t(0x20 + (bit >> 3)) : uint8_t(bit & 0xF8);
}

// Advances an 8-, 13- or 16-bit timer register pair by n counts; returns the overflows.
// mode: 0 = 13 bit (TL low five bits below TH), 1 = 16 bit, 2 = 8 bit with reload from hi,
// 3 = plain 8 bit in lo.
uint64_t CountTimer(uint8_t& lo, uint8_t& hi, unsigned mode, uint64_t n) {
  switch (mode) {
    case 0: {
      // TL is a 5-bit prescaler below TH. Its upper three bits, undefined on the classic
      // core, count along until the first carry into TH clears them, as s51 does.
      const unsigned toCarry = 32u - (lo & 0x1F);
      if (n < toCarry) {
        lo = uint8_t(lo + n);
        return 0;
      }
      const uint64_t rest = n - toCarry;
      lo = uint8_t(rest % 32);
      const uint64_t total = hi + 1 + rest / 32;
      hi = uint8_t(total);
      return total >> 8;
    }
    case 1: {
      uint64_t total = ((unsigned(hi) << 8) | lo) + n;
      lo = uint8_t(total);
      hi = uint8_t(total >> 8);
      return total >> 16;
    }
    case 2: {
      unsigned toOverflow = 256u - lo;
      if (n < toOverflow) {
        lo = uint8_t(lo + n);
        return 0;
      }
      uint64_t rest = n - toOverflow;
      unsigned period = 256u - hi;
      lo = uint8_t(hi + rest % period);
      return 1 + rest / period;
    }
    default: {
      uint64_t total = lo + n;
      lo = uint8_t(total);
      return total >> 8;
    }
  }
}

// Machine cycles until the k-th (k >= 1) overflow of a timer in the given mode.
uint64_t CyclesToOverflow(uint8_t lo, uint8_t hi, unsigned mode, uint64_t k) {
  uint64_t first, period;
  switch (mode) {
    case 0:
      first = 0x2000 - ((unsigned(hi) << 5) | (lo & 0x1F));
      period = 0x2000;
      break;
    case 1:
      first = 0x10000 - ((unsigned(hi) << 8) | lo);
      period = 0x10000;
      break;
    case 2:
      first = 256 - lo;
      period = 256 - hi;
      break;
    default:
      first = 256 - lo;
      period = 256;
      break;
  }
  return first + (k - 1) * period;
}

}  // namespace

const char* StopReasonName(StopReason reason) {
  switch (reason) {
    case StopReason::kStep:
      return "step";
    case StopReason::kBreakpoint:
      return "breakpoint";
    case StopReason::kHaltRequest:
      return "halt request";
    case StopReason::kBudget:
      return "budget";
    case StopReason::kTrap:
      return "trap";
  }
  return "?";
}

// ---------------------------------------------------------------------------------------
// Instruction handlers. Each receives the opcode and the two bytes after it; PC already
// points past the instruction when a handler runs.

// Handlers are inlined into the dispatch; a call per instruction would cost as much as the
// instruction itself.
#define MCS51_HANDLER [[gnu::always_inline]] inline

// PC + n, wrapped at 0x10000. On x86 a 16-bit add does it in one instruction: it wraps by
// itself and leaves the register's upper bits as they were, zero for a PC below 0x10000;
// the compiler makes an add and a zero extension of the same.
[[gnu::always_inline]] inline size_t PcPlus(size_t pc, uint16_t n) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  asm("addw %1, %w0" : "+r"(pc) : "ri"(n) : "cc");
  return pc;
#else
  return (pc + n) & 0xFFFF;
#endif
}

// What the run loop keeps in host registers instead of the core's members: every byte store
// into IRAM or an SFR may alias a member, so with members the compiler stores and reloads
// PC and the cycle counter around each one. Anything outside the handlers (SFR side effects,
// hooks, peripherals, interrupt entry) sees the members, so Flush() writes them before such
// a call and Load() takes them back after it: a hook may reset the core or switch the
// register bank. Load() also renews the copy of the first code bytes behind the end of code,
// so that an instruction at 0xFFFE or 0xFFFF reads its operands without a wrap-around (code
// changes only outside Run()/Step() or in a hook, and both are followed by a Load()).
//
// The arithmetic flags live here too, in the form the instructions produce them: CY as a
// bit of its own, AC and OV as the carry word a ^ v ^ result of the last ADD/ADDC/SUBB (AC
// is its bit 4, OV its bit 7 XOR bit 8). An addition then costs a XOR instead of eight
// instructions that merge three flags into PSW, and a carry test is a register test. The
// PSW storage byte holds them again whenever anything outside the handlers may look
// (Flush), and a program's read of PSW composes them (ReadDirect).
struct Regs {
  Core& c;
  // PC, always below 0x10000, in a full-width register: it indexes code without a widening
  // of a 16-bit value at every fetch; a relative move goes through PcPlus.
  size_t pc;
  uint8_t* bank;  // R0 of the selected register bank
  // The tick counts machine cycles since Core::tickBase_ above kTickShift and instructions
  // since then below it, so one step per instruction counts both. It is kept as what is left
  // until Core::tickLimit_, less one: the subtraction that counts an instruction also sets the
  // sign that tells when to look at events and budgets (which come in less than 2^20
  // instructions), with no comparison. Whatever changes tickLimit_ is followed by Load() or
  // Arm(), which measure `left` again.
  int64_t left;
  unsigned cy;    // 0 or 1
  unsigned acOv;  // bit 4 = AC, bit 7 ^ bit 8 = OV

  explicit Regs(Core& core) : c(core) {
    c.tickBase_ = c.cycles_;
    c.tick_ = 0;
    Load();
  }
  [[gnu::always_inline]] uint64_t Tick() const { return c.tickLimit_ - 1 - uint64_t(left); }
  [[gnu::always_inline]] uint64_t Cycles() const { return c.tickBase_ + (Tick() >> kTickShift); }
  [[gnu::always_inline]] uint64_t Instructions() const { return Tick() & kTickInstructions; }
  // Counts `n` cycles (shifted) and instructions; true when the loop must look.
  [[gnu::always_inline]] bool Count(uint64_t n) {
    left -= int64_t(n);
    return left < 0;
  }
  // Measures `left` against the current Core::tickLimit_.
  [[gnu::always_inline]] void Arm(uint64_t tick) { left = int64_t(c.tickLimit_ - 1 - tick); }
  // The loop looks after this instruction.
  [[gnu::always_inline]] void LookNow() {
    const uint64_t tick = Tick();
    c.LookNow();
    Arm(tick);
  }
  // Moves the counted cycles into the base, so that the count starts again from zero.
  [[gnu::always_inline]] void Rebase() {
    c.tickBase_ = Cycles();
    Arm(0);
  }
  static constexpr uint8_t kFlagBits = 0x80 | 0x40 | 0x04;  // CY, AC, OV
  // PSW with the flags of the registers, parity bit as stored.
  [[gnu::always_inline]] uint8_t PswStorage() const {
    const uint8_t psw = c.Sfr(sfr::kPsw);
    return uint8_t((psw & ~kFlagBits) | cy << 7 | ((acOv >> 4) & 1) << 6 | (((acOv >> 7) ^ (acOv >> 8)) & 1) << 2);
  }
  [[gnu::always_inline]] void TakePsw(uint8_t psw) {
    cy = psw >> 7;
    acOv = (psw & 0x40 ? 0x10u : 0u) | (psw & 0x04 ? 0x80u : 0u);
  }
  [[gnu::always_inline]] void Flush() {
    c.pc_ = uint16_t(pc);
    c.tick_ = Tick();
    c.cycles_ = Cycles();
    c.Sfr(sfr::kPsw) = PswStorage();
  }
  [[gnu::always_inline]] void Load() {
    std::copy_n(c.code_.begin(), Core::kCodeTail, c.code_.begin() + 0x10000);
    pc = c.pc_;
    bank = &c.Direct(c.regBase_);
    Arm((c.cycles_ - c.tickBase_) << kTickShift | (c.tick_ & kTickInstructions));
    TakePsw(c.Sfr(sfr::kPsw));
  }
};

struct Exec {
  // Data memory as the program sees it: IRAM and plain SFR storage inline, everything with a
  // side effect or a hook through the core with the registers flushed.
  MCS51_HANDLER static uint8_t ReadSfrOutside(Regs& r, uint8_t address, bool latch) {
    r.Flush();
    const uint8_t v = r.c.ReadSfrSlow(address, latch);
    r.Load();
    return v;
  }
  // Direct addresses index the core's one array with their flags beside (see Core::mem_):
  // IRAM and plain SFR storage have no flag set, so the common access is a flag test and a
  // load or store. Ports and PSW are read inline too; only hooks, timers, the serial port
  // and IE/IP leave the handlers. A read-modify-write reads a port's latch, plain storage.
  // The slow paths load the flags again, so that the fast path can test them in memory.
  MCS51_HANDLER static uint8_t Flags(Regs& r, uint8_t address) { return r.c.dflags_[address]; }
  MCS51_HANDLER static uint8_t& At(Regs& r, uint8_t address) { return r.c.Direct(address); }
  template <bool kLatch>
  MCS51_HANDLER static uint8_t ReadDirectAs(Regs& r, uint8_t address) {
    if (!(Flags(r, address) & (kLatch ? Core::kSfrLatchSpecial : Core::kSfrReadSpecial))) [[likely]]
      return At(r, address);
    return ReadSpecial<kLatch>(r, address);
  }
  template <bool kLatch>
  MCS51_HANDLER static uint8_t ReadSpecial(Regs& r, uint8_t address) {
    const uint8_t flags = Flags(r, address);
    if (flags & Core::kSfrReadPort) {
      const uint8_t latch = At(r, address);
      return kLatch ? latch : uint8_t(latch & r.c.pinsIn_[(address >> 4) & 3]);
    }
    if (flags & Core::kSfrPsw) return FullPsw(r);
    return ReadSfrOutside(r, address, kLatch);
  }
  MCS51_HANDLER static uint8_t ReadDirect(Regs& r, uint8_t address) { return ReadDirectAs<false>(r, address); }
  MCS51_HANDLER static void WriteDirect(Regs& r, uint8_t address, uint8_t value) {
    if (!(Flags(r, address) & Core::kSfrWriteSpecial)) [[likely]]
      At(r, address) = value;
    else
      WriteSpecial(r, address, value);
  }
  MCS51_HANDLER static void WriteSpecial(Regs& r, uint8_t address, uint8_t value) {
    if (Flags(r, address) & Core::kSfrPsw) {
      At(r, address) = value;
      r.c.regBase_ = value & 0x18;
      r.bank = &r.c.Direct(r.c.regBase_);
      r.TakePsw(value);
    } else {
      r.Flush();
      r.c.WriteSfrSlow(address, value);
      r.Load();
    }
  }
  // A read-modify-write of a direct byte (INC, DEC, DJNZ, ORL, ANL, XRL, bit writes): it reads
  // the latch, so one test of its flags decides both halves. `op` makes the new byte of the
  // old one. Returns the new byte.
  template <typename Op>
  MCS51_HANDLER static uint8_t ModifyDirect(Regs& r, uint8_t address, Op op) {
    if (!(Flags(r, address) & (Core::kSfrLatchSpecial | Core::kSfrWriteSpecial))) [[likely]] {
      uint8_t& byte = At(r, address);
      return byte = op(byte);
    }
    const uint8_t v = op((Flags(r, address) & Core::kSfrLatchSpecial) ? ReadSpecial<true>(r, address) : At(r, address));
    WriteDirect(r, address, v);
    return v;
  }
  // PSW as a program reads it: the flags of the registers and the parity of A.
  MCS51_HANDLER static uint8_t FullPsw(Regs& r) { return uint8_t((r.PswStorage() & 0xFE) | r.c.parity_[Acc(r)]); }
  // Bit addresses map to a direct byte and a mask by the core's tables (see Core::bitByte_);
  // bits 0x00-0x7F live in IRAM 0x20-0x2F, whose flags are clear like a plain SFR's.
  template <bool kLatch>
  MCS51_HANDLER static bool ReadBitAs(Regs& r, uint8_t bit) {
    const uint8_t address = r.c.bitByte_[bit];
    const uint8_t mask = r.c.bitMask_[bit];
    if (!(Flags(r, address) & (kLatch ? Core::kSfrLatchSpecial : Core::kSfrReadSpecial))) [[likely]]
      return At(r, address) & mask;
    return ReadBitSpecial<kLatch>(r, bit);
  }
  template <bool kLatch>
  MCS51_HANDLER static bool ReadBitSpecial(Regs& r, uint8_t bit) {
    const uint8_t address = r.c.bitByte_[bit];
    if (Flags(r, address) & Core::kSfrPsw) return PswBit(r, bit & 7);
    return ReadSpecial<kLatch>(r, address) & r.c.bitMask_[bit];
  }
  // One flag of PSW without composing the whole byte. The parity comes first: CY has
  // instructions of its own, P is read only as a bit.
  MCS51_HANDLER static bool PswBit(Regs& r, unsigned n) {
    if (n == 0) [[likely]]
      return r.c.parity_[Acc(r)];
    if (n == 7) return r.cy;
    if (n == 6) return (r.acOv >> 4) & 1;
    if (n == 2) return ((r.acOv >> 7) ^ (r.acOv >> 8)) & 1;
    return (r.c.Sfr(sfr::kPsw) >> n) & 1;
  }
  MCS51_HANDLER static bool ReadBit(Regs& r, uint8_t bit) { return ReadBitAs<false>(r, bit); }
  MCS51_HANDLER static bool ReadBitLatch(Regs& r, uint8_t bit) { return ReadBitAs<true>(r, bit); }
  // A bit write is a read-modify-write of its byte; `op` makes the new byte of the old one
  // and the mask.
  template <typename Op>
  MCS51_HANDLER static void ModifyBit(Regs& r, uint8_t bit, Op op) {
    const uint8_t mask = r.c.bitMask_[bit];
    ModifyDirect(r, r.c.bitByte_[bit], [mask, op](uint8_t byte) { return op(byte, mask); });
  }
  // `value` is 0 or 1, so -value is all ones or none (CY is kept that way).
  MCS51_HANDLER static void WriteBit(Regs& r, uint8_t bit, unsigned value) {
    ModifyBit(r, bit, [value](uint8_t byte, uint8_t mask) { return uint8_t(byte ^ ((byte ^ -value) & mask)); });
  }
  MCS51_HANDLER static uint8_t MovxRead(Regs& r, uint16_t address) {
    if (!r.c.xramRead_) [[likely]]
      return r.c.xram_[address];
    r.Flush();
    r.c.NoteHook();
    const uint8_t v = r.c.xramRead_(address);
    r.Load();
    return v;
  }
  MCS51_HANDLER static void MovxWrite(Regs& r, uint16_t address, uint8_t value) {
    if (!r.c.xramWrite_) [[likely]] {
      r.c.xram_[address] = value;
      return;
    }
    r.Flush();
    r.c.NoteHook();
    r.c.xramWrite_(address, value);
    r.Load();
  }

  MCS51_HANDLER static uint8_t& Acc(Regs& r) { return r.c.Sfr(sfr::kAcc); }
  MCS51_HANDLER static uint8_t& B(Regs& r) { return r.c.Sfr(sfr::kB); }
  MCS51_HANDLER static uint8_t& Sp(Regs& r) { return r.c.Sfr(sfr::kSp); }
  MCS51_HANDLER static uint8_t& Rn(Regs& r, uint8_t op) { return r.bank[op & 7]; }
  MCS51_HANDLER static uint8_t& AtRi(Regs& r, uint8_t op) { return r.c.Indirect(r.bank[op & 1]); }
  MCS51_HANDLER static uint16_t Dptr(Regs& r) { return r.c.Dptr(); }
  MCS51_HANDLER static void SetDptr(Regs& r, uint16_t v) {
    r.c.Sfr(sfr::kDpl) = uint8_t(v);
    r.c.Sfr(sfr::kDph) = uint8_t(v >> 8);
  }
  MCS51_HANDLER static unsigned Carry(Regs& r) { return r.cy; }
  MCS51_HANDLER static void SetCarry(Regs& r, bool v) { r.cy = v; }
  // OV alone (MUL, DIV), AC kept.
  MCS51_HANDLER static void SetOverflow(Regs& r, bool v) { r.acOv = (r.acOv & 0x10) | (v ? 0x80 : 0); }
  MCS51_HANDLER static void Push(Regs& r, uint8_t v) { r.c.Indirect(++Sp(r)) = v; }
  MCS51_HANDLER static uint8_t Pop(Regs& r) { return r.c.Indirect(Sp(r)--); }
  MCS51_HANDLER static void Rel(Regs& r, uint8_t offset) { r.pc = PcPlus(r.pc, uint16_t(int8_t(offset))); }

  // CY, AC and OV of an 8-bit sum or difference r = a +/- v +/- carry, computed in 32 bits:
  // a ^ v ^ r holds the carry (borrow) into every bit, bit 8 being the one out of bit 7.
  MCS51_HANDLER static void SetArithFlags(Regs& r, unsigned a, unsigned v, unsigned result) {
    r.acOv = a ^ v ^ result;
    r.cy = (result >> 8) & 1;
  }
  MCS51_HANDLER static void Add(Regs& r, uint8_t v, unsigned carry) {
    const unsigned a = Acc(r);
    const unsigned sum = a + v + carry;
    SetArithFlags(r, a, v, sum);
    Acc(r) = uint8_t(sum);
  }
  MCS51_HANDLER static void Subb(Regs& r, uint8_t v) {
    const unsigned a = Acc(r);
    const unsigned difference = a - v - unsigned(Carry(r));
    SetArithFlags(r, a, v, difference);
    Acc(r) = uint8_t(difference);
  }

  MCS51_HANDLER static void Nop(Regs&, uint8_t, uint8_t, uint8_t) {}
  MCS51_HANDLER static void Trap(Regs& r, uint8_t, uint8_t, uint8_t) {
    r.pc = (r.pc - 1) & 0xFFFF;
    r.c.trapped_ = true;
    r.LookNow();
  }
  MCS51_HANDLER static void Ajmp(Regs& r, uint8_t op, uint8_t b1, uint8_t) {
    r.pc = uint16_t((r.pc & 0xF800) | (op >> 5) << 8 | b1);
  }
  MCS51_HANDLER static void Acall(Regs& r, uint8_t op, uint8_t b1, uint8_t) {
    Push(r, uint8_t(r.pc));
    Push(r, uint8_t(r.pc >> 8));
    Ajmp(r, op, b1, 0);
  }
  MCS51_HANDLER static void Ljmp(Regs& r, uint8_t, uint8_t b1, uint8_t b2) {
    r.pc = uint16_t(b1 << 8 | b2);
  }
  MCS51_HANDLER static void Lcall(Regs& r, uint8_t, uint8_t b1, uint8_t b2) {
    Push(r, uint8_t(r.pc));
    Push(r, uint8_t(r.pc >> 8));
    r.pc = uint16_t(b1 << 8 | b2);
  }
  MCS51_HANDLER static void Ret(Regs& r, uint8_t, uint8_t, uint8_t) {
    uint8_t hi = Pop(r);
    r.pc = uint16_t(hi << 8 | Pop(r));
  }
  MCS51_HANDLER static void Reti(Regs& r, uint8_t, uint8_t, uint8_t) {
    Ret(r, 0, 0, 0);
    // Leaves the most important active level; a waiting request gets its chance only after
    // one more instruction.
    if (r.c.inService_ & 2)
      r.c.inService_ &= 1;
    else
      r.c.inService_ = 0;
    r.c.irqPoll_ = true;
    r.c.irqBlockedOnce_ = true;
    r.LookNow();
  }
  MCS51_HANDLER static void Sjmp(Regs& r, uint8_t, uint8_t b1, uint8_t) { Rel(r, b1); }
  MCS51_HANDLER static void JmpAtADptr(Regs& r, uint8_t, uint8_t, uint8_t) {
    r.pc = uint16_t(Acc(r) + Dptr(r));
  }

  MCS51_HANDLER static void Jc(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    if (Carry(r)) Rel(r, b1);
  }
  MCS51_HANDLER static void Jnc(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    if (!Carry(r)) Rel(r, b1);
  }
  MCS51_HANDLER static void Jz(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    if (Acc(r) == 0) Rel(r, b1);
  }
  MCS51_HANDLER static void Jnz(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    if (Acc(r) != 0) Rel(r, b1);
  }
  // JB and JNB test their bit in their second machine cycle, so a flag that a peripheral
  // raises during the first one is already seen; JBC, a read-modify-write, reads at once.
  MCS51_HANDLER static bool BitInSecondCycle(Regs& r, uint8_t bit) {
    // IRAM and plain SFRs: no peripheral to catch up with.
    const uint8_t address = r.c.bitByte_[bit];
    const uint8_t mask = r.c.bitMask_[bit];
    if (!(Flags(r, address) & Core::kSfrReadSpecial)) [[likely]]
      return At(r, address) & mask;
    r.left -= int64_t{kTickCycle};
    const bool v = ReadBitSpecial<false>(r, bit);
    r.left += int64_t{kTickCycle};
    return v;
  }
  MCS51_HANDLER static void Jb(Regs& r, uint8_t, uint8_t b1, uint8_t b2) {
    if (BitInSecondCycle(r, b1)) Rel(r, b2);
  }
  MCS51_HANDLER static void Jnb(Regs& r, uint8_t, uint8_t b1, uint8_t b2) {
    if (!BitInSecondCycle(r, b1)) Rel(r, b2);
  }
  MCS51_HANDLER static void Jbc(Regs& r, uint8_t, uint8_t b1, uint8_t b2) {
    if (ReadBitLatch(r, b1)) {
      WriteBit(r, b1, 0);
      Rel(r, b2);
    }
  }

  MCS51_HANDLER static void Cjne(Regs& r, uint8_t x, uint8_t y, uint8_t rel) {
    SetCarry(r, x < y);
    if (x != y) Rel(r, rel);
  }
  MCS51_HANDLER static void CjneAImm(Regs& r, uint8_t, uint8_t b1, uint8_t b2) {
    Cjne(r, Acc(r), b1, b2);
  }
  MCS51_HANDLER static void CjneADir(Regs& r, uint8_t, uint8_t b1, uint8_t b2) {
    Cjne(r, Acc(r), ReadDirect(r, b1), b2);
  }
  MCS51_HANDLER static void CjneAtRiImm(Regs& r, uint8_t op, uint8_t b1, uint8_t b2) {
    Cjne(r, AtRi(r, op), b1, b2);
  }
  MCS51_HANDLER static void CjneRnImm(Regs& r, uint8_t op, uint8_t b1, uint8_t b2) {
    Cjne(r, Rn(r, op), b1, b2);
  }
  MCS51_HANDLER static void DjnzRn(Regs& r, uint8_t op, uint8_t b1, uint8_t) {
    if (--Rn(r, op) != 0) Rel(r, b1);
  }
  MCS51_HANDLER static void DjnzDir(Regs& r, uint8_t, uint8_t b1, uint8_t b2) {
    if (ModifyDirect(r, b1, [](uint8_t v) { return uint8_t(v - 1); }) != 0) Rel(r, b2);
  }

  // Accumulator operations.
  MCS51_HANDLER static void RrA(Regs& r, uint8_t, uint8_t, uint8_t) {
    Acc(r) = std::rotr(Acc(r), 1);
  }
  MCS51_HANDLER static void RlA(Regs& r, uint8_t, uint8_t, uint8_t) {
    Acc(r) = std::rotl(Acc(r), 1);
  }
  MCS51_HANDLER static void RrcA(Regs& r, uint8_t, uint8_t, uint8_t) {
    uint8_t a = Acc(r);
    Acc(r) = uint8_t(a >> 1 | Carry(r) << 7);
    r.cy = a & 1;
  }
  MCS51_HANDLER static void RlcA(Regs& r, uint8_t, uint8_t, uint8_t) {
    uint8_t a = Acc(r);
    Acc(r) = uint8_t(a << 1 | Carry(r));
    r.cy = a >> 7;
  }
  MCS51_HANDLER static void IncA(Regs& r, uint8_t, uint8_t, uint8_t) { ++Acc(r); }
  MCS51_HANDLER static void DecA(Regs& r, uint8_t, uint8_t, uint8_t) { --Acc(r); }
  MCS51_HANDLER static void ClrA(Regs& r, uint8_t, uint8_t, uint8_t) { Acc(r) = 0; }
  MCS51_HANDLER static void CplA(Regs& r, uint8_t, uint8_t, uint8_t) { Acc(r) = uint8_t(~Acc(r)); }
  MCS51_HANDLER static void SwapA(Regs& r, uint8_t, uint8_t, uint8_t) {
    Acc(r) = std::rotl(Acc(r), 4);
  }
  MCS51_HANDLER static void DaA(Regs& r, uint8_t, uint8_t, uint8_t) {
    unsigned a = Acc(r);
    // The low-nibble correction may set CY but never clears it.
    if ((a & 0x0F) > 9 || ((r.acOv >> 4) & 1)) {
      a += 0x06;
      if (a > 0xFF) r.cy = 1;
      a &= 0xFF;
    }
    if ((a >> 4) > 9 || r.cy) {
      a += 0x60;
      if (a > 0xFF) r.cy = 1;
      a &= 0xFF;
    }
    Acc(r) = uint8_t(a);
  }
  MCS51_HANDLER static void MulAb(Regs& r, uint8_t, uint8_t, uint8_t) {
    unsigned p = unsigned(Acc(r)) * B(r);
    Acc(r) = uint8_t(p);
    B(r) = uint8_t(p >> 8);
    r.cy = 0;
    SetOverflow(r, p > 0xFF);
  }
  MCS51_HANDLER static void DivAb(Regs& r, uint8_t, uint8_t, uint8_t) {
    uint8_t b = B(r);
    r.cy = 0;
    SetOverflow(r, b == 0);
    if (b == 0) return;  // A and B are left as they were
    uint8_t a = Acc(r);
    Acc(r) = uint8_t(a / b);
    B(r) = uint8_t(a % b);
  }

  // INC / DEC.
  MCS51_HANDLER static void IncDir(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    ModifyDirect(r, b1, [](uint8_t v) { return uint8_t(v + 1); });
  }
  MCS51_HANDLER static void DecDir(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    ModifyDirect(r, b1, [](uint8_t v) { return uint8_t(v - 1); });
  }
  MCS51_HANDLER static void IncAtRi(Regs& r, uint8_t op, uint8_t, uint8_t) { ++AtRi(r, op); }
  MCS51_HANDLER static void DecAtRi(Regs& r, uint8_t op, uint8_t, uint8_t) { --AtRi(r, op); }
  MCS51_HANDLER static void IncRn(Regs& r, uint8_t op, uint8_t, uint8_t) { ++Rn(r, op); }
  MCS51_HANDLER static void DecRn(Regs& r, uint8_t op, uint8_t, uint8_t) { --Rn(r, op); }
  MCS51_HANDLER static void IncDptr(Regs& r, uint8_t, uint8_t, uint8_t) {
    SetDptr(r, uint16_t(Dptr(r) + 1));
  }

  // ADD / ADDC / SUBB, four source forms each.
  MCS51_HANDLER static void AddImm(Regs& r, uint8_t, uint8_t b1, uint8_t) { Add(r, b1, 0); }
  MCS51_HANDLER static void AddDir(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    Add(r, ReadDirect(r, b1), 0);
  }
  MCS51_HANDLER static void AddAtRi(Regs& r, uint8_t op, uint8_t, uint8_t) {
    Add(r, AtRi(r, op), 0);
  }
  MCS51_HANDLER static void AddRn(Regs& r, uint8_t op, uint8_t, uint8_t) { Add(r, Rn(r, op), 0); }
  MCS51_HANDLER static void AddcImm(Regs& r, uint8_t, uint8_t b1, uint8_t) { Add(r, b1, Carry(r)); }
  MCS51_HANDLER static void AddcDir(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    Add(r, ReadDirect(r, b1), Carry(r));
  }
  MCS51_HANDLER static void AddcAtRi(Regs& r, uint8_t op, uint8_t, uint8_t) {
    Add(r, AtRi(r, op), Carry(r));
  }
  MCS51_HANDLER static void AddcRn(Regs& r, uint8_t op, uint8_t, uint8_t) {
    Add(r, Rn(r, op), Carry(r));
  }
  MCS51_HANDLER static void SubbImm(Regs& r, uint8_t, uint8_t b1, uint8_t) { Subb(r, b1); }
  MCS51_HANDLER static void SubbDir(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    Subb(r, ReadDirect(r, b1));
  }
  MCS51_HANDLER static void SubbAtRi(Regs& r, uint8_t op, uint8_t, uint8_t) {
    Subb(r, AtRi(r, op));
  }
  MCS51_HANDLER static void SubbRn(Regs& r, uint8_t op, uint8_t, uint8_t) { Subb(r, Rn(r, op)); }

  // ORL / ANL / XRL share one shape; F is the byte operation.
  template <typename F>
  struct Logic {
    MCS51_HANDLER static void DirA(Regs& r, uint8_t, uint8_t b1, uint8_t) {
      const uint8_t a = Acc(r);
      ModifyDirect(r, b1, [a](uint8_t v) { return F()(v, a); });
    }
    MCS51_HANDLER static void DirImm(Regs& r, uint8_t, uint8_t b1, uint8_t b2) {
      ModifyDirect(r, b1, [b2](uint8_t v) { return F()(v, b2); });
    }
    MCS51_HANDLER static void AImm(Regs& r, uint8_t, uint8_t b1, uint8_t) {
      Acc(r) = F()(Acc(r), b1);
    }
    MCS51_HANDLER static void ADir(Regs& r, uint8_t, uint8_t b1, uint8_t) {
      Acc(r) = F()(Acc(r), ReadDirect(r, b1));
    }
    MCS51_HANDLER static void AAtRi(Regs& r, uint8_t op, uint8_t, uint8_t) {
      Acc(r) = F()(Acc(r), AtRi(r, op));
    }
    MCS51_HANDLER static void ARn(Regs& r, uint8_t op, uint8_t, uint8_t) {
      Acc(r) = F()(Acc(r), Rn(r, op));
    }
  };
  struct OrOp {
    uint8_t operator()(uint8_t a, uint8_t b) const { return a | b; }
  };
  struct AndOp {
    uint8_t operator()(uint8_t a, uint8_t b) const { return a & b; }
  };
  struct XorOp {
    uint8_t operator()(uint8_t a, uint8_t b) const { return a ^ b; }
  };
  using Orl = Logic<OrOp>;
  using Anl = Logic<AndOp>;
  using Xrl = Logic<XorOp>;

  // Carry-bit operations.
  MCS51_HANDLER static void OrlCBit(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    if (ReadBit(r, b1)) SetCarry(r, true);
  }
  MCS51_HANDLER static void OrlCNotBit(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    if (!ReadBit(r, b1)) SetCarry(r, true);
  }
  MCS51_HANDLER static void AnlCBit(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    if (!ReadBit(r, b1)) SetCarry(r, false);
  }
  MCS51_HANDLER static void AnlCNotBit(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    if (ReadBit(r, b1)) SetCarry(r, false);
  }
  MCS51_HANDLER static void MovCBit(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    SetCarry(r, ReadBit(r, b1));
  }
  MCS51_HANDLER static void MovBitC(Regs& r, uint8_t, uint8_t b1, uint8_t) { WriteBit(r, b1, r.cy); }
  MCS51_HANDLER static void CplBit(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    ModifyBit(r, b1, [](uint8_t byte, uint8_t mask) { return uint8_t(byte ^ mask); });
  }
  MCS51_HANDLER static void ClrBit(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    ModifyBit(r, b1, [](uint8_t byte, uint8_t mask) { return uint8_t(byte & ~mask); });
  }
  MCS51_HANDLER static void SetbBit(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    ModifyBit(r, b1, [](uint8_t byte, uint8_t mask) { return uint8_t(byte | mask); });
  }
  MCS51_HANDLER static void CplC(Regs& r, uint8_t, uint8_t, uint8_t) { r.cy ^= 1; }
  MCS51_HANDLER static void ClrC(Regs& r, uint8_t, uint8_t, uint8_t) { SetCarry(r, false); }
  MCS51_HANDLER static void SetbC(Regs& r, uint8_t, uint8_t, uint8_t) { SetCarry(r, true); }

  // MOV family.
  MCS51_HANDLER static void MovAImm(Regs& r, uint8_t, uint8_t b1, uint8_t) { Acc(r) = b1; }
  MCS51_HANDLER static void MovDirImm(Regs& r, uint8_t, uint8_t b1, uint8_t b2) {
    WriteDirect(r, b1, b2);
  }
  MCS51_HANDLER static void MovAtRiImm(Regs& r, uint8_t op, uint8_t b1, uint8_t) {
    AtRi(r, op) = b1;
  }
  MCS51_HANDLER static void MovRnImm(Regs& r, uint8_t op, uint8_t b1, uint8_t) { Rn(r, op) = b1; }
  // Encoded source first, destination second.
  MCS51_HANDLER static void MovDirDir(Regs& r, uint8_t, uint8_t b1, uint8_t b2) {
    WriteDirect(r, b2, ReadDirect(r, b1));
  }
  MCS51_HANDLER static void MovDirAtRi(Regs& r, uint8_t op, uint8_t b1, uint8_t) {
    WriteDirect(r, b1, AtRi(r, op));
  }
  MCS51_HANDLER static void MovDirRn(Regs& r, uint8_t op, uint8_t b1, uint8_t) {
    WriteDirect(r, b1, Rn(r, op));
  }
  MCS51_HANDLER static void MovDptrImm(Regs& r, uint8_t, uint8_t b1, uint8_t b2) {
    SetDptr(r, uint16_t(b1 << 8 | b2));
  }
  MCS51_HANDLER static void MovAtRiDir(Regs& r, uint8_t op, uint8_t b1, uint8_t) {
    AtRi(r, op) = ReadDirect(r, b1);
  }
  MCS51_HANDLER static void MovRnDir(Regs& r, uint8_t op, uint8_t b1, uint8_t) {
    Rn(r, op) = ReadDirect(r, b1);
  }
  MCS51_HANDLER static void MovADir(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    Acc(r) = ReadDirect(r, b1);
  }
  MCS51_HANDLER static void MovAAtRi(Regs& r, uint8_t op, uint8_t, uint8_t) {
    Acc(r) = AtRi(r, op);
  }
  MCS51_HANDLER static void MovARn(Regs& r, uint8_t op, uint8_t, uint8_t) { Acc(r) = Rn(r, op); }
  MCS51_HANDLER static void MovDirA(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    WriteDirect(r, b1, Acc(r));
  }
  MCS51_HANDLER static void MovAtRiA(Regs& r, uint8_t op, uint8_t, uint8_t) {
    AtRi(r, op) = Acc(r);
  }
  MCS51_HANDLER static void MovRnA(Regs& r, uint8_t op, uint8_t, uint8_t) { Rn(r, op) = Acc(r); }
  MCS51_HANDLER static void MovcAPc(Regs& r, uint8_t, uint8_t, uint8_t) {
    Acc(r) = r.c.code_[(r.pc + Acc(r)) & 0xFFFF];
  }
  MCS51_HANDLER static void MovcADptr(Regs& r, uint8_t, uint8_t, uint8_t) {
    Acc(r) = r.c.code_[uint16_t(Dptr(r) + Acc(r))];
  }
  MCS51_HANDLER static void MovxADptr(Regs& r, uint8_t, uint8_t, uint8_t) {
    Acc(r) = MovxRead(r, Dptr(r));
  }
  MCS51_HANDLER static void MovxDptrA(Regs& r, uint8_t, uint8_t, uint8_t) {
    MovxWrite(r, Dptr(r), Acc(r));
  }
  MCS51_HANDLER static uint16_t RiAddress(Regs& r, uint8_t op) {
    return uint16_t(ReadDirectAs<true>(r, r.c.config_.movxPageSfr) << 8 | r.bank[op & 1]);
  }
  MCS51_HANDLER static void MovxAAtRi(Regs& r, uint8_t op, uint8_t, uint8_t) {
    Acc(r) = MovxRead(r, RiAddress(r, op));
  }
  MCS51_HANDLER static void MovxAtRiA(Regs& r, uint8_t op, uint8_t, uint8_t) {
    MovxWrite(r, RiAddress(r, op), Acc(r));
  }

  MCS51_HANDLER static void PushDir(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    Push(r, ReadDirect(r, b1));
  }
  MCS51_HANDLER static void PopDir(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    uint8_t v = Pop(r);  // SP is decremented before the store, so POP SP loads the popped byte
    WriteDirect(r, b1, v);
  }
  MCS51_HANDLER static void XchADir(Regs& r, uint8_t, uint8_t b1, uint8_t) {
    uint8_t v = ReadDirect(r, b1);
    WriteDirect(r, b1, Acc(r));
    Acc(r) = v;
  }
  MCS51_HANDLER static void XchAAtRi(Regs& r, uint8_t op, uint8_t, uint8_t) {
    std::swap(Acc(r), AtRi(r, op));
  }
  MCS51_HANDLER static void XchARn(Regs& r, uint8_t op, uint8_t, uint8_t) {
    std::swap(Acc(r), Rn(r, op));
  }
  MCS51_HANDLER static void XchdAAtRi(Regs& r, uint8_t op, uint8_t, uint8_t) {
    uint8_t& m = AtRi(r, op);
    uint8_t a = Acc(r);
    Acc(r) = uint8_t((a & 0xF0) | (m & 0x0F));
    m = uint8_t((m & 0xF0) | (a & 0x0F));
  }
};

// ---------------------------------------------------------------------------------------
// The opcode table: handler, length, machine cycles and disassembly format of every
// opcode, in one place.

namespace {

using Handler = void (*)(Regs&, uint8_t, uint8_t, uint8_t);
struct OpEntry {
  Handler handler;
  OpcodeInfo info;
};

// Operand placeholders of the formats are described with OpcodeInfo.
constexpr std::array<OpEntry, 256> BuildTable() {
  std::array<OpEntry, 256> t{};
  auto set = [&t](unsigned op, Handler h, uint8_t len, uint8_t cyc, const char* fmt) {
    t[op] = OpEntry{h, OpcodeInfo{len, cyc, fmt}};
  };
  // Eight register forms (xn) and two indirect forms (x6, x7) of one row.
  auto rows = [&](unsigned base, Handler atRi, Handler rn, uint8_t len, uint8_t cyc,
                  const char* fmtAtRi, const char* fmtRn) {
    set(base + 6, atRi, len, cyc, fmtAtRi);
    set(base + 7, atRi, len, cyc, fmtAtRi);
    for (unsigned r = 8; r < 16; ++r) set(base + r, rn, len, cyc, fmtRn);
  };
  using E = Exec;
  for (unsigned page = 0; page < 8; ++page) {
    set(page << 5 | 0x01, E::Ajmp, 2, 2, "AJMP {a11}");
    set(page << 5 | 0x11, E::Acall, 2, 2, "ACALL {a11}");
  }
  set(0x00, E::Nop, 1, 1, "NOP");
  set(0x02, E::Ljmp, 3, 2, "LJMP {a16}");
  set(0x03, E::RrA, 1, 1, "RR A");
  set(0x04, E::IncA, 1, 1, "INC A");
  set(0x05, E::IncDir, 2, 1, "INC {d1}");
  rows(0x00, E::IncAtRi, E::IncRn, 1, 1, "INC {@}", "INC {R}");
  set(0x10, E::Jbc, 3, 2, "JBC {b1},{j2}");
  set(0x12, E::Lcall, 3, 2, "LCALL {a16}");
  set(0x13, E::RrcA, 1, 1, "RRC A");
  set(0x14, E::DecA, 1, 1, "DEC A");
  set(0x15, E::DecDir, 2, 1, "DEC {d1}");
  rows(0x10, E::DecAtRi, E::DecRn, 1, 1, "DEC {@}", "DEC {R}");
  set(0x20, E::Jb, 3, 2, "JB {b1},{j2}");
  set(0x22, E::Ret, 1, 2, "RET");
  set(0x23, E::RlA, 1, 1, "RL A");
  set(0x24, E::AddImm, 2, 1, "ADD A,{#1}");
  set(0x25, E::AddDir, 2, 1, "ADD A,{d1}");
  rows(0x20, E::AddAtRi, E::AddRn, 1, 1, "ADD A,{@}", "ADD A,{R}");
  set(0x30, E::Jnb, 3, 2, "JNB {b1},{j2}");
  set(0x32, E::Reti, 1, 2, "RETI");
  set(0x33, E::RlcA, 1, 1, "RLC A");
  set(0x34, E::AddcImm, 2, 1, "ADDC A,{#1}");
  set(0x35, E::AddcDir, 2, 1, "ADDC A,{d1}");
  rows(0x30, E::AddcAtRi, E::AddcRn, 1, 1, "ADDC A,{@}", "ADDC A,{R}");
  set(0x40, E::Jc, 2, 2, "JC {j1}");
  set(0x42, E::Orl::DirA, 2, 1, "ORL {d1},A");
  set(0x43, E::Orl::DirImm, 3, 2, "ORL {d1},{#2}");
  set(0x44, E::Orl::AImm, 2, 1, "ORL A,{#1}");
  set(0x45, E::Orl::ADir, 2, 1, "ORL A,{d1}");
  rows(0x40, E::Orl::AAtRi, E::Orl::ARn, 1, 1, "ORL A,{@}", "ORL A,{R}");
  set(0x50, E::Jnc, 2, 2, "JNC {j1}");
  set(0x52, E::Anl::DirA, 2, 1, "ANL {d1},A");
  set(0x53, E::Anl::DirImm, 3, 2, "ANL {d1},{#2}");
  set(0x54, E::Anl::AImm, 2, 1, "ANL A,{#1}");
  set(0x55, E::Anl::ADir, 2, 1, "ANL A,{d1}");
  rows(0x50, E::Anl::AAtRi, E::Anl::ARn, 1, 1, "ANL A,{@}", "ANL A,{R}");
  set(0x60, E::Jz, 2, 2, "JZ {j1}");
  set(0x62, E::Xrl::DirA, 2, 1, "XRL {d1},A");
  set(0x63, E::Xrl::DirImm, 3, 2, "XRL {d1},{#2}");
  set(0x64, E::Xrl::AImm, 2, 1, "XRL A,{#1}");
  set(0x65, E::Xrl::ADir, 2, 1, "XRL A,{d1}");
  rows(0x60, E::Xrl::AAtRi, E::Xrl::ARn, 1, 1, "XRL A,{@}", "XRL A,{R}");
  set(0x70, E::Jnz, 2, 2, "JNZ {j1}");
  set(0x72, E::OrlCBit, 2, 2, "ORL C,{b1}");
  set(0x73, E::JmpAtADptr, 1, 2, "JMP @A+DPTR");
  set(0x74, E::MovAImm, 2, 1, "MOV A,{#1}");
  set(0x75, E::MovDirImm, 3, 2, "MOV {d1},{#2}");
  rows(0x70, E::MovAtRiImm, E::MovRnImm, 2, 1, "MOV {@},{#1}", "MOV {R},{#1}");
  set(0x80, E::Sjmp, 2, 2, "SJMP {j1}");
  set(0x82, E::AnlCBit, 2, 2, "ANL C,{b1}");
  set(0x83, E::MovcAPc, 1, 2, "MOVC A,@A+PC");
  set(0x84, E::DivAb, 1, 4, "DIV AB");
  set(0x85, E::MovDirDir, 3, 2, "MOV {d2},{d1}");
  rows(0x80, E::MovDirAtRi, E::MovDirRn, 2, 2, "MOV {d1},{@}", "MOV {d1},{R}");
  set(0x90, E::MovDptrImm, 3, 2, "MOV DPTR,{#16}");
  set(0x92, E::MovBitC, 2, 2, "MOV {b1},C");
  set(0x93, E::MovcADptr, 1, 2, "MOVC A,@A+DPTR");
  set(0x94, E::SubbImm, 2, 1, "SUBB A,{#1}");
  set(0x95, E::SubbDir, 2, 1, "SUBB A,{d1}");
  rows(0x90, E::SubbAtRi, E::SubbRn, 1, 1, "SUBB A,{@}", "SUBB A,{R}");
  set(0xA0, E::OrlCNotBit, 2, 2, "ORL C,{/b1}");
  set(0xA2, E::MovCBit, 2, 1, "MOV C,{b1}");
  set(0xA3, E::IncDptr, 1, 2, "INC DPTR");
  set(0xA4, E::MulAb, 1, 4, "MUL AB");
  set(0xA5, E::Trap, 1, 0, "TRAP");
  rows(0xA0, E::MovAtRiDir, E::MovRnDir, 2, 2, "MOV {@},{d1}", "MOV {R},{d1}");
  set(0xB0, E::AnlCNotBit, 2, 2, "ANL C,{/b1}");
  set(0xB2, E::CplBit, 2, 1, "CPL {b1}");
  set(0xB3, E::CplC, 1, 1, "CPL C");
  set(0xB4, E::CjneAImm, 3, 2, "CJNE A,{#1},{j2}");
  set(0xB5, E::CjneADir, 3, 2, "CJNE A,{d1},{j2}");
  rows(0xB0, E::CjneAtRiImm, E::CjneRnImm, 3, 2, "CJNE {@},{#1},{j2}", "CJNE {R},{#1},{j2}");
  set(0xC0, E::PushDir, 2, 2, "PUSH {d1}");
  set(0xC2, E::ClrBit, 2, 1, "CLR {b1}");
  set(0xC3, E::ClrC, 1, 1, "CLR C");
  set(0xC4, E::SwapA, 1, 1, "SWAP A");
  set(0xC5, E::XchADir, 2, 1, "XCH A,{d1}");
  rows(0xC0, E::XchAAtRi, E::XchARn, 1, 1, "XCH A,{@}", "XCH A,{R}");
  set(0xD0, E::PopDir, 2, 2, "POP {d1}");
  set(0xD2, E::SetbBit, 2, 1, "SETB {b1}");
  set(0xD3, E::SetbC, 1, 1, "SETB C");
  set(0xD4, E::DaA, 1, 1, "DA A");
  set(0xD5, E::DjnzDir, 3, 2, "DJNZ {d1},{j2}");
  rows(0xD0, E::XchdAAtRi, E::DjnzRn, 1, 1, "XCHD A,{@}", "DJNZ {R},{j1}");
  for (unsigned r = 0xD8; r < 0xE0; ++r) set(r, E::DjnzRn, 2, 2, "DJNZ {R},{j1}");
  set(0xE0, E::MovxADptr, 1, 2, "MOVX A,@DPTR");
  set(0xE2, E::MovxAAtRi, 1, 2, "MOVX A,{@}");
  set(0xE3, E::MovxAAtRi, 1, 2, "MOVX A,{@}");
  set(0xE4, E::ClrA, 1, 1, "CLR A");
  set(0xE5, E::MovADir, 2, 1, "MOV A,{d1}");
  rows(0xE0, E::MovAAtRi, E::MovARn, 1, 1, "MOV A,{@}", "MOV A,{R}");
  set(0xF0, E::MovxDptrA, 1, 2, "MOVX @DPTR,A");
  set(0xF2, E::MovxAtRiA, 1, 2, "MOVX {@},A");
  set(0xF3, E::MovxAtRiA, 1, 2, "MOVX {@},A");
  set(0xF4, E::CplA, 1, 1, "CPL A");
  set(0xF5, E::MovDirA, 2, 1, "MOV {d1},A");
  rows(0xF0, E::MovAtRiA, E::MovRnA, 1, 1, "MOV {@},A", "MOV {R},A");
  return t;
}

constexpr std::array<OpEntry, 256> kOpcodes = BuildTable();

// Every entry is written by set(), which always gives a handler; a format and a length show
// that it was. (Comparing the function pointers is not a constant expression under the
// sanitizers.)
constexpr bool TableComplete() {
  for (const OpEntry& e : kOpcodes)
    if (e.info.format == nullptr || e.info.length == 0) return false;
  return true;
}
static_assert(TableComplete(), "every opcode needs a handler, a length and a format");

// The interpreter's lengths and cycles must be the ones the disassembler shows.
constexpr bool SameText(const char* a, const char* b) {
  for (; *a != '\0' && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}
constexpr bool TableMatchesShared() {
  for (unsigned op = 0; op < 256; ++op) {
    const OpcodeInfo& mine = kOpcodes[op].info;
    const OpcodeInfo& shared = ::mcs51dis::kOpcodeTable[op];
    if (mine.length != shared.length || mine.cycles != shared.cycles ||
        !SameText(mine.format, shared.format))
      return false;
  }
  return true;
}
static_assert(TableMatchesShared(), "the core and the disassembler describe opcodes alike");

}  // namespace

const OpcodeInfo& GetOpcodeInfo(uint8_t opcode) {
  return kOpcodes[opcode].info;
}

// ---------------------------------------------------------------------------------------
// Construction and reset.

Core::Core(const Config& config)
    : config_(config),
      breakpoints_(new uint8_t[0x10000]()) {
  if (config_.clocksPerCycle == 0) config_.clocksPerCycle = 1;
  for (unsigned bit = 0; bit < 256; ++bit) {
    bitByte_[bit] = BitByte(uint8_t(bit));
    bitMask_[bit] = uint8_t(1u << (bit & 7));
  }
  parity_ = kParity;
  code_.fill(0xFF);  // erased flash
  for (unsigned a = 0x80; a < 0x100; ++a) RecomputeSfrFlags(uint8_t(a));
  Reset();
}

Core::~Core() = default;

void Core::Reset() {
  std::fill(mem_.begin() + kSfrBase, mem_.end(), uint8_t{0});
  for (uint8_t port : {sfr::kP0, sfr::kP1, sfr::kP2, sfr::kP3}) Sfr(port) = 0xFF;
  Sfr(sfr::kSp) = 0x07;
  pc_ = 0;
  regBase_ = 0;
  trapped_ = false;
  irqPoll_ = false;
  irqBlockedOnce_ = false;
  inService_ = 0;
  extraRequest_ = extraEnable_ = extraHigh_ = 0;
  rxQueue_.clear();
  rxBuffer_ = 0;
  txBusy_ = rxBusy_ = false;
  txTicksLeft_ = rxTicksLeft_ = 0;
  syncedCycles_ = cycles_;
  UpdateLevelInterrupts();
  ScheduleNextEvent();
}

void Core::RecomputeSfrFlags(uint8_t address) {
  uint8_t f = 0;
  switch (address) {
    case sfr::kP0:
    case sfr::kP1:
    case sfr::kP2:
      f = kSfrReadSpecial | kSfrReadPort;  // pins versus latch
      break;
    case sfr::kP3:  // pins; its latch drives INT0/INT1/T0/T1
      f = kSfrReadSpecial | kSfrReadPort | kSfrWriteSpecial;
      break;
    case sfr::kPsw:  // parity and flags on read, register bank and flags on write
      f = kSfrReadSpecial | kSfrWriteSpecial | kSfrPsw;
      break;
    case sfr::kTcon:
    case sfr::kTmod:
    case sfr::kTl0:
    case sfr::kTl1:
    case sfr::kTh0:
    case sfr::kTh1:
    case sfr::kScon:
    case sfr::kSbuf:
    case sfr::kPcon:
      f = kSfrReadSpecial | kSfrWriteSpecial;
      break;
    case sfr::kIe:
    case sfr::kIp:
      f = kSfrWriteSpecial;
      break;
    default:
      break;
  }
  // A hook replaces the core's own behaviour, also what the handlers take inline.
  if (readHooks_[Idx(address)] || writeHooks_[Idx(address)]) f &= uint8_t(~(kSfrReadPort | kSfrPsw));
  if (readHooks_[Idx(address)]) f |= kSfrReadSpecial | kSfrHooked;
  if (writeHooks_[Idx(address)]) f |= kSfrWriteSpecial | kSfrHooked;
  // A read-modify-write reads a port's latch: plain storage, unless hooked.
  if ((f & kSfrReadSpecial) && !(f & kSfrReadPort)) f |= kSfrLatchSpecial;
  dflags_[address | 0x80] = f;
}

// ---------------------------------------------------------------------------------------
// Data memory access.

[[gnu::always_inline]] inline uint8_t Core::ReadDirect(uint8_t address) {
  if (!(dflags_[address] & kSfrReadSpecial)) return Direct(address);
  return ReadSfrSlow(address, false);
}

[[gnu::always_inline]] inline void Core::WriteDirect(uint8_t address, uint8_t value) {
  if (!(dflags_[address] & kSfrWriteSpecial)) {
    Direct(address) = value;
  } else {
    WriteSfrSlow(address, value);
  }
}

uint8_t Core::ReadSfrSlow(uint8_t address, bool latch) {
  if (dflags_[address | 0x80] & kSfrHooked) {
    if (const SfrReadHook& hook = readHooks_[Idx(address)]) {
      NoteHook();
      return hook(address, latch);
    }
  }
  return ReadSfrUnhooked(address, latch);
}

void Core::WriteSfrSlow(uint8_t address, uint8_t value) {
  if (dflags_[address | 0x80] & kSfrHooked) {
    if (const SfrWriteHook& hook = writeHooks_[Idx(address)]) {
      NoteHook();
      hook(address, value);
      return;
    }
  }
  WriteSfrUnhooked(address, value);
}

uint8_t Core::ReadSfr(uint8_t address) {
  return ReadDirect(uint8_t(address | 0x80));
}
void Core::WriteSfr(uint8_t address, uint8_t value) {
  WriteDirect(uint8_t(address | 0x80), value);
}

uint8_t Core::ReadSfrUnhooked(uint8_t address, bool latch) {
  address |= 0x80;
  switch (address) {
    case sfr::kP0:
    case sfr::kP1:
    case sfr::kP2:
    case sfr::kP3:
      return latch ? Sfr(address) : PortPins((address >> 4) & 3);
    case sfr::kPsw:
      return Psw();
    case sfr::kTcon:
    case sfr::kTl0:
    case sfr::kTl1:
    case sfr::kTh0:
    case sfr::kTh1:
    case sfr::kScon:
      SyncPeripherals();
      return Sfr(address);
    case sfr::kSbuf:
      SyncPeripherals();
      return rxBuffer_;
    default:
      return Sfr(address);
  }
}

void Core::WriteSfrUnhooked(uint8_t address, uint8_t value) {
  address |= 0x80;
  switch (address) {
    case sfr::kPsw:
      Sfr(address) = value;
      regBase_ = value & 0x18;
      return;
    case sfr::kIe:
    case sfr::kIp:
      Sfr(address) = value;
      irqPoll_ = true;
      irqBlockedOnce_ = true;  // the instruction after a write to IE/IP always runs
      LookNow();
      return;
    case sfr::kP3: {
      SyncPeripherals();
      uint8_t oldPins = PortPins(3);
      Sfr(address) = value;
      CountPinEdges(oldPins, PortPins(3));
      ScheduleNextEvent();
      return;
    }
    case sfr::kTcon:
    case sfr::kTmod:
    case sfr::kTl0:
    case sfr::kTl1:
    case sfr::kTh0:
    case sfr::kTh1:
    case sfr::kPcon:
      SyncPeripherals();
      Sfr(address) = value;
      if (address == sfr::kTcon) {
        UpdateLevelInterrupts();
        irqPoll_ = true;
      }
      ScheduleNextEvent();
      return;
    case sfr::kScon:
      SyncPeripherals();
      Sfr(address) = value;
      StartRxIfPossible();
      irqPoll_ = true;
      ScheduleNextEvent();
      return;
    case sfr::kSbuf: {
      SyncPeripherals();
      uint8_t scon = Sfr(sfr::kScon);
      unsigned mode = scon >> 6;
      txShift_ = value;
      txBusy_ = true;
      txByOverflow_ = mode == 1 || mode == 3;
      if (txByOverflow_) {
        unsigned bitTicks = (Sfr(sfr::kPcon) & 0x80) ? 16 : 32;
        txTicksLeft_ = (mode == 1 ? 10 : 11) * bitTicks;
      } else if (mode == 0) {
        txTicksLeft_ = (8 * 12 + config_.clocksPerCycle - 1) / config_.clocksPerCycle;
      } else {
        unsigned bitClocks = (Sfr(sfr::kPcon) & 0x80) ? 32 : 64;
        txTicksLeft_ = (11 * bitClocks + config_.clocksPerCycle - 1) / config_.clocksPerCycle;
      }
      ScheduleNextEvent();
      return;
    }
    default:
      Sfr(address) = value;
      return;
  }
}

void Core::SetSfrStorage(uint8_t address, uint8_t value) {
  Sfr(address) = value;
  if ((address | 0x80) == sfr::kPsw) regBase_ = value & 0x18;
}

void Core::SetSfrReadHook(uint8_t address, SfrReadHook hook) {
  readHooks_[Idx(address)] = std::move(hook);
  RecomputeSfrFlags(uint8_t(address | 0x80));
}

void Core::SetSfrWriteHook(uint8_t address, SfrWriteHook hook) {
  writeHooks_[Idx(address)] = std::move(hook);
  RecomputeSfrFlags(uint8_t(address | 0x80));
}

void Core::SetXramHooks(XramReadHook read, XramWriteHook write) {
  xramRead_ = std::move(read);
  xramWrite_ = std::move(write);
}

uint8_t Core::Psw() const {
  uint8_t psw = Sfr(sfr::kPsw);
  return uint8_t((psw & 0xFE) | kParity[A()]);
}

uint8_t Core::Read(Space space, uint16_t address) {
  switch (space) {
    case Space::kCode:
      return code_[address];
    case Space::kIram:
      return Indirect(uint8_t(address));
    case Space::kSfr:
      return ReadDirect(uint8_t(address));
    case Space::kXram:
      return xram_[address];
  }
  return 0;
}

void Core::Write(Space space, uint16_t address, uint8_t value) {
  switch (space) {
    case Space::kCode:
      code_[address] = value;
      break;
    case Space::kIram:
      Indirect(uint8_t(address)) = value;
      break;
    case Space::kSfr:
      WriteDirect(uint8_t(address), value);
      break;
    case Space::kXram:
      xram_[address] = value;
      break;
  }
}

void Core::ReadBlock(Space space, uint16_t address, std::span<uint8_t> out) {
  for (size_t i = 0; i < out.size(); ++i) out[i] = Read(space, uint16_t(address + i));
}

void Core::WriteBlock(Space space, uint16_t address, std::span<const uint8_t> data) {
  for (size_t i = 0; i < data.size(); ++i) Write(space, uint16_t(address + i), data[i]);
}

// ---------------------------------------------------------------------------------------
// Ports and external interrupts.

void Core::SetPortPins(unsigned port, uint8_t levels) {
  port &= 3;
  if (port != 3) {
    pinsIn_[port] = levels;
    return;
  }
  SyncPeripherals();
  uint8_t oldPins = PortPins(3);
  pinsIn_[3] = levels;
  CountPinEdges(oldPins, PortPins(3));
  ScheduleNextEvent();
}

uint8_t Core::PortPins(unsigned port) const {
  port &= 3;
  return uint8_t(Sfr(uint8_t(0x80 + 0x10 * port)) & pinsIn_[port]);
}

// P3 pins changed (peripherals already synchronised): edge-triggered interrupt flags and
// counter inputs see falling edges, level-triggered flags follow the pins.
void Core::CountPinEdges(uint8_t oldPins, uint8_t newPins) {
  uint8_t falling = uint8_t(oldPins & ~newPins);
  if (!falling && oldPins == newPins) return;
  uint8_t& tcon = Sfr(sfr::kTcon);
  uint8_t tmod = Sfr(sfr::kTmod);
  if ((falling & 0x04) && (tcon & kIt0)) tcon |= kIe0;
  if ((falling & 0x08) && (tcon & kIt1)) tcon |= kIe1;
  // Counter mode: gate is checked on the new pin level of INTx.
  if ((falling & 0x10) && (tmod & 0x04) && (tcon & kTr0) && (!(tmod & 0x08) || (newPins & 0x04))) {
    unsigned mode = tmod & 3;
    if (CountTimer(Sfr(sfr::kTl0), Sfr(sfr::kTh0), mode, 1)) tcon |= kTf0;
  }
  if ((falling & 0x20) && (tmod & 0x40) && (tcon & kTr1) && (!(tmod & 0x80) || (newPins & 0x08))) {
    unsigned mode = (tmod >> 4) & 3;
    if (mode != 3 && CountTimer(Sfr(sfr::kTl1), Sfr(sfr::kTh1), mode, 1) &&
        (tmod & 3) != 3)
      tcon |= kTf1;
  }
  UpdateLevelInterrupts();
  irqPoll_ = true;
  LookNow();
}

void Core::UpdateLevelInterrupts() {
  uint8_t& tcon = Sfr(sfr::kTcon);
  uint8_t pins = PortPins(3);
  if (!(tcon & kIt0)) tcon = uint8_t((tcon & ~kIe0) | ((pins & 0x04) ? 0 : kIe0));
  if (!(tcon & kIt1)) tcon = uint8_t((tcon & ~kIe1) | ((pins & 0x08) ? 0 : kIe1));
}

// ---------------------------------------------------------------------------------------
// Timers and serial port, advanced lazily: they are brought up to date when the program
// touches one of their registers and at the next cycle where one of them raises a flag.

void Core::AdvanceTimers(uint64_t n) {
  uint8_t& tcon = Sfr(sfr::kTcon);
  const uint8_t before = tcon;
  const uint8_t tmod = Sfr(sfr::kTmod);
  const uint8_t pins = PortPins(3);
  const unsigned mode0 = tmod & 3, mode1 = (tmod >> 4) & 3;
  const bool split = mode0 == 3;

  bool run0 = (tcon & kTr0) && (!(tmod & 0x08) || (pins & 0x04)) && !(tmod & 0x04);
  if (run0 && CountTimer(Sfr(sfr::kTl0), Sfr(sfr::kTh0), mode0, n)) tcon |= kTf0;
  // In mode 3, TH0 is a second 8-bit timer that runs on TR1 and raises TF1.
  if (split && (tcon & kTr1)) {
    uint8_t unused = 0;
    if (CountTimer(Sfr(sfr::kTh0), unused, 3, n)) tcon |= kTf1;
  }
  // With timer 0 split, timer 1 runs unless it is itself in mode 3, and raises no flag.
  bool run1 = split ? mode1 != 3 : (tcon & kTr1) && (!(tmod & 0x80) || (pins & 0x08)) && mode1 != 3;
  uint64_t t1Overflows = 0;
  if (run1 && !(tmod & 0x40)) {
    t1Overflows = CountTimer(Sfr(sfr::kTl1), Sfr(sfr::kTh1), mode1, n);
    if (t1Overflows && !split) tcon |= kTf1;
  }
  if (tcon != before) irqPoll_ = true;
  AdvanceSerial(t1Overflows, n);
}

void Core::AdvanceSerial(uint64_t t1Overflows, uint64_t cycles) {
  uint8_t& scon = Sfr(sfr::kScon);
  if (txBusy_) {
    uint64_t used = txByOverflow_ ? t1Overflows : cycles;
    if (used >= txTicksLeft_) {
      txBusy_ = false;
      txTicksLeft_ = 0;
      scon |= kTi;
      irqPoll_ = true;
      if (serialSink_) serialSink_(txShift_);
    } else {
      txTicksLeft_ -= uint32_t(used);
    }
  }
  if (rxBusy_) {
    uint64_t used = rxByOverflow_ ? t1Overflows : cycles;
    if (used >= rxTicksLeft_) {
      rxBusy_ = false;
      rxTicksLeft_ = 0;
      rxBuffer_ = rxQueue_.front();
      rxQueue_.pop_front();
      scon |= kRi | kRb8;
      irqPoll_ = true;
    } else {
      rxTicksLeft_ -= uint32_t(used);
    }
  }
  StartRxIfPossible();
}

void Core::StartRxIfPossible() {
  uint8_t scon = Sfr(sfr::kScon);
  if (rxBusy_ || rxQueue_.empty() || !(scon & kRen) || (scon & kRi)) return;
  unsigned mode = scon >> 6;
  rxBusy_ = true;
  rxByOverflow_ = mode == 1 || mode == 3;
  if (rxByOverflow_) {
    unsigned bitTicks = (Sfr(sfr::kPcon) & 0x80) ? 16 : 32;
    rxTicksLeft_ = (mode == 1 ? 10 : 11) * bitTicks;
  } else if (mode == 0) {
    rxTicksLeft_ = (8 * 12 + config_.clocksPerCycle - 1) / config_.clocksPerCycle;
  } else {
    unsigned bitClocks = (Sfr(sfr::kPcon) & 0x80) ? 32 : 64;
    rxTicksLeft_ = (11 * bitClocks + config_.clocksPerCycle - 1) / config_.clocksPerCycle;
  }
}

void Core::SyncPeripherals() {
  // A bit jump may have synchronised one cycle ahead of cycles_ (see Exec::BitInSecondCycle).
  if (cycles_ > syncedCycles_) {
    uint64_t delta = cycles_ - syncedCycles_;
    syncedCycles_ = cycles_;
    AdvanceTimers(delta);
  }
  ScheduleNextEvent();
}

// Finds the earliest cycle at which a timer raises a clear flag or a serial transfer ends;
// nothing observable changes before it, so the run loop ignores peripherals until then.
void Core::ScheduleNextEvent() {
  const uint8_t tcon = Sfr(sfr::kTcon);
  const uint8_t tmod = Sfr(sfr::kTmod);
  const uint8_t pins = PortPins(3);
  const unsigned mode0 = tmod & 3, mode1 = (tmod >> 4) & 3;
  const bool split = mode0 == 3;
  uint64_t soonest = kNever;
  auto consider = [&soonest](uint64_t cycles) { soonest = std::min(soonest, cycles); };

  bool run0 = (tcon & kTr0) && (!(tmod & 0x08) || (pins & 0x04)) && !(tmod & 0x04);
  if (run0 && !(tcon & kTf0))
    consider(CyclesToOverflow(Sfr(sfr::kTl0), Sfr(sfr::kTh0), mode0, 1));
  if (split && (tcon & kTr1) && !(tcon & kTf1))
    consider(CyclesToOverflow(Sfr(sfr::kTh0), 0, 3, 1));
  bool run1 = split ? mode1 != 3 : (tcon & kTr1) && (!(tmod & 0x80) || (pins & 0x08)) && mode1 != 3;
  run1 = run1 && !(tmod & 0x40);
  const uint8_t tl1 = Sfr(sfr::kTl1), th1 = Sfr(sfr::kTh1);
  if (run1 && !split && !(tcon & kTf1)) consider(CyclesToOverflow(tl1, th1, mode1, 1));
  if (txBusy_) {
    if (!txByOverflow_)
      consider(txTicksLeft_);
    else if (run1)
      consider(CyclesToOverflow(tl1, th1, mode1, txTicksLeft_));
  }
  if (rxBusy_) {
    if (!rxByOverflow_)
      consider(rxTicksLeft_);
    else if (run1)
      consider(CyclesToOverflow(tl1, th1, mode1, rxTicksLeft_));
  }
  periphEvent_ = soonest == kNever ? kNever : syncedCycles_ + soonest;
  RefreshNextEvent();
}

// ---------------------------------------------------------------------------------------
// Interrupts.

void Core::PollInterrupts() {
  if (irqBlockedOnce_) {
    irqBlockedOnce_ = false;
    return;
  }
  irqPoll_ = false;
  const uint8_t ie = Sfr(sfr::kIe);
  if (!(ie & 0x80)) return;
  const uint8_t tcon = Sfr(sfr::kTcon);
  const uint8_t scon = Sfr(sfr::kScon);
  // Request bits in polling order: INT0, T0, INT1, T1, serial.
  uint32_t requests = ((tcon >> 1) & 1) | ((tcon >> 5) & 1) << 1 | ((tcon >> 3) & 1) << 2 |
                      ((tcon >> 7) & 1) << 3 | ((scon & (kRi | kTi)) ? 1u : 0u) << 4;
  requests = (requests & ie & 0x1F) | (extraRequest_ & extraEnable_);
  if (!requests) return;
  const uint32_t ip = (Sfr(sfr::kIp) & 0x1F) | extraHigh_;
  unsigned source, level;
  if ((requests & ip) && !(inService_ & 2)) {
    source = std::countr_zero(requests & ip);
    level = 2;
  } else if ((requests & ~ip) && inService_ == 0) {
    source = std::countr_zero(requests & ~ip);
    level = 1;
  } else {
    return;  // RETI polls again
  }
  uint8_t& tconRef = Sfr(sfr::kTcon);
  switch (source) {
    case 0:
      if (tcon & kIt0) tconRef &= uint8_t(~kIe0);
      break;
    case 1:
      tconRef &= uint8_t(~kTf0);
      break;
    case 2:
      if (tcon & kIt1) tconRef &= uint8_t(~kIe1);
      break;
    case 3:
      tconRef &= uint8_t(~kTf1);
      break;
    default:
      break;  // RI/TI stay for the handler to clear
  }
  inService_ |= uint8_t(level);
  if (entryHook_) entryHook_(source);
  uint8_t& sp = Sfr(sfr::kSp);
  Indirect(++sp) = uint8_t(pc_);
  Indirect(++sp) = uint8_t(pc_ >> 8);
  pc_ = uint16_t(0x03 + 8 * source);
  cycles_ += config_.interruptEntryCycles;  // the hardware LCALL
  // Poll again after the handler's first instruction: a high-priority request may preempt.
  irqPoll_ = true;
  SyncPeripherals();
}

void Core::SetInterruptSource(unsigned source, bool requested, bool enabled, bool highPriority) {
  if (source < 5 || source > 31) return;
  const uint32_t bit = 1u << source;
  extraRequest_ = requested ? extraRequest_ | bit : extraRequest_ & ~bit;
  extraEnable_ = enabled ? extraEnable_ | bit : extraEnable_ & ~bit;
  extraHigh_ = highPriority ? extraHigh_ | bit : extraHigh_ & ~bit;
  irqPoll_ = true;
  LookNow();
}

void Core::SetInterruptEntryHook(std::function<void(unsigned source)> hook) {
  entryHook_ = std::move(hook);
}

// ---------------------------------------------------------------------------------------
// Execution.

// One instruction of a known opcode: length, cycles and handler are constants here, so the
// handler is inlined where it is dispatched.
struct Dispatch {
  // Returns true when the loop must look at events.
  template <unsigned kOp>
  [[gnu::always_inline]] static inline bool One(Regs& r) {
    constexpr OpEntry e = kOpcodes[kOp];
    const size_t pc = r.pc;
    const uint8_t b1 = e.info.length > 1 ? r.c.code_[pc + 1] : 0;
    const uint8_t b2 = e.info.length > 2 ? r.c.code_[pc + 2] : 0;
    r.pc = PcPlus(pc, e.info.length);
    e.handler(r, uint8_t(kOp), b1, b2);
    // Cycles count after the instruction's own register accesses, so a write to a timer
    // register lands before the instruction's cycles are counted.
    return r.Count(uint64_t{e.info.cycles} << kTickShift | (kOp != 0xA5));  // the trap executes nothing
  }
};

// Every opcode once, as MCS51_OP(high hex digit, low hex digit); the user defines MCS51_OP.
// clang-format off
#define MCS51_ROW(h)                                                                        \
  MCS51_OP(h, 0) MCS51_OP(h, 1) MCS51_OP(h, 2) MCS51_OP(h, 3) MCS51_OP(h, 4) MCS51_OP(h, 5) \
  MCS51_OP(h, 6) MCS51_OP(h, 7) MCS51_OP(h, 8) MCS51_OP(h, 9) MCS51_OP(h, A) MCS51_OP(h, B) \
  MCS51_OP(h, C) MCS51_OP(h, D) MCS51_OP(h, E) MCS51_OP(h, F)
#define MCS51_ALL_OPS                                                                       \
  MCS51_ROW(0) MCS51_ROW(1) MCS51_ROW(2) MCS51_ROW(3) MCS51_ROW(4) MCS51_ROW(5) MCS51_ROW(6) \
  MCS51_ROW(7) MCS51_ROW(8) MCS51_ROW(9) MCS51_ROW(A) MCS51_ROW(B) MCS51_ROW(C) MCS51_ROW(D) \
  MCS51_ROW(E) MCS51_ROW(F)
// clang-format on

void Core::RefreshNextEvent() {
  nextEvent_ = (irqPoll_ || trapped_) ? 0 : std::min(periphEvent_, cycleLimit_);
  tickLimit_ = nextEvent_ <= tickBase_ ? 0 : std::min<uint64_t>(nextEvent_ - tickBase_, kTickNever) << kTickShift;
}

// The slow path after an instruction: peripheral events, interrupt entry.
inline void Core::HandleEvents() {
  // Interrupt polling sees the flags as sampled one machine cycle before the end of the
  // instruction: a timer or serial flag raised in an instruction's last cycle waits for the
  // end of the next instruction, as on the classic core.
  if (cycles_ > periphEvent_) {
    --cycles_;
    SyncPeripherals();
    ++cycles_;
  }
  if (irqPoll_) PollInterrupts();
  if (cycles_ >= periphEvent_) SyncPeripherals();
  RefreshNextEvent();
}

// A debugger write to IE/IP between instructions delays no interrupt; only the program's
// own write does (the block is consumed right after the instruction that set it).
StopReason Core::Step() {
  irqBlockedOnce_ = false;
  Regs r(*this);
  switch (r.c.code_[r.pc]) {
#define MCS51_OP(h, l)          \
  case 0x##h##l:                \
    Dispatch::One<0x##h##l>(r); \
    break;
    MCS51_ALL_OPS
#undef MCS51_OP
  }
  r.Flush();
  if (cycles_ >= nextEvent_) {
    if (trapped_) {
      trapped_ = false;
      RefreshNextEvent();
      return StopReason::kTrap;
    }
    HandleEvents();
  }
  ++instructions_;
  return StopReason::kStep;
}

template <bool kBreakpoints>
RunResult Core::RunLoop(const RunLimits& limits) {
  // Each instruction tests one threshold, nextEvent_: it joins the peripheral events, the
  // cycle budget and a look-out for the instruction budget. Every instruction takes at least
  // one cycle, so a run that has n instructions left cannot pass n more cycles unseen. The
  // budgets and halt requests are looked at there (a hook that requests a halt forces a
  // look, see NoteHook); another thread's halt request waits at most kBatch cycles.
  constexpr uint64_t kBatch = 4096;
  const uint64_t cycleLimit = limits.cycles >= kNever - cycles_ ? kNever : cycles_ + limits.cycles;
  const uint64_t maxInstructions = limits.instructions;
  uint64_t n = 0;
  StopReason reason;
  Regs r(*this);

  // Threaded dispatch: every handler ends in its own jump to the next one, through a table
  // of label addresses (a GCC extension that Clang shares); elsewhere through a switch.
#if defined(__GNUC__)
  static const void* const kTargets[256] = {
#define MCS51_OP(h, l) &&op_##h##l,
      MCS51_ALL_OPS
#undef MCS51_OP
  };
  // The jumps go through the core's copy of the table, addressed off the core pointer that
  // the loop holds anyway; the static table's address would take a register of its own, or
  // a fetch from the global offset table at every jump in position-independent code.
  if (jumpTable_[kBreakpoints][0] == nullptr) std::copy_n(kTargets, 256, jumpTable_[kBreakpoints].begin());
#define MCS51_NEXT goto* r.c.jumpTable_[kBreakpoints][r.c.code_[r.pc]]
#else
#define MCS51_NEXT goto dispatch
#endif

look:  // between batches: halt request, breakpoint, budgets
  r.Flush();
  n += r.Instructions();
  r.Rebase();
  if (haltRequest_.load(std::memory_order_relaxed)) [[unlikely]] {
    haltRequest_.store(false, std::memory_order_relaxed);
    reason = StopReason::kHaltRequest;
    goto done;
  }
  if (kBreakpoints && n > 0 && breakpoints_[r.pc]) {
    reason = StopReason::kBreakpoint;
    goto done;
  }
  if (n >= maxInstructions || cycles_ >= cycleLimit) [[unlikely]] {
    reason = StopReason::kBudget;
    goto done;
  }
  cycleLimit_ = std::min(cycleLimit, cycles_ + std::min(maxInstructions - n, kBatch));
  RefreshNextEvent();
  r.Arm(0);  // just rebased
  MCS51_NEXT;

  // clang-format off
#define MCS51_OP(h, l)                                   \
  op_##h##l:                                             \
  if (Dispatch::One<0x##h##l>(r)) [[unlikely]] goto events; \
  if (kBreakpoints && breakpoints_[r.pc]) goto look;     \
  MCS51_NEXT;
  // clang-format on
  MCS51_ALL_OPS
#undef MCS51_OP

events:
  if (trapped_) {
    trapped_ = false;
    reason = StopReason::kTrap;
    goto done;
  }
  r.Flush();
  HandleEvents();
  r.Load();
  if (cycles_ >= cycleLimit_ || haltRequest_.load(std::memory_order_relaxed)) goto look;
  if (kBreakpoints && breakpoints_[r.pc]) goto look;
  MCS51_NEXT;

#if !defined(__GNUC__)
dispatch:
  switch (r.c.code_[r.pc]) {
#define MCS51_OP(h, l) \
  case 0x##h##l:       \
    goto op_##h##l;
    MCS51_ALL_OPS
#undef MCS51_OP
  }
#endif
#undef MCS51_NEXT

done:
  r.Flush();
  n += r.Instructions();
  instructions_ += n;
  cycleLimit_ = kNever;
  RefreshNextEvent();
  return {reason, n};
}
#undef MCS51_ALL_OPS
#undef MCS51_ROW

RunResult Core::Run(const RunLimits& limits) {
  irqBlockedOnce_ = false;  // see Step()
  return breakpointCount_ ? RunLoop<true>(limits) : RunLoop<false>(limits);
}

void Core::AddBreakpoint(uint16_t address) {
  if (!breakpoints_[address]) ++breakpointCount_;
  breakpoints_[address] = 1;
}

void Core::RemoveBreakpoint(uint16_t address) {
  if (breakpoints_[address]) --breakpointCount_;
  breakpoints_[address] = 0;
}

void Core::ClearBreakpoints() {
  std::memset(breakpoints_.get(), 0, 0x10000);
  breakpointCount_ = 0;
}

std::vector<uint16_t> Core::Breakpoints() const {
  std::vector<uint16_t> out;
  for (unsigned a = 0; a < 0x10000; ++a)
    if (breakpoints_[a]) out.push_back(uint16_t(a));
  return out;
}

// ---------------------------------------------------------------------------------------
// Serial host side.

void Core::SetSerialSink(SerialSink sink) {
  serialSink_ = std::move(sink);
}

void Core::PushSerialInput(std::span<const uint8_t> bytes) {
  SyncPeripherals();
  rxQueue_.insert(rxQueue_.end(), bytes.begin(), bytes.end());
  StartRxIfPossible();
  ScheduleNextEvent();
}

Disassembly Core::DisassembleAt(uint16_t pc) const {
  uint8_t bytes[3] = {code_[pc], code_[uint16_t(pc + 1)], code_[uint16_t(pc + 2)]};
  return Disassemble(bytes, pc);
}

}  // namespace sim::mcs51
