// Update Target of a 64 KiB image on the simulated bench, through the real driver library:
// the reports exchanged against the protocol's minimum, the time a real adapter would take
// (the simulator's 1 ms per report), and the host's own CPU time (no latency).
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/ui/ui.h"
#include "programmer/driver.h"
#include "programmer/flow.h"
#include "programmer/update_target.h"

namespace {

using programmer::Driver;

// Differences of the simulator's cumulative counters, as ProgramOnce takes them around one run.
struct Counters {
  long long received = 0;  // reports the adapter received from the host
  long long sent = 0;      // reports the adapter sent to the host
};

// Runs harbrin-sim beside this executable, with stderr merged into the output; it finds the bench
// through HARBRIN_SIM_DIR set in main. If popen fails the output is empty.
std::string Sim(const std::string& args) {
  std::string cmd = programmer::ExecutableDir() + "/harbrin-sim " + args + " 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
  }
  return out;
}

// A missing label or number reads as 0, so a failed Sim call gives zero counters rather than an
// error.
Counters ReadCounters() {
  Counters c;
  // "reports received  N" and "reports sent  N" lines.
  std::string show = Sim("counters");
  auto number = [&](const char* name) -> long long {
    size_t at = show.find(name);
    if (at == std::string::npos) return 0;
    // find_first_of skips the spaces between the label and its number.
    at = show.find_first_of("0123456789", at);
    return at == std::string::npos ? 0 : std::atoll(show.c_str() + at);
  };
  c.received = number("reports received");
  c.sent = number("reports sent");
  return c;
}

// User plus system CPU time of this process, with the seconds and the microseconds each summed
// before they are combined.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct RunFigures {
  bool ok = false;
  Counters reports;
  double wallSeconds = 0;
  double cpuSeconds = 0;
};

// Counter snapshots bracket the timed span, and only their differences are kept, so reports from
// earlier runs do not count. The harbrin-sim calls that read them fall outside the wall and CPU
// timing.
RunFigures ProgramOnce(Driver& driver, const programmer::TargetJob& job) {
  platform::ScriptedUi ui;
  platform::FakeClock clock;  // the detection pause is the programmer's, not the adapter's
  programmer::NullProgress progress;
  programmer::FlowContext ctx{driver, ui, clock, progress};
  Counters before = ReadCounters();
  double cpu0 = CpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  programmer::TargetResult r = programmer::UpdateTarget(ctx, job);
  auto t1 = std::chrono::steady_clock::now();
  double cpu1 = CpuSeconds();
  Counters after = ReadCounters();
  RunFigures f;
  // Any outcome other than kOk is reported as FAILED.
  f.ok = r.outcome == programmer::Outcome::kOk;
  f.reports = {after.received - before.received, after.sent - before.sent};
  f.wallSeconds = std::chrono::duration<double>(t1 - t0).count();
  f.cpuSeconds = cpu1 - cpu0;
  return f;
}

}  // namespace

