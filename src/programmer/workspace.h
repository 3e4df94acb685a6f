#pragma once
// Everything one programmer window works on: the selected part with its option controls, the
// code buffer, the ISP-code fields and the serial settings, with the part records, the
// ISP-code container and the Ui it asks through.
#include "platform/ui/ui.h"
#include "programmer/code_buffer.h"
#include "programmer/isp_serial.h"
#include "programmer/part_model.h"
#include "programmer/part_record.h"
#include "programmer/result.h"

namespace programmer {

struct Workspace {
  Workspace(const PartRecordProvider& records, const IspCodeContainerSource& ispContainer,
            platform::Ui& ui)
      : records(&records), ispContainer(&ispContainer), ui(&ui) {}

  const PartRecordProvider* records;
  const IspCodeContainerSource* ispContainer;
  platform::Ui* ui;

  PartModel part;
  CodeBuffer buffer;
  IspFields isp;
  SerialSettings serial;
};

// A part change: selects the part, clears the code buffer, the ISP fields and the serial
// settings, and sets the option bytes to the part's defaults. Selecting the part that is
// already selected changes nothing. A part index with no record: "The target is not
// supported!" and nothing changes.
Status ApplySelectedPart(Workspace& ws, int partIndex);

// Finds a part by its list name (case-insensitive) or by its part index ("#9" or "9").
Result<int> FindPart(const PartRecordProvider& records, std::string_view nameOrIndex);

}  // namespace programmer
