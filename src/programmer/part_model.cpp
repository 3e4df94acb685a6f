/*
 * Keeps a selected part's option bytes and the control states shown for them, converting between
 * the two with the field encodings named in the part record. ApplySelectedPart resets the model,
 * loads sizes and default option bytes from the record, then runs OptionsToControls. That fills
 * the ISP list before decoding it, then the IAP list (whose entries depend on the selected ISP
 * size), then the check boxes, then the watchdog group; ControlsToOptions writes the controls
 * back. Every field access goes through ReadWord and WriteWord, which treat four option bytes from
 * the field's byte on as a little-endian word. The by-name setters change only controls, so
 * ControlsToOptions must run before the bytes are used.
 */
#include "programmer/part_model.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace programmer {
namespace {

// Compared with a field's whole mask to choose the split encoding in IspOptionsToControls and
// IspControlsToOptions.
constexpr uint32_t kMaskIsp16 = 0xE2;  // the 16-choice ISP-memory field
// An IAP field with exactly this mask is read as a count of 512-byte pages in bits 7-1, where bits
// 7-1 all set mean no IAP memory.
constexpr uint32_t kMaskIapPages = 0xFE;
// Step of the IAP list: each entry reserves 512 more bytes, shown as 0.5 K.
constexpr uint32_t kPage = 512;

// Lowercases and drops spaces and tabs, so "1.5 K" and "1.5k" compare equal; every name and label
// match below goes through it.
std::string Lower(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\t') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// True for all decimal digits, or "0x" followed only by hex digits; "0x" alone falls to the
// decimal check and fails on the x.
bool IsPlainNumber(std::string_view s) {
  if (s.empty()) return false;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    return std::all_of(s.begin() + 2, s.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  }
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// "1.5K", "1.5 K", "4.0K" -> bytes; none when the text is not a size in K.
std::optional<uint32_t> KiloSize(std::string_view text) {
  // Example: "1.5 K" becomes "1.5k", then "1.5"; strtod gives 1.5, and 1.5 * 1024 + 0.5 truncates
  // to 1536.
  std::string t = Lower(text);
  if (t.empty() || t.back() != 'k') return std::nullopt;
  t.pop_back();
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // Text left after the number, a negative value or more than 65536 K gives none.
  if (end == nullptr || *end != '\0' || v < 0 || v > 65536) return std::nullopt;
  return static_cast<uint32_t>(v * 1024 + 0.5);
}

std::string JoinLabels(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& l : labels) {
    if (!out.empty()) out += ", ";
    out += l;
  }
  return out;
}

// Only the kind and the detail text are set; the two middle members stay empty.
Error InvalidValue(std::string detail) {
  return Error{ErrorKind::kInvalidValue, {}, {}, std::move(detail)};
}

// Keeps empty pieces: "a||b" gives three parts, and text without the separator gives one part.
std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

}  // namespace

// Visits every index up to kMaxPartIndex in order and lists only records that exist and have a
// name key, so the list is ascending with gaps.
std::vector<PartListItem> FillPartList(const PartRecordProvider& records) {
  std::vector<PartListItem> list;
  for (int index = 0; index <= kMaxPartIndex; ++index) {
    auto record = records.Record(index);
    if (!record || !record->contains(key::kName)) continue;
    list.push_back({DisplayName(*record), index});
  }
  return list;
}

// Unset option bytes read as 0xFF, the same value ReadWord returns past the last slot.
PartModel::PartModel() { options_.fill(0xFF); }

// Assigning a fresh model also resets partIndex_ to -1, so HasPart becomes false.
void PartModel::Clear() { *this = PartModel(); }

bool PartModel::ApplySelectedPart(int partIndex, const PartRecord& record) {
  // Reselecting the current part keeps any option bytes the user has changed.
  if (partIndex == partIndex_) return false;
  *this = PartModel();
  partIndex_ = partIndex;
  record_ = record;
  auto flash = ParseFlashAndLimit(RecordText(record, key::kFlashSize));
  flashSize_ = flash.flashSize;
  loadLimit_ = flash.loadLimit;
  // Clamped to the 260 slots so OptionCount never exceeds the array.
  optionCount_ = static_cast<int>(std::min<uint32_t>(RecordNumber(record, key::kOptionCount), kOptionSlots));
  deviceType_ = RecordNumber(record, key::kDeviceType);
  lockedId_ = RecordNumber(record, key::kLockedId);
  partId_ = static_cast<uint16_t>(RecordNumber(record, key::kPartId));
  displayName_ = programmer::DisplayName(record);

  // Default bytes fill slots from 0 in order, each truncated to 8 bits; slots past the list keep
  // 0xFF.
  auto defaults = ParseNumberList(RecordText(record, key::kDefaultOptions), " ,;|\t");
  for (size_t i = 0; i < defaults.size() && i < kOptionSlots; ++i) {
    options_[i] = static_cast<uint8_t>(defaults[i]);
  }
  ispField_ = ParseFieldRef(RecordText(record, key::kIspField));
  iapField_ = ParseFieldRef(RecordText(record, key::kIapField));
  iapBase_ = RecordNumber(record, key::kIapBase);
  // The ISP and IAP fields and the IAP base must already be set here, because filling and decoding
  // the lists read them.
  OptionsToControls();
  return true;
}

// Builds the word from the highest byte down, so the byte at the field's start is least
// significant: 0x12, 0x34, 0x56, 0x78 give 0x78563412. Slots past 259 add 0xFF.
uint32_t PartModel::ReadWord(uint16_t byte) const {
  uint32_t w = 0;
  for (int i = 3; i >= 0; --i) {
    size_t at = static_cast<size_t>(byte) + static_cast<size_t>(i);
    w = w << 8 | (at < kOptionSlots ? options_[at] : 0xFFu);
  }
  return w;
}

// Writes the low byte first; bytes that would fall past slot 259 are dropped.
void PartModel::WriteWord(uint16_t byte, uint32_t word) {
  for (size_t i = 0; i < 4; ++i) {
    size_t at = static_cast<size_t>(byte) + i;
    if (at < kOptionSlots) options_[at] = static_cast<uint8_t>(word >> (8 * i));
  }
}

// Bits outside the mask keep their value, and bits of the argument outside the mask are ignored.
void PartModel::WriteField(const FieldRef& f, uint32_t bits) {
  WriteWord(f.byte, (ReadWord(f.byte) & ~f.mask) | (bits & f.mask));
}

// Each field's bits become 0; with overlapping fields every one of them is still cleared.
void PartModel::ClearOptionBits(const std::vector<FieldRef>& fields) {
  for (const auto& f : fields) WriteField(f, 0);
}

// ---- ISP memory ----

void PartModel::FillIspList() {
  ispChoices_.clear();
  ispIndex_ = 0;
  // The list counts as present only when the record flags it and at least one choice parses.
  ispEnabled_ = RecordNumber(record_, key::kIspPresent) != 0;
  if (ispEnabled_) ispChoices_ = ParseChoices(RecordText(record_, key::kIspChoices));
  if (ispChoices_.empty()) ispEnabled_ = false;
}

void PartModel::IspOptionsToControls() {
  if (!ispEnabled_ || !ispField_) return;
  const uint32_t word = ReadWord(ispField_->byte);
  int index;
  // Example for the 16-choice field: bits 7-5 = 101 and bit 1 = 0 give 15 - (5 + 0) = 10.
  if (ispField_->mask == kMaskIsp16) {
    // Bits 7-5 hold the inverted low three bits of the index; bit 1 says "below 8".
    index = 15 - static_cast<int>(((word >> 5) & 7) + 8 * ((word >> 1) & 1));
  } else {
    // Other masks hold the index inverted: mask 0x0C with word bits 3-2 = 01 gives 0x0C & ~word =
    // 0x08, shifted by 2 to index 2.
    index = static_cast<int>((ispField_->mask & ~word) >> ispField_->Shift());
  }
  // A code outside the list selects its first or last entry.
  ispIndex_ = std::clamp(index, 0, static_cast<int>(ispChoices_.size()) - 1);
}

void PartModel::IspControlsToOptions() {
  if (!ispEnabled_ || !ispField_) return;
  const uint32_t index = static_cast<uint32_t>(ispIndex_);
  if (ispField_->mask == kMaskIsp16) {
    // The inverse of the decoding: index 10 puts ~10 & 7 = 5 in bits 7-5 and leaves bit 1 clear,
    // since 10 is not below 8.
    uint32_t bits = ((~index & 7u) << 5) | (index < 8 ? 2u : 0u);
    WriteField(*ispField_, bits);
  } else {
    // The complement of the shifted index is written; WriteField keeps only its bits under the
    // mask.
    WriteField(*ispField_, ~(index << ispField_->Shift()));
  }
}

uint32_t PartModel::IspMemorySize() const {
  if (!ispEnabled_ || ispIndex_ < 0 || ispIndex_ >= static_cast<int>(ispChoices_.size())) return 0;
  return ispChoices_[static_cast<size_t>(ispIndex_)].value;
}

uint32_t PartModel::LargestIspMemorySize() const {
  // Takes the last entry, so it is the largest only when the record lists choices in ascending
  // order.
  return ispEnabled_ && !ispChoices_.empty() ? ispChoices_.back().value : 0;
}

void PartModel::SelectIspIndex(int index) {
  if (!ispEnabled_) return;
  ispIndex_ = std::clamp(index, 0, static_cast<int>(ispChoices_.size()) - 1);
  // The IAP list depends on the ISP size, so it is rebuilt after every ISP change.
  FillIapList();
}

// ---- IAP memory ----

void PartModel::FillIapList() {
  // Label of the current IAP entry, used below to keep the same size selected when the list is
  // rebuilt.
  std::string remembered;
  if (iapIndex_ >= 0 && iapIndex_ < static_cast<int>(iapChoices_.size())) {
    remembered = iapChoices_[static_cast<size_t>(iapIndex_)];
  }
  iapChoices_.clear();
  // Requires a parsed field too, because the other IAP methods dereference iapField_ whenever
  // iapEnabled_ is set.
  iapEnabled_ = RecordNumber(record_, key::kIapPresent) != 0 && iapField_.has_value();
  if (!iapEnabled_) {
    iapIndex_ = 0;
    return;
  }
  const uint32_t m = IspMemorySize();
  // Room below the IAP base left after the ISP memory, 0 when the ISP memory reaches the base;
  // base 0x10000 with 1 K ISP gives 64512 bytes, so 126 entries after "None".
  const uint32_t room = iapBase_ > m ? iapBase_ - m : 0;
  const bool pages = iapField_->mask == kMaskIapPages;
  iapChoices_.push_back("None");
  for (uint32_t k = 1; k * kPage <= room; ++k) {
    // A 64 KiB page field cannot express 0.5 K: its value 0xFE means "none".
    if (pages && room == 0x10000 && k == 1) continue;
    char label[32];
    // k = 3 gives "1.5 K".
    std::snprintf(label, sizeof label, "%.1f K", k * 0.5);
    iapChoices_.push_back(label);
  }
  int index = iapIndex_;
  // Only page fields find the previous entry again by its label; otherwise the old index is kept
  // and clamped.
  if (pages) {
    auto it = std::find(iapChoices_.begin(), iapChoices_.end(), remembered);
    if (it != iapChoices_.end()) index = static_cast<int>(it - iapChoices_.begin());
  }
  iapIndex_ = std::clamp(index, 0, static_cast<int>(iapChoices_.size()) - 1);
}

void PartModel::SelectIapIndex(int index) {
  if (!iapEnabled_) return;
  iapIndex_ = std::clamp(index, 0, static_cast<int>(iapChoices_.size()) - 1);
}

void PartModel::IapOptionsToControls() {
  if (!iapEnabled_) return;
  const int64_t f = flashSize_;
  const int64_t m = IspMemorySize();
  const uint32_t word = ReadWord(iapField_->byte);
  const bool pages = iapField_->mask == kMaskIapPages;
  int64_t size;
  if (pages) {
    const uint32_t v = word & 0xFF;
    // Flash minus the counted pages minus the ISP memory; flash 0x10000, v = 0xF0 (120 pages,
    // 0xF000 bytes) and no ISP give 0x1000 bytes.
    size = (v & 0xFE) == 0xFE ? 0 : f - static_cast<int64_t>(v >> 1) * kPage - m;
  } else {
    // Other masks hold the boundary in 256-byte units.
    size = f - m - static_cast<int64_t>(word & iapField_->mask) * 256;
  }
  if (size < 0) size = 0;
  // Bytes to 0.5 K steps: 0x1000 gives 8, the position of "4.0 K" when no entry is skipped.
  int64_t index = size >> 9;
  // Where FillIapList skipped the 0.5 K entry, every later entry sits one position earlier.
  if (pages && static_cast<int64_t>(iapBase_) - m == 0x10000 && index > 0) --index;
  iapIndex_ = static_cast<int>(std::clamp<int64_t>(index, 0, static_cast<int64_t>(iapChoices_.size()) - 1));
}

void PartModel::IapControlsToOptions() {
  if (!iapEnabled_) return;
  const int64_t i = iapIndex_;
  const uint32_t mask = iapField_->mask;
  // b starts as the flash above the ISP memory and ends as the boundary in 256-byte units.
  int64_t b = static_cast<int64_t>(flashSize_) - IspMemorySize();
  if (mask == kMaskIapPages && b == 0x10000) {
    // For the 64 KiB page field, index 1 gives (0xFE00 - 0x200) >> 8 = 0xFC, which
    // IapOptionsToControls decodes back to index 1; "None" gives 0x10000 >> 8 = 256.
    b = i != 0 ? (0xFE00 - i * kPage) >> 8 : b >> 8;
  } else {
    // Example: flash 0x8000, no ISP and index 2 give (0x8000 - 0x400) >> 8 = 0x7C.
    b = (b - i * kPage) >> 8;
  }
  // Clamped at zero when the IAP choice exceeds the flash left above the ISP memory.
  if (b < 0) b = 0;
  // A boundary at the very top (256 pages) is written as 255 where the field is one byte.
  if (b == 256 && (mask == kMaskIapPages || mask <= 0xFF)) b = 255;
  WriteField(*iapField_, static_cast<uint32_t>(b));
}

std::string PartModel::IaplbText() const {
  if (!iapEnabled_) return {};
  const int64_t f = flashSize_;
  const int64_t i = iapIndex_;
  const int64_t m = IspMemorySize();
  int64_t value;
  // Shows the lowest IAP address as hex with "h", e.g. 0xF000 gives "F000h"; nothing reserved or a
  // negative value gives "N/A".
  if (iapField_->mask != kMaskIapPages || ispIndex_ != 0) {
    if (i * kPage + m == 0) return "N/A";
    value = f - i * kPage - m;
  } else {
    if (i == 0) return "N/A";
    // A 64 KiB flash skips the 0.5 K entry, so each index stands for one more page.
    const int64_t c = f == 0x10000 ? i + 1 : i;
    value = f - c * kPage - m;
  }
  if (value < 0) return "N/A";
  char out[32];
  std::snprintf(out, sizeof out, "%04Xh", static_cast<unsigned>(value));
  return out;
}

// ---- option check boxes ----

void PartModel::BoxTexts() {
  // Keys 256 ... 267 hold "byte|mask|name|tooltip"; a box without a usable field stays disabled
  // with empty texts, and a missing name or tooltip stays empty.
  for (int i = 0; i < kOptionBoxCount; ++i) {
    OptionBox box;
    auto text = RecordText(record_, static_cast<uint16_t>(key::kOptionBitFirst + i));
    if (auto field = ParseFieldRef(text)) {
      auto parts = Split(text, '|');
      box.enabled = true;
      box.field = *field;
      box.name = parts.size() > 2 ? parts[2] : std::string{};
      box.toolTip = parts.size() > 3 ? parts[3] : std::string{};
    }
    boxes_[static_cast<size_t>(i)] = std::move(box);
  }
}

void PartModel::BoxOptionsToControls() {
  for (auto& box : boxes_) {
    // Checked only when every bit under the mask is 0.
    box.checked = box.enabled && ReadField(box.field) == 0;
  }
}

void PartModel::BoxControlsToOptions() {
  for (const auto& box : boxes_) {
    if (!box.enabled) continue;
    // Checked writes 0; unchecked sets every mask bit.
    WriteField(box.field, box.checked ? 0u : box.field.mask);
  }
  const uint32_t variant = RecordNumber(record_, key::kOptionVariant);
  // Variants 3 and 4 force bit 0 of option byte 3 after every write of the boxes.
  if (variant == 3 || variant == 4) options_[3] |= 0x01;
}

void PartModel::ClickOptionBox(int box, bool checked) {
  // Out-of-range or disabled boxes are ignored.
  if (box < 0 || box >= kOptionBoxCount || !boxes_[static_cast<size_t>(box)].enabled) return;
  boxes_[static_cast<size_t>(box)].checked = checked;
  // The watchdog controls are saved first so the reread below keeps them; the reread then picks up
  // the enable state, which a box's bit can change.
  WatchdogControlsToOptions();
  BoxControlsToOptions();
  WatchdogOptionsToControls();
  ApplyLinkRule();
}

// ---- watchdog group ----

void PartModel::FillWatchdog() {
  hwpsChoices_.clear();
  // The enable state stays false until WatchdogOptionsToControls reads the disable bit.
  hwpsIndex_ = -1;
  hwwidl_ = false;
  watchdogPresent_ = RecordNumber(record_, key::kWatchdogPresent) != 0;
  watchdogEnabled_ = false;
  if (watchdogPresent_) hwpsChoices_ = ParseChoices(RecordText(record_, key::kHwpsChoices));
}

void PartModel::WatchdogOptionsToControls() {
  if (!watchdogPresent_) return;
  if (auto f = ParseFieldRef(RecordText(record_, key::kHwwidl))) hwwidl_ = ReadField(*f) == 0;
  if (auto f = ParseFieldRef(RecordText(record_, key::kHwps))) {
    // The field value shifted down is matched against the choices; the last match wins, and no
    // match leaves -1.
    const uint32_t v = ReadField(*f) >> f->Shift();
    hwpsIndex_ = -1;
    for (size_t i = 0; i < hwpsChoices_.size(); ++i) {
      if (hwpsChoices_[i].value == v) hwpsIndex_ = static_cast<int>(i);
    }
  }
  auto disable = ParseFieldRef(RecordText(record_, key::kWatchdogDisable));
  // Enabled unless a disable field exists and has a bit set; without that key the watchdog counts
  // as enabled.
  watchdogEnabled_ = !(disable && ReadField(*disable) != 0);
}

void PartModel::WatchdogControlsToOptions() {
  if (!watchdogPresent_) return;
  if (auto f = ParseFieldRef(RecordText(record_, key::kHwwidl))) WriteField(*f, hwwidl_ ? 0u : f->mask);
  if (auto f = ParseFieldRef(RecordText(record_, key::kHwps))) {
    // With no prescaler selected the field keeps its bits.
    if (hwpsIndex_ >= 0 && hwpsIndex_ < static_cast<int>(hwpsChoices_.size())) {
      WriteField(*f, hwpsChoices_[static_cast<size_t>(hwpsIndex_)].value << f->Shift());
    }
  }
}

void PartModel::SelectHwpsIndex(int index) {
  if (index < 0 || index >= static_cast<int>(hwpsChoices_.size())) return;
  hwpsIndex_ = index;
}

// ---- groups ----

void PartModel::ControlsToOptions() {
  // Each step writes only its own fields, and IAP and ISP work from the selected indices, not from
  // the bytes.
  IapControlsToOptions();
  IspControlsToOptions();
  BoxControlsToOptions();
  WatchdogControlsToOptions();
}

void PartModel::OptionsToControls() {
  // IAP follows ISP because its list and its decoding need the selected ISP size.
  FillIspList();
  IspOptionsToControls();
  FillIapList();
  IapOptionsToControls();
  BoxTexts();
  BoxOptionsToControls();
  FillWatchdog();
  WatchdogOptionsToControls();
}

void PartModel::ResetIspIapFieldsToDefault() {
  OptionBytes defaults;
  defaults.fill(0xFF);
  auto values = ParseNumberList(RecordText(record_, key::kDefaultOptions), " ,;|\t");
  for (size_t i = 0; i < values.size() && i < kOptionSlots; ++i) defaults[i] = static_cast<uint8_t>(values[i]);
  // A scratch model holding only key 15's bytes supplies each field's default word, so the other
  // option bytes keep their current values.
  PartModel fromDefaults;
  fromDefaults.options_ = defaults;
  for (const auto& f : {iapField_, ispField_}) {
    if (!f) continue;
    WriteField(*f, fromDefaults.ReadWord(f->byte));
  }
}

void PartModel::ApplyLinkRule() {
  if (RecordNumber(record_, key::kLinkRule) == 0) return;
  auto f = ParseFieldRef(RecordText(record_, key::kLinkField));
  if (!f) return;
  const bool set = ReadField(*f) != 0;
  // A nonzero link field picks one of two bit patterns per variant; other variants change nothing.
  switch (RecordNumber(record_, key::kOptionVariant)) {
    case 1:
      // Variant 1: set turns on 0x40 and off 0x20 of byte 1; clear does the reverse.
      options_[1] = static_cast<uint8_t>(set ? (options_[1] | 0x40) & ~0x20 : (options_[1] & ~0x40) | 0x20);
      break;
    case 2:
      // Variant 2: set turns on both bits; clear matches variant 1.
      options_[1] = static_cast<uint8_t>(set ? options_[1] | 0x60 : (options_[1] & ~0x40) | 0x20);
      break;
    case 3:
      // Variant 3 works on bits 0x02 and 0x01 of byte 0 the same way as variant 2.
      options_[0] = static_cast<uint8_t>(set ? options_[0] | 0x03 : (options_[0] & ~0x02) | 0x01);
      break;
    default:
      break;
  }
}

// ---- by name ----

Status PartModel::SetOptionByName(std::string_view name, bool on) {
  std::vector<std::string> names;
  for (int i = 0; i < kOptionBoxCount; ++i) {
    const auto& box = boxes_[static_cast<size_t>(i)];
    if (!box.enabled) continue;
    // Names compare without case or blanks; boxes passed over are collected for the error text.
    if (Lower(box.name) == Lower(name)) {
      ClickOptionBox(i, on);
      return {};
    }
    names.push_back(box.name);
  }
  return InvalidValue("option \"" + std::string(name) + "\" is not an option bit of " +
                      (displayName_.empty() ? std::string("this part") : displayName_) +
                      "; its option bits are: " + JoinLabels(names));
}

Status PartModel::SetIspSize(std::string_view sizeOrLabel) {
  if (!ispEnabled_) return InvalidValue("this part has no ISP-memory setting");
  std::vector<std::string> labels;
  std::optional<uint32_t> bytes;
  // Plain numbers use the record's base rule, so "0x600" and "1536" both mean 1536 bytes; other
  // text is tried as a size in K, and every label is also matched as text.
  if (IsPlainNumber(sizeOrLabel)) bytes = ParseRecordNumber(sizeOrLabel);
  else bytes = KiloSize(sizeOrLabel);
  for (size_t i = 0; i < ispChoices_.size(); ++i) {
    const auto& c = ispChoices_[i];
    if (Lower(c.label) == Lower(sizeOrLabel) || (bytes && *bytes == c.value)) {
      // Goes through SelectIspIndex so the IAP list is rebuilt for the new size.
      SelectIspIndex(static_cast<int>(i));
      return {};
    }
    labels.push_back(c.label);
  }
  return InvalidValue("ISP-memory size \"" + std::string(sizeOrLabel) +
                      "\" is not offered; choose one of: " + JoinLabels(labels));
}

Status PartModel::SetIapSize(std::string_view sizeOrLabel) {
  if (!iapEnabled_) return InvalidValue("this part has no IAP-memory setting");
  std::optional<uint32_t> bytes;
  if (IsPlainNumber(sizeOrLabel)) bytes = ParseRecordNumber(sizeOrLabel);
  else if (Lower(sizeOrLabel) == "none") bytes = 0;
  else bytes = KiloSize(sizeOrLabel);
  for (size_t i = 0; i < iapChoices_.size(); ++i) {
    // Sizes come back from the labels: entry 0 is 0, "1.5 K" gives 1536.
    const uint32_t size = i == 0 ? 0 : KiloSize(iapChoices_[i]).value_or(0);
    if (bytes && *bytes == size) {
      SelectIapIndex(static_cast<int>(i));
      return {};
    }
  }
  // The list is contiguous in 0.5 K steps, so its first and last sizes describe it.
  std::string range = iapChoices_.size() > 1 ? "None, " + iapChoices_[1] + " ... " + iapChoices_.back()
                                             : std::string("None");
  return InvalidValue("IAP-memory size \"" + std::string(sizeOrLabel) +
                      "\" is not offered with the selected ISP memory; choose one of: " + range);
}

// Why the watchdog controls are disabled, naming the option bit that disables them.
std::string PartModel::WatchdogDisabledReason(std::string_view control) const {
  std::string bit = "its enabling option bit";
  if (auto f = ParseFieldRef(RecordText(record_, key::kWatchdogDisable))) {
    for (const auto& box : boxes_) {
      // Names the box whose field has the disable field's byte and mask; with several matches the
      // last wins.
      if (box.enabled && box.field.byte == f->byte && box.field.mask == f->mask) bit = box.name;
    }
  }
  return std::string(control) + " cannot be set while the watchdog is off at power on (set " + bit + " on)";
}

Status PartModel::SetHwwidl(bool on) {
  if (!watchdogPresent_) return InvalidValue("this part has no watchdog setting (HWWIDL)");
  if (!watchdogEnabled_) return InvalidValue(WatchdogDisabledReason("HWWIDL"));
  hwwidl_ = on;
  return {};
}

Status PartModel::SetHwps(std::string_view labelOrValue) {
  if (!watchdogPresent_) return InvalidValue("this part has no watchdog prescaler (HWPSx)");
  if (!watchdogEnabled_) return InvalidValue(WatchdogDisabledReason("HWPSx"));
  std::vector<std::string> labels;
  const bool numeric = IsPlainNumber(labelOrValue);
  // Only used when the text is numeric.
  const uint32_t value = numeric ? ParseRecordNumber(labelOrValue) : 0;
  for (size_t i = 0; i < hwpsChoices_.size(); ++i) {
    if (Lower(hwpsChoices_[i].label) == Lower(labelOrValue) || (numeric && hwpsChoices_[i].value == value)) {
      hwpsIndex_ = static_cast<int>(i);
      return {};
    }
    labels.push_back(hwpsChoices_[i].label);
  }
  return InvalidValue("watchdog prescaler \"" + std::string(labelOrValue) +
                      "\" is not offered; choose one of: " + JoinLabels(labels));
}

}  // namespace programmer
