#include "app/cli/posix_terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "app/cli/args.h"
#include "app/cli/texts.h"

namespace tav::cli {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");
std::atomic<int> g_interrupts{0};
std::atomic<int> g_pipe_write{-1};

// Ctrl-C and Ctrl-\, and the requests to end that come from outside:
// kill's default signal and the terminal going away. All four mean what
// the status dialog's abort means; none may end the process in the middle
// of an update (an erased TA, or after the load one without its settings).
constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kSignals)] {};

extern "C" void OnInterrupt(int) {
  const int saved = errno;
  g_interrupts.fetch_add(1, std::memory_order_relaxed);
  if (const int fd = g_pipe_write.load(std::memory_order_relaxed); fd >= 0) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = write(fd, &c, 1);
  }
  errno = saved;
}

}  // namespace

// ---------------------------------------------------------------- FdLineReader

void FdLineReader::TakeInput() {
  char chunk[256];
  const ssize_t n = read(fd_, chunk, sizeof chunk);
  if (n > 0)
    pending_.append(chunk, static_cast<std::size_t>(n));
  else if (n == 0 || (errno != EINTR && errno != EAGAIN))
    ended_ = true;
}

std::optional<std::string> FdLineReader::ReadLine(const std::function<bool()>& cancelled) {
  const EventLoop::WatchId watch = loop_.WatchFd(fd_, [this] { TakeInput(); });
  std::optional<std::string> line;
  for (;;) {
    if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
      line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      break;
    }
    // An unfinished line at the end of input answers nothing.
    if (ended_ || (cancelled && cancelled())) break;
    loop_.WaitMessage();
  }
  loop_.UnwatchFd(watch);
  return line;
}

// ---------------------------------------------------------------- InterruptSource

InterruptSource::InterruptSource(EventLoop& loop, std::function<void()> on_interrupt)
    : loop_(loop), on_interrupt_(std::move(on_interrupt)), backstop_(loop, kBackstopMs, true) {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");
  handled_ = g_interrupts.load();
  g_pipe_write.store(pipe_[1]);
  try {
    watch_ = loop_.WatchFd(pipe_[0], [this] { Poll(); });
  } catch (const std::logic_error&) {
    watch_ = 0;  // a loop without descriptor watching: the backstop timer alone polls
  }
  backstop_.SetOnTimer([this] { Poll(); });
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    installed_[i] = sigaction(kSignals[i], &sa, &g_previous[i]) == 0;
}

InterruptSource::~InterruptSource() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    if (installed_[i]) sigaction(kSignals[i], &g_previous[i], nullptr);
  g_pipe_write.store(-1);
  if (watch_ != 0) loop_.UnwatchFd(watch_);
  close(pipe_[0]);
  close(pipe_[1]);
}

void InterruptSource::Poll() {
  char drain[64];
  while (read(pipe_[0], drain, sizeof drain) > 0) {
  }
  while (handled_ != g_interrupts.load()) {
    ++handled_;
    on_interrupt_();
  }
}

std::string InterruptHelp() { return kInterruptHelpPosix; }
std::string PortNameKinds() { return kPortNameKindsPosix; }
std::string PortNamesHelp() { return kPortNamesHelpPosix; }

}  // namespace tav::cli
