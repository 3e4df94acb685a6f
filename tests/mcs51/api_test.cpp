// The execution API, SFR hooks, debugger memory access, the disassembler and the HEX loader.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/mcs51/ihex.h"
#include "sim/mcs51/mcs51.h"

namespace sim::mcs51 {
namespace {

void Load(Core& core, uint16_t at, std::vector<uint8_t> bytes) {
  core.WriteBlock(Space::kCode, at, bytes);
}

// INC R2 ; INC R3 ; SJMP back to INC R2
Core& CountingLoop(Core& core) {
  Load(core, 0, {0x0A, 0x0B, 0x80, 0xFC});
  return core;
}

TEST(Run, StopsAtBreakpointBeforeExecutingItAndResumesFromIt) {
  Core core;
  CountingLoop(core);
  core.AddBreakpoint(0x0001);
  RunResult r = core.Run();
  EXPECT_EQ(r.reason, StopReason::kBreakpoint);
  EXPECT_EQ(r.instructions, 1u);
  EXPECT_EQ(core.Pc(), 0x0001);
  EXPECT_EQ(core.R(3), 0);
  r = core.Run();  // resumes: executes the instruction at the breakpoint, stops there again
  EXPECT_EQ(r.reason, StopReason::kBreakpoint);
  EXPECT_EQ(r.instructions, 3u);
  EXPECT_EQ(core.R(2), 2);
  EXPECT_EQ(core.R(3), 1);
  EXPECT_EQ(core.Breakpoints(), std::vector<uint16_t>{0x0001});
  core.RemoveBreakpoint(0x0001);
  EXPECT_FALSE(core.HasBreakpoint(0x0001));
  EXPECT_EQ(core.Run({.instructions = 30}).reason, StopReason::kBudget);
  core.AddBreakpoint(0x0000);
  core.AddBreakpoint(0x0002);
  core.ClearBreakpoints();
  EXPECT_TRUE(core.Breakpoints().empty());
  EXPECT_EQ(core.Run({.instructions = 30}).reason, StopReason::kBudget);
}

TEST(Run, InstructionAndCycleBudgets) {
  Core core;
  CountingLoop(core);
  RunResult r = core.Run({.instructions = 7});
  EXPECT_EQ(r.reason, StopReason::kBudget);
  EXPECT_EQ(r.instructions, 7u);
  EXPECT_EQ(core.Instructions(), 7u);
  // Cycles: INC (1) INC (1) SJMP (2) per turn; a budget of 8 cycles is two turns.
  Core other;
  CountingLoop(other);
  r = other.Run({.cycles = 8});
  EXPECT_EQ(r.reason, StopReason::kBudget);
  EXPECT_EQ(r.instructions, 6u);
  EXPECT_EQ(other.Cycles(), 8u);
  // A budget that ends inside an instruction lets the instruction finish.
  r = other.Run({.cycles = 3});
  EXPECT_EQ(other.Cycles(), 12u);
  EXPECT_EQ(r.instructions, 3u);
  EXPECT_EQ(other.Run({.cycles = 0}).instructions, 0u);
}

TEST(Run, HaltRequestFromAnotherThread) {
  Core core;
  Load(core, 0, {0x80, 0xFE});  // SJMP $
  std::atomic<bool> started{false};
  RunResult r{};
  std::thread runner([&] {
    started = true;
    r = core.Run();
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  core.RequestHalt();
  runner.join();
  EXPECT_EQ(r.reason, StopReason::kHaltRequest);
  EXPECT_GT(r.instructions, 0u);
  // The request is consumed: the next run goes on.
  EXPECT_EQ(core.Run({.instructions = 5}).reason, StopReason::kBudget);
}

TEST(Run, StepReportsEachInstruction) {
  Core core;
  CountingLoop(core);
  EXPECT_EQ(core.Step(), StopReason::kStep);
  EXPECT_EQ(core.Pc(), 1);
  EXPECT_EQ(core.Step(), StopReason::kStep);
  EXPECT_EQ(core.Step(), StopReason::kStep);
  EXPECT_EQ(core.Pc(), 0);
  EXPECT_EQ(core.Instructions(), 3u);
  EXPECT_EQ(core.Cycles(), 4u);
}

TEST(Run, OperandsPastTheEndOfCodeWrapToItsStart) {
  // MOV DPTR,#data16 at 0xFFFF takes its operands from 0x0000 and 0x0001.
  Core core;
  core.Code()[0xFFFF] = 0x90;
  core.Code()[0x0000] = 0x12;
  core.Code()[0x0001] = 0x34;
  core.SetPc(0xFFFF);
  EXPECT_EQ(core.Step(), StopReason::kStep);
  EXPECT_EQ(core.Dptr(), 0x1234);
  EXPECT_EQ(core.Pc(), 0x0002);
  // Code changed between runs, and by a hook during a run (flash programmed by the program).
  core.Code()[0x0000] = 0x56;
  core.SetSfrWriteHook(0xC1, [&core](uint8_t, uint8_t v) { core.Code()[0x0001] = v; });
  core.WriteBlock(Space::kCode, 0xFFFC, std::vector<uint8_t>{0x75, 0xC1, 0x78});  // MOV 0xC1,#0x78
  core.SetPc(0xFFFC);
  EXPECT_EQ(core.Run({.instructions = 2}).instructions, 2u);
  EXPECT_EQ(core.Dptr(), 0x5678);
}

TEST(Run, RelativeJumpsWrapAroundTheEndOfCode) {
  // 0x0000: SJMP back to 0xFFFE; 0xFFFE: SJMP forward over the end to 0x0004, where
  // MOV A,#5Ah runs, then SJMP $. The run loop (which looks at PC only now and then) and the
  // single step move PC alike.
  for (const bool step : {false, true}) {
    Core core;
    core.WriteBlock(Space::kCode, 0xFFFE,
                    std::vector<uint8_t>{0x80, 0x04, 0x80, 0xFC, 0x00, 0x00, 0x74, 0x5A, 0x80, 0xFE});
    if (step) {
      EXPECT_EQ(core.Step(), StopReason::kStep);
      EXPECT_EQ(core.Pc(), 0xFFFE);
      EXPECT_EQ(core.Step(), StopReason::kStep);
      EXPECT_EQ(core.Step(), StopReason::kStep);
    } else {
      EXPECT_EQ(core.Run({.instructions = 20}).instructions, 20u);
    }
    EXPECT_EQ(core.Pc(), 0x0006) << (step ? "Step" : "Run");
    EXPECT_EQ(core.A(), 0x5A) << (step ? "Step" : "Run");
  }
}

TEST(Run, HookSeesTheCurrentCycleAndMayMovePcAndRegisterBank) {
  Core core;
  uint64_t cyclesAtWrite = 0;
  core.SetSfrWriteHook(0xC1, [&](uint8_t, uint8_t) {
    cyclesAtWrite = core.Cycles();
    core.SetSfrStorage(sfr::kPsw, 0x08);  // register bank 1
    core.SetPc(0x0010);
  });
  // NOP ; NOP ; MOV 0xC1,#1 ; ... 0x0010: MOV R0,#0x55
  Load(core, 0, {0x00, 0x00, 0x75, 0xC1, 0x01});
  Load(core, 0x10, {0x78, 0x55});
  EXPECT_EQ(core.Run({.instructions = 4}).instructions, 4u);
  EXPECT_EQ(cyclesAtWrite, 2u);  // the MOV's own cycles count after its write
  EXPECT_EQ(core.Read(Space::kIram, 0x08), 0x55);
  EXPECT_EQ(core.Read(Space::kIram, 0x00), 0x00);
  EXPECT_EQ(core.Pc(), 0x0012);
  EXPECT_EQ(core.Cycles(), 5u);
}

TEST(Reset, RestoresRegistersAndKeepsMemories) {
  Core core;
  CountingLoop(core);
  core.Run({.instructions = 10});
  core.Write(Space::kXram, 0x1234, 0x56);
  core.WriteSfr(sfr::kSp, 0x60);
  core.WriteSfr(sfr::kP1, 0x00);
  core.WriteSfr(sfr::kPsw, 0x18);
  core.Reset();
  EXPECT_EQ(core.Pc(), 0);
  EXPECT_EQ(core.ReadSfr(sfr::kSp), 0x07);
  EXPECT_EQ(core.ReadSfr(sfr::kP1), 0xFF);
  EXPECT_EQ(core.ReadSfr(sfr::kPsw), 0x00);
  EXPECT_EQ(core.Read(Space::kXram, 0x1234), 0x56);
  EXPECT_EQ(core.Read(Space::kIram, 2), 4);  // R2 of bank 0 kept its count
  EXPECT_EQ(core.Read(Space::kCode, 0), 0x0A);
}

TEST(Memory, DebuggerAccessToEverySpace) {
  Core core;
  const uint8_t data[] = {1, 2, 3};
  for (Space space : {Space::kCode, Space::kXram}) {
    core.WriteBlock(space, 0xFFFF, data);  // wraps to 0x0000
    uint8_t back[3] = {};
    core.ReadBlock(space, 0xFFFF, back);
    EXPECT_EQ(std::memcmp(back, data, 3), 0);
    EXPECT_EQ(core.Read(space, 0x0001), 3);
  }
  core.Write(Space::kIram, 0xC0, 0x99);  // upper IRAM, not an SFR
  EXPECT_EQ(core.Read(Space::kIram, 0xC0), 0x99);
  EXPECT_EQ(core.ReadSfr(0xC0), 0x00);
  core.Write(Space::kSfr, 0xF0, 0x42);
  EXPECT_EQ(core.Read(Space::kSfr, 0xF0), 0x42);
  EXPECT_EQ(core.Read(Space::kSfr, 0x30), core.Read(Space::kIram, 0x30));
  core.Write(Space::kSfr, sfr::kAcc, 0x07);
  EXPECT_EQ(core.Read(Space::kSfr, sfr::kPsw), 0x01);  // parity of A
}

TEST(SfrHooks, PagedRegisterFallsThroughToTheCoreOnPageZero) {
  // A chip model's paging: SFRPI (0xAC) selects the page; on page 1, address 0xE2 is the
  // chip's own register, on page 0 the core's plain storage.
  Core core;
  uint8_t pageReg = 0, chipReg = 0;
  std::vector<bool> latchReads;
  core.SetSfrReadHook(0xAC, [&](uint8_t, bool latch) {
    latchReads.push_back(latch);
    return pageReg;
  });
  core.SetSfrWriteHook(0xAC, [&](uint8_t, uint8_t v) { pageReg = v & 0x0F; });
  core.SetSfrReadHook(0xE2, [&](uint8_t a, bool latch) {
    return (pageReg & 0x0F) == 1 ? chipReg : core.ReadSfrUnhooked(a, latch);
  });
  core.SetSfrWriteHook(0xE2, [&](uint8_t a, uint8_t v) {
    if ((pageReg & 0x0F) == 1)
      chipReg = v;
    else
      core.WriteSfrUnhooked(a, v);
  });
  // MOV 0xE2,#0x11 ; ORL 0xAC,#0x01 ; MOV 0xE2,#0x22 ; MOV A,0xE2 ; ANL 0xAC,#0xF0 ; MOV R7,0xE2
  Load(core, 0,
       {0x75, 0xE2, 0x11, 0x43, 0xAC, 0x01, 0x75, 0xE2, 0x22, 0xE5, 0xE2, 0x53, 0xAC, 0xF0, 0xAF,
        0xE2});
  core.Run({.instructions = 6});
  EXPECT_EQ(chipReg, 0x22);
  EXPECT_EQ(core.A(), 0x22);
  EXPECT_EQ(core.R(7), 0x11);
  EXPECT_EQ(core.SfrStorage(0xE2), 0x11);
  EXPECT_EQ(latchReads, (std::vector<bool>{true, true}));  // ORL and ANL read for modify
  EXPECT_EQ(core.Read(Space::kSfr, 0xAC), 0);              // the debugger sees through the hook too

  core.SetSfrReadHook(0xE2, nullptr);
  core.SetSfrWriteHook(0xE2, nullptr);
  core.WriteSfr(0xE2, 0x33);
  EXPECT_EQ(core.SfrStorage(0xE2), 0x33);
  EXPECT_EQ(chipReg, 0x22);
}

TEST(SfrHooks, BitInstructionsGoThroughTheHook) {
  Core core;
  uint8_t reg = 0x00;
  core.SetSfrReadHook(0xC8, [&](uint8_t, bool) { return reg; });
  core.SetSfrWriteHook(0xC8, [&](uint8_t, uint8_t v) { reg = v; });
  Load(core, 0, {0xD2, 0xCA, 0xA2, 0xCA, 0xB2, 0xCF});  // SETB 0xC8.2 ; MOV C,0xC8.2 ; CPL 0xC8.7
  core.Run({.instructions = 3});
  EXPECT_EQ(reg, 0x84);
  EXPECT_EQ(core.Psw() & 0x80, 0x80);
}

TEST(XramHooks, MovxGoesToTheHooks) {
  Core core;
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  core.SetXramHooks([](uint16_t a) { return uint8_t(a >> 8); },
                    [&](uint16_t a, uint8_t v) { writes.emplace_back(a, v); });
  // MOV DPTR,#0x4321 ; MOVX A,@DPTR ; INC A ; MOVX @DPTR,A
  Load(core, 0, {0x90, 0x43, 0x21, 0xE0, 0x04, 0xF0});
  core.Run({.instructions = 4});
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].first, 0x4321);
  EXPECT_EQ(writes[0].second, 0x44);
  EXPECT_EQ(core.Xram()[0x4321], 0);
}

TEST(Disassembler, FormatsOperandsFromTheTable) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint16_t pc;
    const char* text;
  };
  const Case cases[] = {
      {{0x00}, 0, "NOP"},
      {{0x75, 0x90, 0x12}, 0, "MOV P1,#0x12"},
      {{0x85, 0x30, 0x31}, 0, "MOV 0x31,0x30"},
      {{0xD2, 0x99}, 0, "SETB TI"},
      {{0xC2, 0xD3}, 0, "CLR RS0"},
      {{0x20, 0x0F, 0x04}, 0x100, "JB 0x21.7,0x0107"},
      {{0x30, 0x94, 0xFD}, 0x100, "JNB P1.4,0x0100"},
      {{0xB0, 0xE7}, 0, "ANL C,/ACC.7"},
      {{0xA2, 0xC9}, 0, "MOV C,0xC8.1"},
      {{0x11, 0x56}, 0x7FE, "ACALL 0x0856"},
      {{0xE1, 0x00}, 0x100, "AJMP 0x0700"},
      {{0x02, 0x12, 0x34}, 0, "LJMP 0x1234"},
      {{0x90, 0xAB, 0xCD}, 0, "MOV DPTR,#0xABCD"},
      {{0xB6, 0x31, 0xFA}, 0x100, "CJNE @R0,#0x31,0x00FD"},
      {{0xDF, 0xFE}, 0x100, "DJNZ R7,0x0100"},
      {{0xD5, 0xE0, 0x00}, 0x200, "DJNZ ACC,0x0203"},
      {{0xE7}, 0, "MOV A,@R1"},
      {{0x8C, 0x83}, 0, "MOV DPH,R4"},
      {{0xF2}, 0, "MOVX @R0,A"},
      {{0x83}, 0, "MOVC A,@A+PC"},
      {{0xA5}, 0, "TRAP"},
      {{0x80}, 0xFFFE, "SJMP 0x0000"},  // missing byte reads as zero; target wraps
  };
  for (const Case& c : cases) {
    Disassembly d = Disassemble(c.bytes, c.pc);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.length, GetOpcodeInfo(c.bytes[0]).length);
  }
}

