// The generic register dialog against a fake chip: refresh by access kind, the field parse,
// commits with masks and 16-bit fields, the ISP command in flight, and the open/close toggle
// with its saved rectangle.
#include "periph/dialog_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "fake_target.h"
#include "platform/ui/ui.h"

namespace periph {
namespace {

using A = FakeTarget::Access;

// Builds one descriptor per catalogue dialog, resets each, and then builds Views over the fake
// chip, the scripted UI and those descriptors. The members are declared in that order, so views is
// destroyed first and never outlives what it refers to.
class DialogModel : public ::testing::Test {
 protected:
  DialogModel() : descriptors(Dialogs().size()) {
    for (PeriphDescriptor& d : descriptors) Views::ResetDescriptor(d);
    views = std::make_unique<Views>(chip, ui, descriptors);
  }

  // Dereferences the optional from DialogIndex without checking it, so only ids that exist in the
  // catalogue may be passed.
  size_t Index(uint16_t id) { return *DialogIndex(id); }
  // Views::Open toggles the dialog. Calling this helper on a dialog that is already open closes it
  // and returns nullptr.
  View* Open(uint16_t id) {
    views->Open(Index(id));
    return views->ViewOf(Index(id));
  }
  // After reporting a missing field it returns 0, so the test goes on against the first field
  // instead of indexing out of range.
  static size_t FieldOf(const View& v, std::string_view name) {
    for (size_t i = 0; i < v.dialog().fields.size(); ++i) {
      if (v.dialog().fields[i].name == name) return i;
    }
    ADD_FAILURE() << "no field " << name;
    return 0;
  }
  // What a person does: click into the field, type, click elsewhere.
  void Type(View& v, std::string_view field, std::string_view text) {
    // The commit happens when the focus leaves the field (Focus(nullopt)), not when the text is
    // set.
    const size_t i = FieldOf(v, field);
    v.Focus(i);
    v.SetText(i, text);
    v.Focus(std::nullopt);
  }
  const std::string& TextOf(const View& v, std::string_view field) {
    return v.Text(FieldOf(v, field));
  }

