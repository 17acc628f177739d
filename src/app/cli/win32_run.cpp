// The terminal program on Windows: the Win32 loop, the COM port, the
// console and its control events.
#include <windows.h>

#include <memory>
#include <optional>
#include <ostream>

#include "app/cli/cli_main.h"
#include "app/cli/console.h"
#include "app/cli/outcome.h"
#include "app/cli/session.h"
#include "app/cli/terminal_ui.h"
#include "app/cli/trace_device.h"
#include "app/cli/win32_console.h"
#include "app/cli/win32_terminal.h"
#include "platform/application.h"
#include "platform/serial.h"
#include "platform/win32_device.h"
#include "platform/win32_loop.h"
#include "shell/program.h"

namespace tav::cli {

int RunUpdate(const Options& options, std::ostream& out, std::ostream& err) {
  Win32Loop loop;
  Console console(out, err, IsConsoleHandle(STD_OUTPUT_HANDLE));
  Outcome outcome;

  Win32Device com(loop);
  std::optional<TracingDevice> tracer;
  SerialDevice* device = &com;
  if (options.trace) {
    tracer.emplace(
        com, [&loop] { return loop.Now(); }, [&console](const std::string& line) { console.Err(line); });
    device = &*tracer;
  }
  TComPort port(*device);

  ConsoleLineReader reader(loop);
  const AnswerMode mode = options.yes                              ? AnswerMode::Yes
                          : IsConsoleHandle(STD_INPUT_HANDLE) ? AnswerMode::Ask
                                                                 : AnswerMode::NoTerminal;
  TerminalUi ui(console, outcome, mode, &reader);
  Application app(loop, ui);
  std::unique_ptr<Windows> windows;  // outlives the session that watches it
  Session session(app, console, outcome, ui);
  ConsoleInterruptSource interrupts(loop, [&session] { session.Interrupt(); });

  // No single-instance guard here: several TAs may be flashed at once on
  // different ports; each port is opened for one user only.
  windows = std::make_unique<Windows>(app, port, options.image);
  session.Attach(*windows);
  session.ChoosePort(options.port, options.speed);
  const int status = session.Run();
  interrupts.RunEnded();
  return status;
}

}  // namespace tav::cli
