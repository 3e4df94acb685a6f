#pragma once
// The English language table: every text the programmer shows, keyed by text id. Dialog and
// control ids double as text ids for their labels.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace programmer {

namespace text {
inline constexpr uint16_t kAppName = 102;
inline constexpr uint16_t kInsertIspDialog = 162;
inline constexpr uint16_t kSerialDialog = 168;
inline constexpr uint16_t kChecksumFailed = 1100;
inline constexpr uint16_t kErrorCaption = 1101;
inline constexpr uint16_t kUpdateTargetFailed = 1102;
inline constexpr uint16_t kUpdateTargetOk = 1103;
inline constexpr uint16_t kPassCaption = 1104;
inline constexpr uint16_t kChecksumLabel = 1105;
inline constexpr uint16_t kSizeLabel = 1106;
inline constexpr uint16_t kWarningCaption = 1107;
inline constexpr uint16_t kFileTooLarge = 1108;
inline constexpr uint16_t kIceNotExist = 1110;
inline constexpr uint16_t kTargetNotExist = 1111;
inline constexpr uint16_t kLoadIspFile = 1118;
inline constexpr uint16_t kFailCaption = 1119;
inline constexpr uint16_t kNoDefaultIspCode = 1120;
inline constexpr uint16_t kOpenCustomIspFail = 1121;
inline constexpr uint16_t kCustomIspTooLarge = 1122;
inline constexpr uint16_t kCancelled = 1123;
inline constexpr uint16_t kFileSizeZero = 1124;
inline constexpr uint16_t kCompareWithAdapter = 1134;
inline constexpr uint16_t kUpdateProgrammerOk = 1132;
inline constexpr uint16_t kUpdateProgrammerFailed = 1133;
inline constexpr uint16_t kNotProjectFile = 2000;
inline constexpr uint16_t kProjectContentDiffers = 2001;
inline constexpr uint16_t kIncompatibleFormat = 2002;
inline constexpr uint16_t kProjectTooNew = 2003;
inline constexpr uint16_t kProjectOld = 2004;
inline constexpr uint16_t kIncompatibleAsk = 2005;
inline constexpr uint16_t kTargetNotSupported = 2006;
inline constexpr uint16_t kDllVersionMismatch = 2007;
}  // namespace text

// The language table in use: "DYNAMIC" 256 + the language index (0 English, 1 Simplified
// Chinese). The command line stays in English; the window follows the locale.
inline constexpr uint32_t kLanguageTable = 256;
inline constexpr int kLanguageCount = 2;

// Selects the module's table by index (out-of-range indices select English).
void SetLanguageIndex(int index);
int LanguageIndex();
// The language index for a locale name ("zh_CN.UTF-8" gives 1, anything else 0).
int LanguageIndexForLocale(std::string_view locale);

// The text of an id in the language table: the one installed with SetLanguageTable, else the
// table carried in this module's resources. Empty when the table lacks the id or the module
// carries no table; there is no second source of texts.
std::string Text(uint16_t id);

// Installs a language table (tests, tools that read another module's resources); an empty
// optional goes back to the module's own table.
void SetLanguageTable(std::optional<std::map<uint16_t, std::string>> table);

// The label part of a text that carries a tool-tip after "|", and the tool-tip part.
std::string_view TextLabel(std::string_view text);
std::string_view TextToolTip(std::string_view text);

// The message the off-line job builder shows for a device type it has no algorithm for. It is
// the program's own text, not one of the language table.
inline constexpr std::string_view kUnknownAlgorithmText = "Not find PartNo for [FillBufferIndexA]";

}  // namespace programmer
