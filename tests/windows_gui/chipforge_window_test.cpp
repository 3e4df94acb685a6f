// Chipforge.exe's window under Wine, driven from outside as a person (or the IDE) would: the
// three ways the program is started, loading and programming, the off-line job, the adapter
// firmware update (also started through the driver by a host named like the IDE), the release
// form's picture and the single instance. Each program runs in a process of its own on a
// simulated bench of this test; every window and dialog is saved as a picture.
//
// Besides the dialog tests' variables the runner sets HARBRIN_TEST_WORK (a folder of this
// test), HARBRIN_TEST_HEX (the example program), HARBRIN_TEST_HOST (the IDE stand-in) and
// HARBRIN_TEST_KEIL_LAUNCH (an IDE tree for the driver's launch).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui_support.h"

namespace {

using namespace gui;

constexpr int kPartList = 1002, kLoadFile = 1013, kSaveTpj = 1018, kUpdateTarget = 1016;
constexpr int kInsertIsp = 1014, kUpdateProgrammer = 1017, kExit = IDCANCEL, kStatusPath = 1046, kStatusSize = 1047;
constexpr int kStatusChecksum = 1048, kHexView = 1022;
constexpr int kFwOk = 1086, kFwCancel = 1087, kFwMessage = 1089;
constexpr int kSavePicture = 1088;
constexpr int kFileNameCombo = 1148, kFileNameEdit = 1152;
constexpr auto kLongPatience = std::chrono::seconds(40);

std::wstring Bin() { return Env("HARBRIN_TEST_BIN"); }
std::wstring Work() { return Env("HARBRIN_TEST_WORK"); }

// Runs a program to its end; its standard output and error in `output`.
DWORD RunToEnd(const std::wstring& exe, const std::wstring& args, std::string* output = nullptr) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  CreatePipe(&readEnd, &writeEnd, &inherit, 0);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  std::wstring line = L"\"" + exe + L"\" " + args;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return 0xFFFFFFFF;
  }
  CloseHandle(writeEnd);
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(readEnd);
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (output != nullptr) *output = out;
  return code;
}

DWORD Sim(const std::wstring& args, std::string* output = nullptr) {
  return RunToEnd(Bin() + L"\\harbrin-sim.exe", args, output);
}

// A program of its own, not waited for.
struct Process {
  PROCESS_INFORMATION pi{};
  bool started = false;
  ~Process() {
    if (!started) return;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  bool Ended(DWORD ms) { return WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0; }
  DWORD ExitCode() {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
};

void Start(Process& p, const std::wstring& exe, const std::wstring& args) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  std::wstring line = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
  p.started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &p.pi) != FALSE;
}

struct Found {
  DWORD pid;
  const wchar_t* prefix;
  int control;  // a control the window must have; 0: any window
  HWND window;
};

BOOL CALLBACK MatchWindow(HWND w, LPARAM data) {
  auto* f = reinterpret_cast<Found*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  wchar_t cls[32] = L"";
  GetClassNameW(w, cls, 32);
  if (owner != f->pid || !IsWindowVisible(w) || std::wstring(cls) != L"#32770") return TRUE;
  const std::wstring title = Text(w);
  if (title.rfind(f->prefix, 0) != 0) return TRUE;
  if (f->control != 0 && GetDlgItem(w, f->control) == nullptr) return TRUE;
  f->window = w;
  return FALSE;
}

// A visible dialog-class window of process `pid` whose caption begins with `prefix` and that
// has control `control` (0xFFFF: a message box's text).
HWND WindowOf(DWORD pid, const wchar_t* prefix, int control = 0) {
  Found f{pid, prefix, control, nullptr};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&f));
  return f.window;
}

HWND WaitWindow(Process& p, const wchar_t* prefix, std::chrono::milliseconds patience = kPatience) {
  return WaitFor([&] { return WindowOf(p.pi.dwProcessId, prefix); }, patience);
}

constexpr const wchar_t* kTitle = L"Talbrex 8051 ICP Programmer";

// A button click as the dialog manager hands it on, posted so that a modal dialog it opens
// does not hold this test.
void Press(HWND dialog, int id) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dialog, id))); }

std::wstring Field(HWND dialog, int id) { return Text(GetDlgItem(dialog, id)); }

