#pragma once
// The programming API's internal operations, used by the target driver and the register
// views inside the library. The exported group is declared in ice_shared.h.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ice {

// What became of a request whose answer says yes or no.
enum class Reply { kOk, kRefused, kNoAnswer, kLost };
// What a poll of a running target found.
enum class Halt { kHalted, kRunning, kNoAnswer, kLost };

// 1 when every chunk was acknowledged (each asked up to the link's retry rule), 0 otherwise.
int WriteData(int command, const uint8_t* source, uint32_t address, int count);
int Verify(const uint8_t* expected, uint32_t address, int count);
int64_t GetPc();  // -1 when no adapter is open or no sound answer came
int SetPc(uint32_t value);  // 1 when acknowledged
int SetBreak(uint32_t address);
int ClearBreak(uint32_t address);
void ResetBreaks();
int IsHalted();
// The poll behind IsHalted that tells a running target from a link that no longer answers.
Halt QueryHalted();
int ReadOptions();
int CheckDevice();
int RestoreOr();
int WriteSfrp(uint8_t reg, uint8_t value);
int ReadSfrp(uint8_t reg, uint8_t* destination);

// Display name of the selected device, as the host names it, for the identity message.
void SetSelectedDeviceName(std::string name);

// Part-record values the link needs, read from the programmer's file.
struct PartRecordInfo {
  uint32_t deviceType = 0;   // key 162
  uint32_t lockedId = 0;     // key 163
  uint32_t optionCount = 0;  // key 2
  std::string defaultOptions;  // key 15
};
// Every part record of the programmer's file; empty when it is unknown or unreadable.
std::vector<PartRecordInfo> LoadPartRecords();
void SetPartRecordsForTesting(std::optional<std::vector<PartRecordInfo>> records);

// The option-byte values of a default-option string, split at any of " ,;|".
std::vector<uint8_t> ParseOptionList(const std::string& text);

}  // namespace ice

namespace ice {
// Step, Run and Halt return 0 when the adapter did not acknowledge them.
int Set(int command);
int Erase(uint32_t address, uint32_t count);
int ReadData(int command, uint8_t* buffer, uint32_t address, int count);
int ReadId();
int ReadOr(int count);
int WriteOr(int count);
int GetIceInfo(void* buffer, int infoClass, int length);
}  // namespace ice
