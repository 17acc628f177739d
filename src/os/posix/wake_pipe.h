// The self-pipe that wakes a sleeping POSIX loop, and the POSIX clock.
#pragma once

#include "os/clock.h"

namespace tav {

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
