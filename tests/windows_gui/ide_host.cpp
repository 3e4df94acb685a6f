// A stand-in for the IDE's executable: the test copies it under the IDE's file name (Uv4.exe).
// It loads the driver from the path given, hands it a real window, connects and lets the
// driver go, as the IDE does after a failed connection. A driver that found the adapter's
// firmware out of date then starts the programmer the IDE's Tools menu names.
//   ide_host HARBRIN_DLL   exit status: the connect result (0 connected)
#include <windows.h>

#include <cstdint>

#include "agdi/host.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  HMODULE driver = LoadLibraryA(argv[1]);
  if (driver == nullptr) return 65;
  auto init = reinterpret_cast<AgdiInitFn>(reinterpret_cast<void*>(GetProcAddress(driver, "AG_Init")));
  if (init == nullptr) return 66;
  HWND window = CreateWindowExW(0, L"STATIC", L"IDE", WS_OVERLAPPED, 0, 0, 200, 100, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  init(0x030A, window);
  init(0x0311, reinterpret_cast<void*>(uintptr_t{WM_USER + 0x51}));
  const uint32_t connected = init(0x0100, nullptr);
  FreeLibrary(driver);
  DestroyWindow(window);
  return static_cast<int>(connected);
}
