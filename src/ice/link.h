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
};
LinkState& Link();

// Sets the device option string whose "-pG1".."-pG4" select Connect's generic-device bytes.
void SetDeviceOption(std::string option);
void SetSelectedType(uint32_t type);
uint32_t SelectedType();

int CreateDevice(int vendorId, int productId);
int CloseDevice();
int Write();
int Read();

}  // namespace ice
