// Timers, serial port, external interrupts and the interrupt system, with hand-assembled
// programs and exact cycle counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/mcs51/mcs51.h"

namespace sim::mcs51 {
namespace {

constexpr uint8_t kNop = 0x00;

// A core whose code is `program` at 0 followed by NOPs.
struct Machine {
  explicit Machine(std::vector<uint8_t> program = {}, Config config = {}) : core(config) {
    std::fill(core.Code().begin(), core.Code().end(), kNop);
    std::copy(program.begin(), program.end(), core.Code().begin());
  }
  void Place(uint16_t at, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), core.Code().begin() + at);
  }
  void RunCycles(uint64_t n) { ASSERT_EQ(core.Run({.cycles = n}).reason, StopReason::kBudget); }
  Core core;
};

struct TimerCase {
  const char* name;
  uint8_t tmod;
  uint8_t tcon;  // run bits
  uint8_t tl0, th0, tl1, th1;
  uint64_t cycles;
  uint8_t expectTl0, expectTh0, expectTl1, expectTh1;
  uint8_t expectFlags;  // TCON & 0xA0 (TF1, TF0)
};

TEST(Timers, CountModesZeroToThree) {
  const TimerCase cases[] = {
      {"mode 0 overflows at 13 bits", 0x00, 0x10, 0x1E, 0xFF, 0, 0, 3, 0x01, 0x00, 0, 0, 0x20},
      {"mode 0 TL bits 5-7 count until the carry", 0x00, 0x10, 0xE0, 0x00, 0, 0, 31, 0xFF, 0x00, 0,
       0, 0},
      {"mode 0 carry into TH clears TL", 0x00, 0x10, 0xE0, 0x00, 0, 0, 33, 0x01, 0x01, 0, 0, 0x00},
      {"mode 1 wraps 16 bits", 0x01, 0x10, 0xF0, 0xFF, 0, 0, 20, 0x04, 0x00, 0, 0, 0x20},
      {"mode 1 below overflow", 0x01, 0x10, 0xF0, 0x12, 0, 0, 15, 0xFF, 0x12, 0, 0, 0x00},
      {"mode 2 reloads from TH", 0x02, 0x10, 0xFE, 0xF0, 0, 0, 20, 0xF2, 0xF0, 0, 0, 0x20},
      {"mode 3 splits timer 0", 0x33, 0x50, 0xFF, 0xFE, 0, 0, 5, 0x04, 0x03, 0, 0, 0xA0},
      {"timer 1 mode 1", 0x10, 0x40, 0, 0, 0xFE, 0xFF, 3, 0, 0, 0x01, 0x00, 0x80},
      {"timer 1 mode 2", 0x20, 0x40, 0, 0, 0xFF, 0x80, 0x82, 0, 0, 0x81, 0x80, 0x80},
      {"timer 1 in mode 3 holds", 0x30, 0x40, 0, 0, 0x10, 0x20, 50, 0, 0, 0x10, 0x20, 0x00},
      {"with timer 0 split, timer 1 runs without TR1 and without TF1", 0x23, 0x10, 0, 0, 0xFE, 0xF0,
       4, 0x04, 0, 0xF2, 0xF0, 0x00},
      {"stopped timers stay", 0x11, 0x00, 0x12, 0x34, 0x56, 0x78, 100, 0x12, 0x34, 0x56, 0x78, 0},
      {"gate with INT0 high counts", 0x09, 0x10, 0x00, 0x00, 0, 0, 7, 0x07, 0x00, 0, 0, 0x00},
  };
  for (const TimerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.core.WriteSfr(sfr::kTmod, c.tmod);
    m.core.WriteSfr(sfr::kTl0, c.tl0);
    m.core.WriteSfr(sfr::kTh0, c.th0);
    m.core.WriteSfr(sfr::kTl1, c.tl1);
    m.core.WriteSfr(sfr::kTh1, c.th1);
    m.core.WriteSfr(sfr::kTcon, c.tcon);
    m.RunCycles(c.cycles);
    EXPECT_EQ(m.core.ReadSfr(sfr::kTl0), c.expectTl0);
    EXPECT_EQ(m.core.ReadSfr(sfr::kTh0), c.expectTh0);
    EXPECT_EQ(m.core.ReadSfr(sfr::kTl1), c.expectTl1);
    EXPECT_EQ(m.core.ReadSfr(sfr::kTh1), c.expectTh1);
    EXPECT_EQ(m.core.ReadSfr(sfr::kTcon) & 0xA0, c.expectFlags);
  }
}

