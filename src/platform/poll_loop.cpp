#include "platform/poll_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <time.h>

namespace tav {
namespace {

Micros MonotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return Micros(static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
}

}  // namespace

PollLoop::PollLoop() : epoch_(MonotonicNow()) {
  if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");
}

PollLoop::~PollLoop() {
  close(wake_pipe_[0]);
  close(wake_pipe_[1]);
}

Micros PollLoop::Now() const { return MonotonicNow() - epoch_; }

void PollLoop::Wake() {
  const char c = 1;
  [[maybe_unused]] ssize_t n = write(wake_pipe_[1], &c, 1);
}

EventLoop::WatchId PollLoop::WatchFd(int fd, std::function<void()> on_readable) {
  watches_.push_back(Watch{next_id_, fd, true, std::move(on_readable)});
  return next_id_++;
}

void PollLoop::SetFdWatched(WatchId id, bool watched) {
  for (auto& w : watches_)
    if (w.id == id) w.watched = watched;
}

void PollLoop::UnwatchFd(WatchId id) {
  std::erase_if(watches_, [id](const Watch& w) { return w.id == id; });
}

void PollLoop::SleepUntil(std::optional<Micros> deadline) {
  std::vector<pollfd> fds;
  std::vector<WatchId> ids;
  fds.push_back(pollfd{wake_pipe_[0], POLLIN, 0});
  for (const auto& w : watches_) {
    if (!w.watched) continue;
    fds.push_back(pollfd{w.fd, POLLIN, 0});
    ids.push_back(w.id);
  }
  int timeout_ms = -1;
  if (deadline) {
    const Micros left = *deadline - Now();
    // Round up so that a timer is never found not yet due after the sleep.
    timeout_ms = left.count() <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>((left.count() + 999) / 1000, 1 << 30));
  }
  const int rc = poll(fds.data(), fds.size(), timeout_ms);
  if (rc <= 0) return;  // time-out, or EINTR: the caller dispatches and looks again
  if (fds[0].revents) {
    char drain[64];
    while (read(wake_pipe_[0], drain, sizeof drain) > 0) {
    }
  }
  for (std::size_t i = 1; i < fds.size(); ++i) {
    if (!fds[i].revents) continue;
    const WatchId id = ids[i - 1];
    auto it = std::find_if(watches_.begin(), watches_.end(), [id](const Watch& w) { return w.id == id; });
    if (it != watches_.end() && it->watched) {
      auto cb = it->on_readable;
      RunGuarded(cb);
    }
  }
}

}  // namespace tav