// A message box of the process: its text, then OK.
std::wstring Acknowledge(Process& p, const wchar_t* caption, const char* shot = nullptr,
                         std::chrono::milliseconds patience = kLongPatience) {
  HWND box = WaitFor([&] { return WindowOf(p.pi.dwProcessId, caption, 0xFFFF); }, patience);
  if (box == nullptr) return L"(no \"" + std::wstring(caption) + L"\" box)";
  const std::wstring text = Field(box, 0xFFFF);
  if (shot != nullptr) Screenshot(box, shot);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  WaitFor([box] { return IsWindow(box) ? nullptr : HWND(1); });
  return text;
}

// The system's open or save dialog: the file name typed in, then Open/Save.
bool ChooseFile(Process& p, const wchar_t* caption, const std::wstring& path) {
  HWND d = WaitWindow(p, caption);
  if (d == nullptr) return false;
  for (int id : {kFileNameCombo, kFileNameEdit}) {
    if (GetDlgItem(d, id) != nullptr) SendMessageW(GetDlgItem(d, id), WM_SETTEXT, 0, LPARAM(path.c_str()));
  }
  PostMessageW(d, WM_COMMAND, IDOK, 0);
  return WaitFor([d] { return IsWindow(d) ? nullptr : HWND(1); }) != nullptr;
}

// "Load File": the area dialog's OK (AP), then the file.
bool LoadFile(Process& p, HWND main, const std::wstring& path, const char* shot = nullptr) {
  Press(main, kLoadFile);
  HWND area = WaitWindow(p, L"Select AP/IAP area");
  if (area == nullptr) return false;
  if (shot != nullptr) Screenshot(area, shot);
  PostMessageW(area, WM_COMMAND, IDOK, 0);
  return ChooseFile(p, L"Open", path);
}

// The part chosen in the list, as a person picks it.
bool SelectPart(HWND main, const wchar_t* part) {
  HWND list = GetDlgItem(main, kPartList);
  DWORD_PTR row = DWORD_PTR(-1);
  SendMessageTimeoutW(list, CB_SELECTSTRING, WPARAM(-1), LPARAM(part), SMTO_ABORTIFHUNG, 5000, &row);
  if (row == DWORD_PTR(CB_ERR)) return false;
  PostMessageW(main, WM_COMMAND, MAKEWPARAM(kPartList, CBN_SELCHANGE), LPARAM(list));
  Pump(300);
  return Text(list) == part;
}

void CloseWindow(Process& p, HWND main) {
  Press(main, kExit);
  EXPECT_TRUE(p.Ended(20000)) << "Exit did not end the program";
}

// An Intel HEX file of `bytes` at address 0, 16 to a line; `damaged`: the first line's
// checksum is wrong.
void WriteHex(const std::wstring& path, const std::vector<uint8_t>& bytes, bool damaged = false) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary);
  for (size_t at = 0, line = 0; at < bytes.size(); at += 16, ++line) {
    const size_t n = std::min<size_t>(16, bytes.size() - at);
    uint8_t sum = uint8_t(n + (at >> 8) + (at & 0xFF));
    char text[80];
    int k = std::snprintf(text, sizeof text, ":%02X%04X00", unsigned(n), unsigned(at));
    for (size_t i = 0; i < n; ++i) {
      k += std::snprintf(text + k, sizeof text - size_t(k), "%02X", bytes[at + i]);
      sum = uint8_t(sum + bytes[at + i]);
    }
    const uint8_t check = uint8_t(-sum + (damaged && line == 0 ? 1 : 0));
    std::snprintf(text + k, sizeof text - size_t(k), "%02X\r\n", check);
    out << text;
  }
  out << ":00000001FF\r\n";
}

class ChipforgeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("DISPLAY").empty()) GTEST_SKIP() << "no display (the runner starts Xvfb when it is there)";
    bench_ = Work() + L"\\chipforge-bench";
    // The runner's bench stays for the other tests of this process.
    runnersBench_ = Env("HARBRIN_SIM_DIR");
    SetEnvironmentVariableW(L"HARBRIN_SIM_DIR", bench_.c_str());
    SetEnvironmentVariableW(L"HARBRIN_NO_OPEN", L"1");
    SetEnvironmentVariableW(L"CHIPFORGE_LANG", L"en");
    // A fresh bench: plugged in, no faults, the carried firmware, an erased T5D007.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(bench_), ignored);
    ASSERT_EQ(Sim(L"chip 0x5D007"), 0u);
    exe_ = Bin() + L"\\Chipforge.exe";
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"HARBRIN_SIM_DIR", runnersBench_.empty() ? nullptr : runnersBench_.c_str());
    SetEnvironmentVariableW(L"CHIPFORGE_LANG", nullptr);
  }
  // The main window once start-up detection has looked at the adapter.
  HWND OpenWindow(Process& p, const std::wstring& args) {
    Start(p, exe_, args);
    if (!p.started) return nullptr;
    HWND main = WaitFor([&] { return WindowOf(p.pi.dwProcessId, L"", kPartList); }, kLongPatience);
    Pump(600);
    return main;
  }
  std::wstring bench_;
  std::wstring runnersBench_;
  std::wstring exe_;
};

// The firmware-update dialog of process `p` (no caption; the window that is not `main`).
HWND FirmwareDialogOf(Process& p, HWND main) {
  (void)main;
  return WaitFor([&] { return WindowOf(p.pi.dwProcessId, L"", kFwOk); }, kLongPatience);
}

struct StartCase {
  const char* name;
  const wchar_t* args;  // "@HEX" stands for a HEX file of the test
  const wchar_t* language;
};

class StartForms : public ChipforgeWindow, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartForms, OpenTheWindow) {
  const StartCase& c = GetParam();
  SetEnvironmentVariableW(L"CHIPFORGE_LANG", c.language);
  std::vector<uint8_t> code(300);
  for (size_t i = 0; i < code.size(); ++i) code[i] = uint8_t(i * 7 + 3);
  uint32_t sum = 0;
  for (uint8_t b : code) sum += b;
  const std::wstring hex = Work() + L"\\start form.hex";
  WriteHex(hex, code);
  std::wstring args = c.args;
  const bool withFile = args.find(L"@HEX") != std::wstring::npos;
  if (withFile) args.replace(args.find(L"@HEX"), 4, hex);

  Process p;
  HWND main = OpenWindow(p, args);
  ASSERT_NE(main, nullptr) << "no main window for \"" << std::string(c.name) << "\"";
  const std::wstring title = Text(main);
  EXPECT_NE(title.find(L" FW = v"), std::wstring::npos) << "the title carries the firmware version";
  if (std::wstring(c.args) == L"1") {
    // The driver's start: the firmware update is offered at once; Cancel ends the program.
    HWND update = FirmwareDialogOf(p, main);
    ASSERT_NE(update, nullptr) << "the firmware-update dialog did not open";
    Press(update, kFwCancel);
    EXPECT_TRUE(p.Ended(20000)) << "Cancel in one-argument mode ends the program";
    return;
  }
  Screenshot(main, c.name);
  if (withFile) {
    EXPECT_EQ(Text(GetDlgItem(main, kPartList)), L"T5D007");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(main, kPartList))) << "the caller fixed the part";
    wchar_t size[40], checksum[40];
    swprintf(size, 40, L"Size = %u Bytes", unsigned(code.size()));
    swprintf(checksum, 40, L"Checksum = 0x%04X", sum & 0xFFFF);
    if (std::wstring(c.language) == L"en") {
      EXPECT_EQ(Field(main, kStatusSize), size);
      EXPECT_EQ(Field(main, kStatusChecksum), checksum);
    }
    EXPECT_EQ(Field(main, kStatusPath), hex);
    EXPECT_NE(GetDlgItem(main, kHexView), nullptr);
  } else {
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main, kPartList)));
    // The two dialogs no other test opens, for their pictures.
    Press(main, kInsertIsp);
    HWND isp = WaitWindow(p, L"Insert ISP Code");
    EXPECT_NE(isp, nullptr);
    Screenshot(isp, "chipforge-isp-dialog");
    Press(isp, IDCANCEL);
    PostMessageW(main, WM_SYSCOMMAND, 0x0010, 0);
    HWND about = WaitWindow(p, L"About");
    EXPECT_NE(about, nullptr);
    Screenshot(about, "chipforge-about");
    Press(about, IDOK);
    Pump(300);
  }
  // Escape leaves the window open; Exit closes it.
  PostMessageW(main, WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageW(main, WM_COMMAND, IDCANCEL, 0);
  Pump(300);
  EXPECT_TRUE(IsWindow(main)) << "Escape closed the window";
  CloseWindow(p, main);
}