  FakeTarget chip;
  platform::ScriptedUi ui;
  std::vector<PeriphDescriptor> descriptors;
  std::unique_ptr<Views> views;
};

// Dialog 5006 reads group 8's shadow, so opening it shows "10" to "17" with no chip access. Each
// typed "Ai" is then written once as 0xA0+i and refreshes the host once.
TEST_F(DialogModel, WorkedMemberShowsTheShadowAndCommitsFieldByField) {
  std::array<uint8_t, 128> shadow{};
  const uint8_t addresses[] = {0xA8, 0xAD, 0xC0, 0xB8, 0xB7, 0xAE, 0xAF, 0x88};
  // The addresses are in the dialog's field order, so field i shows 0x10+i.
  for (size_t i = 0; i < 8; ++i) shadow[addresses[i] - 0x80] = uint8_t(0x10 + i);
  chip.shadow[8] = shadow;
  // Group 1's shadow is present but all zero. A view that read the wrong group would show "00"
  // instead.
  chip.shadow[1] = {};  // another family's shadow must not show

  View* v = Open(5006);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->FieldCount(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(v->Text(i), "1" + std::to_string(i)) << i;
  EXPECT_TRUE(chip.log.empty()) << "a shadow dialog costs no adapter traffic";

  for (size_t i = 0; i < 8; ++i) {
    const std::string name(v->dialog().fields[i].name);
    Type(*v, name, "A" + std::to_string(i));
    ASSERT_EQ(chip.Writes().size(), i + 1) << name;
    // The logged page is 0 because the fake chip's SFRPI starts at zero.
    EXPECT_EQ(chip.Writes().back(), (A{'w', addresses[i], uint8_t(0xA0 + i), 0})) << name;
    EXPECT_EQ(chip.refreshes, int(i) + 1) << name;
  }
  // Commits leave the shadow alone; the typed text stays until the next refresh.
  EXPECT_EQ(chip.shadow[8], shadow);
  EXPECT_EQ(TextOf(*v, "TCON"), "A7");
  // Refresh reads the shadow again, which still holds 0x17, so the typed "A7" is replaced.
  v->Refresh();
  EXPECT_EQ(TextOf(*v, "TCON"), "17");
}

// Covers the field parse. One or two hex digits are accepted, any further digits are dropped, and
// an empty field writes 0. Lower case is shown in upper case. Text equal to the text at focus time
// writes nothing. An invalid digit or a sign restores the old text and shows a message.
TEST_F(DialogModel, FieldParse) {
  struct Case {
    const char* label;
    const char* typed;
    bool writes;
    uint8_t written;
    const char* textAfter;
  };
  const Case cases[] = {
      {"two digits", "5A", true, 0x5A, "5A"},
      {"one digit", "5", true, 0x05, "5"},
      {"emptied", "", true, 0x00, ""},
      {"lower case typed", "ab", true, 0xAB, "AB"},
      {"too long for the edit", "123", true, 0x12, "12"},
      {"unchanged", "33", false, 0, "33"},
      {"invalid digit", "1G", false, 0, "33"},
      {"sign", "-1", false, 0, "33"},
  };
  chip.shadow[8] = {};
  // IE's shadow value is 0x33, so every case starts from the text "33".
  chip.shadow[8][0xA8 - 0x80] = 0x33;
  View* v = Open(5006);
  ASSERT_NE(v, nullptr);
  for (const Case& c : cases) {
    chip.log.clear();
    chip.refreshes = 0;
    ui.ClearLog();
    // The shadow is never changed by a commit, so this refresh puts "33" back after the previous
    // case and keeps the cases independent.
    v->Refresh();
    ASSERT_EQ(TextOf(*v, "IE"), "33");
    Type(*v, "IE", c.typed);
    EXPECT_EQ(chip.Writes().size(), c.writes ? 1u : 0u) << c.label;
    if (c.writes && !chip.Writes().empty()) {
      EXPECT_EQ(chip.Writes()[0].value, c.written) << c.label;
    }
    EXPECT_EQ(chip.refreshes, c.writes ? 1 : 0) << c.label;
    EXPECT_EQ(TextOf(*v, "IE"), c.textAfter) << c.label;
    // "unchanged" also writes nothing, but it raises no message. A case counts as invalid only
    // when the text went back to "33" although something else was typed.
    const bool invalid =
        std::string(c.textAfter) == "33" && !c.writes && std::string(c.typed) != "33";
    ASSERT_EQ(ui.Log().size(), invalid ? 1u : 0u) << c.label;
    if (invalid) {
      EXPECT_EQ(ui.Log()[0].text, kInvalidNumberText);
      EXPECT_EQ(ui.Log()[0].caption, "Invalid number");
      EXPECT_EQ(ui.Log()[0].icon, platform::Icon::kStop);
    }
  }
}

// Enter commits the focused field and keeps the dialog open. A second Enter writes again because
// the text is compared with the text at focus time ("00"), not with the last commit.
TEST_F(DialogModel, EnterCommitsTheFocusedFieldAndEscapeCloses) {
  chip.shadow[8] = {};
  View* v = Open(5006);
  ASSERT_NE(v, nullptr);
  const size_t ie = FieldOf(*v, "IE");
  v->Focus(ie);
  v->SetText(ie, "81");
  v->Enter();
  EXPECT_EQ(chip.Writes(), (std::vector<A>{{'w', 0xA8, 0x81, 0}}));
  EXPECT_NE(views->ViewOf(Index(5006)), nullptr) << "Enter keeps the dialog open";
  v->Enter();  // the text still differs from the one it had on gaining the focus
  EXPECT_EQ(chip.Writes().size(), 2u);
  chip.log.clear();
  v->Escape();  // closes; the focused field is not committed again
  EXPECT_EQ(views->ViewOf(Index(5006)), nullptr);
  EXPECT_TRUE(chip.Writes().empty());
  // Closing clears the descriptor's window.
  EXPECT_EQ(descriptors[Index(5006)].window, nullptr);
  EXPECT_NE(descriptors[Index(5006)].rect[0], -1);
}

// CCAP1 of 5018 shows its high byte (0xFB) and then its low byte (0xEB). "12A" means 0x012A: 0x2A
// is written to 0xEB first and 0x01 to 0xFB second. The host is refreshed once per commit, not
// once per byte.
TEST_F(DialogModel, WideCaptureFieldWritesLowByteFirst) {
  chip.shadow[8] = {};
  chip.shadow[8][0xFB - 0x80] = 0x12;
  chip.shadow[8][0xEB - 0x80] = 0x34;
  View* v = Open(5018);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(TextOf(*v, "CCAP1"), "1234");
  Type(*v, "CCAP1", "12A");
  EXPECT_EQ(chip.Writes(), (std::vector<A>{{'w', 0xEB, 0x2A, 0}, {'w', 0xFB, 0x01, 0}}));
  EXPECT_EQ(chip.refreshes, 1);
  // A 16-bit field has no unchanged test: the same text writes both bytes again.
  chip.log.clear();
  Type(*v, "CCAP1", "012A");
  EXPECT_EQ(chip.Writes().size(), 2u);
  // Four digits at most; an invalid one is refused like an 8-bit field's.
  chip.log.clear();
  Type(*v, "CCAP1", "ABCDE");
  // Only the first four digits of "ABCDE" are kept. 0xABCD is split into low 0xCD and high 0xAB.
  EXPECT_EQ(chip.Writes(), (std::vector<A>{{'w', 0xEB, 0xCD, 0}, {'w', 0xFB, 0xAB, 0}}));
  chip.log.clear();
  Type(*v, "CCAP1", "1X");
  EXPECT_TRUE(chip.Writes().empty());
  EXPECT_EQ(ui.Log().size(), 1u);
}

// CCAP6 of 5064 lives on page 1. The page is SFRPI's low nibble, so 0xA2 selects page 2. A commit
// writes 0xA1 once, keeping the upper bits, then both bytes with the low byte first, then restores
// 0xA2. The first SFRPI write is logged on page 2 because that was the page at that moment.
TEST_F(DialogModel, PagedWideFieldUsesOneSelectionAndRestoresSfrpi) {
  chip.shadow[6] = {};
  chip.sfr[kSfrpi] = 0xA2;  // upper bits set, page 2 selected
  chip.At(0xFA, 1) = 0x56;
  chip.At(0xEA, 1) = 0x78;
  View* v = Open(5064);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(TextOf(*v, "CCAP6"), "5678");
  // The opening read also puts SFRPI back, so reading a paged field leaves no trace on the chip.
  EXPECT_EQ(chip.sfr[kSfrpi], 0xA2);
  chip.log.clear();
  Type(*v, "CCAP6", "BEEF");
  EXPECT_EQ(chip.Writes(), (std::vector<A>{{'w', kSfrpi, 0xA1, 2},
                                           {'w', 0xEA, 0xEF, 1},
                                           {'w', 0xFA, 0xBE, 1},
                                           {'w', kSfrpi, 0xA2, 1}}));
  EXPECT_EQ(chip.At(0xEA, 1), 0xEF);
  EXPECT_EQ(chip.At(0xFA, 1), 0xBE);
  EXPECT_EQ(chip.sfr[kSfrpi], 0xA2);
}

// Dialog 5080 binds 0x9E and 0x9F on pages 0 to 2 in turn. Each stored value's low nibble equals
// its page, so the loop can check that every read ran on its own page. SFRPI 0x53 (page 3) must
// come back afterwards.
TEST_F(DialogModel, PagedRefreshReadsEveryFieldOnItsOwnPage) {
  chip.sfr[kSfrpi] = 0x53;
  for (uint8_t page = 0; page < 3; ++page) {
    chip.At(0x9E, page) = uint8_t(0xC0 + page);
    chip.At(0x9F, page) = uint8_t(0xD0 + page);
  }
  View* v = Open(5080);
  ASSERT_NE(v, nullptr);
  const char* expected[] = {"C0", "D0", "C1", "D1", "C2", "D2"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(v->Text(i), expected[i]) << i;
  for (const A& a : chip.log) {
    if (a.op == 'r' && a.address != kSfrpi) {
      EXPECT_EQ(a.page, a.value & 0x0F) << "read on the page that holds the value";
    }
  }
  EXPECT_EQ(chip.sfr[kSfrpi], 0x53);

  chip.log.clear();
  Type(*v, "AC1MOD", "7E");
  // AC1MOD is on page 1, so SFRPI goes from 0x53 to 0x51, keeping its upper nibble, and then back
  // to 0x53.
  EXPECT_EQ(chip.Writes(),
            (std::vector<A>{{'w', kSfrpi, 0x51, 3}, {'w', 0x9F, 0x7E, 1}, {'w', kSfrpi, 0x53, 1}}));
  EXPECT_EQ(chip.At(0x9F, 1), 0x7E);
}

// ADCFG1 of 5069 shows group 1's shadow (0x11, not the chip's 0x99) and is written on page 0.
// RegisterWrites drops the SFRPI writes, so only the register write is compared, and SFRPI ends at
// 0x02 again.
TEST_F(DialogModel, PageVariantsAndTheExtraWrite) {
  chip.shadow[1] = {};
  chip.shadow[1][0xBB - 0x80] = 0x11;
  chip.At(0xBB, 0) = 0x99;
  chip.sfr[kSfrpi] = 0x02;
  // Shadow read, written on page 0.
  View* adc = Open(5069);
  ASSERT_NE(adc, nullptr);
  EXPECT_EQ(TextOf(*adc, "ADCFG1"), "11");
  chip.log.clear();
  Type(*adc, "ADCFG1", "22");
  EXPECT_EQ(chip.RegisterWrites(), (std::vector<A>{{'w', 0xBB, 0x22, 0}}));
  EXPECT_EQ(chip.sfr[kSfrpi], 0x02);

  // Read on page 0, written without selecting a page.
  chip.At(0xD4, 0) = 0x44;
  chip.At(0xD4, 2) = 0x55;
  View* twi = Open(5145);
  ASSERT_NE(twi, nullptr);
  EXPECT_EQ(TextOf(*twi, "SICON"), "44");
  chip.log.clear();
  Type(*twi, "SICON", "66");
  EXPECT_EQ(chip.Writes(), (std::vector<A>{{'w', 0xD4, 0x66, 2}}));

  // P6 of 5063 is committed to page 0 and then to page 1, each a whole paged write.
  chip.shadow[6] = {};
  View* ports = Open(5063);
  ASSERT_NE(ports, nullptr);
  chip.log.clear();
  Type(*ports, "P6", "3C");
  EXPECT_EQ(chip.RegisterWrites(), (std::vector<A>{{'w', 0xF8, 0x3C, 0}, {'w', 0xF8, 0x3C, 1}}));
  // Six writes are two select, write and restore sequences, one for page 0 and one for page 1.
  EXPECT_EQ(chip.Writes().size(), 6u);
  EXPECT_EQ(chip.sfr[kSfrpi], 0x02);
}

// A live field reads the chip directly on the page already selected. Here that is page 0, and the
// read is the first access in the log.
TEST_F(DialogModel, LiveFieldsReadTheChipOnTheOriginalPage) {
  chip.sfr[kSfrpi] = 0x00;
  chip.At(0xD1, 0) = 0x5C;
  View* v = Open(5093);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(TextOf(*v, "SIADR"), "5C");
  EXPECT_EQ(chip.log.front(), (A{'r', 0xD1, 0x5C, 0}));
}

// PCON2 of 5042 is indirect (auxiliary index 0x44). Once SCMD of the tracking dialog 5038 is
// written with 0x46, the update walk skips indirect reads and keeps "12" although the register now
// holds 0x34. Writing 0xB9 clears the flag, and the next walk shows "34".
TEST_F(DialogModel, IndirectFieldsWaitWhileAnIspCommandIsPending) {
  chip.shadow[9] = {};
  chip.aux[0x44] = 0x12;
  View* others = Open(5042);
  View* isp = Open(5038);
  ASSERT_NE(others, nullptr);
  ASSERT_NE(isp, nullptr);
  EXPECT_EQ(TextOf(*others, "PCON2"), "12");

  Type(*isp, "SCMD", "46");
  EXPECT_TRUE(views->IspCommandPending());
  EXPECT_EQ(chip.Writes().back(), (A{'w', 0xE6, 0x46, 0}));
  chip.aux[0x44] = 0x34;
  chip.log.clear();
  views->UpdateWalk(*MenuTableForGroup(9, false));
  EXPECT_EQ(TextOf(*others, "PCON2"), "12") << "indirect field kept its text";
  for (const A& a : chip.log) EXPECT_NE(a.op, 'i') << "no auxiliary read while pending";

  Type(*isp, "SCMD", "B9");
  EXPECT_FALSE(views->IspCommandPending());
  views->UpdateWalk(*MenuTableForGroup(9, false));
  EXPECT_EQ(TextOf(*others, "PCON2"), "34");

  // An ISP dialog that does not follow the command leaves the flag alone.
  views->SetIspCommandPending(false);
  chip.shadow[8] = {};
  View* plain = Open(5024);
  ASSERT_NE(plain, nullptr);
  Type(*plain, "SCMD", "46");
  EXPECT_FALSE(views->IspCommandPending());
}

// IAPLB of 5094 is written indirectly (op 'j', index 0x03): typed 0xFF becomes 0xFE while the
// field still shows "FF". AUXR1 of 5031 gives 0x01 to 0x03 and 0x02 to 0x00, as in the catalogue's
// mask cases.
TEST_F(DialogModel, MaskedCommits) {
  chip.shadow[2] = {};
  chip.shadow[10] = {};
  View* others = Open(5094);
  ASSERT_NE(others, nullptr);
  chip.log.clear();
  Type(*others, "IAPLB", "FF");
  EXPECT_EQ(chip.Writes(), (std::vector<A>{{'j', 0x03, 0xFE, 0}}));
  EXPECT_EQ(TextOf(*others, "IAPLB"), "FF") << "the field shows what was typed";
  View* g10 = Open(5031);
  ASSERT_NE(g10, nullptr);
  chip.log.clear();
  Type(*g10, "AUXR1", "01");
  Type(*g10, "AUXR1", "02");
  EXPECT_EQ(chip.Writes(), (std::vector<A>{{'w', 0xA2, 0x03, 0}, {'w', 0xA2, 0x00, 0}}));
}

TEST_F(DialogModel, OpenIsAToggleAndTheRectangleSurvivesClosing) {
  chip.shadow[8] = {};
  void*& active = chip.active;
  const size_t i = Index(5006);
  PeriphDescriptor& d = descriptors[i];

  View* first = Open(5006);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(d.window, first->Handle());
  EXPECT_EQ(active, first->Handle());
  // On the first open there is no saved rectangle, so only its non-emptiness is checked.
  const Rect centred = first->WindowRect();
  EXPECT_GT(centred.right, centred.left);
  first->Move({10, 20, 300, 400});

  // The rectangle set by Move is what the descriptor keeps.
  views->Open(i);  // second click closes
  EXPECT_EQ(views->ViewOf(i), nullptr);
  EXPECT_EQ(d.window, nullptr);
  EXPECT_EQ(active, nullptr);
  EXPECT_EQ((Rect{d.rect[0], d.rect[1], d.rect[2], d.rect[3]}), (Rect{10, 20, 300, 400}));

  View* again = Open(5006);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->WindowRect(), (Rect{10, 20, 300, 400}));
  again->Activate(false);
  EXPECT_EQ(active, nullptr);
  again->Activate(true);
  EXPECT_EQ(active, again->Handle());

  // Another dialog opened becomes the active one; closing the first leaves it so.
  View* other = Open(5007);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(active, other->Handle());
  // Kill returns the descriptor it closed. The active dialog stays 5007's because 5006 no longer
  // held it.
  EXPECT_EQ(views->Kill(&d), &d);
  EXPECT_EQ(active, other->Handle());
  EXPECT_EQ(views->Kill(&d), nullptr) << "nothing to kill once closed";
  // After Kill the descriptor's open flag is zero.
  EXPECT_EQ(d.openFlag, 0);
}

// A system of real windows (the Windows build's dialogs) as the model sees it: the window's
// handle is the one the host gets, every change of text reaches the window, and closing
// records the window's own rectangle before the window goes.
class FakeWindows final : public NativeWindows {
 public:
  // Records the view and hands out the address of the member window as the handle. The test then
  // compares that handle with the descriptor's window and the chip's active dialog.
  void* Create(View& view) override {
    created.push_back(&view);
    return &window;
  }
  // Records the first field's text on every show, or "?" for a dialog without fields.
  void Show(View& view) override { shown.push_back(view.FieldCount() > 0 ? view.Text(0) : "?"); }
  void Destroy(View& view) override {
    // Moves the view to screenRect during Destroy. The descriptor ending with screenRect shows
    // that the model saves the rectangle only after calling Destroy.
    view.Move(screenRect);
    ++destroyed;
  }
  int window = 0;
  Rect screenRect{5, 6, 205, 306};
  std::vector<View*> created;
  std::vector<std::string> shown;
  int destroyed = 0;
};

// With native windows set, the host sees the system's handle and every shown text. The invalid
// "1G" is shown again as the restored "42", and nothing is written.
TEST_F(DialogModel, NativeWindowsCarryTheHandleTheTextsAndTheClosingRectangle) {
  FakeWindows windows;
  views->SetNativeWindows(&windows);
  chip.shadow[8] = {};
  chip.shadow[8][0xA8 - 0x80] = 0x42;
  const size_t i = Index(5006);
  PeriphDescriptor& d = descriptors[i];

  View* v = Open(5006);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(windows.created, std::vector<View*>{v});
  EXPECT_EQ(d.window, &windows.window) << "the host gets the system's window";
  EXPECT_EQ(chip.active, &windows.window);
  EXPECT_EQ(windows.shown, std::vector<std::string>{"42"}) << "the opening refresh is shown";

  Type(*v, "IE", "1G");
  EXPECT_EQ(windows.shown.back(), "42") << "the restored text reaches the window";
  EXPECT_TRUE(chip.Writes().empty());

  views->Open(i);  // the menu entry again: closes
  EXPECT_EQ(windows.destroyed, 1);
  EXPECT_EQ(d.window, nullptr);
  EXPECT_EQ(chip.active, nullptr);
  EXPECT_EQ((Rect{d.rect[0], d.rect[1], d.rect[2], d.rect[3]}), windows.screenRect);

  // Without them (the debugger's stand-in host) a dialog is headless again.
  views->SetNativeWindows(nullptr);
  View* headless = Open(5006);
  ASSERT_NE(headless, nullptr);
  EXPECT_EQ(d.window, headless->Handle());
  EXPECT_EQ(windows.created.size(), 1u);
}

// The update walk refreshes the table's open views, picking up the new IE shadow value and the
// xdata source. The close walk then closes every dialog and saves rectangles only for those that
// were opened.
TEST_F(DialogModel, UpdateAndCloseWalksCoverTheTable) {
  chip.shadow[8] = {};
  const MenuTable* table = MenuTableForGroup(8, false);
  ASSERT_NE(table, nullptr);
  for (uint16_t id : {5006, 5007, 5025}) ASSERT_NE(Open(id), nullptr);
  chip.shadow[8][0xA8 - 0x80] = 0x77;
  chip.xdata = 1;
  views->UpdateWalk(*table);
  EXPECT_EQ(TextOf(*views->ViewOf(Index(5006)), "IE"), "77");
  EXPECT_EQ(views->ViewOf(Index(5025))->CheckedSource(), 1u);

  views->CloseWalk(*table);
  for (const MenuItem& item : table->items) {
    EXPECT_EQ(views->ViewOf(Index(item.dialogId)), nullptr) << item.dialogId;
    EXPECT_EQ(descriptors[Index(item.dialogId)].window, nullptr) << item.dialogId;
  }
  EXPECT_NE(descriptors[Index(5007)].rect[0], -1);
  EXPECT_EQ(descriptors[Index(5012)].rect[0], -1) << "never opened, never positioned";
}

// The xdata-source dialog has no fields. Each ChooseSource sets the chip's source and refreshes
// the host once. Enter neither reads nor writes.
TEST_F(DialogModel, XdataSourceDialogSwitchesTheFlag) {
  View* v = Open(5025);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->FieldCount(), 0u);
  EXPECT_EQ(v->CheckedSource(), 0u);
  v->ChooseSource(1);
  EXPECT_EQ(chip.xdata, 1u);
  EXPECT_EQ(chip.refreshes, 1);
  v->ChooseSource(0);
  EXPECT_EQ(chip.xdata, 0u);
  EXPECT_EQ(chip.refreshes, 2);
  v->Enter();  // does nothing
  EXPECT_TRUE(chip.log.empty());
}

}  // namespace
}  // namespace periph
