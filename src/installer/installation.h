#pragma once
// A Keil installation and its IDE generation, found by the first program file that exists.
#include <span>
#include <string>
#include <string_view>

namespace installer {

struct Generation {
  int code;                   // 1, 2, 3
  const char* program;        // below the root
  const char* versionFolder;  // below the root
  const char* versionPrefix;  // [CDB] keys, TOOLS.INI value prefix
  int keyNumbers[2];          // Tools-menu keys; 0 = none
  const char* name;           // for people
};

// In the order they are checked: an installation holding several is taken as the oldest.
inline constexpr Generation kGenerations[] = {
    {1, "\\Uv2\\Uv2.exe", "\\uV2", "UV2", {2, 0}, "\xCE\xBCVision2"},
    {2, "\\Uv3\\Uv3.exe", "\\uV3", "UV3", {3, 0}, "\xCE\xBCVision3"},
    {3, "\\UV4\\Uv4.exe", "\\uV4", "UV4", {4, 5}, "\xCE\xBCVision4/5"},
};

// 0 when the folder holds none of the programs (or is empty text).
int DetectGeneration(std::string_view root);
// nullptr for 0 or an unknown code.
const Generation* FindGeneration(int code);

}  // namespace installer
