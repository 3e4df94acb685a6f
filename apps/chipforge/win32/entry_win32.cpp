// Chipforge.exe is one program for people and scripts. It is linked as a windowed program, so
// the IDE and Explorer start it without a console window; given a command, it takes over the
// console of whoever started it (cmd, PowerShell) and is the command line. Without a command
// it starts the window as the IDE does: with nothing, with the driver's "1", or with a part and
// a file.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "entry.h"
#include "hexedit_messages.h"
#include "model_view_win32.h"
#include "platform/instance/instance_lock.h"
#include "platform/registry/registry.h"
#include "programmer/carried_resources.h"
#include "programmer/driver.h"
#include "programmer/flow_texts.h"
#include "programmer/texts.h"
#include "win32_view.h"

namespace chipforge::window {

namespace {

bool HandleUsable(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// Output that a script redirected stays where it goes; what is left unconnected goes to the
// console of the program that started this one, when there is one.
void UseParentConsole() {
  const bool out = HandleUsable(STD_OUTPUT_HANDLE);
  const bool err = HandleUsable(STD_ERROR_HANDLE);
  const bool in = HandleUsable(STD_INPUT_HANDLE);
  if (out && err && in) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out) (void)std::freopen("CONOUT$", "w", stdout);
  if (!err) (void)std::freopen("CONOUT$", "w", stderr);
  if (!in) (void)std::freopen("CONIN$", "r", stdin);
}

// The window's language: CHIPFORGE_LANG ("en" or "zh") when set, else the user's own language.
int UserLanguage() {
  if (const char* forced = std::getenv("CHIPFORGE_LANG"); forced != nullptr && *forced != '\0') {
    return programmer::LanguageIndexForLocale(forced);
  }
  return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE ? 1 : 0;
}

constexpr const char* kMutexName = "Talbrex 8051 ICP Programmer with OCD ICE";
constexpr const wchar_t* kAnotherInstanceText = L"There is another application running";
constexpr const wchar_t* kExePathTooLongText = L"The length of the path of the exe file is too long !";
constexpr const wchar_t* kFilePathTooLongText = L"The path of the file is too long !";
// The system's buffers for a path, with and without its terminating zero.
constexpr DWORD kExePathBuffer = 259;
constexpr size_t kFilePathLimit = 260;

// The arguments as the system holds them (UTF-16), without the program path.
std::vector<std::string> WideArguments() {
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; list != nullptr && i < count; ++i) args.push_back(win32::U(list[i]));
  if (list != nullptr) LocalFree(list);
  return args;
}

}  // namespace

bool WantsWindow(int argc, char** argv, const std::function<bool(const std::string&)>& isCommand) {
  const bool window = argc <= 1 || (argv[1][0] != '\0' && argv[1][0] != '-' && !isCommand(argv[1]));
  if (!window) UseParentConsole();
  return window;
}

int Main(int, char**) {
  using namespace programmer;
  SetLanguageIndex(UserLanguage());

  // 1. The hex view, by name.
  HMODULE hexLibrary = LoadLibraryW(hexedit::kDllName);
  if (hexLibrary == nullptr) {
    win32::ShowSystemError(GetLastError());
    return 7;
  }

  // 2-4. The driver library, version-checked.
  LoadedDriver::Result r = LoadedDriver::Load(ExecutableDir(), DefaultVersionReader());
  if (r.error == DriverLoadError::kTooOld) {
    MessageBoxW(nullptr, win32::W(FlowText(kTextDllTooOld)).c_str(), win32::W(FlowText(kTextError)).c_str(),
                MB_OK | MB_ICONSTOP);
    return 7;
  }
  if (r.error != DriverLoadError::kNone) {
    win32::ShowSystemError(r.error == DriverLoadError::kMissingName ? ERROR_PROC_NOT_FOUND : ERROR_FILE_NOT_FOUND,
                           r.message);
    return 7;
  }

  // 6. One running copy.
  std::optional<platform::InstanceLock> lock = platform::InstanceLock::Acquire(kMutexName);
  if (!lock) {
    MessageBoxW(nullptr, kAnotherInstanceText, L"Error", MB_OK | MB_ICONSTOP);
    return 1;
  }

  // 7-8. Paths the system's buffers cannot take, and the arguments.
  std::wstring exe(kExePathBuffer, L'\0');
  if (GetModuleFileNameW(nullptr, exe.data(), kExePathBuffer) >= kExePathBuffer) {
    MessageBoxW(nullptr, kExePathTooLongText, nullptr, MB_OK);
    return 1;
  }
  WindowServices services;
  services.start = ParseWindowStart(WideArguments());
  if (win32::W(services.start.filePath).size() >= kFilePathLimit) {
    MessageBoxW(nullptr, kFilePathTooLongText, nullptr, MB_OK);
    return 1;
  }

  CarriedPartRecords records;
  CarriedIspContainer isp;
  std::string error;
  if (!records.Load(error)) {
    MessageBoxW(nullptr, win32::W(error).c_str(), win32::W(FlowText(kTextError)).c_str(), MB_OK | MB_ICONSTOP);
    return 1;
  }
  std::unique_ptr<platform::Registry> settings = platform::MakeSystemRegistry();
  services.driver = &r.driver.Get();
  services.firmware = ReadDriverFirmware(r.driver.Path());
  services.records = &records;
  services.ispContainer = &isp;
  services.settings = settings.get();
  services.programFolder = ExecutableDir();
  const char* noWait = std::getenv("HARBRIN_NO_WAIT");
  services.countWaits = noWait != nullptr && std::string(noWait) == "1";

  const int code = win32::RunWindow(services);
  FreeLibrary(hexLibrary);
  return code;
}

}  // namespace chipforge::window
