// HARBRIN_ADAPTER's text ("hid", "hid:PATH", "hid:SERIAL", "sim", "sim:DIR") from any bytes.
//   - A text that names a kind reads back the same from the text written for its choice.
//   - What follows the first ":" is taken whole, as the path, serial number or folder.
//   - A selector admits exactly the adapters whose path or serial number it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ice/adapters.h"

namespace {
std::string Format(const ice::AdapterChoice& c) {
  return c.kind == ice::AdapterChoice::Kind::kSim ? "sim:" + c.simDir : "hid:" + c.selector;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto choice = ice::ParseAdapterChoice(text);
  const size_t colon = text.find(':');
  const std::string kind = text.substr(0, colon);
  const bool named = kind.empty() || kind == "hid" || kind == "sim";
  if (choice.has_value() != named) std::abort();
  if (!choice) return 0;
  const std::string rest = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  if ((choice->kind == ice::AdapterChoice::Kind::kSim ? choice->simDir : choice->selector) != rest) std::abort();
  auto back = ice::ParseAdapterChoice(Format(*choice));
  if (!back || back->kind != choice->kind || back->selector != choice->selector || back->simDir != choice->simDir) {
    std::abort();
  }
  platform::hid::DeviceInfo named_device;
  named_device.path = choice->selector;
  platform::hid::DeviceInfo other;
  other.path = choice->selector + "/other";
  if (!ice::ChoiceAdmits(*choice, named_device)) std::abort();
  if (!choice->selector.empty() && ice::ChoiceAdmits(*choice, other)) std::abort();
  return 0;
}
