#include "app/cli/cli_main.h"

#include "app/cli/console.h"
#include "app/cli/image_info.h"
#include "app/cli/outcome.h"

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

}  // namespace tav::cli
