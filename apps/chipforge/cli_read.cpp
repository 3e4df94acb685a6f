// chipforge read: the chip's flash (or part of it) to a file or standard output.
#include "cli_common.h"
#include "platform/fs/files.h"
#include "programmer/code_buffer.h"
#include "programmer/flow_jobs.h"
#include "programmer/intel_hex.h"
#include "programmer/target_ops.h"

namespace chipforge {

using namespace programmer;

namespace {

// Implements read. Run checks the output and range options, picks the part, opens a session and
// reads the range into a byte image with ReadTargetRange. It then writes the image as raw bytes or
// compact Intel HEX through WriteFileSafely. Start and length are hexadecimal strings checked here
// against the part's flash size. A failed read goes to ReportTargetResult before any file is
// written.
struct Options {
  std::string part;
  std::string file;
  std::string start;
  std::string length;
  std::string format = "auto";
};

int Run(const Globals& g, Output& out, const Options& o) {
  // Standard output carries the JSON lines; the flash cannot share it.
  if (g.json && o.file == "-") return Usage(out, "-o - cannot be combined with --json: give a file");
  Resources res;
  if (int rc = res.Load(out); rc != kExitOk) return rc;
  Workspace ws(res.records, res.isp, out);
  JobOptions jo;
  jo.part = o.part;
  if (int rc = PickPart(out, ws, jo); rc != kExitOk) return rc;
  TargetJob job = MakeTargetJob(ws);
  uint32_t start = 0;
  // By default the whole flash is read, starting at 0.
  uint32_t length = job.flashSize;
  if (!o.start.empty()) {
    auto v = ParseHex(o.start);
    // The start must lie strictly inside the flash. It then shortens the default length so the
    // read still ends exactly at the end of the flash.
    if (!v || *v >= job.flashSize) return Usage(out, "--start: expected a hexadecimal address inside the flash");
    start = *v;
    length = job.flashSize - start;
  }
  if (!o.length.empty()) {
    auto v = ParseHex(o.length);
    // Widening start to 64 bits keeps start + length from wrapping. For example, with flashSize
    // 0x8000 and start 0x4000, a length of 0x4000 is accepted and 0x4001 is refused.
    if (!v || *v == 0 || uint64_t{start} + *v > job.flashSize) {
      return Usage(out, "--length: expected a hexadecimal byte count that ends inside the flash (" +
                            Hex(job.flashSize) + " bytes)");
    }
    length = *v;
  }
  // auto picks HEX from the file extension, ignoring case. "-" and any other name give binary.
  const bool hex = o.format == "hex" || (o.format == "auto" && (EndsWithNoCase(o.file, ".hex") ||
                                                                EndsWithNoCase(o.file, ".ihx") ||
                                                                EndsWithNoCase(o.file, ".ihex")));
  JsonObject& result = out.Result();
  result.Str("part", job.partName).Str("file", o.file).Num("start", start).Num("length", length)
      .Str("format", hex ? "hex" : "bin");
  Session s(out);
  // The session opens only after every option has been checked, so a usage error never reaches the
  // adapter.
  if (int rc = s.Open(g); rc != kExitOk) return rc;
  std::vector<uint8_t> image;
  TargetResult r = ReadTargetRange(s.Ctx(), job, start, length, image);
  if (r.outcome != Outcome::kOk) return ReportTargetResult(out, s, res, job, r);
  std::string text;
  std::span<const uint8_t> bytes = image;
  if (hex) {
    // Erased stretches are left out: the file loads back to the same flash.
    text = FormatIntelHexCompact(image, start);
    // The span is pointed at the text so the single write below serves both formats. The text must
    // stay alive until that write.
    bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  std::string failed = platform::WriteFileSafely(o.file, bytes);
  if (!failed.empty()) {
    out.Error(failed);
    return kExitFile;
  }
  // The byte count and checksum describe the flash image, not the HEX text that was written.
  result.Num("bytes", static_cast<long long>(image.size())).Num("checksum", ByteSum16(image));
  // With -o - the data itself is on standard output, so no summary line is added there.
  if (o.file != "-") {
    out.Line(o.file + ": " + std::to_string(image.size()) + " bytes from " + Hex(start, 4) + ", checksum " +
             Hex(ByteSum16(image), 4));
  }
  return kExitOk;
}

}  // namespace

void AddReadCommand(CLI::App& app, Commands& commands) {
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand(
      "read", "Read the chip's flash to a file (refused for a read-protected chip: `erase` clears "
              "it, and --option LOCK=off when programming keeps it readable).");
  AddPartOption(cmd, o->part, true);
  cmd->add_option("-o,--output", o->file,
                  "Output file, - for standard output. A symbolic link or a device is written "
                  "through; a file is replaced only once the whole read succeeded.\n"
                  "e.g. -o backup.hex")
      ->required();
  cmd->add_option("--start", o->start, "First address, hexadecimal (default 0).\ne.g. --start 4000");
  cmd->add_option("--length", o->length, "Byte count, hexadecimal (default: to the end of flash).\n"
                                         "e.g. --length 1000");
  cmd->add_option("--format", o->format,
                  "auto (Intel HEX for .hex/.ihx/.ihex, binary otherwise), hex or bin. HEX leaves out "
                  "the erased (0xFF) stretches.\ne.g. --format hex")
      ->check(CLI::IsMember({"auto", "hex", "bin"}))
      ->default_str("auto");
  commands.push_back({cmd, "read", [o](const Globals& g, Output& out) { return Run(g, out, *o); }});
}

}  // namespace chipforge
