// The system's registry under HKEY_CURRENT_USER. Key paths and names travel as UTF-8 and meet
// the system as UTF-16; values keep their bytes, so a string keeps its terminating zero.
#include <windows.h>

#include <filesystem>
#include <system_error>

#include "platform/registry/registry.h"
#include "platform/text/wide.h"

namespace platform {

namespace {

using win32::Wide;

// Builds the error text from the full path under HKEY_CURRENT_USER, followed by the system's own
// message for the code.
std::string Why(LSTATUS code, std::string_view key) {
  return "HKEY_CURRENT_USER\\" + std::string(key) + ": " +
         std::error_code(static_cast<int>(code), std::system_category()).message();
}

// Both not-found codes map to kNotFound, so a missing key and a missing parent look the same to
// callers; any other code is kFailed.
RegStatus StatusOf(LSTATUS code, std::string_view key) {
  if (code == ERROR_SUCCESS) return RegStatus::Success();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return RegStatus::NotFound(Why(code, key));
  return RegStatus::Failed(Why(code, key));
}

class Win32Registry : public Registry {
 public:
  RegStatus KeyExists(std::string_view key) override {
    HKEY h = nullptr;
    // Opens the key read-only just to test that it is there; the handle is closed at once when the
    // open succeeded.
    const LSTATUS code = RegOpenKeyExW(HKEY_CURRENT_USER, Wide(key).c_str(), 0, KEY_READ, &h);
    if (code == ERROR_SUCCESS) RegCloseKey(h);
    return StatusOf(code, key);
  }

  RegStatus CreateKey(std::string_view key) override {
    HKEY h = nullptr;
    // RegCreateKeyExW also creates missing parents and opens an existing key; its errors are all
    // reported as kFailed, never kNotFound.
    const LSTATUS code = RegCreateKeyExW(HKEY_CURRENT_USER, Wide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_READ | KEY_WRITE, nullptr, &h, nullptr);
    if (code == ERROR_SUCCESS) RegCloseKey(h);
    return code == ERROR_SUCCESS ? RegStatus::Success() : RegStatus::Failed(Why(code, key));
  }

  RegStatus Read(std::string_view key, std::string_view name, RegValue& out) override {
    HKEY h = nullptr;
    LSTATUS code = RegOpenKeyExW(HKEY_CURRENT_USER, Wide(key).c_str(), 0, KEY_READ, &h);
    if (code != ERROR_SUCCESS) return StatusOf(code, key);
    const std::wstring valueName = Wide(name);
    DWORD type = 0, size = 0;
    // The first query only learns the size; the second fills the buffer, and data is cut to the
    // size it returns. A zero-size value skips the second call and reads as empty data.
    code = RegQueryValueExW(h, valueName.c_str(), nullptr, &type, nullptr, &size);
    std::vector<uint8_t> data(size);
    if (code == ERROR_SUCCESS && size > 0) {
      code = RegQueryValueExW(h, valueName.c_str(), nullptr, &type, data.data(), &size);
      data.resize(size);
    }
    RegCloseKey(h);
    // The reported path includes the value name, so a missing value can be told apart from a
    // missing key.
    if (code != ERROR_SUCCESS) return StatusOf(code, std::string(key) + "\\" + std::string(name));
    // REG_EXPAND_SZ reads as a plain string, and any type other than these three is kept as
    // binary, so writing such a value back stores it as binary.
    out.type = type == REG_SZ || type == REG_EXPAND_SZ ? RegType::kString
               : type == REG_DWORD                     ? RegType::kDword
                                                       : RegType::kBinary;
    out.data = std::move(data);
    return RegStatus::Success();
  }

  RegStatus Write(std::string_view key, std::string_view name, const RegValue& value) override {
    HKEY h = nullptr;
    LSTATUS code = RegCreateKeyExW(HKEY_CURRENT_USER, Wide(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE, nullptr, &h, nullptr);
    if (code != ERROR_SUCCESS) return RegStatus::Failed(Why(code, key));
    // RegType's numbers equal REG_SZ, REG_BINARY and REG_DWORD, so the type passes through by a
    // cast; the bytes, including a string's terminator, go in unchanged.
    code = RegSetValueExW(h, Wide(name).c_str(), 0, static_cast<DWORD>(value.type), value.data.data(),
                          static_cast<DWORD>(value.data.size()));
    RegCloseKey(h);
    return code == ERROR_SUCCESS ? RegStatus::Success() : RegStatus::Failed(Why(code, key));
  }

  RegStatus DeleteValue(std::string_view key, std::string_view name) override {
    HKEY h = nullptr;
    LSTATUS code = RegOpenKeyExW(HKEY_CURRENT_USER, Wide(key).c_str(), 0, KEY_WRITE, &h);
    if (code != ERROR_SUCCESS) return StatusOf(code, key);
    // A missing value gives ERROR_FILE_NOT_FOUND, which StatusOf turns into kNotFound as the
    // interface requires.
    code = RegDeleteValueW(h, Wide(name).c_str());
    RegCloseKey(h);
    return StatusOf(code, key);
  }
};

}  // namespace

std::unique_ptr<Registry> MakeSystemRegistry() { return std::make_unique<Win32Registry>(); }

}  // namespace platform
