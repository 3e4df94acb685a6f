// The register views as the IDE host meets them: the menu table of AG_Init 0x0307, the
// descriptors, the update walk of 0x0308 after a stop and the close walk at exit, each dialog
// driven through its window handle, over the real driver and the simulated chip.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "../agdi/agdi_fixture.h"
#include "agdi/agdi.h"
#include "ice/device_table.h"
#include "periph/host_glue.h"
#include "periph/host_view.h"

namespace periph {
namespace {

// Drives the register views through the AGDI entry points, with the driver over the bench's
// simulated chip.
class PeriphHost : public agdi::testing::AgdiTest {
 protected:
  void SetUp() override {
    AgdiTest::SetUp();
    // A part record for every known type, as the programmer's file would carry it.
    std::vector<ice::PartRecordInfo> records;
    // Each record pairs a known type with its locked id, its option count and an empty string.
    for (const ice::DeviceType& t : ice::KnownTypes()) {
      records.push_back({t.type, sim::LockedIdOf(t.type), t.optionCount, ""});
    }
    ice::SetPartRecordsForTesting(records);
    // The driver keeps the host's window from the last hand-over; this test's host replaces
    // the previous test's before anything is sent to it.
    HandOver();
  }

  // AG_Init 0x0307 fills in the menu table pointer and returns 0.
  PeriphMenuEntry* Menu() {
    PeriphMenuEntry* table = nullptr;
    EXPECT_EQ(AG_Init(0x0307, &table), 0u);
    return table;
  }
  PeriphMenuEntry* Entry(PeriphMenuEntry* table, int32_t id) {
    // The table ends at the entry of kind kPeriphMenuEnd; a null table gives no entries.
    for (PeriphMenuEntry* e = table; e != nullptr && e->kind != kPeriphMenuEnd; ++e) {
      if (e->dialogId == id) return e;
    }
    ADD_FAILURE() << "no entry " << id;
    return nullptr;
  }
  static PeriphWindow* WindowOf(PeriphMenuEntry* e) {
    return static_cast<PeriphWindow*>(e->descriptor->window);
  }
  static int32_t FieldOf(PeriphWindow* w, const std::string& name) {
    char buffer[32];
    for (int32_t i = 0; i < w->ops->fieldCount(w); ++i) {
      w->ops->fieldName(w, i, buffer, sizeof buffer);
      if (name == buffer) return i;
    }
    ADD_FAILURE() << "no field " << name;
    return -1;
  }
  static std::string Text(PeriphWindow* w, int32_t field) {
    // Eight bytes hold a four-digit 16-bit field and its terminator.
    char buffer[8];
    w->ops->fieldText(w, field, buffer, sizeof buffer);
    return buffer;
  }
  static void Type(PeriphWindow* w, const std::string& field, const char* text) {
    const int32_t i = FieldOf(w, field);
    w->ops->focus(w, i);
    w->ops->setText(w, i, text);
    // Focus -1 leaves every field, which commits the typed text.
    w->ops->focus(w, -1);
  }
  void Stop() {
    // Marks the snapshot stale and refreshes the registers, as after a stop. Shadow-backed fields
    // then show the chip's current values on the next walk.
    agdi::SetSnapshotValid(false);
    agdi::RefreshRegisters();
  }
  void SetSfr(uint8_t address, uint8_t value) {
    // Writes the chip directly through the bench, without going through the driver or the dialogs.
    bench_->WithChip([&](sim::Chip& c) { c.WriteSfr(address, value); });
  }
  uint8_t Sfr(uint8_t address) {
    uint8_t v = 0;
    bench_->WithChip([&](sim::Chip& c) { v = c.ReadSfr(address); });
    return v;
  }
  size_t Refreshes() {
    size_t n = 0;
    // Counts only the refresh callbacks that the host has received.
    for (const auto& c : host_.callbacks) n += c.code == kAgdiCbRefresh ? 1 : 0;
    return n;
  }
};

// The table for type 0x5D801 matches group 6's catalogue table entry by entry. Every entry has an
// unpositioned descriptor (rect[0] is -1) and its update, kill and open hooks. The terminator has
// null text and a null descriptor.
TEST_F(PeriphHost, MenuTableOfTheFamilyWithSharedDescriptors) {
  Connected(0x5D801, "-pT5D801");
  PeriphMenuEntry* table = Menu();
  ASSERT_NE(table, nullptr);
  const MenuTable* expected = MenuTableForGroup(6, false);
  size_t n = 0;
  for (PeriphMenuEntry* e = table; e->kind != kPeriphMenuEnd; ++e, ++n) {
    ASSERT_LT(n, expected->items.size());
    EXPECT_EQ(e->kind, kPeriphMenuItem);
    EXPECT_EQ(e->text, expected->items[n].text);
    EXPECT_EQ(e->dialogId, expected->items[n].dialogId);
    EXPECT_EQ(e->zero, 0);
    ASSERT_NE(e->descriptor, nullptr);
    EXPECT_EQ(e->descriptor->rect[0], -1);
    EXPECT_NE(e->descriptor->update, nullptr);
    EXPECT_NE(e->descriptor->kill, nullptr);
    EXPECT_NE(e->open, nullptr);
  }
  EXPECT_EQ(n, expected->items.size());
  EXPECT_EQ(table[n].text, nullptr);
  EXPECT_EQ(table[n].descriptor, nullptr);

  // One descriptor for the xdata-source entry in every table that lists it.
  std::set<PeriphDescriptor*> xdata;
  // The xdata-source entry shares one descriptor across all seven types and both table variants.
  for (uint32_t type : {0x5D004u, 0x5D010u, 0x5D020u, 0x5D801u, 0x5F410u, 0x5F601u, 0x5FC01u}) {
    for (bool alternate : {false, true}) {
      for (PeriphMenuEntry* e = HostMenuTable(type, alternate); e->kind != kPeriphMenuEnd; ++e) {
        if (e->dialogId == kXdataSourceDialog) xdata.insert(e->descriptor);
      }
    }
  }
  EXPECT_EQ(xdata.size(), 1u);
  // Type 0x5D00E gets no menu table.
  EXPECT_EQ(HostMenuTable(0x5D00E, false), nullptr);
}

// Takes one key per group whose type is known. After a fresh connect and a stop it opens every
// entry and checks each field's text against fieldDigits, then closes it again. SFRPI (0xAC) must
// stay at 0x50 throughout, and exactly ten groups are covered.
TEST_F(PeriphHost, EveryFamilysWholeMenuOpensOnItsSimulatedChip) {
  std::set<int> done;
  for (const agdi::DeviceKey& key : agdi::DeviceKeys()) {
    if (done.count(key.group) || ice::FindType(key.type) == nullptr) continue;
    done.insert(key.group);
    SCOPED_TRACE(std::string(key.key));
    agdi::ResetForTesting();
    Connected(key.type, std::string(key.key));
    SetSfr(0xAC, 0x50);
    Stop();
    PeriphMenuEntry* table = Menu();
    ASSERT_NE(table, nullptr);
    const MenuTable* expected = MenuTableForGroup(key.group, key.alternate);
    size_t entries = 0;
    for (PeriphMenuEntry* e = table; e->kind != kPeriphMenuEnd; ++e, ++entries) {
      e->open(e);
      PeriphWindow* w = WindowOf(e);
      ASSERT_NE(w, nullptr) << e->dialogId;
      EXPECT_EQ(w->ops->dialogId(w), e->dialogId);
      for (int32_t i = 0; i < w->ops->fieldCount(w); ++i) {
        const std::string text = Text(w, i);
        EXPECT_EQ(text.size(), size_t(w->ops->fieldDigits(w, i))) << e->dialogId << " field " << i;
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
      }
      e->open(e);
      EXPECT_EQ(e->descriptor->window, nullptr) << e->dialogId;
    }
    EXPECT_EQ(entries, expected->items.size());
    EXPECT_EQ(Sfr(0xAC), 0x50) << "SFRPI as the program left it";
    // AG_Init 0x040C closes every dialog before the next group connects.
    AG_Init(0x040C, nullptr);
  }
  EXPECT_EQ(done.size(), 10u);
}

TEST_F(PeriphHost, Group9KeyWithXGetsTheTableWithoutUsb) {
  Select("-pT5F601");
  bool usb = false;
  // The plain key's table contains dialog 5049, the "USB" entry.
  for (PeriphMenuEntry* e = Menu(); e->kind != kPeriphMenuEnd; ++e) usb |= e->dialogId == 5049;
  EXPECT_TRUE(usb);
  agdi::ResetForTesting();
  Select("-pT5F601X");
  PeriphMenuEntry* alternate = Menu();
  ASSERT_NE(alternate, nullptr);
  size_t n = 0;
  for (PeriphMenuEntry* e = alternate; e->kind != kPeriphMenuEnd; ++e, ++n) {
    EXPECT_NE(e->dialogId, 5049);
  }
  // With the X suffix the table has thirteen entries, none of them 5049.
  EXPECT_EQ(n, 13u);
}

// The dialog shows the values from the last stop (IE 0x80, TCON 0x05). Each commit writes the chip
// and refreshes the host once, while the dialog keeps showing the typed text.
TEST_F(PeriphHost, WorkedMemberFromTheShadowCommittedFieldByField) {
  Connected(0x5F410, "-pT5F410");
  SetSfr(0xA8, 0x80);
  SetSfr(0x88, 0x05);
  Stop();
  PeriphMenuEntry* e = Entry(Menu(), 5006);
  ASSERT_NE(e, nullptr);
  e->open(e);
  PeriphWindow* w = WindowOf(e);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(host_.activeDialog, w);
  char caption[32];
  w->ops->caption(w, caption, sizeof caption);
  EXPECT_STREQ(caption, "Interrupt");
  ASSERT_EQ(w->ops->fieldCount(w), 8);
  EXPECT_EQ(Text(w, FieldOf(w, "IE")), "80");
  EXPECT_EQ(Text(w, FieldOf(w, "TCON")), "05");

  const struct {
    const char* name;
    uint8_t address;
    const char* typed;
    uint8_t value;
  } fields[] = {{"IE", 0xA8, "11", 0x11},     {"AUXIE", 0xAD, "22", 0x22},
                {"XICON", 0xC0, "33", 0x33},  {"IP", 0xB8, "44", 0x44},
                {"IPH", 0xB7, "55", 0x55},    {"AUXIP", 0xAE, "66", 0x66},
                {"AUXIPH", 0xAF, "77", 0x77}, {"TCON", 0x88, "50", 0x50}};
  for (const auto& f : fields) {
    const size_t before = Refreshes();
    Type(w, f.name, f.typed);
    EXPECT_EQ(Sfr(f.address), f.value) << f.name;
    EXPECT_EQ(Refreshes(), before + 1) << f.name;
  }
  // The dialog shows the shadow until the next stop, then the chip's values.
  EXPECT_EQ(Text(w, FieldOf(w, "IE")), "11");
  void (*walk)(void) = nullptr;
  // AG_Init 0x0308 hands back the update walk.
  AG_Init(0x0308, &walk);
  ASSERT_NE(walk, nullptr);
  // The walk reads the snapshot taken at the last stop, which still holds 0x80, so the typed "11"
  // is replaced.
  walk();
  EXPECT_EQ(Text(w, FieldOf(w, "IE")), "80");
  Stop();
  walk();
  // After a new stop the snapshot carries the committed values.
  EXPECT_EQ(Text(w, FieldOf(w, "IE")), "11");
  EXPECT_EQ(Text(w, FieldOf(w, "TCON")), "50");

  // Invalid input: the message, the text restored, nothing written.
  ui_.ClearLog();
  const size_t before = Refreshes();
  // The refused input raises one message, restores "11" and leaves both the chip and the refresh
  // count untouched.
  Type(w, "IE", "1G");
  ASSERT_EQ(ui_.Log().size(), 1u);
  EXPECT_EQ(ui_.Log()[0].caption, "Invalid number");
  EXPECT_EQ(Text(w, FieldOf(w, "IE")), "11");
  EXPECT_EQ(Sfr(0xA8), 0x11);
  EXPECT_EQ(Refreshes(), before);
}

TEST_F(PeriphHost, OpenCloseReopenKeepsTheRectangleAndExitClosesEverything) {
  Connected(0x5F410, "-pT5F410");
  PeriphMenuEntry* table = Menu();
  PeriphMenuEntry* e = Entry(table, 5007);
  ASSERT_NE(e, nullptr);
  e->open(e);
  PeriphWindow* w = WindowOf(e);
  ASSERT_NE(w, nullptr);
  const int32_t moved[4] = {5, 6, 205, 406};
  // The moved rectangle is what the second open must restore.
  w->ops->move(w, moved);
  e->open(e);  // the second click closes it
  EXPECT_EQ(e->descriptor->window, nullptr);
  EXPECT_EQ(host_.activeDialog, nullptr);
  EXPECT_EQ(e->descriptor->rect[0], 5);
  EXPECT_EQ(e->descriptor->rect[3], 406);
  e->open(e);
  w = WindowOf(e);
  ASSERT_NE(w, nullptr);
  int32_t rect[4];
  w->ops->getRect(w, rect);
  EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), std::vector<int32_t>(moved, moved + 4));
  // kPeriphIdCancel closes the dialog the way Escape does.
  w->ops->command(w, kPeriphIdCancel);  // Escape closes and saves the rectangle
  EXPECT_EQ(e->descriptor->window, nullptr);

