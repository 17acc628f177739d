// ta-verup.exe: the Windows program with its native window.
#include "platform/win32/windows_api.h"
#include <shellapi.h>

#include <memory>
#include <string>

#include "app/win32/desktop.h"
#include "platform/win32_device.h"
#include "platform/win32_text.h"

namespace {

// The first command-line argument, if any (the firmware image).
std::string FirstArgument() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string first;
  if (argv && argc > 1) first = tav::WideToUtf8(argv[1]);
  if (argv) LocalFree(argv);
  return first;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return tav::DesktopMain(FirstArgument(), [](tav::Win32Loop& loop) -> std::unique_ptr<tav::SerialDevice> {
    return std::make_unique<tav::Win32Device>(loop);
  });
}
