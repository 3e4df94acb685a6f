#pragma once
// The part list, the selected part and its "H/W Option Setting" controls as a model without
// widgets: a window binds its controls to it, the command line sets options by name. The
// option bytes and the controls are kept apart as the window shows them; ControlsToOptions
// and OptionsToControls move values between them with the part record's encodings.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programmer/part_record.h"
#include "programmer/result.h"

namespace programmer {

inline constexpr size_t kOptionSlots = 260;
inline constexpr int kOptionBoxCount = 12;
using OptionBytes = std::array<uint8_t, kOptionSlots>;

struct PartListItem {
  std::string name;  // key 0 up to its first blank
  int partIndex = 0;
};

// Part indices 0 ... 4094 in ascending order that have a record with key 0.
std::vector<PartListItem> FillPartList(const PartRecordProvider& records);

struct OptionBox {
  bool enabled = false;
  std::string name;     // e.g. "HWBS"; empty when disabled
  std::string toolTip;  // English description
  FieldRef field;
  bool checked = false;  // the bits are active-low: checked means all of them are 0
};

class PartModel {
 public:
  PartModel();

  // Selects a part (steps of a part change that concern the part and its options). Returns
  // false and changes nothing when that part is already selected.
  bool ApplySelectedPart(int partIndex, const PartRecord& record);
  // Forgets the selected part (no part in the list is selected).
  void Clear();

  // The part.
  bool HasPart() const { return partIndex_ >= 0; }
  int PartIndex() const { return partIndex_; }
  const PartRecord& Record() const { return record_; }
  const std::string& DisplayName() const { return displayName_; }
  uint32_t FlashSize() const { return flashSize_; }
  uint32_t LoadLimit() const { return loadLimit_; }
  int OptionCount() const { return optionCount_; }
  uint32_t DeviceType() const { return deviceType_; }
  uint32_t LockedId() const { return lockedId_; }
  uint16_t PartId() const { return partId_; }
  // Where "IAP (Data)" loads go unless a person types another address (key 22).
  uint32_t IapLoadAddress() const { return RecordNumber(record_, key::kIapLoadAddress); }

  // The option bytes (all 260 slots; the first OptionCount() are the chip's).
  const OptionBytes& Options() const { return options_; }
  void SetOptions(const OptionBytes& options) { options_ = options; }
  void SetOptionCount(int count) { optionCount_ = count; }
  void SetPartId(uint16_t id) { partId_ = id; }
  // Clears the bits of each field in the option bytes (ISP-code insertion, key 12).
  void ClearOptionBits(const std::vector<FieldRef>& fields);

  // ISP-memory list (1010).
  bool IspEnabled() const { return ispEnabled_; }
  const std::vector<Choice>& IspChoices() const { return ispChoices_; }
  int IspIndex() const { return ispIndex_; }
  uint32_t IspMemorySize() const;  // bytes of the selected entry, 0 when none
  uint32_t LargestIspMemorySize() const;
  // A changed ISP-memory choice rebuilds the IAP list.
  void SelectIspIndex(int index);

  // IAP-memory list (1038) and its "IAPLB" text (1012).
  bool IapEnabled() const { return iapEnabled_; }
  const std::vector<std::string>& IapChoices() const { return iapChoices_; }
  int IapIndex() const { return iapIndex_; }
  void SelectIapIndex(int index);
  std::string IaplbText() const;

  // Option check boxes 1026 ... 1037.
  const std::array<OptionBox, kOptionBoxCount>& Boxes() const { return boxes_; }
  // A click on a box: runs the same updates as the window (watchdog and boxes into the option
  // bytes, the watchdog enable rule, the key-13 rule).
  void ClickOptionBox(int box, bool checked);
  // The boxes' checked states from the option bytes (after bits were changed directly).
  void RefreshOptionBoxes() { BoxOptionsToControls(); }

  // Watchdog group: "HWWIDL" (1040) and "HWPSx" (1041).
  bool WatchdogPresent() const { return watchdogPresent_; }
  bool WatchdogEnabled() const { return watchdogEnabled_; }
  bool HwwidlChecked() const { return hwwidl_; }
  const std::vector<Choice>& HwpsChoices() const { return hwpsChoices_; }
  int HwpsIndex() const { return hwpsIndex_; }  // -1: no entry selected
  void SetHwwidlChecked(bool checked) { hwwidl_ = checked; }
  void SelectHwpsIndex(int index);

  // IAP, ISP, check boxes, watchdog group: controls into the option bytes.
  void ControlsToOptions();
  // ISP list, IAP list, check boxes, watchdog group: option bytes into the controls.
  void OptionsToControls();
  // The ISP and IAP fields take the part's default bits again (before settings are stored).
  void ResetIspIapFieldsToDefault();
  // The key-13 rule: an option bit (key 161) sets bits of option bytes 0 and 1.
  void ApplyLinkRule();

  // By-name setters for scripts. They change the controls as a person would; call
  // ControlsToOptions() before the option bytes are used. Errors name the valid choices.
  Status SetOptionByName(std::string_view name, bool on);
  Status SetIspSize(std::string_view sizeOrLabel);  // "None", "1K", "1.5K", "0x600", "1536"
  Status SetIapSize(std::string_view sizeOrLabel);  // "None", "1.5 K", "1.5K", "0x600"
  Status SetHwwidl(bool on);
  Status SetHwps(std::string_view labelOrValue);    // "F/16" or its field value "4"

 private:
  uint32_t ReadWord(uint16_t byte) const;
  void WriteWord(uint16_t byte, uint32_t word);
  uint32_t ReadField(const FieldRef& f) const { return ReadWord(f.byte) & f.mask; }
  void WriteField(const FieldRef& f, uint32_t bits);  // bits already positioned under the mask

  void FillIspList();
  void IspOptionsToControls();
  void IspControlsToOptions();
  void FillIapList();
  void IapOptionsToControls();
  void IapControlsToOptions();
  void BoxTexts();
  void BoxOptionsToControls();
  void BoxControlsToOptions();
  void FillWatchdog();
  void WatchdogOptionsToControls();
  void WatchdogControlsToOptions();
  std::string WatchdogDisabledReason(std::string_view control) const;

  int partIndex_ = -1;
  PartRecord record_;
  std::string displayName_;
  uint32_t flashSize_ = 0;
  uint32_t loadLimit_ = 0;
  int optionCount_ = 0;
  uint32_t deviceType_ = 0;
  uint32_t lockedId_ = 0;
  uint16_t partId_ = 0;
  OptionBytes options_{};

  bool ispEnabled_ = false;
  std::optional<FieldRef> ispField_;
  std::vector<Choice> ispChoices_;
  int ispIndex_ = 0;

  bool iapEnabled_ = false;
  std::optional<FieldRef> iapField_;
  uint32_t iapBase_ = 0;
  std::vector<std::string> iapChoices_;
  int iapIndex_ = 0;

  std::array<OptionBox, kOptionBoxCount> boxes_{};

  bool watchdogPresent_ = false;
  bool watchdogEnabled_ = false;
  bool hwwidl_ = false;
  std::vector<Choice> hwpsChoices_;
  int hwpsIndex_ = -1;
};

}  // namespace programmer
