// How many adapter reports a source-level `next` of the debugging engine costs, against the
// least a debugger needs for the same line. The least: each instruction of the line is one
// Step with its answer and one Read PC with its answer (4 reports); a call is run to its return
// with a temporary breakpoint: Set breakpoint, Run, one Query halted, Clear breakpoint and
// Read PC, each with its answer (10 reports). The engine's nexts and a replay of the same path
// through those primitives run on fresh benches; the bench's counters give the figures.
//
// bench_debug_next [LIBHARBRIN PROGRAM_DIR]   (counter.ihx and frames.ihx there; the build's by
// default)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "debugger/session.h"
#include "platform/module/launch.h"
#include "sim/bench.h"

namespace {

namespace fs = std::filesystem;

class Quiet : public debugger::Listener {
 public:
  void OnOutput(const std::string&, const std::string&) override {}
  void OnTrace(const std::string&, const std::string&, const std::vector<debugger::Field>&) override {}
  void OnBreakpointCommands(const debugger::Breakpoint&, uint32_t) override {}
};

struct Case {
  const char* name;
  const char* program;  // in PROGRAM_DIR, its .cdb beside it
  const char* from;     // where the nexts start
  int nexts;
};
constexpr Case kCases[] = {
    {"counter.c: bump(1); bump(2); idle++", "counter", "counter.c:31", 3},
    {"frames.c: calls++; the loop calling scale()", "frames", "frames.c:51", 4},
    {"frames.c: middle(3); g_hist[t & 3]++; fact(4) and the multiply", "frames", "frames.c:65", 3},
};

enum class Mode { kToStart, kNext, kReplay };

struct Run {
  bool ok = false;
  std::string error;
  uint64_t reports = 0;
  uint32_t steps = 0, calls = 0;  // of the replay: instructions stepped, calls run over
  std::vector<int> lines;         // where each next ended
};

bool IsCall(uint8_t opcode) { return opcode == 0x12 || (opcode & 0x1F) == 0x11; }

// One session on a fresh bench: to the first line, then the nexts as `mode` takes them.
Run Measure(const std::string& driver, const fs::path& programs, const Case& c, Mode mode, const fs::path& benchDir) {
  Run run;
  fs::remove_all(benchDir);
  platform::SetEnvironmentValue("HARBRIN_SIM_DIR", benchDir.string());
  {
    auto bench = sim::Bench::Open(benchDir.string());
    bench->SetChipType(sim::kDefaultChipType);
  }
  auto fail = [&](const std::string& why) {
    run.error = why;
    return run;
  };
  Quiet quiet;
  {
    debugger::Session s(quiet);
    std::string key, error;
    debugger::LoadResult loaded;
    debugger::Stop stop;
    if (auto st = s.LoadDriver(driver); !st) return fail(st.message);
    if (auto st = s.SelectTarget("T5D007", &key); !st) return fail(st.message);
    if (auto st = s.Connect(); !st) return fail(st.message);
    if (auto st = s.LoadProgram((programs / (std::string(c.program) + ".ihx")).string(), 0, &loaded); !st) return fail(st.message);
    const auto at = s.CodeLocation(c.from, &error);
    if (!at) return fail(error);
    debugger::Breakpoint* b = nullptr;
    if (auto st = s.AddBreakpoint(*at, &b); !st) return fail(st.message);
    if (auto st = s.Go(&stop); !st) return fail(st.message);
    s.DeleteBreakpoint(b->number);
    for (int n = 0; n < c.nexts && mode != Mode::kToStart; ++n) {
      if (mode == Mode::kNext) {
        if (auto st = s.StepLine(true, 1, &stop); !st) return fail(st.message);
      } else {
        // The same path as the engine's next, one primitive per instruction or call.
        const auto startLine = s.Symbols().LineAt(s.Pc());
        for (int guard = 0; guard < 20000; ++guard) {
          const uint32_t pc = s.Pc();
          const debugger::Instruction in = s.Disassemble(pc);
          if (!in.bytes.empty() && IsCall(in.bytes[0])) {
            if (auto st = s.RunTo((pc + static_cast<uint32_t>(in.bytes.size())) & 0xFFFF, &stop); !st) return fail(st.message);
            ++run.calls;
          } else {
            if (auto st = s.StepInstruction(1, &stop); !st) return fail(st.message);
            ++run.steps;
          }
          const uint32_t now = s.Pc();
          if (!s.Symbols().LineStartsAt(now)) continue;
          const auto line = s.Symbols().LineAt(now);
          if (line && (!startLine || line->line != startLine->line || line->file != startLine->file || now <= pc)) break;
        }
      }
      const auto line = s.Symbols().LineAt(s.Pc());
      run.lines.push_back(line ? static_cast<int>(line->line) : 0);
    }
    s.Shutdown();
  }
  auto bench = sim::Bench::Open(benchDir.string());
  const sim::Counters counters = bench->GetCounters();
  run.reports = counters.reportsReceived + counters.reportsSent;
  run.ok = true;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1 && argc != 3) {
    std::fprintf(stderr, "usage: bench_debug_next [LIBHARBRIN PROGRAM_DIR]\n");
    return 2;
  }
  const std::string driver = argc == 3 ? argv[1] : BENCH_DRIVER;
  const fs::path programs = argc == 3 ? argv[2] : BENCH_PROGRAM_DIR;
  platform::SetEnvironmentValue("HARBRIN_ADAPTER", "sim");
  platform::SetEnvironmentValue("HARBRIN_NO_WAIT", "1");
  const fs::path benchDir = fs::temp_directory_path() / ("harbrin-bench-next-" + std::to_string(platform::ProcessNumber()));
  std::printf("source-level next: adapter reports of the engine's nexts against the least needed\n");
  uint64_t allNext = 0, allNeeded = 0;
  for (const Case& c : kCases) {
    const Run base = Measure(driver, programs, c, Mode::kToStart, benchDir);
    const Run next = Measure(driver, programs, c, Mode::kNext, benchDir);
    const Run replay = Measure(driver, programs, c, Mode::kReplay, benchDir);
    if (!base.ok || !next.ok || !replay.ok) {
      std::printf("%s: %s%s%s\n", c.name, base.error.c_str(), next.error.c_str(), replay.error.c_str());
      continue;
    }
    const uint64_t engine = next.reports - base.reports;
    const uint64_t primitives = replay.reports - base.reports;
    const uint64_t needed = 4ull * replay.steps + 10ull * replay.calls;
    std::string lines;
    for (int l : next.lines) lines += " " + std::to_string(l);
    std::printf("%s: %d nexts (to lines%s), %u instructions stepped and %u calls run over\n", c.name, c.nexts, lines.c_str(),
                replay.steps, replay.calls);
    std::printf("  engine %llu reports (%.1f per next), through the primitives %llu, needed %llu: %.2fx the least\n",
                static_cast<unsigned long long>(engine), double(engine) / c.nexts,
                static_cast<unsigned long long>(primitives), static_cast<unsigned long long>(needed),
                needed == 0 ? 0.0 : double(engine) / double(needed));
    allNext += engine;
    allNeeded += needed;
  }
  if (allNeeded > 0) {
    std::printf("all: engine %llu reports, needed %llu: %.2fx\n", static_cast<unsigned long long>(allNext),
                static_cast<unsigned long long>(allNeeded), double(allNext) / double(allNeeded));
  }
  std::error_code ec;
  fs::remove_all(benchDir, ec);
  return 0;
}
