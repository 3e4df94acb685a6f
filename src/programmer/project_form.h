#pragma once
// The one-page release form of a project file: the print-form template ("TEXT" 171) filled
// from the file's header, and the rule geometry that the screen, the printer and the picture
// all draw under it. No drawing here: views take the text and the lines.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "programmer/part_record.h"
#include "programmer/result.h"

namespace programmer {

inline constexpr uint32_t kFormTemplateId = 171;

// The template this program carries, as UTF-8 text with LF line ends; nothing without one.
std::optional<std::string> CarriedFormTemplate();

// Fills `templ` from a project file. `partName` is the "MCU Body" (the part selected where
// the form is shown); option bits, the ISP and IAP choices and the watchdog line come from
// the part the project names. A damaged or too new file gives the same rejection texts as
// loading it, and nothing is changed anywhere.
Result<std::string> BuildProjectForm(const std::string& templ, std::span<const uint8_t> projectBytes,
                                     const std::string& projectFileName, const std::string& partName,
                                     const PartRecordProvider& records);

// Reads the file and fills the carried template; "MCU Body" is the project's own part when
// `partName` is empty.
Result<std::string> BuildProjectForm(const std::string& projectPath, const std::string& partName,
                                     const PartRecordProvider& records);

// The ruled table, in units of the form font's "0" cell: x in widths, y in heights, each
// scaled by the view (x * w, y * h).
struct FormLine {
  double x1, y1, x2, y2;
};
std::vector<FormLine> FormRules();
inline constexpr int kFormColumns = 100;
inline constexpr int kFormRows = 70;

}  // namespace programmer
