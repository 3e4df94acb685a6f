// The adapter's normal firmware and its loader, report by report.
#include <algorithm>
#include <array>
#include <cstring>

#include "ice/device_table.h"
#include "ice/loader.h"
#include "ice/protocol.h"
#include "sim/model.h"

namespace sim {
namespace {

// Most data bytes one report carries: longer payloads are refused, and each read answer report
// holds up to 48 bytes.
constexpr size_t kChunk = 48;
// A read larger than this is cut short: no host asks for more than its code image.
constexpr uint32_t kMaxRead = 0x20000;
// Query halted answers this byte while the chip runs; a halted chip answers the Ack code.
constexpr uint8_t kNotHalted = 0x00;
constexpr uint8_t kLoaderStart = ice::loader::kStartDownload;
constexpr uint8_t kLoaderChecksum = ice::loader::kChecksumQuery;
constexpr uint8_t kLoaderReset = ice::loader::kResetToApplication;

// One output report, decoded as the adapter sees it.
struct Request {
  // Byte 1 of the report; zero means the report gets no answer at all.
  uint8_t code = 0;
  uint32_t address = 0;
  uint32_t length = 0;
  uint8_t deviceByte = 0;
  uint8_t deviceFlag = 0;
  std::span<const uint8_t> payload;
  // False when byte 0 does not fit the report's form; the adapter then answers with a refusal.
  bool wellFormed = true;
};

// Reads four bytes low byte first: 34 12 00 00 gives 0x1234.
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Byte layout: 0 length marker, 1 command, 2-5 address, 6-9 length, 10 device byte, 11 device
// flag, 12 onward payload. Forms without a payload need byte 0 to be exactly 0x0C.
Request Decode(const std::array<uint8_t, kReportLength>& r) {
  Request q;
  q.code = r[1];
  q.address = Le32(&r[2]);
  q.length = Le32(&r[6]);
  q.deviceByte = r[10];
  q.deviceFlag = r[11];
  const ice::Form form = ice::FormOf(q.code);
  if (form == ice::Form::kPayload || form == ice::Form::kPayloadOnly) {
    // Byte 0 carries 0x0C + L; the payload forms with an address also carry L as the length.
    const int l = int{r[0]} - 0x0C;
    // Example: 16 payload bytes put 0x1C in byte 0, giving l = 16; a kPayload report must then
    // carry 16 in the low byte of its length field, and l above 48 or below zero fails.
    if (l < 0 || l > int{kChunk} || (form == ice::Form::kPayload && uint8_t(q.length) != l)) {
      q.wellFormed = false;
    } else {
      q.payload = std::span<const uint8_t>(&r[12], static_cast<size_t>(l));
    }
  } else if (r[0] != 0x0C) {
    q.wellFormed = false;
  }
  return q;
}

// A one-byte answer report: byte 0 is the count 1, byte 1 the value.
std::vector<uint8_t> OneByte(uint8_t v) { return {1, v}; }

template <typename ByteAt>
AnswerReports DataAnswer(uint32_t total, ByteAt byteAt) {
  AnswerReports out;
  total = std::min(total, kMaxRead);
  for (uint32_t done = 0; done < total;) {
    const uint32_t n = std::min<uint32_t>(kChunk, total - done);
    std::vector<uint8_t> r(n + 1);
    r[0] = static_cast<uint8_t>(n);
    for (uint32_t i = 0; i < n; ++i) r[1 + i] = byteAt(done + i);
    out.push_back(std::move(r));
    done += n;
  }
  return out;
}

// Every acknowledging command answers with one report holding the Ack code or the refusal code.
AnswerReports Ack(bool ok) { return {OneByte(ok ? ice::cmd::kAck : kNak)}; }

// Bytes 10-11 name the target the host means (a generic-device byte in 11 is no flag). Erase
// pages needs them to fit the chip: its page geometry comes from them.
bool DeviceBytesFit(const Chip& chip, const Request& q) {
  const ice::DeviceBytes want = ice::DeviceBytesFor(chip.Type().type);
  if (q.deviceByte != want.deviceByte) return false;
  // When the type needs a flag, byte 11 must be exactly 1; otherwise any value but 1 passes.
  return want.flag ? q.deviceFlag == 1 : q.deviceFlag != 1;
}

// Connect and Connect as reach whatever chip is on the adapter, whatever type the host names:
// the chip then answers Read ID with its own ID, and telling a wrong chip apart is the host's
// work.
AnswerReports ConnectTarget(Model& m) {
  m.connected = true;
  m.chip->Reset();
  return Ack(true);
}

AnswerReports TargetCommand(Model& m, const Request& q) {
  Chip& chip = *m.chip;
  // The low 16 bits locate the byte; the top byte may carry the host's memory-space tag.
  const uint32_t a = q.address & 0xFFFF;
  switch (q.code) {
    case ice::cmd::kReadCode:
      return DataAnswer(q.length, [&](uint32_t i) -> uint8_t {
        // A locked chip reads as zeros; addresses wrap at 64 KiB, so a read from 0xFFFF continues
        // at 0x0000.
        return chip.Locked() ? 0x00 : chip.FlashByte((a + i) & 0xFFFF);
      });
    case ice::cmd::kWriteCode: {
      if (chip.Locked()) return Ack(false);
      bool ok = true;
      // Every payload byte is programmed even after one fails; the answer is a refusal if any
      // failed.
      for (size_t i = 0; i < q.payload.size(); ++i) {
        ok &= chip.ProgramByte(static_cast<uint32_t>(a + i), q.payload[i]);
      }
      return Ack(ok);
    }
    case ice::cmd::kReadData:
      // Internal RAM addresses are cut to 8 bits and wrap at 256; the SFR reads and writes below
      // do the same.
      return DataAnswer(q.length, [&](uint32_t i) { return chip.ReadIram(uint8_t(a + i)); });
    case ice::cmd::kWriteData:
      for (size_t i = 0; i < q.payload.size(); ++i) chip.WriteIram(uint8_t(a + i), q.payload[i]);
      return Ack(true);
    case ice::cmd::kReadPc: {
      const uint16_t pc = chip.Pc();
      // Answer: count 4, then PC low byte, high byte and two zero bytes.
      return {{4, uint8_t(pc), uint8_t(pc >> 8), 0, 0}};
    }
    case ice::cmd::kWritePc:
      if (q.payload.size() < 2) return Ack(false);
      // The PC comes from the first two payload bytes, low byte first.
      chip.SetPc(uint16_t(q.payload[0] | q.payload[1] << 8));
      return Ack(true);
    case ice::cmd::kReadXdataVariant:
      return DataAnswer(q.length, [&](uint32_t i) { return chip.ReadExternal(uint16_t(a + i)); });
    case ice::cmd::kWriteXdataVariant:
      for (size_t i = 0; i < q.payload.size(); ++i) chip.WriteExternal(uint16_t(a + i), q.payload[i]);
      return Ack(true);
    case ice::cmd::kReadXdata:
      return DataAnswer(q.length, [&](uint32_t i) { return chip.ReadXram(uint16_t(a + i)); });
    case ice::cmd::kWriteXdata:
      for (size_t i = 0; i < q.payload.size(); ++i) chip.WriteXram(uint16_t(a + i), q.payload[i]);
      return Ack(true);
    case ice::cmd::kReadSfr:
      return DataAnswer(q.length, [&](uint32_t i) { return chip.ReadSfr(uint8_t(a + i)); });
    case ice::cmd::kWriteSfr:
      for (size_t i = 0; i < q.payload.size(); ++i) chip.WriteSfr(uint8_t(a + i), q.payload[i]);
      return Ack(true);
    case ice::cmd::kHalt:
      chip.Halt();
      return Ack(true);
    case ice::cmd::kStep:
      chip.Step();
      return Ack(true);
    case ice::cmd::kRun:
      chip.Run();
      return Ack(true);
    case ice::cmd::kSetBreak:
      // The length field is passed as the first argument, the low 16 address bits as the second.
      return Ack(chip.SetBreakpoint(q.length, uint16_t(a)));
    case ice::cmd::kClearBreak:
      return Ack(chip.ClearBreakpoint(q.length));
    case ice::cmd::kQueryHalted:
      return {OneByte(chip.Poll() ? ice::cmd::kAck : kNotHalted)};
    case ice::cmd::kReadId: {
      const uint32_t id = chip.ReportedId();
      // The 24-bit ID goes low byte first after the count 3.
      return {{3, uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16)}};
    }
    case ice::cmd::kReadOptions: {
      const auto options = chip.Options();
      return DataAnswer(q.length, [&](uint32_t i) -> uint8_t {
        // Bytes past the chip's option bytes read as 0xFF, so any requested length is filled.
        return i < options.size() ? options[i] : uint8_t{0xFF};
      });
    }
    case ice::cmd::kErasePages: {
      if (!DeviceBytesFit(chip, q) || chip.Locked()) return Ack(false);
      // Rounds the address down to its page start: with 512-byte pages, 0x0345 gives 0x0200.
      const uint32_t first = a - a % chip.PageSize();
      // At most one page more than the flash holds; erasing stops at the first page ErasePage
      // refuses, and the answer stays an Ack either way.
      const uint32_t pages = std::min<uint32_t>(q.length, chip.CodeSize() / chip.PageSize() + 1);
      for (uint32_t p = 0; p < pages; ++p) {
        if (!chip.ErasePage(first + p * chip.PageSize())) break;
      }
      return Ack(true);
    }
    case ice::cmd::kWriteOptions:
      if (chip.Locked()) return Ack(false);
      chip.WriteOptions(q.payload);
      return Ack(true);
    case ice::cmd::kPrepareErase:
      // Acknowledged without touching the chip.
      return Ack(true);
    case ice::cmd::kResetTarget:
      chip.Reset();
      return Ack(true);
    case ice::cmd::kEraseChip:
      chip.EraseAll();
      return Ack(true);
    default:
      // Codes without a case here produce no answer report.
      return {};
  }
}

// The answer of a target command while no target is connected: the adapter cannot reach the
// chip, so reads come back as zeros and everything else is refused.
AnswerReports Unreached(const Request& q) {
  switch (ice::FormOf(q.code)) {
    case ice::Form::kAddressed:
      // PC and ID reads keep their usual answer shapes, filled with zeros.
      if (q.code == ice::cmd::kReadPc) return {{4, 0, 0, 0, 0}};
      if (q.code == ice::cmd::kReadId) return {{3, 0, 0, 0}};
      if (q.code == ice::cmd::kSetBreak || q.code == ice::cmd::kClearBreak ||
          q.code == ice::cmd::kQueryHalted || q.code == ice::cmd::kRun ||
          q.code == ice::cmd::kEraseChip) {
        return Ack(false);
      }
      // Any other addressed command answers its requested length as zero bytes, split like a real
      // read.
      return DataAnswer(q.length, [](uint32_t) -> uint8_t { return 0; });
    default:
      return Ack(false);
  }
}

AnswerReports StoreCommand(Model& m, const Request& q) {
  OfflineStore& s = m.store;
  switch (q.code) {
    case ice::cmd::kStoreHeader: {
      // The header slice must fit the header area; nothing is written otherwise.
      if (q.address + q.payload.size() > s.header.size()) return Ack(false);
      if (q.address == 0) {
        // A new descriptor starts a new job.
        std::fill(s.code.begin(), s.code.end(), uint8_t{0xFF});
        std::fill(s.header.begin(), s.header.end(), uint8_t{0xFF});
        s.headerLength = 0;
        s.programmed = 0;
      }
      std::copy(q.payload.begin(), q.payload.end(), s.header.begin() + q.address);
      // headerLength keeps the furthest byte written, so later slices may arrive in any order
      // after the one at address 0.
      s.headerLength = std::max<uint32_t>(s.headerLength, q.address + uint32_t(q.payload.size()));
      m.storeDirty = true;
      return Ack(true);
    }
    case ice::cmd::kStoreCode:
      // Widened to 64 bits so an address near 0xFFFFFFFF cannot wrap past the size check.
      if (uint64_t{q.address} + q.payload.size() > s.code.size()) return Ack(false);
      std::copy(q.payload.begin(), q.payload.end(), s.code.begin() + q.address);
      m.storeDirty = true;
      return Ack(true);
    case ice::cmd::kReadStoredCode:
      return DataAnswer(q.length, [&](uint32_t i) -> uint8_t {
        const uint64_t at = uint64_t{q.address} + i;
        // Reads past the stored code answer 0xFF, the same value a new job fills the store with.
        return at < s.code.size() ? s.code[at] : uint8_t{0xFF};
      });
    default:
      return {};
  }
}

}  // namespace

