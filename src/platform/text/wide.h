#pragma once
// Windows only: the UTF-8 of our strings and the UTF-16 of the system's calls.
#include <string>
#include <string_view>

namespace platform::win32 {

std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);

}  // namespace platform::win32
