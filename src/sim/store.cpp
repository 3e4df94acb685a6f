#include "sim/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace sim {
namespace {

constexpr const char* kBenchFile = "bench.txt";
constexpr const char* kFlashFile = "flash.bin";
constexpr const char* kOptionsFile = "options.bin";
constexpr const char* kJobHeaderFile = "job-header.bin";
constexpr const char* kJobCodeFile = "job-code.bin";

std::string PathOf(const std::string& dir, const char* name) { return dir + "/" + name; }

Status WriteAtomically(const std::string& path, const void* data, size_t size) {
  const std::string temp = path + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Status::Error("cannot write " + temp + ": " + std::strerror(errno));
  const auto* p = static_cast<const uint8_t*>(data);
  size_t left = size;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return Status::Error("cannot write " + temp + ": " + why);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(temp.c_str());
    return Status::Error("cannot replace " + path + ": " + why);
  }
  return Status::Ok();
}

// The whole file, or nullopt when it is missing or larger than `limit`.
std::optional<std::vector<uint8_t>> ReadFile(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
    if (bytes.size() > limit) return std::nullopt;
  }
  return bytes;
}

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

Status MakeDirectories(const std::string& dir) {
  if (dir.empty()) return Status::Error("no state directory for the simulated bench");
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      return Status::Error("cannot create " + part + ": " + std::strerror(errno));
    }
  }
  return Status::Ok();
}

