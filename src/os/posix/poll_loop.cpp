#include "os/posix/poll_loop.h"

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
  watches_.push_back(Watch{next_id_, fd, true, std::move(on_readable), MakingFor()});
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
  // On the stack for the usual few descriptors: a sleep per block of the
  // transfer should not cost an allocation and a free.
  constexpr std::size_t kFew = 8;
  pollfd few_fds[kFew];
  WatchId few_ids[kFew];
  std::vector<pollfd> many_fds;
  std::vector<WatchId> many_ids;
  std::size_t count = 1;
  for (const auto& w : watches_) count += w.watched ? 1 : 0;
  if (count > kFew) {
    many_fds.resize(count);
    many_ids.resize(count);
  }
  pollfd* const fds = count > kFew ? many_fds.data() : few_fds;
  WatchId* const ids = count > kFew ? many_ids.data() : few_ids;
  fds[0] = pollfd{wake_.ReadFd(), POLLIN, 0};
  std::size_t n = 1;
  for (const auto& w : watches_) {
    if (!w.watched) continue;
    fds[n] = pollfd{w.fd, POLLIN, 0};
    ids[n - 1] = w.id;
    ++n;
  }
  // To the microsecond: whole-millisecond sleeps would idle the line
  // between blocks that take a fraction of a millisecond more to drain.
  timespec left{};
  if (deadline) {
    const std::int64_t us = std::max<std::int64_t>(0, (*deadline - Now()).count());
    left.tv_sec = static_cast<time_t>(us / 1000000);
    left.tv_nsec = static_cast<long>(us % 1000000 * 1000);
  }
  const int rc = ppoll(fds, n, deadline ? &left : nullptr, nullptr);
  if (rc <= 0) return;  // time-out, or EINTR: the caller dispatches and looks again
  if (fds[0].revents) {
    wake_.Drain();
    WokenByWake();
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (!fds[i].revents) continue;
    const WatchId id = ids[i - 1];
    auto it = std::find_if(watches_.begin(), watches_.end(), [id](const Watch& w) { return w.id == id; });
    if (it != watches_.end() && it->watched) {
      auto cb = it->on_readable;
      WatchReady(it->strand, id, cb);
    }
  }
}

void PollLoop::DispatchWatch(WatchId id) {
  auto it = std::find_if(watches_.begin(), watches_.end(), [id](const Watch& w) { return w.id == id; });
  if (it == watches_.end() || !it->watched) return;
  auto cb = it->on_readable;
  RunGuarded(cb);
}

}  // namespace tav
