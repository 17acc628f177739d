// The real event loop: monotonic clock, sleeps in poll() until the next
// timer, a watched descriptor or a wake. Never busy-waits.
#pragma once

#include <functional>
#include <vector>

#include "os/event_loop.h"
#include "os/posix/wake_pipe.h"

namespace tav {

class PollLoop : public EventLoop {
 public:
  PollLoop();
  ~PollLoop() override;

  Micros Now() const override;
  void Wake() override;  // async-signal-safe

  WatchId WatchFd(int fd, std::function<void()> on_readable) override;
  void SetFdWatched(WatchId id, bool watched) override;
  void UnwatchFd(WatchId id) override;

 protected:
  void SleepUntil(std::optional<Micros> deadline) override;
  // Tasks are posted on the loop's own thread, and only WaitMessage sleeps,
  // never while a task waits: a wake would only cost a write, a read and a
  // turn of the loop.
  void WakeForPost() override {}
  void DispatchWatch(WatchId id) override;

 private:
  struct Watch {
    WatchId id;
    int fd;
    bool watched;
    std::function<void()> on_readable;
    StrandId strand;  // whose callback it is
  };
  WakePipe wake_;
  WatchId next_id_ = 1;
  std::vector<Watch> watches_;
  Micros epoch_;
};

}  // namespace tav
