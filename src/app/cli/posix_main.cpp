// The terminal program on a POSIX system: the poll loop, the termios
// port, the terminal's descriptors and signals.
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "app/cli/cli_main.h"
#include "app/cli/console.h"
#include "app/cli/outcome.h"
#include "app/cli/posix_terminal.h"
#include "app/cli/session.h"
#include "app/cli/terminal_ui.h"
#include "app/cli/trace_device.h"
#include "platform/application.h"
#include "platform/poll_loop.h"
#include "platform/serial.h"
#include "platform/termios_device.h"
#include "shell/program.h"

namespace tav::cli {

int RunUpdate(const Options& options, std::ostream& out, std::ostream& err) {
  // A reader that went away must not kill the process in the middle of
  // flashing: writes to a closed pipe just fail.
  signal(SIGPIPE, SIG_IGN);

  PollLoop loop;
  Console console(out, err, isatty(STDOUT_FILENO) == 1);
  Outcome outcome;

  TermiosDevice termios(loop);
  std::optional<TracingDevice> tracer;
  SerialDevice* device = &termios;
  if (options.trace) {
    tracer.emplace(
        termios, [&loop] { return loop.Now(); }, [&console](const std::string& line) { console.Err(line); });
    device = &*tracer;
  }
  TComPort port(*device);

  FdLineReader reader(loop, STDIN_FILENO);
  const AnswerMode mode = options.yes                    ? AnswerMode::Yes
                          : isatty(STDIN_FILENO) == 1 ? AnswerMode::Ask
                                                       : AnswerMode::NoTerminal;
  TerminalUi ui(console, outcome, mode, &reader);
  Application app(loop, ui);
  std::unique_ptr<Windows> windows;  // outlives the session that watches it
  Session session(app, console, outcome, ui);
  InterruptSource interrupts(loop, [&session] { session.Interrupt(); });

  // No single-instance lock here: several TAs may be flashed at once on
  // different ports; the port's exclusive open refuses a second user.
  windows = std::make_unique<Windows>(app, port, options.image);
  session.Attach(*windows);
  session.ChoosePort(options.port, options.speed);
  return session.Run();
}

}  // namespace tav::cli
