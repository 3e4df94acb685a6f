/*
 * Lists the attached adapters and decides which one a process may use. ListAdapters enumerates the
 * current backend's devices, keeps those with the adapter's vendor and product IDs, and fills the
 * caller's array. It opens each unclaimed, non-loader adapter briefly and asks for its firmware
 * version. ParseAdapterChoice turns HARBRIN_ADAPTER's text into a kind plus a selector or bench
 * directory, which MakeBackendFor and ChoiceAdmits then apply.
 */
#include "ice/adapters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ice/link.h"
#include "ice/protocol.h"
#include "platform/hid/kinds.h"

namespace ice {
namespace {

bool IsAdapter(const platform::hid::DeviceInfo& info) {
  // Both the normal product ID and the loader product ID count as adapters.
  return info.vendorId == kIceVendorId &&
         (info.productId == kIceProductId || info.productId == kIceLoaderProductId);
}

// Copies `text` into a fixed field, always terminated; what does not fit is cut.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  // N - 1 leaves room for the terminator: with N = 8 and a 10-character text, 7 bytes are copied
  // and field[7] is set to '\0'.
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Asks one opened adapter for its firmware version, on a command block of its own so that
// the process's Ice stays as its caller left it.
bool QueryFirmware(platform::hid::Device& dev, IceAdapterInfo& out) {
  auto block = std::make_unique<IceState>();
  block->command = cmd::kReadFirmwareVersion;
  block->length = 3;
  EncoderContext encoder;
  Report report = BuildReport(*block, encoder);
  const platform::hid::ReportLengths lengths = dev.Lengths();
  // A reported length of zero, or one above kIceReportSize, is replaced by kIceReportSize.
  const size_t outLength =
      lengths.output == 0 || lengths.output > kIceReportSize ? size_t{kIceReportSize} : lengths.output;
  const size_t inLength =
      lengths.input == 0 || lengths.input > kIceReportSize ? size_t{kIceReportSize} : lengths.input;
  if (!dev.Write(std::span<const uint8_t>(report.data(), outLength))) return false;
  Report answer{};
  // Answers whose first byte is not 3 are skipped, up to kReadAttempts reads. A failed read, or
  // one shorter than 4 bytes, ends the query at once.
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    platform::hid::ReadResult r = dev.Read(std::span<uint8_t>(answer.data(), inLength), ReadTimeout());
    if (r.status != platform::hid::ReadStatus::kOk || r.length < 4) return false;
    if (answer[0] == 3) {
      out.firmwareMajor = answer[1];
      out.firmwareMinor = answer[2];
      out.info = answer[3];
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<AdapterChoice> ParseAdapterChoice(const std::string& text) {
  AdapterChoice choice;
  // Without a colon the whole text is the kind: "sim" gives kind "sim" and an empty rest. ":abc"
  // gives an empty kind, read as hid with selector "abc".
  const size_t colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  const std::string rest = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  if (kind == "hid" || kind.empty()) {
    choice.kind = AdapterChoice::Kind::kHid;
    choice.selector = rest;
  } else if (kind == "sim") {
    choice.kind = AdapterChoice::Kind::kSim;
    choice.simDir = rest;
  } else {
    return std::nullopt;
  }
  return choice;
}

AdapterChoice AdapterChoiceFromEnvironment() {
  const char* text = std::getenv("HARBRIN_ADAPTER");
  // An unset variable, and text that names no kind, both fall back to the default choice: any real
  // adapter.
  if (text == nullptr) return {};
  return ParseAdapterChoice(text).value_or(AdapterChoice{});
}

std::unique_ptr<platform::hid::Backend> MakeBackendFor(const AdapterChoice& choice) {
  if (choice.kind == AdapterChoice::Kind::kSim) {
    const platform::hid::BackendFactory make = platform::hid::FindKind("sim");
    // FindKind yields null when no "sim" backend was linked in, and so does this function.
    return make != nullptr ? make(choice.simDir) : nullptr;
  }
  return platform::hid::MakeSystemBackend();
}

bool ChoiceAdmits(const AdapterChoice& choice, const platform::hid::DeviceInfo& info) {
  // An empty selector admits every device. Otherwise the path, or a non-empty serial number, must
  // equal it.
  if (choice.selector.empty()) return true;
  return info.path == choice.selector ||
         (!info.serialNumber.empty() && info.serialNumber == choice.selector);
}

int ListAdapters(IceAdapterInfo* list, int capacity) {
  // A null list is accepted only with capacity 0, which just counts the adapters.
  if (capacity < 0 || (capacity > 0 && list == nullptr)) return -1;
  platform::hid::Backend* backend = CurrentBackend();
  if (backend == nullptr) return -1;
  platform::hid::Device* open = OpenDevice();
  // The adapter this process already holds is recognised by its path, so it is not opened a second
  // time.
  const std::string openPath = open != nullptr ? open->Attributes().path : std::string();
  int count = 0;
  for (const platform::hid::DeviceInfo& info : backend->Enumerate()) {
    if (!IsAdapter(info)) continue;
    // Adapters beyond capacity are still counted, so the result can exceed capacity and tells the
    // caller how large an array is needed.
    if (count < capacity) {
      IceAdapterInfo& out = list[count];
      std::memset(&out, 0, sizeof out);
      CopyField(out.path, info.path);
      CopyField(out.serialNumber, info.serialNumber);
      out.productId = info.productId;
      if (info.productId == kIceLoaderProductId) {
        out.state = ICE_ADAPTER_LOADER;
      } else if (!openPath.empty() && info.path == openPath) {
        // Ours already: a second conversation on it would mix up the answers.
        out.state = ICE_ADAPTER_UNAVAILABLE;
      } else if (std::unique_ptr<platform::hid::Device> dev = backend->Open(info)) {
        // The probe's device handle is released when this branch ends.
        out.state = QueryFirmware(*dev, out) ? ICE_ADAPTER_READY : ICE_ADAPTER_SILENT;
      } else {
        out.state = ICE_ADAPTER_UNAVAILABLE;
      }
    }
    ++count;
  }
  return count;
}

}  // namespace ice
