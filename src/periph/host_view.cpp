/*
 * Drives a register dialog from a host with no real windows, using only the menu table and the
 * PeriphWindow handles. Read copies a window's caption, fields and source choice into a snapshot
 * that Render prints. SetField imitates a person: it focuses a field, types, then moves focus away
 * so the dialog commits, and judges the outcome from the text before and after.
 */
#include "periph/host_view.h"

#include <cctype>
#include <cstdio>

#include "periph/catalogue.h"

namespace periph::host {
namespace {

// Both sides of each comparison go through this, so "I/O &Ports" and "i/o ports" both fold to
// "i/oports".
std::string Fold(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&' || c == ' ') continue;
    out += char(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string FieldName(PeriphWindow* w, int32_t i) {
  char buffer[32];
  w->ops->fieldName(w, i, buffer, sizeof buffer);
  return buffer;
}

std::string FieldText(PeriphWindow* w, int32_t i) {
  char buffer[16];
  w->ops->fieldText(w, i, buffer, sizeof buffer);
  return buffer;
}

}  // namespace

std::string Label(const PeriphMenuEntry& entry) {
  std::string out;
  for (const char* c = entry.text; c != nullptr && *c != '\0'; ++c) {
    if (*c != '&') out += *c;
  }
  return out;
}

PeriphMenuEntry* FindEntry(PeriphMenuEntry* table, std::string_view name) {
  const std::string wanted = Fold(name);
  // Each entry matches on its decimal dialog ID or on its folded label, and the first entry that
  // matches either wins.
  for (PeriphMenuEntry* e = table; e != nullptr && e->kind != kPeriphMenuEnd; ++e) {
    if (std::to_string(e->dialogId) == wanted || Fold(Label(*e)) == wanted) return e;
  }
  return nullptr;
}

PeriphWindow* WindowOf(const PeriphMenuEntry& entry) {
  return entry.descriptor != nullptr ? static_cast<PeriphWindow*>(entry.descriptor->window)
                                     : nullptr;
}

DialogSnapshot Read(PeriphWindow* w) {
  DialogSnapshot d;
  if (w == nullptr) return d;
  d.id = w->ops->dialogId(w);
  char caption[64];
  w->ops->caption(w, caption, sizeof caption);
  d.caption = caption;
  // fieldCount is 0 for the xdata-source dialog, so its snapshot has no rows and only a source.
  for (int32_t i = 0; i < w->ops->fieldCount(w); ++i) {
    d.rows.push_back({FieldName(w, i), FieldText(w, i), w->ops->fieldDigits(w, i)});
  }
  d.source = w->ops->checkedSource(w);
  return d;
}

std::string Render(const DialogSnapshot& d) {
  std::string out = d.caption + " (" + std::to_string(d.id) + ")\n";
  for (const Row& r : d.rows) out += "  " + r.name + ": 0x" + r.text + "\n";
  if (d.source >= 0) {
    for (int32_t i = 0; i < 2; ++i) {
      out += std::string(d.source == i ? "  (*) " : "  ( ) ") + kXdataSourceChoices[i] + "\n";
    }
  }
  return out;
}

SetOutcome SetField(PeriphWindow* w, std::string_view field, std::string_view value) {
  if (w == nullptr) return SetOutcome::kNoField;
  // A window with a checked source is the xdata-source dialog, whose only field is "source".
  if (w->ops->checkedSource(w) >= 0) {
    if (Fold(field) != "source") return SetOutcome::kNoField;
    const std::string v = Fold(value);
    int32_t source = -1;
    if (v == "0" || v == "xram") source = 0;
    if (v == "1" || v == "external") source = 1;
    if (source < 0) return SetOutcome::kBadSource;
    w->ops->clickSource(w, source);
    return SetOutcome::kWritten;
  }
  int32_t index = -1;
  for (int32_t i = 0; i < w->ops->fieldCount(w); ++i) {
    // The loop does not break, so the last field whose folded name matches is the one used.
    if (Fold(FieldName(w, i)) == Fold(field)) index = i;
  }
  if (index < 0) return SetOutcome::kNoField;
  // The prefix is dropped only when digits follow it, so a bare "0x" stays as typed and then fails
  // the hex check as "0X".
  if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    value.remove_prefix(2);
  }
  // Digits are counted after the prefix is dropped, so "0x1234" is four digits, too many for a
  // two-digit field.
  if (value.size() > size_t(w->ops->fieldDigits(w, index))) return SetOutcome::kTooLong;
  std::string typed;
  for (char c : value) typed += char(std::toupper(static_cast<unsigned char>(c)));
  w->ops->focus(w, index);
  const std::string before = FieldText(w, index);
  w->ops->setText(w, index, typed.c_str());
  w->ops->focus(w, -1);
  // The check comes after typing because the dialog itself shows its message and restores the text
  // when focus leaves.
  if (typed.find_first_not_of("0123456789ABCDEF") != std::string::npos) return SetOutcome::kRefused;
  // An 8-bit field left with the text it had writes nothing; a 16-bit one always writes.
  if (typed == before && w->ops->fieldDigits(w, index) == 2) return SetOutcome::kUnchanged;
  return SetOutcome::kWritten;
}

const char* Describe(SetOutcome outcome) {
  switch (outcome) {
    case SetOutcome::kWritten:
      return "written";
    case SetOutcome::kUnchanged:
      return "unchanged";
    case SetOutcome::kRefused:
      return "not a hexadecimal number, nothing written";
    case SetOutcome::kNoField:
      return "no such field";
    case SetOutcome::kTooLong:
      return "too many digits";
    case SetOutcome::kBadSource:
      return "source must be xram (0) or external (1)";
  }
  return "?";
}

}  // namespace periph::host