  for (int32_t id : {5006, 5007, 5025}) {
    PeriphMenuEntry* x = Entry(table, id);
    x->open(x);
    ASSERT_NE(x->descriptor->window, nullptr) << id;
  }
  // The exit close walk clears every window and every view in the table, but keeps each saved
  // rectangle.
  AG_Init(0x040C, nullptr);
  for (PeriphMenuEntry* x = table; x->kind != kPeriphMenuEnd; ++x) {
    EXPECT_EQ(x->descriptor->window, nullptr) << x->dialogId;
    EXPECT_EQ(LibraryViews().ViewOf(*DialogIndex(uint16_t(x->dialogId))), nullptr);
  }
  EXPECT_NE(Entry(table, 5006)->descriptor->rect[0], -1);
}

// Xdata offset 0x0040 holds 0xA5 on chip and 0x5A in external RAM. The driver's read at 0x01000040
// follows the chosen source, and each source sends its own command code to the adapter.
TEST_F(PeriphHost, XdataSourceDialogSwitchesXdataReads) {
  Connected(0x5D801, "-pT5D801");
  bench_->WithChip([](sim::Chip& c) {
    c.WriteXram(0x0040, 0xA5);
    c.WriteExternal(0x0040, 0x5A);
  });
  PeriphMenuEntry* e = Entry(Menu(), kXdataSourceDialog);
  ASSERT_NE(e, nullptr);
  e->open(e);
  PeriphWindow* w = WindowOf(e);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->ops->fieldCount(w), 0);
  EXPECT_EQ(w->ops->checkedSource(w), 0);
  uint8_t b = 0;
  ASSERT_EQ(Read(0x01000040, &b, 1), 0u);
  EXPECT_EQ(b, 0xA5);

  const size_t before = Refreshes();
  // Clicking a source sets Ice.xdataSource and refreshes the host once.
  w->ops->clickSource(w, 1);
  EXPECT_EQ(Ice.xdataSource, 1u);
  EXPECT_EQ(Refreshes(), before + 1);
  ASSERT_EQ(Read(0x01000040, &b, 1), 0u);
  EXPECT_EQ(b, 0x5A);
  sent_.clear();
  Read(0x01000040, &b, 1);
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(sent_.back().code, 0x88);

  w->ops->clickSource(w, 0);
  EXPECT_EQ(w->ops->checkedSource(w), 0);
  ASSERT_EQ(Read(0x01000040, &b, 1), 0u);
  EXPECT_EQ(b, 0xA5);
  EXPECT_EQ(sent_.back().code, 0x95);
}

