/*
 * Turns a project file into a filled print form and supplies the rule lines drawn around it. The
 * template comes from the program's own text resource. BuildProjectForm parses the project, loads
 * the header's option bytes into a PartModel of the stored part so that its controls give the
 * option texts, and pushes values in a fixed order. FillTemplate then places the values into the
 * template's %s conversions one by one. The order of the pushes must therefore match the order of
 * conversions in the template.
 */
#include "programmer/project_form.h"

#include <cstdio>
#include <filesystem>

#include "platform/resources/module.h"
#include "platform/resources/section.h"
#include "platform/resources/utf.h"
#include "programmer/code_buffer.h"
#include "programmer/part_model.h"
#include "programmer/project_file.h"

namespace programmer {
namespace {

// Formats the template's conversions (%s with an optional "-" and width, and %%) from the
// values in order. The template is data; a conversion without a value stays empty, a value
// without a conversion is dropped, and nothing in it is handed to printf.
std::string FillTemplate(const std::string& templ, const std::vector<std::string>& values) {
  std::string out;
  // next counts the conversions used, so the nth %s takes values[n].
  size_t next = 0;
  for (size_t i = 0; i < templ.size(); ++i) {
    if (templ[i] != '%') {
      out += templ[i];
      continue;
    }
    size_t j = i + 1;
    if (j < templ.size() && templ[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    // Example: "%-6s|" with "ab" gives "ab    |", and "%6s" gives "    ab".
    const bool left = j < templ.size() && templ[j] == '-';
    if (left) ++j;
    size_t width = 0;
    // Digits stop being read once width reaches 1000, so the width stays below 10000 however many
    // digits follow.
    while (j < templ.size() && templ[j] >= '0' && templ[j] <= '9' && width < 1000) {
      width = width * 10 + static_cast<size_t>(templ[j] - '0');
      ++j;
    }
    if (j >= templ.size() || templ[j] != 's') {
      // Only the '%' is copied and i stays put, so the characters after it come out literally on
      // the following passes.
      out += templ[i];  // not a conversion this form uses: kept as text
      continue;
    }
    const std::string value = next < values.size() ? values[next] : std::string();
    ++next;
    const std::string pad(width > value.size() ? width - value.size() : 0, ' ');
    out += left ? value + pad : pad + value;
    i = j;
  }
  return out;
}

// Called only with "%04X": 0x1A2 becomes "01A2".
std::string Format(const char* fmt, unsigned a) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, a);
  return buf;
}

}  // namespace

std::optional<std::string> CarriedFormTemplate() {
  auto module = platform::res::Module::Own();
  if (!module) return std::nullopt;
  auto bytes = module->Find(platform::res::kTypeText, kFormTemplateId);
  if (!bytes) return std::nullopt;
  auto text = platform::res::DecodeTextResource(*bytes);
  if (!text) return std::nullopt;
  std::string lf;
  // Line breaks are reduced to LF by dropping every carriage return.
  for (char c : *text) {
    if (c != '\r') lf += c;
  }
  return lf;
}

Result<std::string> BuildProjectForm(const std::string& templ, std::span<const uint8_t> projectBytes,
                                     const std::string& projectFileName, const std::string& partName,
                                     const PartRecordProvider& records) {
  Result<ParsedProject> parsed = ParseProject(projectBytes, projectFileName);
  if (!parsed) return parsed.error();
  const ProjectHeader& h = parsed.value().header;

  // The header's part decides the option texts; a model of it reads the header's bytes.
  PartModel model;
  // With an unknown part index the model keeps its defaults, and every option bit shows dashes.
  const std::optional<PartRecord> record = records.Record(h.partIndex);
  if (record) {
    model.ApplySelectedPart(h.partIndex, *record);
    OptionBytes options = model.Options();
    // Only as many bytes as both the header and the model hold are copied; the rest keep the
    // part's own values.
    for (size_t i = 0; i < h.options.size() && i < options.size(); ++i) options[i] = h.options[i];
    model.SetOptions(options);
    model.OptionsToControls();
  }

  std::vector<std::string> v;
  v.push_back(!partName.empty() ? partName : model.DisplayName());
  v.push_back(std::filesystem::path(projectFileName).filename().string());
  v.push_back(h.codeFileName);
  v.push_back(h.ispName);
  v.push_back(std::to_string(h.codeLength));
  v.push_back(Format("%04X", h.codeChecksum));
  v.push_back(std::to_string(h.serial.maxCount));
  v.push_back("No used");
  char time[48];
  // saveTime[0] holds year - 2000, as StampNow writes it.
  std::snprintf(time, sizeof time, "%d-%d-%d %d:%d:%d", h.saveTime[0] + 2000, h.saveTime[1], h.saveTime[2],
                h.saveTime[3], h.saveTime[4], h.saveTime[5]);
  v.push_back(time);
  char key[16];
  std::snprintf(key, sizeof key, "%02X-%02X", h.random[0], h.random[1]);
  v.push_back(key);

  // An index outside the choice list shows "None" instead of reading past the list.
  const bool ispShown = model.IspEnabled() && model.IspIndex() >= 0 &&
                        static_cast<size_t>(model.IspIndex()) < model.IspChoices().size();
  v.push_back(ispShown ? model.IspChoices()[static_cast<size_t>(model.IspIndex())].label : "None");
  const bool iapShown = model.IapEnabled() && model.IapIndex() >= 0 &&
                        static_cast<size_t>(model.IapIndex()) < model.IapChoices().size();
  v.push_back(iapShown ? model.IapChoices()[static_cast<size_t>(model.IapIndex())] : "None");
  v.push_back("None");
  if (model.WatchdogPresent() && model.WatchdogEnabled()) {
    char wd[80];
    std::snprintf(wd, sizeof wd, ". HWWIDL : %d         HWPS : %d", model.HwwidlChecked() ? 0 : 1,
                  std::max(model.HwpsIndex(), 0));
    v.push_back(wd);
  } else {
    v.push_back("");
  }

  // Bit k on the left, bit k + 12 on the right; a bit the part lacks shows dashes.
  auto bit = [&](int k, std::string* name, std::string* state) {
    // A bit at or past kOptionBoxCount, or one without a record, gets an empty text and falls
    // through to dashes.
    const std::string text = record && k < kOptionBoxCount ? RecordText(*record, static_cast<uint16_t>(key::kOptionBitFirst + k)) : "";
    const auto field = ParseFieldRef(text);
    const size_t bar1 = text.find('|');
    const size_t bar2 = bar1 == std::string::npos ? bar1 : text.find('|', bar1 + 1);
    if (!field || bar2 == std::string::npos) {
      *name = " - ";
      *state = "   -    ";
      return;
    }
    const size_t bar3 = text.find('|', bar2 + 1);
    *name = text.substr(bar2 + 1, bar3 == std::string::npos ? std::string::npos : bar3 - bar2 - 1);
    uint32_t word = 0;
    // The four bytes from field->byte form a little-endian word. Bytes past the header's options
    // count as 0xFF.
    for (int b = 3; b >= 0; --b) {
      const size_t at = field->byte + static_cast<size_t>(b);
      word = (word << 8) | (at < h.options.size() ? h.options[at] : 0xFFu);
    }
    *state = (word & field->mask) == field->mask ? "Disable" : "Enable";
  };
  // Twelve rows of four values, 48 in all, follow the 14 values pushed above.
  for (int row = 0; row < 12; ++row) {
    std::string n1, s1, n2, s2;
    bit(row, &n1, &s1);
    bit(row + 12, &n2, &s2);
    v.insert(v.end(), {n1, s1, n2, s2});
  }
  return FillTemplate(templ, v);
}

Result<std::string> BuildProjectForm(const std::string& projectPath, const std::string& partName,
                                     const PartRecordProvider& records) {
  const std::optional<std::string> templ = CarriedFormTemplate();
  if (!templ) return Error{ErrorKind::kRejected, "the print-form template is missing", "", projectPath};
  Result<std::vector<uint8_t>> bytes = ReadWholeFile(projectPath);
  if (!bytes) return bytes.error();
  return BuildProjectForm(*templ, bytes.value(), projectPath, partName, records);
}

std::vector<FormLine> FormRules() {
  std::vector<FormLine> lines;
  // The rules sit half a unit outside the cell edges: 13.5 and 86.5 across, and 17.5 at the top.
  const double left = 14 - 0.5, right = 86 + 0.5, top = 17 + 0.5;
  double y = top;
  // Eleven horizontal rules run from 17.5 to 37.5, two units apart.
  for (int i = 0; i <= 10; ++i, y += 2) lines.push_back({left, y, right, y});
  // y is 39.5 after the loop, so the bottom rule lies at 37.5 + 21 = 58.5.
  const double bottom = y - 2 + 21;
  lines.push_back({left, bottom, right, bottom});
  lines.push_back({left, top, left, bottom});
  lines.push_back({right, top, right, bottom});
  // Two inner verticals follow: one at 31.5 through the ruled block, and one at 50.5 from 44.5 to
  // 57.5.
  lines.push_back({32 - 0.5, top, 32 - 0.5, 37 + 0.5});
  lines.push_back({51 - 0.5, 44 + 0.5, 51 - 0.5, 57 + 0.5});
  return lines;
}

}  // namespace programmer
