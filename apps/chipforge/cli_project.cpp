// chipforge project save | show: project files (.tpj).
#include <cstdio>

#include "cli_common.h"
#include "programmer/code_buffer.h"
#include "programmer/project_file.h"

namespace chipforge {

using namespace programmer;

namespace {

// Implements project save and project show, and builds the parent project command around them.
// Save builds a workspace from the same job options as program, warns about locking and writes it
// with SaveProject. Show reads and parses a project file, then uses the loaded part records, when
// they load, to name the part and check the code against it. It then prints every header field as
// an aligned table and mirrors the same fields into the JSON result. The form subcommand is
// attached last.
struct SaveOptions {
  JobOptions job;
  std::string file;
};

int Save(Output& out, const SaveOptions& o) {
  Resources res;
  if (int rc = res.Load(out); rc != kExitOk) return rc;
  Workspace ws(res.records, res.isp, out);
  if (int rc = BuildWorkspace(out, ws, o.job); rc != kExitOk) return rc;
  WarnIfLocking(out, ws);
  Status saved = SaveProject(ws, o.file);
  // SaveProject's error goes out as a file error, with whatever exit code FileError gives.
  if (!saved) return FileError(out, saved.error());
  out.Line(o.file + ": project of " + ws.part.DisplayName() + ", " + std::to_string(ws.buffer.data.size()) +
           " bytes of code");
  out.Result().Str("file", o.file).Str("part", ws.part.DisplayName())
      .Num("bytes", static_cast<long long>(ws.buffer.data.size()));
  return kExitOk;
}

int Show(Output& out, const std::string& file) {
  auto bytes = ReadWholeFile(file);
  if (!bytes) return FileError(out, bytes.error());
  auto parsed = ParseProject(bytes.value(), file);
  if (!parsed) return FileError(out, parsed.error());
  const ProjectHeader& h = parsed.value().header;
  Resources res;
  std::string partName;
  // A failed resource load is not an error here. The header is still shown, just without a part
  // name or fit check.
  if (res.Load(out) == kExitOk) {
    // A part index with no record likewise just leaves partName empty.
    if (auto rec = res.records.Record(h.partIndex)) {
      partName = DisplayName(*rec);
      // What `program` would refuse is not shown as a sound project either.
      if (!parsed.value().code.empty()) {
        // A project with no code skips the fit check, because there is nothing to place.
        if (Status fits = CheckProjectAgainstPart(parsed.value(), *rec, file); !fits) {
          return FileError(out, fits.error());
        }
      }
    }
  }
  std::string options;
  for (uint8_t b : h.options) {
    char buf[4];
    // buf holds at most a space, two hex digits and the terminating zero, which is exactly 4
    // bytes.
    std::snprintf(buf, sizeof buf, "%s%02X", options.empty() ? "" : " ", b);
    options += buf;
  }
  char stamp[32];
  // The first saveTime byte is added to 2000 to form the year. The remaining five bytes are
  // printed as they are.
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", 2000 + h.saveTime[0], h.saveTime[1],
                h.saveTime[2], h.saveTime[3], h.saveTime[4], h.saveTime[5]);
  // Any ispSource other than kDefault or kUserFile is shown as "none".
  const char* isp = h.ispSource == IspSource::kDefault ? "default" : h.ispSource == IspSource::kUserFile ? "user file" : "none";
  std::vector<std::pair<std::string, std::string>> rows = {
      {"type", std::to_string(h.type)},
      {"version", std::to_string(h.version) + " (" + Hex(h.version, 4) + ")"},
      {"header length", std::to_string(h.headerLength)},
      {"code file", h.codeFileName},
      {"code length", std::to_string(h.codeLength)},
      {"code checksum", Hex(h.codeChecksum, 4)},
      {"part id", std::to_string(h.partId)},
      {"part index", std::to_string(h.partIndex) + (partName.empty() ? "" : " (" + partName + ")")},
      {"area state", std::to_string(h.areaState)},
      {"start address", Hex(h.startAddress, 8) + ((h.startAddress & kUserDefineFlag) != 0 ? " (User Define)" : "")},
      {"option bytes", options},
      {"ISP code", std::string(isp) + (h.ispName.empty() ? "" : " \"" + h.ispName + "\"")},
      {"AP length", std::to_string(h.apLength)},
      {"ISP-code length", std::to_string(h.ispCodeLength)},
      {"serial flags", Hex(h.serial.flags, 2) + (h.serial.Enabled() ? " (enabled" : " (disabled") +
                           (h.serial.AutoIncrement() ? ", auto increment)" : ")")},
      {"serial address", Hex(h.serial.address, 4)},
      {"serial number", Hex(h.serial.startNumber, 8)},
      {"serial string", "\"" + h.serial.StringText() + "\""},
      {"serial word", Hex(h.serial.word, 8)},
      {"max count", std::to_string(h.serial.maxCount)},
      {"saved", stamp},
      {"random", Hex(static_cast<uint32_t>(h.random[0] << 8 | h.random[1]), 4)},
      {"header checksum", Hex(h.headerChecksum, 4)},
  };
  // Index 9 places the row right after "area state" (index 8) and before "start address". Only
  // type 3 headers show it.
  if (h.type == 3) rows.insert(rows.begin() + 9, {"legacy area mode", std::to_string(h.legacyAreaMode)});
  for (const auto& [k, v] : rows) {
    char line[512];
    // %-16s pads the key and its colon to 16 characters so the values line up. snprintf cuts a
    // line longer than 511 characters.
    std::snprintf(line, sizeof line, "%-16s %s", (k + ":").c_str(), v.c_str());
    out.Line(line);
  }
  JsonObject& j = out.Result();
  j.Str("file", file);
  j.Num("type", h.type).Num("version", h.version).Num("headerLength", h.headerLength);
  j.Str("codeFileName", h.codeFileName).Num("codeLength", h.codeLength).Num("codeChecksum", h.codeChecksum);
  j.Num("partId", h.partId).Num("partIndex", h.partIndex).Str("part", partName);
  // legacyAreaMode goes into the JSON for every header type, although the table shows it only for
  // type 3.
  j.Num("areaState", h.areaState).Num("legacyAreaMode", h.legacyAreaMode).Num("startAddress", h.startAddress);
  j.Str("options", options).Num("ispSource", static_cast<int>(h.ispSource)).Str("ispName", h.ispName);
  j.Num("apLength", h.apLength).Num("ispCodeLength", h.ispCodeLength);
  j.Num("serialFlags", h.serial.flags).Num("serialAddress", h.serial.address);
  j.Num("serialNumber", h.serial.startNumber).Str("serialString", h.serial.StringText());
  j.Num("serialWord", h.serial.word).Num("maxCount", h.serial.maxCount);
  j.Str("saved", stamp).Num("random", h.random[0] << 8 | h.random[1]).Num("headerChecksum", h.headerChecksum);
  return kExitOk;
}

}  // namespace

void AddProjectCommand(CLI::App& app, Commands& commands) {
  auto* project = app.add_subcommand("project", "Project files (.tpj): code, part, options, areas, "
                                                "ISP code and serial settings in one file.");
  // Exactly one of save, show or form must follow project, or parsing fails.
  project->require_subcommand(1);
  auto save = std::make_shared<SaveOptions>();
  auto* saveCmd = project->add_subcommand("save", "Save a project made from files and options.");
  AddJobOptions(saveCmd, save->job);
  saveCmd->add_option("-o,--output", save->file,
                      "The project file to write (a symbolic link keeps pointing at it).\ne.g. -o app.tpj")
      ->required();
  commands.push_back({saveCmd, "project save", [save](const Globals&, Output& out) { return Save(out, *save); }});
  auto file = std::make_shared<std::string>();
  auto* showCmd = project->add_subcommand("show", "Show every header field of a project file.");
  showCmd->add_option("FILE", *file, "The project file.\ne.g. app.tpj")->required();
  // Show takes only the file and ignores the globals, because it never opens an adapter session.
  commands.push_back({showCmd, "project show", [file](const Globals&, Output& out) { return Show(out, *file); }});
  AddProjectFormCommand(*project, commands);
}

}  // namespace chipforge
