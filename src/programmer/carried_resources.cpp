/*
 * Loads the part records carried in the program's own resources into a map keyed by part index,
 * and `Record` then answers from that map alone. `Load` must run first, or every lookup comes back
 * empty. `ContainerBytes` opens the program's resources again on each call and copies the ISP-code
 * container out of them.
 */
#include "programmer/carried_resources.h"

#include "platform/resources/module.h"
#include "platform/resources/records.h"

namespace programmer {

bool CarriedPartRecords::Load(std::string& error) {
  auto module = platform::res::Module::Own();
  if (!module) {
    error = "own resources: " + module.Message();
    return false;
  }
  auto records = platform::res::ReadPartRecords(*module);
  if (!records) {
    error = "part records: " + records.Message();
    return false;
  }
  // The key is the resource id counted from kFirstPartRecord (id kFirstPartRecord + 3 is part 3);
  // a repeated id keeps the last record, and entries from an earlier Load stay unless replaced.
  for (const auto& numbered : *records) {
    records_[static_cast<int>(numbered.id - platform::res::kFirstPartRecord)] =
        PartRecord(numbered.record.Texts().begin(), numbered.record.Texts().end());
  }
  return true;
}

std::optional<PartRecord> CarriedPartRecords::Record(int partIndex) const {
  auto it = records_.find(partIndex);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

// Nothing is cached, so each call reads and copies the container anew; a missing module or
// resource gives nullopt.
std::optional<std::vector<uint8_t>> CarriedIspContainer::ContainerBytes() const {
  auto module = platform::res::Module::Own();
  if (!module) return std::nullopt;
  auto bytes = module->Find(platform::res::kTypeDynamic, platform::res::kIspContainer);
  if (!bytes) return std::nullopt;
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace programmer
