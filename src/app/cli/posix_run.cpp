// The terminal program on a POSIX system: the system's event loop and
// serial device, the terminal's descriptors and signals.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>

#include "app/cli/cli_main.h"
#include "app/cli/posix_terminal.h"
#include "os/platform.h"

namespace tav::cli {

int RunUpdate(const Options& options, std::ostream& out, std::ostream& err) {
  // A reader that went away must not kill the process in the middle of
  // flashing: writes to a closed pipe just fail.
  signal(SIGPIPE, SIG_IGN);
  // A file that may grow no more (a size limit) fails its write, as a full
  // disk does, instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);

  const std::unique_ptr<EventLoop> made_loop = MakeEventLoop();
  EventLoop& loop = *made_loop;
  const std::unique_ptr<SerialDevice> device = MakeSerialDevice(loop);
  FdLineReader reader(loop, STDIN_FILENO);
  SystemSide system{loop, *device, reader, isatty(STDOUT_FILENO) == 1, isatty(STDIN_FILENO) == 1,
                    [&loop](std::function<void()> on_interrupt) {
                      return std::make_shared<InterruptSource>(loop, std::move(on_interrupt));
                    }};
  system.new_device = [&loop] { return MakeSerialDevice(loop); };
  system.columns = [] {
    struct winsize size {};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? int(size.ws_col) : 80;
  };
  return RunOn(options, out, err, system);
}

}  // namespace tav::cli
