// Driver options: the "-S%d -B%d -O%d" text, and the two dialogs that edit its option word.
#include "agdi/options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "agdi/agdi.h"

namespace agdi {

// Scans the whole text for "-S", "-B" or "-O" followed by a number, in any order and anywhere. A
// later match overwrites an earlier one, and a letter that never appears keeps the DriverOptions
// default. For example, "-S3 -B-2 -O12" gives s=3, b=-2, o=12.
DriverOptions ParseOptions(std::string_view text) {
  DriverOptions out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '-' || i + 1 >= text.size()) continue;
    int32_t* target = nullptr;
    switch (text[i + 1]) {
      case 'S': target = &out.s; break;
      case 'B': target = &out.b; break;
      case 'O': target = &out.o; break;
      default: continue;  // the scan goes on after the "-"
    }
    // Read as "%d" reads: blanks, a sign, digits; a letter without a number keeps the value.
    size_t j = i + 2;
    while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    size_t k = j;
    if (k < text.size() && (text[k] == '-' || text[k] == '+')) ++k;
    const size_t digits = k;
    int64_t value = 0;
    while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k]))) {
      // The value stops growing once it reaches 2^40, so a long run of digits cannot overflow the
      // 64-bit accumulator; the remaining digits are still consumed.
      if (value < (int64_t{1} << 40)) value = value * 10 + (text[k] - '0');
      ++k;
    }
    // No digits after the optional sign, as in "-S" or "-Sx": the field stays as it was, and the
    // scan resumes one character after the "-".
    if (k == digits) continue;
    // text[j] is the sign character that k skipped; it is in range because at least one digit
    // followed it.
    if (text[j] == '-') value = -value;
    *target = static_cast<int32_t>(value);
    // The loop's ++i then lands just past the number, so "-S5-B2" parses both fields.
    i = k - 1;
  }
  return out;
}

std::string FormatOptions(const DriverOptions& o) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "-S%d -B%d -O%d", o.s, o.b, o.o);
  return buf;
}

const OptionDialogLayout& DialogLayout(OptionDialogKind kind) {
  static const OptionDialogLayout kTarget{"Target Setup", 5000, "Cache Options",
                                        {{1013, "Cache &Data", kCacheData, true},
                                         {5001, "Cache &Xdata", kCacheXdata, true},
                                         {5002, "Cache &Code", kCacheCode, true}},
                                        platform::Picture{}};
  static const OptionDialogLayout kFlash{"Flash Download Setup", 5002, "Download Function",
                                       {{5003, "Erase Flash", kEraseFlash, false},
                                        {5004, "Program Flash", kProgramFlash, true},
                                        {5005, "Verify Flash", kVerifyFlash, true}},
                                       {5005, "picture: the program going down into the chip"}};
  // Any kind other than kTargetSetup gets the Flash layout.
  return kind == OptionDialogKind::kTargetSetup ? kTarget : kFlash;
}

OptionDialogModel::OptionDialogModel(OptionDialogKind kind, int32_t& word)
    : kind_(kind), word_(word) {
  // The model keeps a reference and changes the caller's word at once, so the word must outlive
  // the model.
  if (kind_ == OptionDialogKind::kFlashDownloadSetup && (word_ & kProgramFlash) != 0)
    word_ |= kEraseFlash;
}

std::vector<platform::CheckItem> OptionDialogModel::Items() const {
  std::vector<platform::CheckItem> out;
  for (const OptionBox& b : DialogLayout(kind_).boxes)
    out.push_back({b.label, (uint32_t(word_) & b.bit) != 0, b.visible, b.controlId});
  return out;
}

void OptionDialogModel::Click(size_t index, bool ticked) {
  const auto& boxes = DialogLayout(kind_).boxes;
  if (index >= boxes.size()) return;
  uint32_t bits = boxes[index].bit;
  // Programming needs an erased flash, so the program box carries the erase bit with it.
  if (boxes[index].bit == kProgramFlash) bits |= kEraseFlash;
  word_ = static_cast<int32_t>(ticked ? (uint32_t(word_) | bits) : (uint32_t(word_) & ~bits));
}

bool RunOptionDialog(OptionDialogKind kind, platform::Ui& ui) {
  const OptionDialogLayout& layout = DialogLayout(kind);
  // The model edits Options().o directly and keeps no copy, so nothing here undoes clicks whatever
  // Checklist returns.
  OptionDialogModel model(kind, Options().o);
  // Each click hands the view freshly built items, so the erase bit that Program Flash carries
  // shows at once.
  return ui.Checklist(layout.caption, layout.group, layout.picture, model.Items(), [&](size_t index, bool ticked) {
    model.Click(index, ticked);
    return model.Items();
  });
}

}  // namespace agdi
