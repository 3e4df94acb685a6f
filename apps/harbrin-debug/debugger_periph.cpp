// `periph`: the peripheral register views of the selected device's family, as the IDE's
// Peripherals menu offers them. The views belong to the driver; harbrin-debug is their
// window system: it opens them through their menu entries, reads and types into them through
// their window handles, and calls the driver's update walk after every stop.
#include <string>

#include "debugger.h"
#include "periph/host_view.h"

namespace hdb {
namespace {

std::string Join(const Debugger::Args& a, size_t first, size_t end) {
  std::string out;
  for (size_t i = first; i < end && i < a.size(); ++i) out += (out.empty() ? "" : " ") + a[i];
  return out;
}

std::vector<Field> FieldsOf(const periph::host::DialogSnapshot& d) {
  std::vector<Field> fields = {{"dialog", int64_t{d.id}}, {"caption", d.caption}};
  for (const periph::host::Row& r : d.rows) fields.push_back({r.name, "0x" + r.text});
  if (d.source >= 0) fields.push_back({"source", std::string(d.source == 1 ? "external" : "xram")});
  return fields;
}

}  // namespace

void Debugger::ShowView(AgdiMenuEntry& entry) {
  const periph::host::DialogSnapshot d = periph::host::Read(periph::host::WindowOf(entry));
  out_.Emit("periph", periph::host::Render(d), FieldsOf(d));
}

void Debugger::RefreshViews() {
  AgdiMenuEntry* menu = session_.PeripheralMenu();
  if (menu == nullptr) return;
  session_.UpdateViews();
  for (AgdiMenuEntry* e = menu; e->kind != kPeriphMenuEnd; ++e) {
    if (periph::host::WindowOf(*e) != nullptr) ShowView(*e);
  }
}

bool Debugger::Periph(const Args& a) {
  static const char* const kUsage =
      "usage: periph | periph show NAME | periph set NAME FIELD VALUE | periph close NAME";
  if (!session_.Connected()) return Fail("not connected: use \"connect\"");
  AgdiMenuEntry* menu = session_.PeripheralMenu();
  if (menu == nullptr) return Fail("the selected device has no peripheral views");
  if (a.size() == 1) {
    std::string text;
    for (AgdiMenuEntry* e = menu; e->kind != kPeriphMenuEnd; ++e) {
      const bool open = periph::host::WindowOf(*e) != nullptr;
      const std::string label = periph::host::Label(*e);
      text +=
          "  " + label + " (" + std::to_string(e->dialogId) + ")" + (open ? " [open]" : "") + "\n";
      out_.Trace("periph-entry", "",
                 {{"name", label}, {"dialog", int64_t{e->dialogId}}, {"open", open}});
    }
    out_.Emit("periph-menu", "Peripherals:\n" + text);
    return true;
  }
  const std::string& verb = a[1];
  const size_t nameEnd = verb == "set" ? a.size() - 2 : a.size();
  if ((verb != "show" && verb != "set" && verb != "close") || a.size() < 3 || nameEnd < 3) {
    return Fail(kUsage);
  }
  const std::string name = Join(a, 2, nameEnd);
  AgdiMenuEntry* e = periph::host::FindEntry(menu, name);
  if (e == nullptr)
    return Fail("no peripheral view \"" + name + "\" for this device (see \"periph\")");
  const bool open = periph::host::WindowOf(*e) != nullptr;
  if (verb == "close") {
    if (open) e->open(e);  // the menu entry is a toggle
    out_.Emit("periph-closed", periph::host::Label(*e) + " closed.",
              {{"dialog", int64_t{e->dialogId}}});
    return true;
  }
  if (!open) e->open(e);
  PeriphWindow* w = periph::host::WindowOf(*e);
  if (w == nullptr) return Fail("the view \"" + name + "\" did not open");
  if (verb == "set") {
    const periph::host::SetOutcome outcome = periph::host::SetField(w, a[a.size() - 2], a.back());
    // A refused value: the dialog has shown its own message (on stderr) and kept its text.
    if (outcome != periph::host::SetOutcome::kWritten &&
        outcome != periph::host::SetOutcome::kUnchanged) {
      return Fail(a[a.size() - 2] + ": " + periph::host::Describe(outcome));
    }
  }
  ShowView(*e);
  return true;
}

}  // namespace hdb