int main() {
  char dir[] = "/tmp/harbrin-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 0;
  // Both variables must be set before the driver loads and before the first Sim call, so that the
  // library and harbrin-sim use the same bench directory.
  setenv("HARBRIN_ADAPTER", "sim", 1);
  setenv("HARBRIN_SIM_DIR", dir, 1);
  Sim("chip 0x5D007");

  programmer::LoadedDriver::Result loaded =
      programmer::LoadedDriver::Load(programmer::ExecutableDir(), programmer::DefaultVersionReader());
  if (loaded.error != programmer::DriverLoadError::kNone) {
    std::printf("program bench: driver not loaded: %s\n", loaded.message.c_str());
    return 0;
  }
  Driver& driver = loaded.driver.Get();

  programmer::TargetJob job;
  job.partName = "T5D007";
  job.deviceType = 0x5D007;
  job.lockedId = 0xFA2FF8;
  job.flashSize = 0x10000;
  job.options = {0xFF, 0xE3, 0xFF, 0xF7, 0x68, 0xE5, 0xFF, 0xFF, 0x05};
  job.code.resize(0x10000);
  // The byte pattern is i * 7 plus i >> 8, truncated: at i = 0x0101 that is 0x0707 + 1 = 0x0708,
  // stored as 0x08.
  for (size_t i = 0; i < job.code.size(); ++i) job.code[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  job.apLength = 0x10000;

  // 1 KiB at 0 and 1 KiB at 0xF000, 0xFF between.
  programmer::TargetJob sparse = job;
  // 0xF400 bytes of 0xFF, then 1 KiB copied at 0 and 1 KiB at 0xF000; apLength ends just after the
  // second copy.
  sparse.code.assign(0xF400, 0xFF);
  std::copy(job.code.begin(), job.code.begin() + 0x400, sparse.code.begin());
  std::copy(job.code.begin(), job.code.begin() + 0x400, sparse.code.begin() + 0xF000);
  sparse.apLength = 0xF400;

  // Rounds 64 KiB up to whole blocks of kIceDataSize.
  const long long blocks = (0x10000 + kIceDataSize - 1) / kIceDataSize;
  // The transfer's minimum: every write block with its status answer, one verify request with
  // its answer reports. The commands around it (firmware question, connect as, read ID,
  // erase, option bytes, disconnect) are counted apart.
  const long long transferReceived = blocks + 1;
  // Each block has its status answer, and the verify answer takes one report per block, hence
  // twice the block count.
  const long long transferSent = blocks + blocks;
  const long long commands = 6;

  struct Image {
    const char* name;
    const programmer::TargetJob* job;
  };
  for (const Image& image : {Image{"64 KiB full image", &job}, Image{"sparse image (1 KiB at 0, 1 KiB at 0xF000)", &sparse}}) {
    // The run at latency 0 gives the CPU figures and the run at latency 1000 gives the time a real
    // adapter would take. Latency is reset to 0 afterwards so the next image's fast run is not
    // slowed.
    RunFigures fast = ProgramOnce(driver, *image.job);
    Sim("latency 1000");
    RunFigures slow = ProgramOnce(driver, *image.job);
    Sim("latency 0");
    const long long total = slow.reports.received + slow.reports.sent;
    std::printf("program + verify, %s\n", image.name);
    std::printf("  outcome                      %s / %s\n", fast.ok ? "ok" : "FAILED", slow.ok ? "ok" : "FAILED");
    std::printf("  reports host -> adapter      %lld\n", fast.reports.received);
    std::printf("  reports adapter -> host      %lld\n", fast.reports.sent);
    // The divisor is the reports times 1 ms, so a ratio of 1.000 means the run took no time beyond
    // the latency of its reports.
    std::printf("  time at 1 ms per report      %.3f s for %lld reports (%.3f x the reports' own time)\n",
                slow.wallSeconds, total, slow.wallSeconds / (static_cast<double>(total) / 1000.0));
    std::printf("  host CPU, no latency         %.1f ms (simulator included; wall %.1f ms)\n",
                fast.cpuSeconds * 1000.0, fast.wallSeconds * 1000.0);
    // The minimum holds only for the full image. Whatever the fast run exchanged beyond it is
    // attributed to the six commands around the transfer.
    if (image.job == &job) {
      const long long minimum = transferReceived + transferSent;
      std::printf("  transfer minimum             %lld host -> adapter, %lld back; %lld reports around it for %lld commands\n",
                  transferReceived, transferSent, fast.reports.received + fast.reports.sent - minimum, commands);
    }
  }

  // Whole processes at latency 0, as a script runs them.
  const std::string bin = programmer::ExecutableDir();
  // The full image as raw bytes for the program process. If fopen fails nothing is written, and
  // that process shows as FAILED.
  const std::string image = std::string(dir) + "/image.bin";
  if (FILE* f = std::fopen(image.c_str(), "wb")) {
    std::fwrite(job.code.data(), 1, job.code.size(), f);
    std::fclose(f);
  }
  struct Process {
    const char* name;
    std::string command;
  };
  const Process processes[] = {
      {"chipforge detect -p T5D007", bin + "/chipforge detect -p T5D007"},
      {"chipforge program (64 KiB)", bin + "/chipforge program " + image + " -p T5D007 --option LOCK=off"},
  };
  std::printf("whole processes at latency 0 (best of 5)\n");
  for (const Process& p : processes) {
    double best = 1e9;
    bool ok = true;
    for (int i = 0; i < 5; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      // std::system runs before `&& ok` is evaluated, so all five runs take place even after a
      // failure, and ok stays true only if every exit status was 0.
      ok = std::system((p.command + " >/dev/null 2>&1").c_str()) == 0 && ok;
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::printf("  %-28s %.1f ms%s\n", p.name, best * 1000.0, ok ? "" : " (FAILED)");
  }
  // Both outcomes of the removal return 0, so this bench never fails a run.
  std::string rm = std::string("rm -rf ") + dir;
  if (std::system(rm.c_str()) != 0) return 0;
  return 0;
}
