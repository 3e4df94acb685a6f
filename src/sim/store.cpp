/*
 * Saves and loads the simulated bench as numbered generation folders. SaveModel writes every data
 * file and then bench.txt into a temporary folder of its own, renames that folder to gen-N, swaps
 * the `current` link to name it, and only then prunes leftovers; the step hook fires between these
 * stages. LoadModel resolves `current` once through StateFolder and reads every file from that one
 * folder, checking each data file against the size:sum line that bench.txt recorded for it.
 * Missing keys fall back to defaults through NumberOr, and any file that fails its check is
 * dropped and named in the model's damage text.
 */
#include "sim/store.h"
#include "platform/fs/path_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string_view>
#include <sstream>
#include <vector>

#include "platform/fs/state.h"

namespace sim {
namespace {

constexpr const char* kBenchFile = "bench.txt";
constexpr const char* kFlashFile = "flash.bin";
constexpr const char* kOptionsFile = "options.bin";
constexpr const char* kJobHeaderFile = "job-header.bin";
constexpr const char* kJobCodeFile = "job-code.bin";
// The order must match the `data` spans in SaveModel: entry i is written from data[i], and its
// manifest line is named after it.
constexpr const char* kDataFiles[] = {kFlashFile, kOptionsFile, kJobHeaderFile, kJobCodeFile};
// The link naming the generation folder in force, and the prefix of those folders.
constexpr const char* kCurrent = "current";
constexpr std::string_view kGenerationPrefix = "gen-";
// Marks unfinished temporary folders and links, and is followed by the saving process's number;
// RemoveStale deletes any entry whose name contains it.
constexpr std::string_view kTempMark = ".tmp.";

// Null outside tests; SetSaveStepHookForTesting installs it so a test can stop a save between
// stages.
void (*saveStepHook)(SaveStep) = nullptr;

void Step(SaveStep step) {
  if (saveStepHook != nullptr) saveStepHook(step);
}

std::string PathOf(const std::string& dir, const char* name) { return dir + "/" + name; }

// Creates or truncates the file and checks the stream only after close, so a failure while
// flushing is reported too.
Status WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(platform::PathFromUtf8(path), std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) return Status::Error("cannot write " + path + ": " + std::strerror(errno));
  return Status::Ok();
}

// The whole file, or nullopt when it is missing or larger than `limit`.
std::optional<std::vector<uint8_t>> ReadFile(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes;
  char buffer[8192];
  // Loops while a full chunk was read or a short last chunk left bytes; a 10000-byte file takes
  // one 8192-byte pass and one 1808-byte pass. A file of exactly `limit` bytes is accepted, and
  // one byte more gives nullopt.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    if (bytes.size() > limit) return std::nullopt;
  }
  return bytes;
}

std::string Hex(uint64_t v) {
  char text[24];
  // Upper-case hex with a 0x prefix, e.g. 0x5D007, which NumberOr reads back because it parses
  // with base 0.
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// FNV-1a over the file: enough to tell a file from another generation or a damaged one.
uint32_t Sum(std::span<const uint8_t> bytes) {
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
  return h;
}

// "size:sum" as bench.txt records each data file of its generation.
std::string Manifest(std::span<const uint8_t> bytes) {
  return std::to_string(bytes.size()) + ":" + Hex(Sum(bytes));
}

// Skips blank lines, lines starting with '#' and lines without '='. The key is everything before
// the first '=' and the value is everything after it, so a=b=c gives key a and value b=c. A later
// line with the same key overwrites an earlier one.
std::map<std::string, std::string> ParseValues(const std::vector<uint8_t>& bytes) {
  std::map<std::string, std::string> values;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// Errors are ignored: a path that is absent or cannot be removed is not treated as a failure.
void RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// The folder that holds the state in force: the generation `current` names, or the bench
// folder itself for a bench saved before generations existed.
std::string StateFolder(const std::string& dir) {
  if (auto name = platform::ReadPointer(PathOf(dir, kCurrent))) {
    // The name must start with gen- and contain no '/', so the link can only select a folder
    // directly inside the bench folder; gen-7 gives dir/gen-7, and anything else falls back to
    // dir.
    if (name->starts_with(kGenerationPrefix) && name->find('/') == std::string::npos) return dir + "/" + *name;
  }
  return dir;
}

// Everything in the bench folder that no reader needs any more: unfinished folders and links
// of saves that were cut short, generations older than the previous one (a reader without the
// lock may still be reading that), and the files of the layout before generations.
void RemoveStale(const std::string& dir, uint64_t current) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    bool stale = name.find(kTempMark) != std::string::npos;
    if (!stale && name.starts_with(kGenerationPrefix)) {
      const std::string number = name.substr(kGenerationPrefix.size());
      char* end = nullptr;
      const unsigned long long g = std::strtoull(number.c_str(), &end, 10);
      // With current 5, gen-5 and gen-4 stay, while gen-3, gen-, gen-4a and any name containing
      // .tmp. are removed.
      stale = number.empty() || *end != '\0' || (g != current && g + 1 != current);
    }
    if (!stale) {
      // A bench.txt or data file at the top level belongs to the layout before generations, and
      // nothing reads it once a generation is in force.
      stale = name == kBenchFile;
      for (const char* file : kDataFiles) stale = stale || name == file;
    }
    if (stale) RemoveTree(entry.path().string());
  }
}

}  // namespace