void Model::NewChip(uint32_t type) {
  const ice::DeviceType* info = ice::FindType(type);
  // An unknown type falls back to kDefaultChipType.
  if (info == nullptr) info = ice::FindType(kDefaultChipType);
  chip = std::make_unique<Chip>(*info);
  // A new chip starts unconnected, so the host must connect again before target commands reach it.
  connected = false;
}

AnswerReports HandleAdapterReport(Model& m, std::span<const uint8_t> report) {
  std::array<uint8_t, kReportLength> r{};
  // Short reports are padded with zeros and long ones cut to kReportLength before decoding.
  std::copy_n(report.begin(), std::min(report.size(), r.size()), r.begin());
  // Output reports get no answer in loader mode; the loader works through the feature-report
  // handlers below.
  if (m.mode != AdapterMode::kApplication) return {};
  const Request q = Decode(r);
  if (q.code == 0) return {};  // the all-zero report of an unknown command
  // A report whose byte 0 does not fit its form is refused before any command runs.
  if (!q.wellFormed) return Ack(false);
  switch (q.code) {
    case ice::cmd::kEnterLoader:
      // Entering the loader drops the target connection and starts a fresh loader session; the
      // report itself gets no answer.
      m.mode = AdapterMode::kLoader;
      m.connected = false;
      m.loader = LoaderSession{};
      m.dirty = true;
      return {};
    case ice::cmd::kReadFirmwareVersion:
      // Answer: count 3, then major, minor and the info byte.
      return {{3, m.firmware.major, m.firmware.minor, m.firmware.info}};
    case ice::cmd::kConnect:
    case ice::cmd::kConnectAs:
      return ConnectTarget(m);
    case ice::cmd::kDisconnect:
      m.connected = false;
      return Ack(true);
    // Both codes are acknowledged with no further effect.
    case 0x98:
    case 0x99:
      return Ack(true);
    // Store commands work with or without a connected target.
    case ice::cmd::kStoreHeader:
    case ice::cmd::kStoreCode:
    case ice::cmd::kReadStoredCode:
      return StoreCommand(m, q);
    default:
      break;
  }
  // Codes the command table does not know get no answer, connected or not.
  if (ice::FindCommand(q.code) == nullptr) return {};
  // Known target commands without a connection get the Unreached answers.
  if (!m.connected) return Unreached(q);
  return TargetCommand(m, q);
}