INSTANTIATE_TEST_SUITE_P(
    Chipforge, StartForms,
    ::testing::Values(StartCase{"chipforge-main-en", L"", L"en"}, StartCase{"chipforge-ide-en", L"T5D007 @HEX", L"en"},
                      StartCase{"chipforge-main-zh", L"T5D007 @HEX", L"zh"}, StartCase{"driver", L"1", L"en"}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n) ch = (ch == '-') ? '_' : ch;
      return n;
    });

TEST_F(ChipforgeWindow, ADamagedHexIsRefusedAndAGoodOneIsProgrammedAndRuns) {
  std::vector<uint8_t> code(64, 0x00);
  const std::wstring bad = Work() + L"\\damaged.hex";
  WriteHex(bad, code, true);
  {
    Process p;
    HWND main = OpenWindow(p, L"");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(SelectPart(main, L"T5D007"));
    ASSERT_TRUE(LoadFile(p, main, bad, "chipforge-area-dialog"));
    const std::wstring said = Acknowledge(p, kTitle, "chipforge-damaged-hex");
    EXPECT_NE(said.find(L"line 1"), std::wstring::npos) << "the refusal names the bad line: " << testing::PrintToString(said);
    EXPECT_EQ(Field(main, kStatusSize), L"") << "nothing was loaded";
    CloseWindow(p, main);
  }
  std::string out;
  EXPECT_EQ(RunToEnd(exe_, L"blank-check -p T5D007", &out), 0u) << "the chip was touched: " << out;

  Process p;
  HWND main = OpenWindow(p, L"");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(SelectPart(main, L"T5D007"));
  ASSERT_TRUE(LoadFile(p, main, Env("HARBRIN_TEST_HEX")));
  EXPECT_NE(Field(main, kStatusSize).find(L"Bytes"), std::wstring::npos);
  Press(main, kUpdateTarget);
  // The part's defaults turn LOCK on: the window asks before it read-protects the chip.
  EXPECT_EQ(Acknowledge(p, L"Warning !", "chipforge-lock-question").rfind(L"LOCK is on", 0), 0u);
  EXPECT_EQ(Acknowledge(p, L"Pass !", "chipforge-update-target-ok"), L"Update Target ok !");
  EXPECT_EQ(Field(main, kStatusPath), Env("HARBRIN_TEST_HEX")) << "the file's path is shown again";
  Screenshot(main, "chipforge-programmed");
  CloseWindow(p, main);
  ASSERT_EQ(Sim(L"run 2000000", &out), 0u);
  EXPECT_NE(out.find("blink 5: LED on"), std::string::npos) << out;
}

TEST_F(ChipforgeWindow, UpdateProgrammerStoresAJobTheBenchRunsOffLine) {
  ASSERT_EQ(Sim(L"info 1"), 0u);
  std::string out;
  Sim(L"", &out);
  Process p;
  HWND main = OpenWindow(p, L"");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(WaitFor([&] { return IsWindowEnabled(GetDlgItem(main, kUpdateProgrammer)) ? main : nullptr; }), nullptr)
      << "the adapter's information did not enable Update Programmer: " << out;
  ASSERT_TRUE(SelectPart(main, L"T5D007"));
  ASSERT_TRUE(LoadFile(p, main, Env("HARBRIN_TEST_HEX")));
  Press(main, kUpdateProgrammer);
  HWND serial = WaitWindow(p, L"Set Max Counter & Serial Number");
  ASSERT_NE(serial, nullptr);
  Screenshot(serial, "chipforge-serial-dialog");
  Press(serial, 1142);
  EXPECT_EQ(Acknowledge(p, L"Pass !"), L"Update Programmer ok !");
  CloseWindow(p, main);

  ASSERT_EQ(Sim(L"chip 0x5D007"), 0u);
  ASSERT_EQ(Sim(L"offline-run", &out), 0u) << out;
  ASSERT_EQ(Sim(L"run 2000000", &out), 0u);
  EXPECT_NE(out.find("blink 5: LED on"), std::string::npos) << out;
}