Status MakeDirectories(const std::string& dir) {
  // An empty directory is refused before the file system is touched; a directory that already
  // exists is not an error.
  if (dir.empty()) return Status::Error("no state directory for the simulated bench");
  std::error_code ec;
  std::filesystem::create_directories(platform::PathFromUtf8(dir), ec);
  if (ec) return Status::Error("cannot create " + dir + ": " + ec.message());
  return Status::Ok();
}

std::optional<std::map<std::string, std::string>> ReadBenchValues(const std::string& dir) {
  // bench.txt is capped at 65536 bytes, and a larger or missing file reads as a bench never saved.
  const auto bytes = ReadFile(PathOf(StateFolder(dir), kBenchFile), 1 << 16);
  if (!bytes) return std::nullopt;
  return ParseValues(*bytes);
}

// Parses with base 0, so a 0x prefix means hex, a leading 0 means octal and other digits mean
// decimal. An absent or empty key, trailing characters, no digits or an out-of-range value all
// give `fallback`.
uint64_t NumberOr(const std::map<std::string, std::string>& values, const std::string& key,
                  uint64_t fallback) {
  const auto it = values.find(key);
  if (it == values.end() || it->second.empty()) return fallback;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(it->second.c_str(), &end, 0);
  if (errno != 0 || end == it->second.c_str() || *end != '\0') return fallback;
  return v;
}

void SetSaveStepHookForTesting(void (*hook)(SaveStep step)) { saveStepHook = hook; }

