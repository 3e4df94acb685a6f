#include "programmer/texts.h"

#include <algorithm>
#include <array>
#include <utility>

namespace programmer {
namespace {

struct Entry {
  uint16_t id;
  std::string_view text;
};

// Sorted by id, so lookups can bisect.
constexpr Entry kEnglish[] = {
    {0, "English"},
    {2, "Exit"},
    {102, "Talbrex 8051 ICP Programmer (v3.21.0.0)"},
    {146, "Select AP/IAP area"},
    {162, "Insert ISP Code"},
    {168, "Set Max Counter & Serial Number"},
    {1003, "No"},
    {1004, "Yes"},
    {1013, "Load File"},
    {1014, "Insert ISP-Code"},
    {1015, "Exit"},
    {1016, "Update Target"},
    {1017, "Update Programmer"},
    {1018, "Save *.TPJ"},
    {1043, "AP (Code)"},
    {1044, "IAP (Data)"},
    {1045, "Address : 0x"},
    {1046, "File Path"},
    {1047, "File Size"},
    {1048, "Check Sum"},
    {1049, "Programmer Type"},
    {1050, "MCU Part No"},
    {1051, "Update H/W Option"},
    {1052, "Programming Area"},
    {1053, "H/W Option Setting"},
    {1054, "ISP-memory"},
    {1055, "Set:"},
    {1056, "IAP-memory"},
    {1057, "Set:"},
    {1058, "IAPLB:"},
    {1059, "Binary Code Buffer"},
    {1100, "Checksum failed !"},
    {1101, "Error !"},
    {1102, "Update Target failed !"},
    {1103, "Update Target ok !"},
    {1104, "Pass !"},
    {1105, "Checksum"},
    {1106, "Size"},
    {1107, "Warning !"},
    {1108, "File size is too large, file data will be truncated !"},
    {1109, "Completed"},
    {1110, "ICE is not exist !"},
    {1111, "Target is not exist !"},
    {1112, "Target is not"},
    {1113, "Insert ISP Code"},
    {1114, "Talbrex-provided ISP code"},
    {1115, "User-defined ISP code"},
    {1116, "Browse"},
    {1117, "Insert"},
    {1118, "Please load the ISP code file !"},
    {1119, "Fail !"},
    {1120, "No found default ISP-code !"},
    {1121, "Open custom ISP-code fail !"},
    {1122, "Custom ISP-code size is too large !"},
    {1123, "Cancelled !"},
    {1124, "File size is zero !"},
    {1125, "Please keep the target MCU hardware reset status !"},
    {1126, "Detect if ICE adapter is exist..."},
    {1127, "Update firmware version, please wait for a while."},
    {1128, "ICE adapter is upgraded !"},
    {1129, "Close ICE adapter fail !"},
    {1130, "ICE adapter reset to AP fail !"},
    {1131, "Unmatched firmware version on the ICE. Press <OK> to update or <Cancel> to quit ."},
    {1132, "Update Programmer ok !"},
    {1133, "Update Programmer failed !"},
    {1134, "Compare the code buffer content with the data in ICE adapter"},
    {1135, "Max Counter"},
    {1136, "Enable SerialNumber"},
    {1137, "String"},
    {1138, "Number"},
    {1139, "Auto Increment Number"},
    {1140, "Start Address"},
    {1141, "End Address"},
    {1142, "Ok"},
    {1143, "Cancel"},
    {1144, "SAVE *.TPJ"},
    {1145, "TPJ Form List"},
    {1146, "Load *.TPJ"},
    {1147, "Print"},
    {1148, "Save Picture"},
    {1149, "Auto Reload Code"},
    {2000, "This is not the Talbrex project file, please inspect !"},
    {2001, "The file and the file content information is different, please inspect or contacts Talbrex !"},
    {2002, "This file is incompatible format and unable to open !"},
    {2003, "This AP is not the newest edition, is unable to open the new edition the file, please contact Talbrex !"},
    {2004, "This file is old, opening possibly can have information losing, whether has to open ?"},
    {2005, "This file is incompatible format, whether has to open ?"},
    {2006, "The target is not supported!"},
    {2007, "This version of dll is not correspond to the application !"},
};

constexpr bool SortedById() {
  for (size_t i = 1; i < std::size(kEnglish); ++i) {
    if (kEnglish[i - 1].id >= kEnglish[i].id) return false;
  }
  return true;
}
static_assert(SortedById(), "the text table must stay sorted by id");

}  // namespace

std::string_view Text(uint16_t id) {
  auto it = std::lower_bound(std::begin(kEnglish), std::end(kEnglish), id,
                             [](const Entry& e, uint16_t wanted) { return e.id < wanted; });
  if (it == std::end(kEnglish) || it->id != id) return {};
  return it->text;
}

std::string_view TextLabel(std::string_view text) { return text.substr(0, text.find('|')); }

std::string_view TextToolTip(std::string_view text) {
  auto bar = text.find('|');
  return bar == std::string_view::npos ? std::string_view{} : text.substr(bar + 1);
}

}  // namespace programmer