TEST(Disassembler, EveryOpcodeFormatsCompletely) {
  for (unsigned op = 0; op < 256; ++op) {
    const uint8_t bytes[3] = {uint8_t(op), 0x81, 0x42};
    Disassembly d = Disassemble(bytes, 0x1000);
    EXPECT_EQ(d.text.find('{'), std::string::npos) << d.text;
    EXPECT_FALSE(d.text.empty());
    EXPECT_GE(d.length, 1);
    EXPECT_LE(d.length, 3);
  }
  Core core;
  Load(core, 0x10, {0x12, 0x00, 0x30});
  EXPECT_EQ(core.DisassembleAt(0x10).text, "LCALL 0x0030");
}

TEST(IntelHex, LoadsRecordsAndRejectsDamage) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    const char* error;  // substring
  };
  const Case cases[] = {
      {"data and end", ":03001000020030BB\n:00000001FF\n", true, ""},
      {"CRLF and blank lines", ":03001000020030BB\r\n\r\n:00000001FF\r\n", true, ""},
      {"bad checksum", ":03001000020030BA\n:00000001FF\n", false, "checksum"},
      {"short record", ":03001000020030\n:00000001FF\n", false, "length"},
      {"not hex", ":03001000020G30BB\n:00000001FF\n", false, "hex"},
      {"no colon", "03001000020030BB\n", false, "':'"},
      {"no end record", ":03001000020030BB\n", false, "end-of-file"},
      {"beyond memory", ":020000040001F9\n:0100000055AA\n:00000001FF\n", false, "beyond"},
      {"record type that ends the reading", ":00000006FA\n:00000001FF\n", false, "line 1: record type 06"},
      {"stray line", ":03001000020030BB\nint main;\n:00000001FF\n", false, "line 2:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> memory(0x10000, 0xFF);
    HexLoadResult r = LoadIntelHex(c.text, memory);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    if (c.ok) {
      EXPECT_EQ(memory[0x10], 0x02);
      EXPECT_EQ(memory[0x12], 0x30);
      EXPECT_EQ(memory[0x13], 0xFF);
      EXPECT_EQ(r.bytes, 3u);
      EXPECT_EQ(r.highest, 0x13u);
    }
  }
  // A segment address record moves the following data.
  std::vector<uint8_t> memory(0x20000, 0);
  HexLoadResult r = LoadIntelHex(":020000021000EC\n:0100050077 83\n:00000001FF\n", memory);
  EXPECT_FALSE(r.ok);  // the space inside the record is damage
  r = LoadIntelHex(":020000021000EC\n:010005007783\n:00000001FF\n", memory);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(memory[0x10005], 0x77);
}

}  // namespace
}  // namespace sim::mcs51
