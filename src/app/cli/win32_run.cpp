// The terminal program on Windows: the Win32 loop, the COM port, the
// console and its control events, and what the system is told while a run
// is under way.
#include <windows.h>

#include <memory>
#include <optional>

#include "app/cli/cli_main.h"
#include "app/cli/win32_console.h"
#include "app/cli/win32_terminal.h"
#include "os/platform.h"

namespace tav::cli {

int RunUpdate(const Options& options, std::ostream& out, std::ostream& err) {
  // The console's reader, its control events and the run guard wait on the
  // message loop itself.
  Win32Loop loop;
  const std::unique_ptr<SerialDevice> com = MakeSerialDevice(loop);
  ConsoleLineReader reader(loop);
  ConsoleRunGuard guard(!loop.HighResolutionTimer(), GetConsoleWindow());
  // The source lets a held-up console close go ahead once it is destroyed,
  // at the end of the run.
  SystemSide system{loop,
                    *com,
                    reader,
                    IsConsoleHandle(STD_OUTPUT_HANDLE),
                    IsConsoleHandle(STD_INPUT_HANDLE),
                    [&loop](std::function<void()> on_interrupt) {
                      return std::make_shared<ConsoleInterruptSource>(loop, std::move(on_interrupt));
                    },
                    [&guard](bool under_way, bool abort_refused) { guard.Update(under_way, abort_refused); }};
  system.endings = [&guard](std::function<void()> session_ends, std::function<void()> sleeps) {
    guard.SetEndings(std::move(session_ends), std::move(sleeps));
  };
  system.close_cannot_wait = PseudoConsole();
  system.new_device = [&loop] { return MakeSerialDevice(loop); };
  system.columns = [] {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 80;
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    return width > 0 ? width : 80;
  };
  // The rows of several ports are redrawn with the escape sequences a
  // console takes since Windows 10; an older one gets prefixed lines.
  std::optional<ConsoleEscapes> escapes;
  if (system.out_is_terminal && options.ports.size() > 1) escapes.emplace(STD_OUTPUT_HANDLE);
  system.cursor_moves = escapes && escapes->Taken();
  return RunOn(options, out, err, system);
}

}  // namespace tav::cli