// FindEntry matches an entry's text without regard to case or matches its id, and finds only
// entries in this table. SetField takes an optional 0x prefix and, unlike the dialog, refuses
// three digits without writing. Only kRefused raises a message, and IE ends at 0x82.
TEST_F(PeriphHost, TextViewFindsRendersAndTypes) {
  Connected(0x5F410, "-pT5F410");
  SetSfr(0xA8, 0x80);
  Stop();
  PeriphMenuEntry* table = Menu();
  EXPECT_EQ(host::FindEntry(table, "i/o ports"), Entry(table, 5007));
  EXPECT_EQ(host::FindEntry(table, "IOPorts"), nullptr) << "the slash is part of the name";
  EXPECT_EQ(host::FindEntry(table, "5006"), Entry(table, 5006));
  EXPECT_EQ(host::FindEntry(table, "Keypad Interrupt"), Entry(table, 5019));
  EXPECT_EQ(host::FindEntry(table, "USB"), nullptr) << "not in group 8's menu";
  EXPECT_EQ(host::Label(*Entry(table, 5018)), "PCA");

  PeriphMenuEntry* e = host::FindEntry(table, "interrupt");
  ASSERT_NE(e, nullptr);
  e->open(e);
  PeriphWindow* w = host::WindowOf(*e);
  EXPECT_EQ(host::Render(host::Read(w)),
            "Interrupt (5006)\n  IE: 0x80\n  AUXIE: 0x00\n  XICON: 0x00\n  IP: 0x00\n"
            "  IPH: 0x00\n  AUXIP: 0x00\n  AUXIPH: 0x00\n  TCON: 0x00\n");

  struct Case {
    const char* label;
    const char* field;
    const char* value;
    host::SetOutcome outcome;
    int writes;
  };
  const Case cases[] = {
      {"plain", "IE", "81", host::SetOutcome::kWritten, 1},
      {"with the 0x label", "ie", "0x82", host::SetOutcome::kWritten, 1},
      {"same text", "IE", "82", host::SetOutcome::kUnchanged, 0},
      {"not a number", "IE", "1G", host::SetOutcome::kRefused, 0},
      {"too long", "IE", "123", host::SetOutcome::kTooLong, 0},
      {"no such field", "P0", "12", host::SetOutcome::kNoField, 0},
  };
  for (const Case& c : cases) {
    const size_t before = Refreshes();
    ui_.ClearLog();
    EXPECT_EQ(host::SetField(w, c.field, c.value), c.outcome) << c.label;
    EXPECT_EQ(Refreshes() - before, size_t(c.writes)) << c.label;
    EXPECT_EQ(ui_.Log().size(), c.outcome == host::SetOutcome::kRefused ? 1u : 0u) << c.label;
  }
  EXPECT_EQ(Sfr(0xA8), 0x82);

  PeriphMenuEntry* x = host::FindEntry(table, "xram");
  x->open(x);
  PeriphWindow* xw = host::WindowOf(*x);
  // The xram dialog's source accepts the word "external", but "2" is refused as kBadSource.
  EXPECT_EQ(host::SetField(xw, "source", "external"), host::SetOutcome::kWritten);
  EXPECT_EQ(Ice.xdataSource, 1u);
  EXPECT_EQ(host::SetField(xw, "source", "2"), host::SetOutcome::kBadSource);
  EXPECT_EQ(host::Render(host::Read(xw)),
            "XRAM (5025)\n  ( ) Display xdata from on-chip XRAM\n"
            "  (*) Display xdata from external RAM\n");
}

}  // namespace
}  // namespace periph
