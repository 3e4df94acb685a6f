#pragma once
// The adapter's command set: one table of command codes and report forms, and one encoder
// that turns the command block into an output report.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ice/ice_shared.h"

namespace ice {

enum class Form : uint8_t {
  kEmpty,             // unknown code: all-zero report
  kBare,              // byte 0 = 0x0C, byte 1 = code
  kAddressed,         // + address (2-5) and length (6-9)
  kAddressedWithMap,  // + device byte and flag (10-11) of the selected type
  kPayload,           // addressed, byte 0 = 0x0C + L, payload from byte 12
  kPayloadOnly,       // byte 0 = 0x0C + L, payload from byte 12, bytes 2-11 zero
  kConnect,           // generic-device bytes and device bytes of the selected type
  kConnectAs,         // selected type taken from data bytes 0-2 first
};

struct CommandInfo {
  uint8_t code;
  const char* name;
  Form form;
};

namespace cmd {
inline constexpr uint8_t kEnterLoader = 0x44;
inline constexpr uint8_t kConnect = 0x80;
inline constexpr uint8_t kDisconnect = 0x81;
inline constexpr uint8_t kReadCode = 0x82;
inline constexpr uint8_t kWriteCode = 0x83;
inline constexpr uint8_t kReadData = 0x84;
inline constexpr uint8_t kWriteData = 0x85;
inline constexpr uint8_t kReadPc = 0x86;
inline constexpr uint8_t kWritePc = 0x87;
inline constexpr uint8_t kReadXdataVariant = 0x88;
inline constexpr uint8_t kWriteXdataVariant = 0x89;
inline constexpr uint8_t kReadSfr = 0x8A;
inline constexpr uint8_t kWriteSfr = 0x8B;
inline constexpr uint8_t kHalt = 0x8C;
inline constexpr uint8_t kStep = 0x8D;
inline constexpr uint8_t kRun = 0x8E;
inline constexpr uint8_t kSetBreak = 0x90;
inline constexpr uint8_t kClearBreak = 0x91;
inline constexpr uint8_t kQueryHalted = 0x92;
inline constexpr uint8_t kReadId = 0x93;
inline constexpr uint8_t kReadOptions = 0x94;
inline constexpr uint8_t kReadXdata = 0x95;
inline constexpr uint8_t kWriteXdata = 0x96;
inline constexpr uint8_t kErasePages = 0x9A;
inline constexpr uint8_t kWriteOptions = 0x9C;
inline constexpr uint8_t kPrepareErase = 0x9D;
inline constexpr uint8_t kResetTarget = 0x9F;
inline constexpr uint8_t kEraseChip = 0xA0;
inline constexpr uint8_t kConnectAs = 0xA1;
inline constexpr uint8_t kStoreHeader = 0xA2;
inline constexpr uint8_t kStoreCode = 0xA3;
inline constexpr uint8_t kReadStoredCode = 0xA4;
inline constexpr uint8_t kReadFirmwareVersion = 0xA8;
inline constexpr uint8_t kAck = 0x41;  // 'A'
}  // namespace cmd

// The table entry for `code`, or nullptr for a code outside the command set.
const CommandInfo* FindCommand(uint8_t code);
Form FormOf(uint8_t code);

using Report = std::array<uint8_t, kIceReportSize>;

// What the encoder needs beyond the command block.
struct EncoderContext {
  uint32_t selectedType = 0;   // Connect as replaces it
  std::string deviceOption;    // "-pG1" ... "-pG4" select the generic-device bytes
};

// Builds the output report for the command in `ice`. Clears the code-cache-valid flag for
// every command but Read code, and updates the selected type for Connect as.
Report BuildReport(IceState& ice, EncoderContext& ctx);

// Generic-device bytes 11-12 of Connect for a device option string, if it names one.
std::optional<std::array<uint8_t, 2>> GenericDeviceBytes(const std::string& deviceOption);

}  // namespace ice
