// The Win32 dialogs under a virtual X server, driven with the messages a person or the IDE
// sends: the driver's two option dialogs and one register dialog through Harbrin.dll's entry
// points (the host is a window of this test), and Setup.exe's dialog in its own process. Each
// dialog is saved as a picture (BMP; the runner script turns them into PNG).
//
// The runner sets HARBRIN_TEST_BIN (the Windows outputs), HARBRIN_TEST_SHOTS (where pictures
// go), HARBRIN_TEST_KEIL (a fixture IDE tree) and the simulated adapter's variables; without
// a display every test skips.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agdi/host.h"
#include "gui_support.h"

namespace {

using namespace gui;

// Handed to the driver through AG_Init code 0x0311 in SetUp as the message it posts to the host
// window. HostProc records each such message's wParam, and the session-end test searches those for
// kAgdiMsgAfterExit.
constexpr UINT kHostMessage = WM_USER + 0x51;

// What the host window received from the driver.
std::vector<WPARAM> gHostMessages;
// Counts kAgdiCbRefresh calls to HostCallback. The register test takes a snapshot and expects
// exactly one more after a committed edit, and none after a refused one.
std::atomic<int> gRefreshes{0};

// Only kHostMessage is recorded, and it returns 0. Every other message of the host window gets
// default handling.
LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kHostMessage) {
    gHostMessages.push_back(wParam);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Registered with AG_Init code 0x0312 in the register test. It counts refresh requests and answers
// nullptr to every code.
void* HostCallback(uint32_t code, void*) {
  if (code == kAgdiCbRefresh) ++gRefreshes;
  return nullptr;
}

// The host window and the loaded driver are static, so they are made once per suite. Each test's
// SetUp looks up the two entry points and hands the driver the host window (0x030A) and the
// message number (0x0311) before any dialog is opened.
class Dialogs : public ::testing::Test {
 protected:
  // Without a display this returns at once, so host_ and driver_ stay null. SetUp skips before its
  // asserts on them can fail.
  static void SetUpTestSuite() {
    if (Env("DISPLAY").empty()) return;
    WNDCLASSW c{};
    c.lpfnWndProc = &HostProc;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"HarbrinTestHost";
    // Win32 system-colour brushes are given as the colour index plus one.
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    RegisterClassW(&c);
    host_ = CreateWindowExW(0, L"HarbrinTestHost", L"Test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640,
                            480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // Loaded once for the whole suite and freed in TearDownTestSuite. Every test therefore shares
    // the driver's state.
    driver_ = LoadLibraryW((Env("HARBRIN_TEST_BIN") + L"\\Harbrin.dll").c_str());
  }
  // Both are reset to null so a later SetUpTestSuite starts from nothing.
  static void TearDownTestSuite() {
    if (driver_ != nullptr) FreeLibrary(driver_);
    if (host_ != nullptr) DestroyWindow(host_);
    driver_ = nullptr;
    host_ = nullptr;
  }
  void SetUp() override {
    // The skip comes first, so a missing display is not reported as a missing window or library.
    if (Env("DISPLAY").empty()) GTEST_SKIP() << "no display (the runner starts Xvfb when it is there)";
    ASSERT_NE(host_, nullptr);
    ASSERT_NE(driver_, nullptr) << "Harbrin.dll does not load";
    cap_ = Entry<AgdiDllUv3CapFn>("DllUv3Cap");
    init_ = Entry<AgdiInitFn>("AG_Init");
    ASSERT_TRUE(cap_ != nullptr && init_ != nullptr);
    // The dialogs' owner checks in the tests expect this window, given here as the host.
    init_(0x030A, host_);
    // The message number travels as a pointer-sized value, not as an address.
    init_(0x0311, reinterpret_cast<void*>(uintptr_t{kHostMessage}));
  }
  // Casting through void* turns GetProcAddress's result into the wanted function type. A missing
  // export gives nullptr, which callers assert against.
  template <typename F>
  F Entry(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(driver_, name)));
  }

  static HWND host_;
  static HMODULE driver_;
  AgdiDllUv3CapFn cap_ = nullptr;
  AgdiInitFn init_ = nullptr;
};
HWND Dialogs::host_ = nullptr;
HMODULE Dialogs::driver_ = nullptr;

