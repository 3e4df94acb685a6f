#pragma once
// The host's side of the register views, for a host without real windows (harbrin-debug):
// finds menu entries by name, reads an open dialog through its window handle, renders it as
// text rows ("IE: 0x80"), and types a value into a field as a person would. Uses only what
// the host receives from the library: the menu table and the window handles.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "periph/host_menu.h"

namespace periph::host {

struct Row {
  std::string name;
  std::string text;  // the edit's text, as typed or as the last refresh set it
  int32_t digits = 2;
};

struct DialogSnapshot {
  int32_t id = 0;
  std::string caption;
  std::vector<Row> rows;
  int32_t source = -1;  // the xdata-source dialog: 0 on-chip XRAM, 1 external RAM
};

// The menu text without its access-key marker ("I/O &Ports" -> "I/O Ports").
std::string Label(const PeriphMenuEntry& entry);
// The entry named by its dialog ID or its label (letter case and spaces ignored); null when
// the table has none.
PeriphMenuEntry* FindEntry(PeriphMenuEntry* table, std::string_view name);
PeriphWindow* WindowOf(const PeriphMenuEntry& entry);

DialogSnapshot Read(PeriphWindow* window);
// "Interrupt (5006)" and one "  IE: 0x80" row per field.
std::string Render(const DialogSnapshot& dialog);

enum class SetOutcome {
  kWritten,    // committed (the dialog wrote and asked the host to refresh)
  kUnchanged,  // the same text as before: the dialog writes nothing
  kRefused,    // not a hexadecimal number: the dialog showed its message and restored
  kNoField,    // the dialog has no such field
  kTooLong,    // more digits than the field's edit takes
  kBadSource,  // the xdata-source dialog takes "xram"/"0" or "external"/"1"
};
// Types `value` into the field and moves the focus away, as a person does; a leading "0x" is
// the dialog's own label and is dropped. The xdata-source dialog's field is "source".
SetOutcome SetField(PeriphWindow* window, std::string_view field, std::string_view value);
const char* Describe(SetOutcome outcome);

}  // namespace periph::host