bool HandleLoaderSetFeature(Model& m, std::span<const uint8_t> report) {
  // Needs loader mode and at least nine bytes, since the command test reads bytes 1 through 8.
  if (m.mode != AdapterMode::kLoader || report.size() < 9) return false;
  LoaderSession& s = m.loader;
  // While image bytes are due, a report is data unless it is exactly a checksum query or a
  // reset: a host that lost a data report still gets its checksum and its old firmware back.
  auto isCommand = [&](uint8_t code, uint8_t byte7) {
    return report[1] == code && report[2] == 0 && report[3] == 0 && report[4] == 0 &&
           report[5] == 0 && report[6] == 0 && report[7] == byte7 && report[8] == 0;
  };
  const bool command = isCommand(kLoaderChecksum, 0x02) || isCommand(kLoaderReset, 0x00);
  if (s.started && s.received < s.size && !command) {
    // Takes every byte after the report ID but no more than the image still needs: with size 100,
    // 96 received and a 65-byte report, 4 bytes are copied.
    const size_t n = std::min<size_t>(report.size() - 1, s.size - s.received);
    std::copy_n(report.begin() + 1, n, s.image.begin() + s.received);
    s.received += static_cast<uint32_t>(n);
    return true;
  }
  switch (report[1]) {
    case kLoaderStart: {
      // The image size is 24 bits, high byte first in bytes 5-7; zero or more than kMaxImage is
      // refused.
      const uint32_t size = uint32_t{report[5]} << 16 | uint32_t{report[6]} << 8 | report[7];
      if (size == 0 || size > LoaderSession::kMaxImage) return false;
      // A new start throws away any earlier session, partial image included.
      s = LoaderSession{};
      s.started = true;
      s.size = size;
      // Bytes never sent stay 0xFF.
      s.image.assign(size, 0xFF);
      return true;
    }
    case kLoaderChecksum: {
      // Covers only the bytes received so far, so a host can compare it with the sum of what it
      // sent.
      const uint16_t sum = ice::loader::Checksum(std::span<const uint8_t>(s.image.data(), s.received));
      // Stored high byte first; HandleLoaderGetFeature hands these two bytes back.
      s.checksumAnswer = {uint8_t(sum >> 8), uint8_t(sum)};
      return true;
    }
    case kLoaderReset: {
      // The new firmware starts only when the whole image arrived and carries its version;
      // otherwise the old firmware comes back.
      if (s.started && s.received == s.size) {
        if (auto v = ice::loader::TrailerVersion(std::span<const uint8_t>(s.image.data(), s.size))) {
          m.firmware.major = v->major;
          m.firmware.minor = v->minor;
        }
      }
      // The session is cleared whether or not a new version was taken.
      s = LoaderSession{};
      m.mode = AdapterMode::kApplication;
      m.dirty = true;
      return true;
    }
    default:
      return false;
  }
}

