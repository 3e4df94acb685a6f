#pragma once
// The attached ICE adapters as the driver library lists them, and the rule for a machine with
// several: a run that names none of them must not pick one on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ice/ice_shared.h"

namespace programmer {

struct AttachedAdapter {
  std::string path;    // what --adapter hid:PATH names ("sim:DIR" for a simulated bench)
  std::string serial;  // empty when the adapter has none
  enum class State { kReady, kLoader, kUnavailable, kSilent } state = State::kReady;
  uint8_t firmwareMajor = 0;  // kReady only
  uint8_t firmwareMinor = 0;
  uint8_t info = 0;
};

using ListAdaptersFn = int (*)(IceAdapterInfo* list, int capacity);

// ICE_List_Adapters of the loaded driver library at `libraryPath`; nullptr for a library
// older than the export.
ListAdaptersFn BindListAdapters(const std::string& libraryPath);

// How many adapters are attached, without opening any of them; nullopt when unknown.
std::optional<int> CountAttachedAdapters(ListAdaptersFn list);
// Every attached adapter (each is asked its firmware version); nullopt when the library could
// not list them.
std::optional<std::vector<AttachedAdapter>> ListAttachedAdapters(ListAdaptersFn list);

// "sim:/tmp/a (firmware 2.43)", "/dev/hidraw3 (serial TB0042, firmware loader)".
std::string DescribeAdapter(const AttachedAdapter& a);

}  // namespace programmer