TEST(Timers, GateHoldsWhileIntPinLowAndCounterCountsFallingEdges) {
  Machine m;
  m.core.WriteSfr(sfr::kTmod, 0x09);  // timer 0 mode 1, gated by INT0
  m.core.WriteSfr(sfr::kTcon, 0x10);
  m.core.SetPortPins(3, 0xFB);  // INT0 low
  m.RunCycles(10);
  EXPECT_EQ(m.core.ReadSfr(sfr::kTl0), 0);
  m.core.SetPortPins(3, 0xFF);
  m.RunCycles(10);
  EXPECT_EQ(m.core.ReadSfr(sfr::kTl0), 10);

  // Timer 1 as counter of T1 (P3.5): only falling edges count, never machine cycles.
  Machine c;
  c.core.WriteSfr(sfr::kTmod, 0x50);  // timer 1 mode 1, counter
  c.core.WriteSfr(sfr::kTcon, 0x40);
  c.RunCycles(100);
  for (int i = 0; i < 3; ++i) {
    c.core.SetPortPins(3, 0xDF);
    c.core.SetPortPins(3, 0xFF);
  }
  c.core.SetPortPins(3, 0xFF);  // no edge
  EXPECT_EQ(c.core.ReadSfr(sfr::kTl1), 3);
}

TEST(Timers, ProgramWriteLandsBeforeTheInstructionsOwnCycles) {
  // MOV TL0,#0 (2 cycles) with timer 0 running: the next read sees 2.
  Machine m({0x75, 0x8A, 0x00, 0xE5, 0x8A});
  m.core.WriteSfr(sfr::kTmod, 0x01);
  m.core.WriteSfr(sfr::kTcon, 0x10);
  m.core.Step();
  m.core.Step();
  EXPECT_EQ(m.core.A(), 2);
}

TEST(Timers, ClocksFollowTheClocksPerCycleParameter) {
  for (unsigned clocks : {12u, 1u}) {
    Machine m({0xA4, 0x00}, Config{.clocksPerCycle = clocks});  // MUL AB, NOP
    m.core.Step();
    m.core.Step();
    EXPECT_EQ(m.core.Cycles(), 5u);
    EXPECT_EQ(m.core.Clocks(), 5u * clocks);
  }
}

// Serial port, mode 1 with timer 1 in mode 2 as the baud generator (TH1 = 0xFD: one
// overflow every 3 cycles).
void SetUpSerial(Machine& m, bool smod) {
  m.core.WriteSfr(sfr::kScon, 0x50);
  m.core.WriteSfr(sfr::kPcon, smod ? 0x80 : 0x00);
  m.core.WriteSfr(sfr::kTmod, 0x20);
  m.core.WriteSfr(sfr::kTh1, 0xFD);
  m.core.WriteSfr(sfr::kTl1, 0xFD);
  m.core.WriteSfr(sfr::kTcon, 0x40);
}

TEST(Serial, TransmitTakesTenBitTimesThenRaisesTiAndFeedsTheSink) {
  for (bool smod : {false, true}) {
    SCOPED_TRACE(smod ? "SMOD=1" : "SMOD=0");
    const uint64_t bitCycles = (smod ? 16 : 32) * 3;
    Machine m;
    SetUpSerial(m, smod);
    std::string sent;
    m.core.SetSerialSink([&sent](uint8_t b) { sent.push_back(char(b)); });
    m.core.WriteSfr(sfr::kSbuf, 'K');
    m.RunCycles(10 * bitCycles - 1);
    EXPECT_EQ(sent, "");
    EXPECT_EQ(m.core.ReadSfr(sfr::kScon) & 0x02, 0);
    m.RunCycles(1);
    EXPECT_EQ(sent, "K");
    EXPECT_EQ(m.core.ReadSfr(sfr::kScon) & 0x02, 0x02);
  }
}

TEST(Serial, ProgramPrintsThroughPollingLoop) {
  // loop: MOV A,@R0 ; JZ done ; CLR TI ; MOV SBUF,A ; JNB TI,$ ; INC R0 ; SJMP loop ; done: SJMP $
  Machine m(
      {0xE6, 0x60, 0x0A, 0xC2, 0x99, 0xF5, 0x99, 0x30, 0x99, 0xFD, 0x08, 0x80, 0xF3, 0x80, 0xFE});
  SetUpSerial(m, true);
  const std::string text = "Hi!\n";
  for (size_t i = 0; i < text.size(); ++i)
    m.core.Write(Space::kIram, uint16_t(0x40 + i), uint8_t(text[i]));
  m.core.Write(Space::kIram, 0, 0x40);
  std::string sent;
  m.core.SetSerialSink([&sent](uint8_t b) { sent.push_back(char(b)); });
  m.RunCycles(10 * 480);
  EXPECT_EQ(sent, text);
}

