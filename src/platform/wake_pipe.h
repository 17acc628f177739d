// What the real event loops share: the monotonic clock, the rounding of a
// sleep to whole milliseconds, and the self-pipe that wakes a sleeping loop.
#pragma once

#include "platform/event_loop.h"

namespace tav {

Micros MonotonicNow();

// Whole milliseconds from `now` until `when`, rounded up so that a timer is
// never found not yet due after the sleep; 0 when `when` has passed.
int MsUntil(Micros when, Micros now);

class WakePipe {
 public:
  WakePipe();  // throws std::system_error
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  ~WakePipe();

  int ReadFd() const { return fds_[0]; }
  // Async-signal-safe and thread-safe: it only writes a byte.
  void Wake() const noexcept;
  // Takes every wake byte, so the read end stops being readable.
  void Drain() const noexcept;

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace tav