// A dialog's picture control (a static of style SS_BITMAP), or nullptr.
BOOL CALLBACK FindPicture(HWND child, LPARAM found) {
  wchar_t name[16] = {};
  GetClassNameW(child, name, 16);
  // SS_TYPEMASK isolates the static's type field, since SS_BITMAP is one value of that field and
  // not a separate flag bit. Returning FALSE stops the enumeration at the first match.
  if (lstrcmpiW(name, L"Static") != 0 || (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_BITMAP) return TRUE;
  *reinterpret_cast<HWND*>(found) = child;
  return FALSE;
}
HWND PictureOf(HWND dialog) {
  HWND found = nullptr;
  EnumChildWindows(dialog, &FindPicture, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Width and height of a bitmap, {0, 0} for none.
std::pair<LONG, LONG> SizeOf(HBITMAP bitmap) {
  BITMAP b{};
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof b, &b) == 0) return {0, 0};
  return {b.bmWidth, b.bmHeight};
}

// Runs `person` on a thread of its own while the driver's modal dialog runs on this one.
// Whatever happens, the person's thread ends within the time limit.
uint32_t WithPerson(const std::function<uint32_t()>& modal, const std::function<void()>& person) {
  // The person's thread starts before the modal call because the modal call does not return until
  // that thread answers the dialog. The join comes after, so the person's captured locals are
  // complete when the test reads them.
  std::thread t(person);
  const uint32_t result = modal();
  t.join();
  return result;
}

// The option text's -O value holds bit flags. 1792 is 0x700, and ticking Cache Xdata (5001) adds
// 2, giving 0x702 = 1794 in the rewritten text. The other two boxes must stay clear.
TEST_F(Dialogs, TargetSetupBoxesSetTheCacheBitsAndOkWritesTheOptionText) {
  // The driver rewrites this buffer in place when OK is pressed. kAgdiOptionTextMin is its size.
  char text[kAgdiOptionTextMin] = "-S1 -B115200 -O1792";
  AgdiOptionRecord record{};
  record.optionText = text;
  HWND seen = nullptr, owner = nullptr;
  bool before[3] = {}, after[3] = {};
  HWND picture = nullptr;
  // cap_ blocks in the dialog's modal loop until the person thread posts OK. The result 1 is
  // expected for OK.
  const uint32_t r = WithPerson([&] { return cap_(1, &record); }, [&] {
    seen = WaitFor([] { return FindDialog(L"Target Setup"); });
    if (seen == nullptr) return;
    owner = GetWindow(seen, GW_OWNER);
    picture = PictureOf(seen);
    const int ids[3] = {1013, 5001, 5002};
    for (int i = 0; i < 3; ++i) before[i] = Checked(seen, ids[i]);
    Click(seen, 5001);  // Cache Xdata
    for (int i = 0; i < 3; ++i) after[i] = Checked(seen, ids[i]);
    Screenshot(seen, "target-setup");
    PostMessageW(seen, WM_COMMAND, IDOK, 0);
  });
  ASSERT_NE(seen, nullptr) << "the Target Setup dialog did not open";
  EXPECT_EQ(owner, host_);
  EXPECT_EQ(picture, nullptr) << "Target Setup has no picture";
  EXPECT_FALSE(before[0] || before[1] || before[2]) << "O=1792 has no cache bits";
  EXPECT_TRUE(!after[0] && after[1] && !after[2]);
  EXPECT_EQ(r, 1u);
  EXPECT_STREQ(text, "-S1 -B115200 -O1794");
}

// Unticking Program and Verify clears every bit of 0x700. OK then warns, yet still writes -O0 and
// returns 1. A later Cancel returns 0 and leaves the buffer as it was.
TEST_F(Dialogs, FlashDownloadSetupWithNothingLeftWarnsAndCancelKeepsTheText) {
  char text[kAgdiOptionTextMin] = "-S1 -B115200 -O1792";
  AgdiOptionRecord record{};
  record.optionText = text;
  bool eraseVisible = true, programTicked = false, verifyTicked = false, eraseAfter = true;
  std::wstring warning, warningCaption;
  HWND warningOwner = nullptr;
  bool pictureVisible = false, pictureLeftOfTheBoxes = false;
  std::pair<LONG, LONG> shown{0, 0};
  const uint32_t r = WithPerson([&] { return cap_(110, &record); }, [&] {
    HWND d = WaitFor([] { return FindDialog(L"Flash Download Setup"); });
    if (d == nullptr) return;
    if (HWND picture = PictureOf(d)) {
      pictureVisible = IsWindowVisible(picture) != FALSE;
      shown = SizeOf(reinterpret_cast<HBITMAP>(SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0)));
      RECT p{}, box{};
      GetWindowRect(picture, &p);
      GetWindowRect(GetDlgItem(d, 5004), &box);
      // The picture must end at or before the Program box's left edge. Its window width must also
      // equal the bitmap's width, so it is shown unscaled.
      pictureLeftOfTheBoxes = p.right <= box.left && p.right - p.left == shown.first;
    }
    eraseVisible = IsWindowVisible(GetDlgItem(d, 5003)) != FALSE;
    programTicked = Checked(d, 5004);
    verifyTicked = Checked(d, 5005);
    Screenshot(d, "flash-download-setup");
    Click(d, 5004);  // Program Flash off: the erase bit goes with it
    Click(d, 5005);
    // Read after Program is unticked, since Erase follows Program even while hidden.
    eraseAfter = Checked(d, 5003);
    PostMessageW(d, WM_COMMAND, IDOK, 0);
    HWND box = WaitFor([d] { return FindDialog(L"Flash Download Warning", d); });
    if (box == nullptr) return;
    warning = Text(GetDlgItem(box, 0xFFFF));
    warningOwner = GetWindow(box, GW_OWNER);
    Screenshot(box, "flash-download-warning");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  // The picture is the driver library's bitmap 5005, shown whole beside the boxes.
  HBITMAP resource = static_cast<HBITMAP>(LoadImageW(driver_, MAKEINTRESOURCEW(5005), IMAGE_BITMAP, 0, 0, 0));
  ASSERT_NE(resource, nullptr) << "Harbrin.dll carries no bitmap 5005";
  EXPECT_EQ(shown, SizeOf(resource));
  DeleteObject(resource);
  EXPECT_TRUE(pictureVisible);
  EXPECT_TRUE(pictureLeftOfTheBoxes);
  EXPECT_FALSE(eraseVisible) << "Erase Flash is created hidden";
  EXPECT_TRUE(programTicked && verifyTicked);
  EXPECT_FALSE(eraseAfter);
  EXPECT_EQ(r, 1u);
  EXPECT_STREQ(text, "-S1 -B115200 -O0");
  EXPECT_EQ(warning, L"Nothing to do. All Download Functions are now disabled.");
  EXPECT_EQ(warningOwner, host_);

  // Cancel: the host's text stays as it was.
  const uint32_t cancelled = WithPerson([&] { return cap_(110, &record); }, [&] {
    HWND d = WaitFor([] { return FindDialog(L"Flash Download Setup"); });
    if (d == nullptr) return;
    Click(d, 5005);
    PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_EQ(cancelled, 0u);
  EXPECT_STREQ(text, "-S1 -B115200 -O0");
}

TEST_F(Dialogs, RegisterDialogShowsTheChipRefreshesAfterAStopWritesAndClosesWithTheSession) {
  auto enumerate = Entry<AgdiEnumUv351Fn>("EnumUv351");
  auto memAcc = Entry<AgdiMemAccFn>("AG_MemAcc");
  auto goStep = Entry<AgdiGoStepFn>("AG_GoStep");
  ASSERT_TRUE(enumerate && memAcc && goStep);
  // Static storage keeps the record alive for the whole program. The memset clears it each time
  // the test runs.
  static AgdiDeviceRecord device;
  std::memset(&device, 0, sizeof device);
  std::strcpy(device.deviceKey, "-pT5D007");
  std::strcpy(device.optionText, "-S1 -B115200 -O1792");
  std::strcpy(device.deviceName, "T5D007");
  // The call with code 2 returns 8051 for this device record.
  ASSERT_EQ(enumerate(&device, 2), 8051u);

  AgdiMenuEntry* menu = nullptr;
  void (*updateWalk)(void) = nullptr;
  void* activeDialog = nullptr;
  AgdiBreakpoint* breakpoints = nullptr;
  uint32_t pc = 0;
  // Each call gives the driver the address of a test variable it fills: the menu, the update-walk
  // function, the active dialog, the breakpoints and the PC.
  init_(0x0307, &menu);
  init_(0x0308, &updateWalk);
  init_(0x0309, &activeDialog);
  init_(0x030E, &breakpoints);
  init_(0x030F, &pc);
  init_(0x0312, reinterpret_cast<void*>(&HostCallback));
  // Code 0x0100 connects, and 0 means success. The menu is asked for again afterwards, and the
  // asserts require it and the update walk to be set by then.
  ASSERT_EQ(init_(0x0100, nullptr), 0u) << "no connection to the simulated adapter";
  init_(0x0307, &menu);
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(updateWalk, nullptr);

  // SFR addresses are ORed into 0xF0000000. Access code 2 writes and code 1 reads, and a write
  // returns 0 on success.
  auto writeSfr = [&](uint8_t address, uint8_t value) {
    AgdiAddress a{0xF0000000u | address, 0};
    return memAcc(2, &value, &a, 1);
  };
  auto readSfr = [&](uint8_t address) {
    uint8_t value = 0;
    AgdiAddress a{0xF0000000u | address, 0};
    memAcc(1, &value, &a, 1);
    return value;
  };
  ASSERT_EQ(writeSfr(0xA8, 0x81), 0u);
  uint32_t at = 0;
  goStep(2, 1, &at);  // a stop: the driver copies the family's SFRs

  AgdiMenuEntry* interrupt = nullptr;
  // The menu ends at an entry of kind -1. The loop does not break, so the last entry with that
  // dialog id wins.
  for (AgdiMenuEntry* e = menu; e->kind != -1; ++e) {
    if (e->dialogId == 5071) interrupt = e;
  }
  ASSERT_NE(interrupt, nullptr);
  // open toggles the dialog. The descriptor's window holds the dialog while it is open and nullptr
  // once it is closed.
  interrupt->open(interrupt);
  auto dialog = static_cast<HWND>(interrupt->descriptor->window);
  ASSERT_TRUE(IsWindow(dialog)) << "the descriptor holds no window";
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), host_);
  EXPECT_EQ(activeDialog, dialog);
  EXPECT_EQ(Text(dialog), L"Interrupt");
  HWND ie = GetDlgItem(dialog, 1000);  // the first field: IE
  EXPECT_EQ(Text(ie), L"81") << "IE as the chip has it";
  // Two characters are the limit, one byte in hexadecimal.
  EXPECT_EQ(SendMessageW(ie, EM_GETLIMITTEXT, 0, 0), 2);
  Screenshot(dialog, "register-interrupt");

  // The dialogs never poll: a new value shows after the next stop's update walk.
  ASSERT_EQ(writeSfr(0xA8, 0x85), 0u);
  // Pending messages are run so that any change the dialog could pick up on its own would show
  // here.
  Pump(50);
  EXPECT_EQ(Text(ie), L"81");
  goStep(2, 1, &at);
  updateWalk();
  EXPECT_EQ(Text(ie), L"85");

  // Typing a value and Enter writes it to the chip and asks the host to refresh.
  const int refreshes = gRefreshes;
  SetFocus(ie);
  // Lower-case input is accepted. The chip then reads 0x8F and the field later shows 8F.
  SetWindowTextW(ie, L"8f");
  SendMessageW(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(readSfr(0xA8), 0x8F);
  EXPECT_EQ(gRefreshes, refreshes + 1);
  EXPECT_TRUE(IsWindow(dialog)) << "Enter keeps the dialog open";

  // Not a hexadecimal number: the dialog's own message, the text it had restored, no write.
  SetFocus(GetDlgItem(dialog, 1001));
  SetFocus(ie);
  const int beforeInvalid = gRefreshes;
  SetWindowTextW(ie, L"1G");
  std::wstring said;
  HWND saidOwner = nullptr;
  // SendMessageW blocks while the dialog's message box is modal, so the person thread must answer
  // it.
  WithPerson([&] { return uint32_t(SendMessageW(dialog, WM_COMMAND, IDOK, 0)); }, [&] {
    HWND box = WaitFor([] { return FindDialog(L"Invalid number"); });
    if (box == nullptr) return;
    said = Text(GetDlgItem(box, 0xFFFF));
    saidOwner = GetWindow(box, GW_OWNER);
    Screenshot(box, "register-invalid-number");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(said, L"You have entered an invalid number!\nThe previous value will be restored.\n"
                  L"The value must be a hexadecimal number!\n");
  EXPECT_EQ(saidOwner, dialog);
  EXPECT_EQ(Text(ie), L"8F");
  EXPECT_EQ(readSfr(0xA8), 0x8F);
  EXPECT_EQ(gRefreshes, beforeInvalid);

  // Escape closes it where the person left it, and it opens there again; the menu entry is a
  // toggle.
  RECT moved{};
  // Left and bottom of this rectangle are expected in rect[0] and rect[3] after Escape. Reopening
  // must give the same rectangle.
  MoveWindow(dialog, 100, 120, 300, 220, TRUE);
  GetWindowRect(dialog, &moved);
  SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(interrupt->descriptor->window, nullptr);
  EXPECT_EQ(interrupt->descriptor->rect[0], moved.left);
  EXPECT_EQ(interrupt->descriptor->rect[3], moved.bottom);
  interrupt->open(interrupt);
  dialog = static_cast<HWND>(interrupt->descriptor->window);
  ASSERT_TRUE(IsWindow(dialog));
  RECT reopened{};
  GetWindowRect(dialog, &reopened);
  EXPECT_TRUE(EqualRect(&reopened, &moved));
  EXPECT_EQ(Text(GetDlgItem(dialog, 1000)), L"85") << "the SFR copy of the last stop: commits leave it";
  // A second open while the dialog is shown closes it, then the next one reopens it for the
  // session-end check.
  interrupt->open(interrupt);
  EXPECT_FALSE(IsWindow(dialog));
  interrupt->open(interrupt);
  dialog = static_cast<HWND>(interrupt->descriptor->window);
  ASSERT_TRUE(IsWindow(dialog));

  // The xdata-source dialog: its radio buttons pick where XDATA reads go.
  AgdiMenuEntry* xram = nullptr;
  for (AgdiMenuEntry* e = menu; e->kind != -1; ++e) {
    if (e->dialogId == 5025) xram = e;
  }
  ASSERT_NE(xram, nullptr);
  // Through the on-chip XRAM source (5083, the default) this address reads the 0xAB written below.
  // Through external RAM (5084) it reads 0x00.
  auto readXdata = [&] {
    uint8_t value = 0;
    AgdiAddress a{0x01000100u, 0};
    memAcc(1, &value, &a, 1);
    return value;
  };
  uint8_t ab = 0xAB;
  AgdiAddress x{0x01000100u, 0};
  ASSERT_EQ(memAcc(2, &ab, &x, 1), 0u);
  xram->open(xram);
  auto source = static_cast<HWND>(xram->descriptor->window);
  ASSERT_TRUE(IsWindow(source));
  EXPECT_TRUE(Checked(source, 5083) && !Checked(source, 5084));
  Click(source, 5084);
  EXPECT_TRUE(!Checked(source, 5083) && Checked(source, 5084));
  EXPECT_EQ(readXdata(), 0x00) << "external RAM";
  Screenshot(source, "register-xram");
  Click(source, 5083);
  EXPECT_EQ(readXdata(), 0xAB) << "on-chip XRAM";

  // The session's end closes them through the close walk; their places are kept.
  gHostMessages.clear();
  // Code 0x040C ends the session. It must close both dialogs, null their descriptors' windows and
  // the active dialog, and keep their saved rectangles.
  init_(0x040C, nullptr);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_FALSE(IsWindow(source));
  EXPECT_EQ(interrupt->descriptor->window, nullptr);
  EXPECT_NE(interrupt->descriptor->rect[0], -1);
  EXPECT_EQ(activeDialog, nullptr);
  // Pumping delivers the posted after-exit message to HostProc.
  Pump(50);
  EXPECT_NE(std::find(gHostMessages.begin(), gHostMessages.end(), WPARAM{kAgdiMsgAfterExit}), gHostMessages.end())
      << "the after-exit message is posted to the host window";
}

// Setup.exe in its own process: the folder typed in, Install, the message, the files.
TEST_F(Dialogs, SetupDialogInstallsIntoTheIdeTreeAndUninstalls) {
  const std::wstring keil = Env("HARBRIN_TEST_KEIL");
  ASSERT_FALSE(keil.empty());
  std::wstring command = L"\"" + Env("HARBRIN_TEST_BIN") + L"\\Setup.exe\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // Ender ends Setup.exe on every way out of the test, including a failed ASSERT. It waits up to 5
  // s, then terminates the process with code 99.
  struct Ender {
    PROCESS_INFORMATION& pi;
    ~Ender() {
      if (WaitForSingleObject(pi.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  } ender{pi};
  HWND d = WaitFor([] { return FindDialog(L"Database Installer"); });
  ASSERT_NE(d, nullptr) << "Setup.exe's dialog did not open";
  HWND edit = GetDlgItem(d, 1004), install = GetDlgItem(d, 1000), uninstall = GetDlgItem(d, 1001);
  EXPECT_FALSE(IsWindowEnabled(install)) << "nothing to install into before a folder is chosen";
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(keil.c_str()));
  // WM_SETTEXT does not move focus, so the focus-loss notification is sent directly. Install is
  // enabled only after it.
  SendMessageW(d, WM_COMMAND, MAKEWPARAM(1004, EN_KILLFOCUS), reinterpret_cast<LPARAM>(edit));
  EXPECT_TRUE(IsWindowEnabled(install));
  EXPECT_FALSE(IsWindowEnabled(uninstall));
  EXPECT_EQ(Text(install), L"&Install");
  Screenshot(d, "setup-chosen");

  // Posting the click keeps this thread free while Setup.exe shows its modal box. The box has the
  // same caption as the main dialog.
  auto runAndAnswer = [&](HWND button) {
    PostMessageW(d, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
    HWND box = WaitFor([d] { return FindDialog(L"Database Installer", d); });
    if (box == nullptr) return std::wstring(L"(no message box)");
    const std::wstring said = Text(GetDlgItem(box, 0xFFFF));
    EXPECT_EQ(GetWindow(box, GW_OWNER), d);
    Screenshot(box, button == install ? "setup-installed" : "setup-uninstalled");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    // Waiting for the box to close lets the button texts checked next reflect the finished action.
    WaitFor([box] { return IsWindow(box) ? nullptr : HWND(1); });
    return said;
  };
  EXPECT_EQ(runAndAnswer(install), L"Database is installed successfully !");
  EXPECT_NE(GetFileAttributesW((keil + L"\\C51\\BIN\\Harbrin.dll").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Text(install), L"&Reinstall");
  EXPECT_TRUE(IsWindowEnabled(uninstall));
  Screenshot(d, "setup-reinstall");

  EXPECT_EQ(runAndAnswer(uninstall), L"Database is un-installed successfully !");
  EXPECT_EQ(GetFileAttributesW((keil + L"\\C51\\BIN\\Harbrin.dll").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Text(install), L"&Install");

  // Button 1002 is expected to end Setup.exe within 10 s, before Ender's own wait.
  PostMessageW(d, WM_COMMAND, MAKEWPARAM(1002, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, 1002)));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0) << "Exit ends Setup.exe";
}

}  // namespace
