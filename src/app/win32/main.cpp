// ta-verup.exe: the Windows program with its native window.
#include "app/win32/forms/windows_api.h"
#include <shellapi.h>

#include <exception>
#include <memory>
#include <string>

#include "app/win32/desktop.h"
#include "os/platform.h"
#include "os/win32/win32_text.h"
#include "procedure/texts.h"
#include "shell/main_form.h"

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
  try {
    return tav::DesktopMain(FirstArgument(), [](tav::Win32Loop& loop) { return tav::MakeSerialDevice(loop); });
  } catch (const std::exception& e) {
    // The windows could not be made (the system refused them): say so
    // rather than vanish.
    MessageBoxW(nullptr, tav::Utf8ToWide(e.what()).c_str(), tav::Utf8ToWide(tav::texts::kAppTitle).c_str(),
                MB_ICONERROR | MB_OK);
    return 1;
  }
}
