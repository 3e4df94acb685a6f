// Walks the whole peripheral catalogue for consistency: menus and dialogs reach each other,
// every binding stays inside the SFR space and on a page the simulated chips have, and the
// write masks and 16-bit fields sit exactly where they belong.
#include "periph/catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "sim/sfr_pages.h"

namespace periph {
namespace {

// Builds the prefix of a failure message from the dialog id and the field name, for example "5006
// IE".
std::string Where(const Dialog& d, const Field& f) {
  return std::to_string(d.id) + " " + std::string(f.name);
}

// Checks three things for each menu table. It is not empty, every entry resolves through
// FindDialog, and no dialog id appears twice in the same table. Each entry's dialog must also
// belong to the table's group.
TEST(Catalogue, EveryMenuEntryNamesADialogOfItsGroup) {
  for (const MenuTable& t : MenuTables()) {
    ASSERT_FALSE(t.items.empty()) << t.name;
    std::set<uint16_t> seen;
    for (const MenuItem& item : t.items) {
      const Dialog* d = FindDialog(item.dialogId);
      ASSERT_NE(d, nullptr) << "table " << t.name << " entry " << item.text;
      EXPECT_TRUE(seen.insert(item.dialogId).second) << "table " << t.name << " lists twice";
      // The xdata-source dialog is listed by several tables (eight, per the next test), so its own
      // group cannot match every table that lists it. It is the one entry exempt from the group
      // check.
      if (item.dialogId != kXdataSourceDialog) {
        EXPECT_EQ(d->group, t.group) << "table " << t.name << " entry " << item.dialogId;
      }
    }
  }
}

// Counts how often each dialog id is listed over all tables. Every dialog in the catalogue must
// then be listed at least once, be defined only once, and carry a caption.
TEST(Catalogue, EveryDialogIsReachedFromAMenu) {
  std::map<uint16_t, int> listed;
  for (const MenuTable& t : MenuTables()) {
    for (const MenuItem& item : t.items) ++listed[item.dialogId];
  }
  std::set<uint16_t> ids;
  for (const Dialog& d : Dialogs()) {
    EXPECT_TRUE(ids.insert(d.id).second) << d.id << " defined twice";
    EXPECT_GT(listed[d.id], 0) << d.id << " is in no menu";
    EXPECT_FALSE(d.caption.empty()) << d.id;
  }
  // Pins the catalogue's size, so adding or removing a dialog must also update this count.
  EXPECT_EQ(Dialogs().size(), 150u);  // 149 register dialogs and the xdata-source choice
  EXPECT_EQ(listed[kXdataSourceDialog], 8);
  const Dialog* xdata = FindDialog(kXdataSourceDialog);
  ASSERT_NE(xdata, nullptr);
  // The xdata-source dialog binds no registers at all; its only content is its caption.
  EXPECT_TRUE(xdata->fields.empty());
  EXPECT_EQ(xdata->caption, "XRAM");
}

// Group 9's alternate table "9A" must equal the usual table "9" with the entry whose text is "USB"
// removed, and otherwise in the same order.
TEST(Catalogue, AlternateGroup9TableLacksOnlyUsb) {
  const MenuTable* usual = MenuTableForGroup(9, false);
  const MenuTable* alternate = MenuTableForGroup(9, true);
  ASSERT_NE(usual, nullptr);
  ASSERT_NE(alternate, nullptr);
  EXPECT_EQ(usual->name, "9");
  EXPECT_EQ(alternate->name, "9A");
  std::vector<uint16_t> expected;
  for (const MenuItem& i : usual->items) {
    if (i.text != "USB") expected.push_back(i.dialogId);
  }
  std::vector<uint16_t> got;
  for (const MenuItem& i : alternate->items) got.push_back(i.dialogId);
  // Comparing vectors checks the order of the remaining entries, not just which ids they hold.
  EXPECT_EQ(got, expected);
  EXPECT_EQ(usual->items.size(), alternate->items.size() + 1);
}

// Groups 1 to 10 each have a table whose name is the group number. For every group but 9, asking
// for the alternate table returns the very same pointer. Groups 0 and 11 lie outside the range and
// give nullptr.
TEST(Catalogue, OneTablePerGroup) {
  for (int group = 1; group <= 10; ++group) {
    const MenuTable* t = MenuTableForGroup(group, false);
    ASSERT_NE(t, nullptr) << group;
    EXPECT_EQ(t->group, group);
    EXPECT_EQ(t->name, std::to_string(group));
    if (group != 9) {
      EXPECT_EQ(MenuTableForGroup(group, true), t) << group;
    }
  }
  EXPECT_EQ(MenuTableForGroup(0, false), nullptr);
  EXPECT_EQ(MenuTableForGroup(11, false), nullptr);
}

// Field names must be unique within a dialog. Every directly bound field, including the low
// register of a 16-bit field, must lie at 0x80 or above. Unpaged fields carry page 0, and paged
// ones must name a page that the simulated chips have at that address.
TEST(Catalogue, BindingsStayInsideTheSfrSpaceAndOnExistingPages) {
  for (const Dialog& d : Dialogs()) {
    std::set<std::string_view> names;
    for (const Field& f : d.fields) {
      EXPECT_TRUE(names.insert(f.name).second) << Where(d, f) << " shown twice";
      // For an indirect field the address is an index into the auxiliary registers, so the SFR
      // range and page checks do not apply to it.
      if (f.access == Access::kIndirect) continue;  // an auxiliary index, not an SFR
      EXPECT_GE(f.address, 0x80) << Where(d, f);
      if (f.Wide()) {
        EXPECT_GE(f.lowAddress, 0x80) << Where(d, f);
      }
      // These three access kinds are the only ones that select an SFRPI page before the access.
      const bool paged = f.access == Access::kPaged || f.access == Access::kShadowPagedWrite ||
                         f.access == Access::kPagedReadDirect;
      if (!paged) {
        EXPECT_EQ(f.page, 0) << Where(d, f);
        continue;
      }
      // SFRPI is the register that selects the page, so a paged binding to it is refused.
      EXPECT_NE(f.address, kSfrpi) << Where(d, f);
      // sim::SfrPageCount gives the number of pages the simulated chips have for that address, so
      // page must be strictly below it.
      EXPECT_LT(f.page, sim::SfrPageCount(f.address)) << Where(d, f) << " page " << int(f.page);
      if (f.Wide()) {
        EXPECT_LT(f.page, sim::SfrPageCount(f.lowAddress)) << Where(d, f) << " low register";
      }
    }
  }
}

// Every 16-bit field is named CCAP plus one digit. Its high byte sits at 0xFA+n and its low byte
// at 0xEA+n. Such fields appear in exactly the four listed PCA dialogs.
TEST(Catalogue, WideFieldsAreTheCaptureRegistersOfFourPcaDialogs) {
  const std::set<uint16_t> pca = {5018, 5032, 5044, 5064};
  for (const Dialog& d : Dialogs()) {
    int wide = 0;
    for (const Field& f : d.fields) {
      if (!f.Wide()) continue;
      ++wide;
      ASSERT_EQ(f.name.substr(0, 4), "CCAP") << Where(d, f);
      ASSERT_EQ(f.name.size(), 5u) << Where(d, f);
      // Modules 6 and 7 sit at the addresses of 0 and 1 on page 1.
      const int n = f.name[4] - '0' - 6 * f.page;
      EXPECT_EQ(f.address, 0xFA + n) << Where(d, f);
      EXPECT_EQ(f.lowAddress, 0xEA + n) << Where(d, f);
    }
    // A dialog has 16-bit fields exactly when it is one of the four PCA dialogs.
    EXPECT_EQ(wide > 0, pca.count(d.id) == 1) << d.id;
    // Dialog 5064 has eight 16-bit fields; the other three PCA dialogs have six each.
    if (d.id == 5064) {
      EXPECT_EQ(wide, 8);
    }
    if (pca.count(d.id) && d.id != 5064) {
      EXPECT_EQ(wide, 6) << d.id;
    }
  }
}

// Each case pairs a typed byte with the byte Masked() must produce. The AUXR1 rows of 5031 show
// that a mask can set bits as well as clear them: 0x01 becomes 0x03, and 0x02 becomes 0x00.
TEST(Catalogue, WriteMasksWhereTheyBelong) {
  struct Case {
    uint16_t dialog;
    const char* field;
    uint8_t typed;
    uint8_t written;
  };
  const Case cases[] = {
      {5073, "KBCON", 0xFF, 0xC3},  {5087, "KBCON", 0xFF, 0xC3}, {5102, "KBCON", 0xFF, 0xE3},
      {5081, "AUXR2", 0xFF, 0xCF},  {5094, "AUXR2", 0xFF, 0xCF}, {5109, "AUXR2", 0xFF, 0xCF},
      {5174, "AUXR2", 0xFF, 0xCF},  {5042, "IAPLB", 0xFF, 0xFE}, {5060, "IAPLB", 0xFF, 0xFE},
      {5081, "IAPLB", 0xFF, 0xFE},  {5094, "IAPLB", 0xFF, 0xFE}, {5109, "IAPLB", 0xFF, 0xFE},
      {5174, "IAPLB", 0xFF, 0xFE},  {5174, "AUXR8", 0xFF, 0xEF}, {5174, "AUXR10", 0xFF, 0x3F},
      {5079, "T4MOD1", 0xFF, 0xF7}, {5031, "AUXR1", 0x01, 0x03}, {5031, "AUXR1", 0x02, 0x00},
      {5042, "AUXR1", 0x01, 0x03},  {5042, "AUXR1", 0xFE, 0xFC},
  };
  // Collects every (dialog, field) pair named in the cases. The second pass uses it to require
  // kNone on all other fields.
  std::set<std::pair<uint16_t, std::string>> masked;
  for (const Case& c : cases) {
    const Dialog* d = FindDialog(c.dialog);
    ASSERT_NE(d, nullptr);
    auto f = std::find_if(d->fields.begin(), d->fields.end(),
                          [&](const Field& x) { return x.name == c.field; });
    ASSERT_NE(f, d->fields.end()) << c.dialog << " " << c.field;
    EXPECT_EQ(f->Masked(c.typed), c.written) << c.dialog << " " << c.field;
    masked.insert({c.dialog, c.field});
  }
  // Nothing else is masked: the same register elsewhere (IAPLB of 5127) writes as typed.
  for (const Dialog& d : Dialogs()) {
    for (const Field& f : d.fields) {
      // The name is converted to std::string because the set's key holds a std::string.
      const bool expected = masked.count({d.id, std::string(f.name)}) == 1;
      EXPECT_EQ(f.mask != WriteMask::kNone, expected) << Where(d, f);
      if (!expected) {
        // An unmasked field must pass 0xFF through unchanged.
        EXPECT_EQ(f.Masked(0xFF), 0xFF) << Where(d, f);
      }
    }
  }
}

// Exactly the five listed dialogs follow the ISP command, and each of them has an SCMD field bound
// at 0xE6.
TEST(Catalogue, IspTrackingDialogsHaveTheirCommandRegister) {
  const std::set<uint16_t> tracking = {5038, 5061, 5072, 5086, 5101};
  for (const Dialog& d : Dialogs()) {
    EXPECT_EQ(d.tracksIspCommand, tracking.count(d.id) == 1) << d.id;
    if (!d.tracksIspCommand) continue;
    auto scmd = std::find_if(d.fields.begin(), d.fields.end(),
                             [](const Field& f) { return f.name == "SCMD"; });
    ASSERT_NE(scmd, d.fields.end()) << d.id;
    EXPECT_EQ(scmd->address, 0xE6);
  }
}

TEST(Catalogue, SpecialBindingsParsed) {
  struct Case {
    uint16_t dialog;
    const char* field;
    Access access;
    uint8_t address;
    uint8_t page;
    bool alsoPage0;
  };
  // One spot check per access kind, plus P6 in two dialogs: on page 15 in 5028, and on page 1 with
  // alsoPage0 set in 5063.
  const Case cases[] = {
      {5006, "IE", Access::kShadow, 0xA8, 0, false},
      {5093, "SIADR", Access::kLive, 0xD1, 0, false},
      {5028, "P6", Access::kPaged, 0xC8, 15, false},
      {5042, "PCON2", Access::kIndirect, 0x44, 0, false},
      {5069, "ADCFG1", Access::kShadowPagedWrite, 0xBB, 0, false},
      {5145, "SICON", Access::kPagedReadDirect, 0xD4, 0, false},
      {5063, "P6", Access::kPaged, 0xF8, 1, true},
      {5082, "AC0MOD", Access::kLive, 0x9F, 0, false},
  };
  for (const Case& c : cases) {
    const Dialog* d = FindDialog(c.dialog);
    ASSERT_NE(d, nullptr);
    auto f = std::find_if(d->fields.begin(), d->fields.end(),
                          [&](const Field& x) { return x.name == c.field; });
    ASSERT_NE(f, d->fields.end()) << c.dialog << " " << c.field;
    EXPECT_EQ(f->access, c.access) << c.dialog << " " << c.field;
    EXPECT_EQ(f->address, c.address) << c.dialog << " " << c.field;
    EXPECT_EQ(f->page, c.page) << c.dialog << " " << c.field;
    EXPECT_EQ(f->alsoPage0, c.alsoPage0) << c.dialog << " " << c.field;
  }
  // The worked member, in its order.
  const Dialog* d = FindDialog(5006);
  ASSERT_NE(d, nullptr);
  // Each name is followed by a space, so the expected string ends with one.
  std::string order;
  for (const Field& f : d->fields) order += std::string(f.name) + " ";
  EXPECT_EQ(order, "IE AUXIE XICON IP IPH AUXIP AUXIPH TCON ");
  EXPECT_EQ(d->group, 8);
  EXPECT_EQ(d->caption, "Interrupt");
}

}  // namespace
}  // namespace periph
