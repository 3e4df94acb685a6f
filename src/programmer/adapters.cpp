#include "programmer/adapters.h"

#include <cstdio>
#include <cstring>

#include "platform/module/module.h"

namespace programmer {

ListAdaptersFn BindListAdapters(const std::string& libraryPath) {
  // The library is loaded already (LoadedDriver holds it); this only finds it again.
  void* handle = platform::FindLoadedLibrary(libraryPath);
  if (handle == nullptr) return nullptr;
  auto fn = reinterpret_cast<ListAdaptersFn>(platform::LibrarySymbol(handle, "ICE_List_Adapters"));
  platform::CloseLibrary(handle);
  return fn;
}

std::optional<int> CountAttachedAdapters(ListAdaptersFn list) {
  if (list == nullptr) return std::nullopt;
  // With no room for entries the library only counts: nothing is opened or asked.
  const int n = list(nullptr, 0);
  if (n < 0) return std::nullopt;
  return n;
}

std::optional<std::vector<AttachedAdapter>> ListAttachedAdapters(ListAdaptersFn list) {
  if (list == nullptr) return std::nullopt;
  // The count can grow between the two calls when an adapter is plugged in; ask until it fits.
  std::vector<IceAdapterInfo> raw(8);
  int n = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    n = list(raw.data(), static_cast<int>(raw.size()));
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) <= raw.size()) break;
    raw.resize(static_cast<size_t>(n));
  }
  std::vector<AttachedAdapter> adapters;
  for (int i = 0; i < n && static_cast<size_t>(i) < raw.size(); ++i) {
    const IceAdapterInfo& r = raw[static_cast<size_t>(i)];
    AttachedAdapter a;
    // The fields are terminated by the library; the bounded copy guards against one that is not.
    a.path.assign(r.path, strnlen(r.path, sizeof r.path));
    a.serial.assign(r.serialNumber, strnlen(r.serialNumber, sizeof r.serialNumber));
    switch (r.state) {
      case ICE_ADAPTER_READY: a.state = AttachedAdapter::State::kReady; break;
      case ICE_ADAPTER_LOADER: a.state = AttachedAdapter::State::kLoader; break;
      case ICE_ADAPTER_SILENT: a.state = AttachedAdapter::State::kSilent; break;
      default: a.state = AttachedAdapter::State::kUnavailable; break;
    }
    a.firmwareMajor = r.firmwareMajor;
    a.firmwareMinor = r.firmwareMinor;
    a.info = r.info;
    adapters.push_back(std::move(a));
  }
  return adapters;
}

std::string DescribeAdapter(const AttachedAdapter& a) {
  std::string text = a.path + " (";
  if (!a.serial.empty()) text += "serial " + a.serial + ", ";
  switch (a.state) {
    case AttachedAdapter::State::kReady: {
      char version[16];
      std::snprintf(version, sizeof version, "%X.%02X", a.firmwareMajor, a.firmwareMinor);
      text += std::string("firmware ") + version;
      break;
    }
    case AttachedAdapter::State::kLoader: text += "firmware loader"; break;
    case AttachedAdapter::State::kSilent: text += "firmware version not answered"; break;
    case AttachedAdapter::State::kUnavailable: text += "busy or not permitted"; break;
  }
  return text + ")";
}

}  // namespace programmer
