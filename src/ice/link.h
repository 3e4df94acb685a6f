#pragma once
// The process-global adapter link behind the exported Ice and Tbhid objects.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ice/ice_shared.h"
#include "ice/protocol.h"
#include "platform/hid/hid.h"

namespace ice {

// How long one read waits for the adapter's answer. Generous enough for a chip erase on a real
// adapter; HARBRIN_READ_TIMEOUT_MS overrides it for slow adapters.
inline constexpr std::chrono::milliseconds kDefaultReadTimeout{2000};
// Non-matching reports that one read skips before it gives up.
inline constexpr int kReadAttempts = 100;
// The link's retry rule: a request whose answer went missing or came back garbled is sent
// again, this many times in all, when sending it twice does no harm (reads, writes of the same
// bytes, breakpoint slots, halt). A step or a run is never sent twice.
inline constexpr int kExchangeAttempts = 3;
// Reports that one settle reads and drops before a new request (answers a timed-out read left).
inline constexpr int kSettleReports = 16;

std::chrono::milliseconds ReadTimeout();

using BackendFactory = std::function<std::unique_ptr<platform::hid::Backend>()>;

// Replaces the backend (tests); nullptr returns to selection by HARBRIN_ADAPTER on next use.
void SetBackend(std::unique_ptr<platform::hid::Backend> backend);
platform::hid::Backend* CurrentBackend();
// The open device, or nullptr.
platform::hid::Device* OpenDevice();

// Values beside Ice and Tbhid that the link keeps for the process.
struct LinkState {
  EncoderContext encoder;           // selected device type, device option string
  uint8_t adapterInfo = 0;          // third byte of the firmware version answer
  bool adapterInfoValid = false;
  uint8_t imageMajor = 0;
  uint8_t imageMinor = 0;
  std::string programmerPath;       // found by the firmware check; part records live there
  // The open adapter refused a report or vanished under a read: it is gone until the next
  // open, and nothing more is asked of it.
  bool lost = false;
  // A read gave up waiting: its answer may still come and must not be taken for the next one.
  bool unsettled = false;
};
LinkState& Link();

// Sets the device option string whose "-pG1".."-pG4" select Connect's generic-device bytes.
void SetDeviceOption(std::string option);
void SetSelectedType(uint32_t type);
uint32_t SelectedType();

// True when the open adapter was pulled (a write refused, a read failed) since it was opened.
bool LinkLost();

int CreateDevice(int vendorId, int productId);
int CloseDevice();
int Write();
int Read();

}  // namespace ice
