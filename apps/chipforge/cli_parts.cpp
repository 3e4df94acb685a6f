// chipforge parts: the part records this program carries.
#include <cstdio>

#include "cli_common.h"
#include "programmer/part_model.h"

namespace chipforge {

using namespace programmer;

namespace {

// Lists every part in list order, both as a fixed-width table and as a parts array in the result.
// The header row also goes through Line, so --quiet or --json hides it along with the rows.
int Run(Output& out) {
  Resources res;
  if (int rc = res.Load(out); rc != kExitOk) return rc;
  platform::Json json = platform::Json::array();
  char line[256];
  std::snprintf(line, sizeof line, "%-10s %-11s %-8s %-9s %s", "Part", "Device type", "Flash", "Options", "Option bits");
  out.Line(line);
  for (const PartListItem& item : FillPartList(res.records)) {
    PartRecord record = *res.records.Record(item.partIndex);
    std::string bits;
    platform::Json bitsJson = platform::Json::array();
    // Each option-bit key in the record's range is tried; a key whose text has fewer than three
    // '|' is skipped, so only named bits appear.
    for (uint16_t k = key::kOptionBitFirst; k < key::kOptionBitFirst + kOptionBoxCount; ++k) {
      std::string text = RecordText(record, k);
      // field reference "|" NAME "|" description ...
      size_t a = text.find('|');
      size_t b = a == std::string::npos ? a : text.find('|', a + 1);
      size_t c = b == std::string::npos ? b : text.find('|', b + 1);
      if (c == std::string::npos) continue;
      // The text between the second and third '|' is taken as the bit's name: "a|b|NAME|rest"
      // yields NAME.
      std::string name = text.substr(b + 1, c - b - 1);
      bits += (bits.empty() ? "" : " ") + name;
      bitsJson.push_back(name);
    }
    // The table shows the parsed flash size in hex; the load limit parsed from the same text goes
    // only into the JSON.
    FlashAndLimit flash = ParseFlashAndLimit(RecordText(record, key::kFlashSize));
    uint32_t type = RecordNumber(record, key::kDeviceType);
    uint32_t count = RecordNumber(record, key::kOptionCount);
    // The device type is printed as six hex digits, and the option count as a plain number.
    std::snprintf(line, sizeof line, "%-10s 0x%06X    %-8s %-9u %s", item.name.c_str(), type,
                  Hex(flash.flashSize).c_str(), count, bits.c_str());
    out.Line(line);
    json.push_back(JsonObject()
                       .Str("name", item.name)
                       .Num("index", item.partIndex)
                       .Num("deviceType", type)
                       .Num("flashSize", flash.flashSize)
                       .Num("loadLimit", flash.loadLimit)
                       .Num("optionBytes", count)
                       .Put("optionBits", std::move(bitsJson))
                       .Value());
  }
  out.Result().Put("parts", std::move(json));
  return kExitOk;
}

}  // namespace

// parts needs no adapter and no session: only the records are loaded.
void AddPartsCommand(CLI::App& app, Commands& commands) {
  auto* cmd = app.add_subcommand("parts", "List the parts this programmer knows (name, device type, "
                                          "flash size, option bytes, option bits).");
  commands.push_back({cmd, "parts", [](const Globals&, Output& out) { return Run(out); }});
}

}  // namespace chipforge
