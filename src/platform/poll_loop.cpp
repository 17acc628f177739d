/*
 * Sleeps in ppoll on the wake pipe and the watched descriptors until one is ready or the deadline
 * passes, then runs the ready ones' callbacks. Deadlines count from the loop's construction, as
 * Now() does. Callbacks may change the watches, since each id is looked up again before its
 * callback runs.
 */
#include "platform/poll_loop.h"

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace tav {

PollLoop::PollLoop() : epoch_(MonotonicNow()) {}

PollLoop::~PollLoop() = default;

Micros PollLoop::Now() const { return MonotonicNow() - epoch_; }

void PollLoop::Wake() { wake_.Wake(); }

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
  // The wake pipe stays entry 0, so fds[i] belongs to ids[i - 1].
  fds.push_back(pollfd{wake_.ReadFd(), POLLIN, 0});
  for (const auto& w : watches_) {
    if (!w.watched) continue;
    fds.push_back(pollfd{w.fd, POLLIN, 0});
    ids.push_back(w.id);
  }
  // To the microsecond: whole-millisecond sleeps would idle the line
  // between blocks that take a fraction of a millisecond more to drain.
  timespec left{};
  if (deadline) {
    const std::int64_t us = std::max<std::int64_t>(0, (*deadline - Now()).count());
    // 1500250 us gives 1 s and 500250000 ns.
    left.tv_sec = static_cast<time_t>(us / 1000000);
    left.tv_nsec = static_cast<long>(us % 1000000 * 1000);
  }
  const int rc = ppoll(fds.data(), fds.size(), deadline ? &left : nullptr, nullptr);
  if (rc <= 0) return;  // time-out, or EINTR: the caller dispatches and looks again
  // Drained before the callbacks, so a Wake() made by one still cuts the next sleep short.
  if (fds[0].revents) wake_.Drain();
  for (std::size_t i = 1; i < fds.size(); ++i) {
    if (!fds[i].revents) continue;
    const WatchId id = ids[i - 1];
    auto it = std::find_if(watches_.begin(), watches_.end(), [id](const Watch& w) { return w.id == id; });
    if (it != watches_.end() && it->watched) {
      // A copy, because the callback may unwatch itself and destroy the stored one.
      auto cb = it->on_readable;
      RunGuarded(cb);
    }
  }
}

}  // namespace tav