TEST(Serial, ReceiveWaitsForRenAndForRiToBeCleared) {
  // loop: JNB RI,$ ; MOV A,SBUF ; CLR RI ; MOVX @DPTR,A ; INC DPTR ; SJMP loop
  Machine m({0x30, 0x98, 0xFD, 0xE5, 0x99, 0xC2, 0x98, 0xF0, 0xA3, 0x80, 0xF5});
  SetUpSerial(m, true);
  m.core.WriteSfr(sfr::kScon, 0x40);  // mode 1, receiver off
  const uint8_t input[] = {'o', 'k', '!'};
  m.core.PushSerialInput(input);
  m.RunCycles(2000);
  EXPECT_EQ(m.core.SerialInputPending(), 3u);
  m.core.WriteSfr(sfr::kScon, 0x50);
  m.RunCycles(3 * 480 + 100);
  EXPECT_EQ(m.core.SerialInputPending(), 0u);
  EXPECT_EQ(std::string(m.core.Xram().begin(), m.core.Xram().begin() + 3), "ok!");
  EXPECT_EQ(m.core.Dptr(), 3);

  // Without a program that clears RI, only the first byte arrives.
  Machine idle({0x80, 0xFE});
  SetUpSerial(idle, true);
  idle.core.PushSerialInput(input);
  idle.RunCycles(5000);
  EXPECT_EQ(idle.core.ReadSfr(sfr::kSbuf), 'o');
  EXPECT_EQ(idle.core.SerialInputPending(), 2u);
}

// Interrupts. Vectors hold a marker: INC R2 (INT0), INC R3 (T0), INC R4 (INT1), INC R5 (T1),
// INC R6 (serial), each followed by RETI.
void PlaceVectors(Machine& m) {
  m.Place(0x0000, {0x02, 0x01, 0x00});  // LJMP 0x0100
  for (unsigned v = 0; v < 5; ++v) m.Place(uint16_t(3 + 8 * v), {uint8_t(0x0A + v), 0x32});
}

TEST(Interrupts, ExternalEdgeEntersVectorAndClearsFlag) {
  Machine m;
  PlaceVectors(m);
  m.core.Step();                      // LJMP
  m.core.WriteSfr(sfr::kTcon, 0x01);  // IT0: edge
  m.core.WriteSfr(sfr::kIe, 0x81);
  m.core.SetPortPins(3, 0xFB);
  EXPECT_EQ(m.core.ReadSfr(sfr::kTcon) & 0x02, 0x02);
  m.core.Step();  // NOP at 0x100 (the one after the IE write), then entry
  EXPECT_EQ(m.core.Pc(), 0x0003);
  EXPECT_EQ(m.core.ReadSfr(sfr::kTcon) & 0x02, 0);
  EXPECT_EQ(m.core.Read(Space::kIram, 8), 0x01);  // return address 0x0101
  EXPECT_EQ(m.core.Read(Space::kIram, 9), 0x01);
  m.core.Step();  // INC R2
  m.core.Step();  // RETI
  EXPECT_EQ(m.core.Pc(), 0x0101);
  EXPECT_EQ(m.core.R(2), 1);
  // The pin stays low: no new edge, no new interrupt.
  m.RunCycles(50);
  EXPECT_EQ(m.core.R(2), 1);
}

TEST(Interrupts, LevelTriggeredFollowsThePin) {
  Machine m;
  PlaceVectors(m);
  m.core.Step();
  m.core.WriteSfr(sfr::kIe, 0x81);  // IT0 = 0: level
  m.core.SetPortPins(3, 0xFB);
  m.RunCycles(20);
  EXPECT_GE(m.core.R(2), 2);  // re-entered while the pin is low
  m.core.SetPortPins(3, 0xFF);
  EXPECT_EQ(m.core.ReadSfr(sfr::kTcon) & 0x02, 0);
  m.RunCycles(10);  // a handler already entered finishes
  const uint8_t hits = m.core.R(2);
  m.RunCycles(50);
  EXPECT_EQ(m.core.R(2), hits);
}

TEST(Interrupts, PollingOrderWithinALevelAndPreemptionByHighPriority) {
  Machine m;
  PlaceVectors(m);
  m.core.Step();
  // INT0 and T0 both pending at low priority: INT0 first.
  m.core.WriteSfr(sfr::kTcon, 0x23);  // TF0, IE0 (edge-triggered: a level flag follows the pin)
  m.core.WriteSfr(sfr::kIe, 0x83);
  m.core.Step();
  EXPECT_EQ(m.core.Pc(), 0x0003);
  // T0 cannot interrupt the low-priority INT0 handler; a high-priority INT1 can.
  m.core.WriteSfr(sfr::kIp, 0x04);
  m.core.WriteSfr(sfr::kIe, 0x87);
  m.core.WriteSfr(sfr::kTcon, m.core.ReadSfr(sfr::kTcon) | 0x0C);  // IE1, edge-triggered
  m.core.Step();  // INC R2, then INT1 preempts (a debugger write to IE/IP delays nothing)
  EXPECT_EQ(m.core.Pc(), 0x0013);
  m.core.Step();  // INC R4
  m.core.Step();  // RETI back into the INT0 handler
  EXPECT_EQ(m.core.Pc(), 0x0004);
  m.core.Step();  // RETI of INT0: T0 waits one more instruction
  EXPECT_EQ(m.core.Pc(), 0x0101);
  m.core.Step();  // NOP at 0x0101, then T0 enters
  EXPECT_EQ(m.core.Pc(), 0x000B);
  EXPECT_EQ(m.core.R(2), 1);
  EXPECT_EQ(m.core.R(4), 1);
  EXPECT_EQ(m.core.ReadSfr(sfr::kTcon) & 0x20, 0);  // TF0 cleared on entry
}

