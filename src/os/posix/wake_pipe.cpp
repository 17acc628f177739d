/*
 * Turns a wake request into a readable descriptor: Wake puts a byte in the pipe, and ReadFd polls
 * as ready until Drain empties it.
 */
#include "os/posix/wake_pipe.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace tav {

Micros MonotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return Micros(static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
}

WakePipe::WakePipe() {
  if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
}

WakePipe::~WakePipe() {
  close(fds_[0]);
  close(fds_[1]);
}

void WakePipe::Wake() const noexcept {
  const char c = 1;
  // A full pipe refuses the byte, which loses nothing: the read end is readable already.
  [[maybe_unused]] ssize_t n = write(fds_[1], &c, 1);
}

void WakePipe::Drain() const noexcept {
  char drain[64];
  while (read(fds_[0], drain, sizeof drain) > 0) {
  }
}

}  // namespace tav