Status SaveModel(const std::string& dir, Model& m, bool) {
  if (Status s = MakeDirectories(dir); !s.ok) return s;
  // Every save is a whole new generation folder that one rename of the `current` link puts
  // in force: a process killed at any point leaves either the old state or the new one, never
  // a new flash under an old description.
  Chip& chip = *m.chip;
  // m.generation starts at UINT64_MAX, so the first save of a fresh model wraps to gen-0; a loaded
  // model continues from the number in its bench.txt.
  const uint64_t generation = m.generation + 1;
  const std::string name = std::string(kGenerationPrefix) + std::to_string(generation);
  const std::string pid = std::to_string(platform::ProcessNumber());
  const std::string temp = dir + "/" + name + std::string(kTempMark) + pid;
  // Clears a temporary folder that this same process left behind, so that create_directory below
  // can succeed.
  RemoveTree(temp);
  std::error_code made;
  // create_directory returns false without an error code when the folder already exists, hence the
  // "it exists" text.
  if (!std::filesystem::create_directory(platform::PathFromUtf8(temp), made)) {
    return Status::Error("cannot create " + temp + ": " + (made ? made.message() : std::string("it exists")));
  }
  // Every failure after the temporary folder exists goes through here, so no half-written folder
  // survives.
  auto fail = [&](Status s) {
    RemoveTree(temp);
    return s;
  };

  const auto flash = chip.Flash();
  const auto options = chip.Options();
  const OfflineStore& st = m.store;
  // The job header is written only up to headerLength, while the code store is written in full.
  const std::span<const uint8_t> data[] = {
      std::span<const uint8_t>(flash.data(), flash.size()), std::span<const uint8_t>(options.data(), options.size()),
      std::span<const uint8_t>(st.header.data(), st.headerLength), std::span<const uint8_t>(st.code)};
  std::ostringstream manifest;
  for (size_t i = 0; i < std::size(kDataFiles); ++i) {
    if (Status s = WriteFile(temp + "/" + kDataFiles[i], data[i].data(), data[i].size()); !s.ok) return fail(s);
    manifest << "file-" << kDataFiles[i] << "=" << Manifest(data[i]) << "\n";
  }
  Step(SaveStep::kDataWritten);

  const Faults& f = m.faults;
  const Counters& c = m.counters;
  std::ostringstream out;
  // LoadModel reads each of these keys back under the same name; a renamed key would load its
  // default instead.
  out << "# Simulated ICE bench; harbrin-sim shows and changes it.\n"
      << "generation=" << generation << "\n"
      << "chip-type=" << Hex(chip.Type().type) << "\n"
      << "plugged=" << (m.plugged ? 1 : 0) << "\n"
      << "mode=" << (m.mode == AdapterMode::kLoader ? 1 : 0) << "\n"
      << "firmware-major=" << Hex(m.firmware.major) << "\n"
      << "firmware-minor=" << Hex(m.firmware.minor) << "\n"
      << "info-byte=" << Hex(m.firmware.info) << "\n"
      << "feature-length=" << unsigned{m.featureLength} << "\n"
      << "latency-us=" << m.latencyMicros << "\n"
      << "fault-after=" << f.answersBefore << "\n"
      << "fault-lose=" << f.loseAnswers << "\n"
      << "fault-stale=" << f.staleAnswers << "\n"
      << "fault-corrupt=" << f.corruptAnswers << "\n"
      << "fault-late=" << f.lateAnswers << "\n"
      << "fault-unplug-at=" << f.unplugAtReport << "\n"
      << "fault-unplug-at-feature=" << f.unplugAtFeature << "\n"
      << "fault-refuse-feature=" << f.refuseFeatures << "\n"
      << "fault-no-loader=" << (f.loaderNeverAppears ? 1 : 0) << "\n"
      << "job-programmed=" << m.store.programmed << "\n"
      << "counter-reports-received=" << c.reportsReceived << "\n"
      << "counter-reports-sent=" << c.reportsSent << "\n"
      << "counter-features-received=" << c.featuresReceived << "\n"
      << "counter-features-sent=" << c.featuresSent << "\n"
      << "counter-simulated-us=" << c.simulatedMicros << "\n"
      << manifest.str();
  // A damage found once stays on show until the chip is replaced.
  if (!m.damage.empty()) out << "damaged=" << m.damage << "\n";
  const std::string text = out.str();
  if (Status s = WriteFile(temp + "/" + kBenchFile, text.data(), text.size()); !s.ok) return fail(s);
  Step(SaveStep::kDescriptionWritten);

  const std::string folder = dir + "/" + name;
  RemoveTree(folder);  // a generation of this number that a cut-short save never put in force
  std::error_code renamed;
  // After this rename gen-N holds a complete generation, but `current` still names the previous
  // one.
  std::filesystem::rename(platform::PathFromUtf8(temp), platform::PathFromUtf8(folder), renamed);
  if (renamed) return fail(Status::Error("cannot rename " + temp + ": " + renamed.message()));
  Step(SaveStep::kFolderRenamed);

  const std::string link = PathOf(dir, kCurrent) + std::string(kTempMark) + pid;
  // SwitchPointer gets the link to replace, a temporary link path carrying this process's number,
  // and the folder name; an empty result means success, otherwise it holds the reason.
  if (std::string why = platform::SwitchPointer(PathOf(dir, kCurrent), link, name); !why.empty()) {
    // On failure the new folder is removed and the previous generation stays in force.
    RemoveTree(folder);
    return Status::Error("cannot put " + folder + " in force: " + why);
  }
  Step(SaveStep::kSwitched);

  RemoveStale(dir, generation);
  // The model is marked clean only after the switch, so any earlier failure leaves its generation
  // and dirty flags unchanged.
  m.generation = generation;
  m.dirty = false;
  m.storeDirty = false;
  chip.MarkSaved();
  return Status::Ok();
}