TEST(Interrupts, HighPriorityHandlerIsNotPreemptedAndEaMasksAll) {
  Machine m;
  PlaceVectors(m);
  m.core.Step();
  m.core.WriteSfr(sfr::kIp, 0x01);
  m.core.WriteSfr(sfr::kIe, 0x03);  // EA off
  m.core.WriteSfr(sfr::kTcon, 0x23);
  m.RunCycles(10);
  EXPECT_EQ(m.core.R(2) + m.core.R(3), 0);
  m.core.WriteSfr(sfr::kIp, 0x03);  // both high
  m.core.WriteSfr(sfr::kIe, 0x83);
  m.core.Step();
  EXPECT_EQ(m.core.Pc(), 0x0003);
  m.core.Step();  // INC R2 inside the high handler: T0 (also high) must wait
  EXPECT_EQ(m.core.Pc(), 0x0004);
}

TEST(Interrupts, TimerOverflowEntryTiming) {
  // Timer 0 mode 2 overflowing every 16 cycles; the handler counts in R3. Over 1000 cycles
  // of NOPs with entry (2) + INC (1) + RETI (2) the handler runs once per period.
  Machine m;
  PlaceVectors(m);
  m.core.Step();
  m.core.WriteSfr(sfr::kTmod, 0x02);
  m.core.WriteSfr(sfr::kTh0, 0xF0);
  m.core.WriteSfr(sfr::kTl0, 0xF0);
  m.core.WriteSfr(sfr::kIe, 0x82);
  m.core.WriteSfr(sfr::kTcon, 0x10);
  m.RunCycles(16 * 50 + 8);
  EXPECT_EQ(m.core.R(3), 50);
}

TEST(Interrupts, ProgramWriteToIeDelaysEntryByOneInstruction) {
  Machine m;
  PlaceVectors(m);
  m.Place(0x0100, {0x75, 0xA8, 0x81, kNop, kNop});  // MOV IE,#0x81
  m.core.Step();
  m.core.WriteSfr(sfr::kTcon, 0x03);  // IE0 pending, edge-triggered
  m.core.Step();
  EXPECT_EQ(m.core.Pc(), 0x0103);
  m.core.Step();
  EXPECT_EQ(m.core.Pc(), 0x0003);
}

TEST(Interrupts, ChipSourcesBeyondTheClassicFive) {
  Machine m;
  PlaceVectors(m);
  m.Place(0x002B, {0x0F, 0x32});  // source 5: INC R7 ; RETI
  m.Place(0x0033, {0x09, 0x32});  // source 6: INC R1 ; RETI
  std::vector<unsigned> entered;
  m.core.SetInterruptEntryHook([&](unsigned source) {
    entered.push_back(source);
    if (source >= 5) m.core.SetInterruptSource(source, false, true, source == 6);
  });
  m.core.Step();
  m.core.SetInterruptSource(6, true, false, true);  // pending but disabled
  m.core.SetInterruptSource(5, true, true, false);
  m.RunCycles(1);
  EXPECT_TRUE(entered.empty());  // EA is off
  m.core.WriteSfr(sfr::kIe, 0x80);
  m.core.Step();
  EXPECT_EQ(m.core.Pc(), 0x002B);
  m.core.SetInterruptSource(6, true, true, true);  // high priority preempts source 5
  m.core.Step();
  EXPECT_EQ(m.core.Pc(), 0x0033);
  m.RunCycles(20);
  EXPECT_EQ(entered, (std::vector<unsigned>{5, 6}));
  EXPECT_EQ(m.core.R(7), 1);
  EXPECT_EQ(m.core.R(1), 1);
}

TEST(Interrupts, SerialInterruptLeavesTiForTheHandler) {
  Machine m;
  PlaceVectors(m);
  m.core.Step();
  m.core.WriteSfr(sfr::kIe, 0x90);
  m.core.WriteSfr(sfr::kScon, 0x02);  // TI
  m.core.Step();
  EXPECT_EQ(m.core.Pc(), 0x0023);
  EXPECT_EQ(m.core.ReadSfr(sfr::kScon) & 0x02, 0x02);
}

}  // namespace
}  // namespace sim::mcs51