TEST_F(ChipforgeWindow, OneArgumentUpdatesTheFirmwareAndEnds) {
  ASSERT_EQ(Sim(L"firmware 0x01 0x00"), 0u);
  {
    Process p;
    HWND main = OpenWindow(p, L"1");
    ASSERT_NE(main, nullptr);
    HWND dialog = FirmwareDialogOf(p, main);
    ASSERT_NE(dialog, nullptr) << "no firmware-update dialog";
    Press(dialog, kFwOk);
    EXPECT_EQ(Acknowledge(p, L"Pass !", "chipforge-upgraded"), L"ICE adapter is upgraded !");
    EXPECT_TRUE(p.Ended(20000)) << "the program did not end after the update";
  }
  std::string out;
  EXPECT_EQ(RunToEnd(exe_, L"firmware check", &out), 0u) << out;
}

TEST_F(ChipforgeWindow, AnAdapterPulledDuringTheUpdateGivesTheFailureAndTheWindowStaysUsable) {
  ASSERT_EQ(Sim(L"firmware 0x01 0x00"), 0u);
  ASSERT_EQ(Sim(L"fault unplug-at-feature 20"), 0u);
  Process p;
  HWND main = OpenWindow(p, L"");
  ASSERT_NE(main, nullptr);
  HWND dialog = FirmwareDialogOf(p, main);
  ASSERT_NE(dialog, nullptr) << "detection did not offer the update";
  Screenshot(dialog, "chipforge-firmware-dialog");
  Press(dialog, kFwOk);
  WaitFor([&] { return Field(dialog, kFwMessage) == L"Firmware transfer failed !" ? dialog : nullptr; }, kLongPatience);
  EXPECT_EQ(Field(dialog, kFwMessage), L"Firmware transfer failed !");
  ASSERT_TRUE(IsWindowVisible(GetDlgItem(dialog, kFwCancel))) << "the failed update offers no way out";
  Screenshot(dialog, "chipforge-firmware-failed");
  Press(dialog, kFwCancel);
  Pump(500);
  EXPECT_FALSE(p.Ended(0)) << "a failed update ended the program";
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_TRUE(IsWindowEnabled(main));
  DWORD_PTR answered = 0;
  EXPECT_TRUE(SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &answered)) << "the window hangs";
  // Closed before the adapter comes back, whose arrival would offer the update again.
  CloseWindow(p, main);
}

