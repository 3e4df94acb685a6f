#pragma once
// The language-table texts the adapter flows show, by id; the texts themselves live in the
// one table of texts.h. The few messages the table has no text for are the flows' own.
#include <cstdint>
#include <string>

#include "programmer/texts.h"

namespace programmer {

inline constexpr uint16_t kTextChecksumFailed = text::kChecksumFailed;      // 1100
inline constexpr uint16_t kTextError = text::kErrorCaption;                 // 1101
inline constexpr uint16_t kTextUpdateFailed = text::kUpdateTargetFailed;    // 1102
inline constexpr uint16_t kTextUpdateOk = text::kUpdateTargetOk;            // 1103
inline constexpr uint16_t kTextPass = text::kPassCaption;                   // 1104
inline constexpr uint16_t kTextWarning = text::kWarningCaption;             // 1107
inline constexpr uint16_t kTextCompleted = 1109;
inline constexpr uint16_t kTextIceNotExist = text::kIceNotExist;            // 1110
inline constexpr uint16_t kTextTargetNotExist = text::kTargetNotExist;      // 1111
inline constexpr uint16_t kTextTargetIsNot = 1112;
inline constexpr uint16_t kTextFail = text::kFailCaption;                   // 1119
inline constexpr uint16_t kTextFileSizeZero = text::kFileSizeZero;          // 1124
inline constexpr uint16_t kTextDetecting = 1126;
inline constexpr uint16_t kTextFirmwareWait = 1127;
inline constexpr uint16_t kTextUpgraded = 1128;
inline constexpr uint16_t kTextCloseFailed = 1129;
inline constexpr uint16_t kTextResetFailed = 1130;
inline constexpr uint16_t kTextFirmwareMismatch = 1131;
inline constexpr uint16_t kTextProgrammerOk = text::kUpdateProgrammerOk;        // 1132
inline constexpr uint16_t kTextProgrammerFailed = text::kUpdateProgrammerFailed;  // 1133
inline constexpr uint16_t kTextCompareWithAdapter = text::kCompareWithAdapter;  // 1134
inline constexpr uint16_t kTextDllTooOld = text::kDllVersionMismatch;           // 2007

inline std::string FlowText(uint16_t id) { return std::string(Text(id)); }

// Where the window would leave its update dialog running without a word, a command line
// has to say what happened.
inline constexpr const char* kFirmwareEnterFailedText = "The ICE adapter did not enter its firmware loader !";
inline constexpr const char* kFirmwareNoLoaderText = "The ICE adapter's firmware loader did not appear !";
inline constexpr const char* kFirmwareTransferFailedText = "Firmware transfer failed !";
// Reading back a read-protected chip: its code is hidden until a chip erase.
inline constexpr const char* kChipLockedText = "The target is locked; its code cannot be read !";
inline constexpr const char* kOfflineUnsupportedText = "This ICE adapter cannot store off-line jobs !";

}  // namespace programmer
