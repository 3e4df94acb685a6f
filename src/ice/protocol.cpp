/*
 * Encodes adapter commands into fixed-size output reports. A table gives each known command code a
 * report form, and BuildReport switches on that form to fill in the header byte, the code, the
 * little-endian address and length, the payload and the device bytes. Connect and Erase pages read
 * the selected type from the EncoderContext. Connect as first replaces that type from the command
 * block's data, so later commands encode with the new type. BuildReport also clears the block's
 * code-cache flag for every command except Read code.
 */
#include "ice/protocol.h"

#include <algorithm>
#include <cstring>

#include "ice/device_table.h"

namespace ice {
namespace {

// Lookup is a linear scan of this table. A code missing from it gets Form::kEmpty, so its report
// stays all zero.
constexpr CommandInfo kCommands[] = {
    {0x44, "Enter loader", Form::kBare},
    {0x80, "Connect", Form::kConnect},
    {0x81, "Disconnect", Form::kBare},
    {0x82, "Read code", Form::kAddressed},
    {0x83, "Write code", Form::kPayload},
    {0x84, "Read data", Form::kAddressed},
    {0x85, "Write data", Form::kPayload},
    {0x86, "Read PC", Form::kAddressed},
    {0x87, "Write PC", Form::kPayloadOnly},
    {0x88, "Read external data, variant", Form::kAddressed},
    {0x89, "Write external data, variant", Form::kPayload},
    {0x8A, "Read SFR", Form::kAddressed},
    {0x8B, "Write SFR", Form::kPayload},
    {0x8C, "Halt", Form::kBare},
    {0x8D, "Step", Form::kBare},
    {0x8E, "Run", Form::kAddressed},
    {0x90, "Set breakpoint", Form::kAddressed},
    {0x91, "Clear breakpoint", Form::kAddressed},
    {0x92, "Query halted", Form::kAddressed},
    {0x93, "Read ID", Form::kAddressed},
    {0x94, "Read options", Form::kAddressed},
    {0x95, "Read external data", Form::kAddressed},
    {0x96, "Write external data", Form::kPayload},
    {0x98, "Reserved 0x98", Form::kBare},
    {0x99, "Reserved 0x99", Form::kBare},
    {0x9A, "Erase pages", Form::kAddressedWithMap},
    {0x9C, "Write options", Form::kPayload},
    {0x9D, "Prepare erase", Form::kBare},
    {0x9F, "Reset target", Form::kBare},
    {0xA0, "Erase chip", Form::kAddressed},
    {0xA1, "Connect as", Form::kConnectAs},
    {0xA2, "Store header", Form::kPayload},
    {0xA3, "Store code", Form::kPayload},
    {0xA4, "Read stored code", Form::kAddressed},
    {0xA8, "Read firmware version", Form::kAddressed},
};

struct GenericDevice {
  const char* option;
  uint8_t bytes[2];
};
// Maps an exact device option string to the two bytes that Connect places at report bytes 11 and
// 12.
constexpr GenericDevice kGenericDevices[] = {
    {"-pG1", {0xF0, 0x02}},
    {"-pG2", {0xF1, 0x08}},
    {"-pG3", {0xF1, 0x10}},
    {"-pG4", {0xF8, 0x02}},
};

// This is the base value of byte 0. Payload forms add the payload length, so an 8-byte payload
// gives 0x14.
constexpr uint8_t kHeader = 0x0C;

// Writes the lowest byte first. For example, 0x12345678 at offset 2 puts 78 56 34 12 into bytes 2
// to 5. The caller must keep at + 3 inside the report.
void PutLe32(Report& r, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Byte 10 always; byte 11 only for types whose map says so.
void PutDeviceBytes(Report& r, uint32_t type) {
  DeviceBytes b = DeviceBytesFor(type);
  r[10] = b.deviceByte;
  // When the flag is set, this overwrites byte 11. In Connect, it therefore replaces the first
  // generic-device byte written before it.
  if (b.flag) r[11] = 1;
}

}  // namespace

// Returns the first entry whose code matches.
const CommandInfo* FindCommand(uint8_t code) {
  for (const CommandInfo& c : kCommands) {
    if (c.code == code) return &c;
  }
  return nullptr;
}

// Unknown codes map to kEmpty, which BuildReport encodes as an all-zero report.
Form FormOf(uint8_t code) {
  const CommandInfo* c = FindCommand(code);
  return c != nullptr ? c->form : Form::kEmpty;
}

// Matching is exact and case-sensitive. Any other option leaves Connect's bytes 11 and 12 as zero.
std::optional<std::array<uint8_t, 2>> GenericDeviceBytes(const std::string& deviceOption) {
  for (const GenericDevice& g : kGenericDevices) {
    if (deviceOption == g.option) return std::array<uint8_t, 2>{g.bytes[0], g.bytes[1]};
  }
  return std::nullopt;
}

Report BuildReport(IceState& ice, EncoderContext& ctx) {
  // The report is zero-initialised, so every byte a form does not write is sent as 0.
  Report r{};
  const uint8_t code = static_cast<uint8_t>(ice.command);
  if (code != cmd::kReadCode) ice.codeCacheValid = 0;
  // The data area holds 48 bytes; a longer length field never reads past it.
  const size_t payload = std::min<size_t>(ice.length & 0xFF, kIceDataSize);
  // Only the low byte of the length sets the payload size. For example, a length of 0x105 gives 5
  // payload bytes and byte 0 = 0x11.
  switch (FormOf(code)) {
    case Form::kEmpty:
      break;
    case Form::kBare:
      r[0] = kHeader;
      r[1] = code;
      break;
    case Form::kAddressed:
    case Form::kAddressedWithMap:
      r[0] = kHeader;
      r[1] = code;
      PutLe32(r, 2, ice.address);
      PutLe32(r, 6, ice.length);
      // Only Erase pages has this form, so it also carries the selected type's device bytes.
      if (FormOf(code) == Form::kAddressedWithMap) PutDeviceBytes(r, ctx.selectedType);
      break;
    case Form::kPayload:
      r[0] = static_cast<uint8_t>(kHeader + payload);
      r[1] = code;
      PutLe32(r, 2, ice.address);
      PutLe32(r, 6, ice.length);
      // The payload starts after the address (2-5), the length (6-9) and the unused bytes 10-11.
      std::memcpy(&r[12], ice.data, payload);
      break;
    case Form::kPayloadOnly:
      r[0] = static_cast<uint8_t>(kHeader + payload);
      r[1] = code;
      std::memcpy(&r[12], ice.data, payload);
      break;
    case Form::kConnect:
      r[0] = kHeader;
      r[1] = code;
      // The generic bytes go in first, so PutDeviceBytes can still overwrite byte 11.
      if (auto g = GenericDeviceBytes(ctx.deviceOption)) {
        r[11] = (*g)[0];
        r[12] = (*g)[1];
      }
      PutDeviceBytes(r, ctx.selectedType);
      break;
    case Form::kConnectAs:
      // The new type is kept in ctx, so later Connect and Erase pages reports use it too.
      ctx.selectedType = ComposeType(ice.data[0], ice.data[1], ice.data[2]);
      PutDeviceBytes(r, ctx.selectedType);
      r[0] = kHeader;
      r[1] = code;
      break;
  }
  return r;
}

}  // namespace ice