TEST_F(ChipforgeWindow, SavePictureWritesTheFormAsABitmap) {
  const std::wstring project = Work() + L"\\app.tpj";
  const std::wstring picture = Work() + L"\\form.bmp";
  DeleteFileW(project.c_str());
  DeleteFileW(picture.c_str());
  Process p;
  HWND main = OpenWindow(p, L"T5D007 " + Env("HARBRIN_TEST_HEX"));
  ASSERT_NE(main, nullptr);
  Press(main, kSaveTpj);
  ASSERT_TRUE(ChooseFile(p, L"Save", project));
  HWND form = WaitWindow(p, L"TPJ Form List");
  ASSERT_NE(form, nullptr) << "no form after saving the project";
  Screenshot(form, "chipforge-tpj-form");
  Press(form, kSavePicture);
  ASSERT_TRUE(ChooseFile(p, L"Save", picture));
  Pump(300);
  Press(form, IDCANCEL);
  CloseWindow(p, main);

  std::ifstream in(std::filesystem::path(picture), std::ios::binary);
  ASSERT_TRUE(in) << "no picture written";
  std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bmp.size(), 54u);
  ASSERT_EQ(bmp[0], 'B');
  ASSERT_EQ(bmp[1], 'M');
  auto i32 = [&](size_t at) { return int32_t(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | uint32_t(bmp[at + 3]) << 24); };
  const int32_t width = i32(18), height = i32(22);
  // The form is 100 x 70 cells of "0" in Courier New 10 point.
  HDC screen = GetDC(nullptr);
  HFONT font = CreateFontW(-MulDiv(10, GetDeviceCaps(screen, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                           DEFAULT_CHARSET, 0, 0, 0, FIXED_PITCH | FF_MODERN, L"Courier New");
  HGDIOBJ old = SelectObject(screen, font);
  SIZE cell{};
  GetTextExtentPoint32W(screen, L"0", 1, &cell);
  SelectObject(screen, old);
  DeleteObject(font);
  ReleaseDC(nullptr, screen);
  EXPECT_EQ(width, 100 * cell.cx);
  EXPECT_EQ(height, 70 * cell.cy);
  // The table's top rule runs from column 14 to 86 at row 17.5: black there, white above it
  // in the margin.
  const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
  const uint32_t offset = uint32_t(i32(10));
  auto pixel = [&](int x, int y) {
    const size_t at = offset + size_t(height - 1 - y) * stride + size_t(x) * 3;
    return at + 2 < bmp.size() ? (bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16) : -1;
  };
  const int ruleY = 17 * cell.cy + cell.cy / 2;
  EXPECT_EQ(pixel(50 * cell.cx, ruleY), 0x000000) << "no rule where the form has one";
  EXPECT_EQ(pixel(5 * cell.cx, ruleY), 0xFFFFFF) << "ink in the left margin";
}

TEST_F(ChipforgeWindow, ASecondStartIsRefused) {
  Process first;
  HWND main = OpenWindow(first, L"");
  ASSERT_NE(main, nullptr);
  Process second;
  Start(second, exe_, L"");
  EXPECT_EQ(Acknowledge(second, L"Error", "chipforge-second-start"), L"There is another application running");
  EXPECT_TRUE(second.Ended(20000));
  EXPECT_EQ(second.ExitCode(), 1u);
  CloseWindow(first, main);
}

// The IDE's way: a host named like the IDE connects to an adapter whose firmware is out of
// date; the driver, let go, starts the programmer the Tools menu names (written by Setup), with
// "1", and that programmer updates the adapter.
TEST_F(ChipforgeWindow, TheDriverStartsTheToolsMenusProgrammerWhichUpdatesTheFirmware) {
  const std::wstring keil = Env("HARBRIN_TEST_KEIL_LAUNCH");
  std::string out;
  ASSERT_EQ(RunToEnd(Bin() + L"\\Setup.exe", L"install --keil " + keil, &out), 0u) << out;
  const std::wstring host = Work() + L"\\ide\\Uv4.exe";
  std::filesystem::create_directories(std::filesystem::path(Work() + L"\\ide"));
  ASSERT_TRUE(CopyFileW(Env("HARBRIN_TEST_HOST").c_str(), host.c_str(), FALSE));
  ASSERT_EQ(Sim(L"firmware 0x01 0x00"), 0u);
  EXPECT_NE(RunToEnd(host, L"\"" + keil + L"\\C51\\BIN\\Harbrin.dll\""), 0u) << "the host connected to an old firmware";

  // The programmer the driver started: the one in the IDE's tree.
  DWORD pid = 0;
  HWND started = WaitFor(
      [&]() -> HWND {
        HWND main = FindWindowW(L"#32770", nullptr);
        for (HWND w = main; w != nullptr; w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
          if (Text(w).rfind(kTitle, 0) == 0 && IsWindowVisible(w)) {
            GetWindowThreadProcessId(w, &pid);
            return w;
          }
        }
        return nullptr;
      },
      kLongPatience);
  ASSERT_NE(started, nullptr) << "the driver started no programmer";
  Process programmer;
  programmer.pi.hProcess = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
  programmer.pi.dwProcessId = pid;
  programmer.started = programmer.pi.hProcess != nullptr;
  ASSERT_TRUE(programmer.started);
  wchar_t image[MAX_PATH] = L"";
  DWORD size = MAX_PATH;
  QueryFullProcessImageNameW(programmer.pi.hProcess, 0, image, &size);
  EXPECT_NE(std::wstring(image).find(L"C51\\INC\\Talbrex\\Chipforge.exe"), std::wstring::npos)
      << "started from elsewhere: " << testing::PrintToString(std::wstring(image));
  HWND update = FirmwareDialogOf(programmer, started);
  ASSERT_NE(update, nullptr) << "the programmer offered no firmware update";
  Press(update, kFwOk);
  EXPECT_EQ(Acknowledge(programmer, L"Pass !"), L"ICE adapter is upgraded !");
  EXPECT_TRUE(programmer.Ended(20000));
}

}  // namespace