std::optional<std::map<std::string, std::string>> ReadBenchValues(const std::string& dir) {
  const auto bytes = ReadFile(PathOf(dir, kBenchFile), 1 << 16);
  if (!bytes) return std::nullopt;
  std::map<std::string, std::string> values;
  std::istringstream in(std::string(bytes->begin(), bytes->end()));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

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

Status SaveModel(const std::string& dir, Model& m, bool everything) {
  if (Status s = MakeDirectories(dir); !s.ok) return s;
  Chip& chip = *m.chip;
  if (everything || chip.Dirty()) {
    const auto flash = chip.Flash();
    if (Status s = WriteAtomically(PathOf(dir, kFlashFile), flash.data(), flash.size()); !s.ok) {
      return s;
    }
    const auto options = chip.Options();
    if (Status s = WriteAtomically(PathOf(dir, kOptionsFile), options.data(), options.size());
        !s.ok) {
      return s;
    }
  }
  if (everything || m.storeDirty) {
    const OfflineStore& st = m.store;
    if (Status s = WriteAtomically(PathOf(dir, kJobHeaderFile), st.header.data(), st.headerLength);
        !s.ok) {
      return s;
    }
    if (Status s = WriteAtomically(PathOf(dir, kJobCodeFile), st.code.data(), st.code.size());
        !s.ok) {
      return s;
    }
  }
  const Faults& f = m.faults;
  const Counters& c = m.counters;
  std::ostringstream out;
  out << "# Simulated ICE bench; harbrin-sim shows and changes it.\n"
      << "generation=" << m.generation + 1 << "\n"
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
      << "fault-refuse-feature=" << f.refuseFeatures << "\n"
      << "fault-no-loader=" << (f.loaderNeverAppears ? 1 : 0) << "\n"
      << "job-programmed=" << m.store.programmed << "\n"
      << "counter-reports-received=" << c.reportsReceived << "\n"
      << "counter-reports-sent=" << c.reportsSent << "\n"
      << "counter-features-received=" << c.featuresReceived << "\n"
      << "counter-features-sent=" << c.featuresSent << "\n"
      << "counter-simulated-us=" << c.simulatedMicros << "\n";
  const std::string text = out.str();
  if (Status s = WriteAtomically(PathOf(dir, kBenchFile), text.data(), text.size()); !s.ok) return s;
  ++m.generation;
  m.dirty = false;
  m.storeDirty = false;
  chip.MarkSaved();
  return Status::Ok();
}

Status LoadModel(const std::string& dir, Model& m) {
  const auto values = ReadBenchValues(dir);
  if (!values) {
    m = Model{};
    m.NewChip(kDefaultChipType);
    return Status::Ok();
  }
  const auto& v = *values;
  std::string problems;
  const uint32_t type = static_cast<uint32_t>(NumberOr(v, "chip-type", kDefaultChipType));
  if (ice::FindType(type) == nullptr) problems += "unknown chip type in bench.txt; ";
  if (!m.chip || m.chip->Type().type != type) m.NewChip(type);
  const uint32_t codeSize = m.chip->CodeSize();
  m.chip->EraseAll();
  if (const auto flash = ReadFile(PathOf(dir, kFlashFile), codeSize)) {
    m.chip->LoadFlash(*flash);
  } else {
    problems += "flash.bin missing or too large, flash erased; ";
  }
  if (const auto options = ReadFile(PathOf(dir, kOptionsFile), 9)) m.chip->WriteOptions(*options);
  m.chip->Reset();
  m.chip->MarkSaved();
  m.plugged = NumberOr(v, "plugged", 1) != 0;
  m.mode = NumberOr(v, "mode", 0) == 1 ? AdapterMode::kLoader : AdapterMode::kApplication;
  m.firmware.major = static_cast<uint8_t>(NumberOr(v, "firmware-major", 0x02));
  m.firmware.minor = static_cast<uint8_t>(NumberOr(v, "firmware-minor", 0x43));
  m.firmware.info = static_cast<uint8_t>(NumberOr(v, "info-byte", 0x01));
  m.featureLength = static_cast<uint8_t>(NumberOr(v, "feature-length", kReportLength));
  if (m.featureLength == 0 || m.featureLength > kReportLength) m.featureLength = kReportLength;
  m.latencyMicros = static_cast<uint32_t>(NumberOr(v, "latency-us", 0));
  Faults& f = m.faults;
  f.answersBefore = static_cast<uint32_t>(NumberOr(v, "fault-after", 0));
  f.loseAnswers = static_cast<uint32_t>(NumberOr(v, "fault-lose", 0));
  f.staleAnswers = static_cast<uint32_t>(NumberOr(v, "fault-stale", 0));
  f.corruptAnswers = static_cast<uint32_t>(NumberOr(v, "fault-corrupt", 0));
  f.lateAnswers = static_cast<uint32_t>(NumberOr(v, "fault-late", 0));
  f.unplugAtReport = static_cast<uint32_t>(NumberOr(v, "fault-unplug-at", 0));
  f.refuseFeatures = static_cast<uint32_t>(NumberOr(v, "fault-refuse-feature", 0));
  f.loaderNeverAppears = NumberOr(v, "fault-no-loader", 0) != 0;
  Counters& c = m.counters;
  c.reportsReceived = NumberOr(v, "counter-reports-received", 0);
  c.reportsSent = NumberOr(v, "counter-reports-sent", 0);
  c.featuresReceived = NumberOr(v, "counter-features-received", 0);
  c.featuresSent = NumberOr(v, "counter-features-sent", 0);
  c.simulatedMicros = NumberOr(v, "counter-simulated-us", 0);
  OfflineStore& st = m.store;
  st = OfflineStore{};
  if (const auto header = ReadFile(PathOf(dir, kJobHeaderFile), OfflineStore::kHeaderSize)) {
    std::copy(header->begin(), header->end(), st.header.begin());
    st.headerLength = static_cast<uint32_t>(header->size());
  }
  if (const auto code = ReadFile(PathOf(dir, kJobCodeFile), OfflineStore::kCodeSize)) {
    std::copy(code->begin(), code->end(), st.code.begin());
  }
  st.programmed = static_cast<uint32_t>(NumberOr(v, "job-programmed", 0));
  m.generation = NumberOr(v, "generation", 0);
  m.connected = false;
  m.loader = LoaderSession{};
  m.dirty = false;
  m.storeDirty = false;
  if (!problems.empty()) {
    problems.resize(problems.size() - 2);
    return Status::Error("bench state in " + dir + " was damaged: " + problems);
  }
  return Status::Ok();
}

}  // namespace sim