Status LoadModel(const std::string& dir, Model& m) {
  // One folder for the whole load, so every file comes from the same generation.
  const std::string folder = StateFolder(dir);
  const auto description = ReadFile(PathOf(folder, kBenchFile), 1 << 16);
  // Without bench.txt the model is replaced by a fresh one with the default chip. If `current`
  // named no generation, this is a bench never saved and not an error; if it named one, that
  // generation is damaged.
  if (!description) {
    m = Model{};
    m.NewChip(kDefaultChipType);
    if (folder == dir) return Status::Ok();  // a bench never saved
    m.damage = folder + " has no bench.txt, bench reset";
    return Status::Error("bench state in " + dir + " was damaged: " + m.damage);
  }
  const std::map<std::string, std::string> v = ParseValues(*description);
  std::string problems;
  const uint32_t type = static_cast<uint32_t>(NumberOr(v, "chip-type", kDefaultChipType));
  // An unknown type is noted but still passed to NewChip, which gives the default type for it.
  if (ice::FindType(type) == nullptr) problems += "unknown chip type in bench.txt; ";
  // The existing chip object is reused when its type already matches.
  if (!m.chip || m.chip->Type().type != type) m.NewChip(type);
  const uint32_t codeSize = m.chip->CodeSize();
  // Erased first, so a flash file that fails its check leaves blank flash rather than the previous
  // contents.
  m.chip->EraseAll();
  // A data file that is not the one its description was written with is damage: it is not
  // used, and the bench says so.
  auto load = [&](const char* file, size_t limit) -> std::optional<std::vector<uint8_t>> {
    auto bytes = ReadFile(PathOf(folder, file), limit);
    const auto recorded = v.find(std::string("file-") + file);
    // Without a file- line, as in a bench from before generations, the bytes are used unchecked.
    // With one, a missing, oversized or altered file is rejected. A rejected flash file adds both
    // this note and "flash erased".
    if (recorded != v.end() && (!bytes || Manifest(*bytes) != recorded->second)) {
      problems += std::string(file) + " is missing or not the one bench.txt was saved with; ";
      return std::nullopt;
    }
    return bytes;
  };
  if (const auto flash = load(kFlashFile, codeSize)) {
    m.chip->LoadFlash(*flash);
  } else {
    problems += "flash erased; ";
  }
  // When the options file is rejected, WriteOptions is skipped; `load` has already noted the
  // problem.
  if (const auto options = load(kOptionsFile, 9)) m.chip->WriteOptions(*options);
  m.chip->Reset();
  // Marks the chip as matching the saved state, as SaveModel does after a save.
  m.chip->MarkSaved();
  m.plugged = NumberOr(v, "plugged", 1) != 0;
  m.mode = NumberOr(v, "mode", 0) == 1 ? AdapterMode::kLoader : AdapterMode::kApplication;
  m.firmware.major = static_cast<uint8_t>(NumberOr(v, "firmware-major", 0x02));
  m.firmware.minor = static_cast<uint8_t>(NumberOr(v, "firmware-minor", 0x43));
  m.firmware.info = static_cast<uint8_t>(NumberOr(v, "info-byte", 0x01));
  m.featureLength = static_cast<uint8_t>(NumberOr(v, "feature-length", kReportLength));
  // A length of 0 or above kReportLength in the file is replaced by kReportLength.
  if (m.featureLength == 0 || m.featureLength > kReportLength) m.featureLength = kReportLength;
  m.latencyMicros = static_cast<uint32_t>(NumberOr(v, "latency-us", 0));
  Faults& f = m.faults;
  f.answersBefore = static_cast<uint32_t>(NumberOr(v, "fault-after", 0));
  f.loseAnswers = static_cast<uint32_t>(NumberOr(v, "fault-lose", 0));
  f.staleAnswers = static_cast<uint32_t>(NumberOr(v, "fault-stale", 0));
  f.corruptAnswers = static_cast<uint32_t>(NumberOr(v, "fault-corrupt", 0));
  f.lateAnswers = static_cast<uint32_t>(NumberOr(v, "fault-late", 0));
  f.unplugAtReport = static_cast<uint32_t>(NumberOr(v, "fault-unplug-at", 0));
  f.unplugAtFeature = static_cast<uint32_t>(NumberOr(v, "fault-unplug-at-feature", 0));
  f.refuseFeatures = static_cast<uint32_t>(NumberOr(v, "fault-refuse-feature", 0));
  f.loaderNeverAppears = NumberOr(v, "fault-no-loader", 0) != 0;
  Counters& c = m.counters;
  c.reportsReceived = NumberOr(v, "counter-reports-received", 0);
  c.reportsSent = NumberOr(v, "counter-reports-sent", 0);
  c.featuresReceived = NumberOr(v, "counter-features-received", 0);
  c.featuresSent = NumberOr(v, "counter-features-sent", 0);
  c.simulatedMicros = NumberOr(v, "counter-simulated-us", 0);
  OfflineStore& st = m.store;
  // The store is cleared before loading, so a rejected header or code file leaves it empty rather
  // than holding the previous job.
  st = OfflineStore{};
  if (const auto header = load(kJobHeaderFile, OfflineStore::kHeaderSize)) {
    std::copy(header->begin(), header->end(), st.header.begin());
    // headerLength comes from the file size, which is the span length SaveModel wrote.
    st.headerLength = static_cast<uint32_t>(header->size());
  }
  if (const auto code = load(kJobCodeFile, OfflineStore::kCodeSize)) {
    std::copy(code->begin(), code->end(), st.code.begin());
  }
  st.programmed = static_cast<uint32_t>(NumberOr(v, "job-programmed", 0));
  // A missing generation key reads as 0, so the next save writes gen-1.
  m.generation = NumberOr(v, "generation", 0);
  m.connected = false;
  m.loader = LoaderSession{};
  m.dirty = false;
  m.storeDirty = false;
  // A damage text saved earlier is restored; problems found during this load replace it below.
  m.damage = v.contains("damaged") ? v.at("damaged") : std::string();
  if (!problems.empty()) {
    // Drops the "; " that follows the last note.
    problems.resize(problems.size() - 2);
    m.damage = problems;
    return Status::Error("bench state in " + dir + " was damaged: " + problems);
  }
  return Status::Ok();
}

}  // namespace sim