bool HandleLoaderGetFeature(Model& m, std::span<uint8_t> buffer) {
  if (m.mode != AdapterMode::kLoader || buffer.size() < 3) return false;
  // Byte 0 is left as it is; bytes 1 and 2 carry the last checksum answer, high byte first, and
  // the rest are zero.
  std::fill(buffer.begin() + 1, buffer.end(), uint8_t{0});
  buffer[1] = m.loader.checksumAnswer[0];
  buffer[2] = m.loader.checksumAnswer[1];
  return true;
}

std::optional<OfflineJob> ParseOfflineJob(std::span<const uint8_t> h, std::string* why) {
  auto fail = [&](const char* text) -> std::optional<OfflineJob> {
    if (why != nullptr) *why = text;
    return std::nullopt;
  };
  // Fixed part of the descriptor; the option bytes follow from byte 27.
  constexpr size_t kFixed = 27;
  if (h.size() < kFixed) return fail("no job stored (descriptor shorter than 27 bytes)");
  OfflineJob j;
  // Layout: 0-2 type (24-bit, low first), 3-6 start, 7-10 length, 11-12 checksum, 13 serial flags,
  // 14-15 serial address, 18-21 serial start, 22-23 maximum count, 24 algorithm, 25 its flag, 26
  // option count; bytes 16-17 are not read.
  j.type = uint32_t{h[0]} | uint32_t{h[1]} << 8 | uint32_t{h[2]} << 16;
  j.start = Le32(&h[3]);
  j.length = Le32(&h[7]);
  j.checksum = static_cast<uint16_t>(h[11] | h[12] << 8);
  j.serialFlags = h[13];
  j.serialAddress = static_cast<uint16_t>(h[14] | h[15] << 8);
  j.serialStart = Le32(&h[18]);
  j.maxCount = static_cast<uint16_t>(h[22] | h[23] << 8);
  j.algorithm = h[24];
  j.algorithmFlag = h[25];
  const uint8_t k = h[26];
  // At most nine option bytes, all present: k = 3 needs at least 30 bytes.
  if (k > 9 || h.size() < kFixed + k) return fail("job descriptor has a bad option-byte count");
  j.options.assign(h.begin() + kFixed, h.begin() + kFixed + k);
  return j;
}

