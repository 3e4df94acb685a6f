#pragma once
// The part records and the ISP-code container that the programmer carries in its own
// resources; the command line and the window read them through these, so both see the same.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "programmer/part_record.h"

namespace programmer {

class CarriedPartRecords : public PartRecordProvider {
 public:
  // Reads every record of the running program; false with `error` when they cannot be read.
  bool Load(std::string& error);
  std::optional<PartRecord> Record(int partIndex) const override;

 private:
  std::map<int, PartRecord> records_;
};

class CarriedIspContainer : public IspCodeContainerSource {
 public:
  std::optional<std::vector<uint8_t>> ContainerBytes() const override;
};

}  // namespace programmer
