/*
 * Switches the Workspace to another part and clears the state tied to the old one, and looks a
 * part up by name or number in the list FillPartList builds from the part records.
 */
#include "programmer/workspace.h"

#include <algorithm>
#include <cctype>

#include "programmer/texts.h"

namespace programmer {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // Goes through unsigned char so bytes above 0x7F never reach std::tolower as negative values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Status ApplySelectedPart(Workspace& ws, int partIndex) {
  // Indexes outside 0 to kMaxPartIndex never reach the provider and fail the same way as an index
  // with no record.
  auto record = partIndex >= 0 && partIndex <= kMaxPartIndex ? ws.records->Record(partIndex) : std::nullopt;
  if (!record) {
    return Error{ErrorKind::kRejected, std::string(Text(text::kTargetNotSupported)),
                 std::string(Text(text::kErrorCaption)),
                 "part index " + std::to_string(partIndex) + " has no part record"};
  }
  // Buffer, ISP fields and serial settings are reset only when PartModel's ApplySelectedPart
  // returns true.
  if (!ws.part.ApplySelectedPart(partIndex, *record)) return {};
  ws.buffer.Reset(ws.part.FlashSize());
  ws.isp = IspFields{};
  ws.serial = SerialSettings{};
  return {};
}

Result<int> FindPart(const PartRecordProvider& records, std::string_view nameOrIndex) {
  std::string_view digits = nameOrIndex;
  if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
  // Numeric only for one to four digits: "#9" and "9" both compare as 9, while "12345" matches by
  // name only.
  const bool numeric = !digits.empty() && digits.size() <= 4 &&
                       std::all_of(digits.begin(), digits.end(),
                                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  for (const auto& item : FillPartList(records)) {
    if (Lower(item.name) == Lower(nameOrIndex)) return item.partIndex;
    if (numeric && std::to_string(item.partIndex) == std::string(digits)) return item.partIndex;
  }
  return Error{ErrorKind::kInvalidValue, std::string(Text(text::kTargetNotSupported)), {},
               "part \"" + std::string(nameOrIndex) + "\" is not in the part list"};
}

}  // namespace programmer