OfflineRunResult RunStoredJob(Model& m) {
  OfflineRunResult result;
  OfflineStore& s = m.store;
  std::string why;
  // Only the headerLength bytes written so far are parsed, so an empty store fails as no job
  // stored.
  const auto job = ParseOfflineJob(std::span<const uint8_t>(s.header.data(), s.headerLength), &why);
  if (!job) {
    result.status = Status::Error(why);
    return result;
  }
  Chip& chip = *m.chip;
  // The job must name the chip's own type; the chip is not touched otherwise.
  if (job->type != chip.Type().type) {
    char text[96];
    std::snprintf(text, sizeof text, "the job is for type 0x%06X, the chip is 0x%06X", job->type,
                  chip.Type().type);
    result.status = Status::Error(text);
    return result;
  }
  // 64-bit sums keep start plus length from wrapping; the range must fit both the chip's flash and
  // the store.
  if (uint64_t{job->start} + job->length > chip.CodeSize() ||
      uint64_t{job->start} + job->length > s.code.size()) {
    result.status = Status::Error("the stored image does not fit the chip's flash");
    return result;
  }
  std::vector<uint8_t> image(s.code.begin() + job->start, s.code.begin() + job->start + job->length);
  // The checksum covers the stored image before any serial number is stamped into it.
  if (ice::loader::Checksum(image) != job->checksum) {
    result.status = Status::Error("the stored image does not match the job's checksum");
    return result;
  }
  // A maximum count of zero means no limit; otherwise the run is refused once that many chips are
  // programmed.
  if (job->maxCount != 0 && s.programmed >= job->maxCount) {
    result.status = Status::Error("the job's maximum count is reached");
    return result;
  }
  if (job->serialFlags & 0x01) {
    // Bit 0 turns stamping on and bit 1 adds the programmed count: start 1000 with 5 chips done
    // stamps 1005, without bit 1 always 1000.
    const uint32_t serial = job->serialStart + ((job->serialFlags & 0x02) ? s.programmed : 0);
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t at = job->serialAddress + i;
      // The serial goes low byte first into four bytes from serialAddress; any of them outside the
      // job's range is dropped.
      if (at >= job->start && at < job->start + job->length) {
        image[at - job->start] = static_cast<uint8_t>(serial >> (8 * i));
      }
    }
    result.serialWritten = serial;
  }
  // What the adapter does on its own: erase, program, option bytes, verify.
  chip.EraseAll();
  // ProgramByte results are not checked here; a byte that did not take shows up in the verify pass
  // below.
  for (uint32_t i = 0; i < image.size(); ++i) chip.ProgramByte(job->start + i, image[i]);
  chip.WriteOptions(job->options);
  for (uint32_t i = 0; i < image.size(); ++i) {
    if (chip.FlashByte(job->start + i) != image[i]) {
      result.status = Status::Error("verify failed after programming");
      return result;
    }
  }
  // Only a verified chip is reset and counted, and the store is marked changed.
  chip.Reset();
  ++s.programmed;
  m.storeDirty = true;
  result.programmed = s.programmed;
  return result;
}

}  // namespace sim
