#include "app/cli/cli_main.h"

#include <memory>
#include <optional>

#include "app/cli/console.h"
#include "app/cli/image_info.h"
#include "app/cli/outcome.h"
#include "app/cli/session.h"
#include "app/cli/trace_device.h"
#include "platform/application.h"
#include "shell/program.h"

namespace tav::cli {

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Options options = ParseArgs(args);
  switch (options.action) {
    case Options::Action::Help:
      out << HelpText() << std::flush;
      return kExitSuccess;
    case Options::Action::Version:
      out << VersionText() << std::flush;
      return kExitSuccess;
    case Options::Action::UsageError:
      err << "ta-verup-cli: " << options.error << "\n"
          << UsageLine() << "\n"
          << "詳しくは ta-verup-cli --help を参照して下さい。\n"
          << std::flush;
      return kExitUsage;
    case Options::Action::Info: {
      Console console(out, err, false);
      return ShowImageInfo(options.image, options.speed, console);
    }
    case Options::Action::Run:
      break;
  }
  return RunUpdate(options, out, err);
}

int RunOn(const Options& options, std::ostream& out, std::ostream& err, SystemSide& system) {
  Console console(out, err, system.out_is_terminal);
  Outcome outcome;

  std::optional<TracingDevice> tracer;
  SerialDevice* device = &system.device;
  if (options.trace) {
    EventLoop& loop = system.loop;
    tracer.emplace(
        system.device, [&loop] { return loop.Now(); }, [&console](const std::string& line) { console.Err(line); });
    device = &*tracer;
  }
  TComPort port(*device);

  const AnswerMode mode = options.yes             ? AnswerMode::Yes
                          : system.in_is_terminal ? AnswerMode::Ask
                                                  : AnswerMode::NoTerminal;
  TerminalUi ui(console, outcome, mode, &system.reader);
  Application app(system.loop, ui);
  std::unique_ptr<Windows> windows;  // outlives the session that watches it
  Session session(app, console, outcome, ui);
  const std::shared_ptr<void> interrupts = system.interrupts([&session] { session.Interrupt(); });

  // No single-instance guard here: several TAs may be flashed at once on
  // different ports; each port is opened for one user only.
  windows = std::make_unique<Windows>(app, port, options.image);
  session.Attach(*windows);
  session.ChoosePort(options.port, options.speed);
  return session.Run();
}

}  // namespace tav::cli
