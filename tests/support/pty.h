// A pseudo-terminal for tests of the real serial device: the test plays the
// TA on the master side, the device under test opens the slave path. Tests
// never open /dev/ttyS*, which are this machine's console.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tav::test {

class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
    path_ = name;
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty() { CloseMaster(); }

  // The slave device, to be opened by the code under test.
  const std::string& Path() const { return path_; }
  // The TA's end. tcgetattr on it reads the slave's settings.
  int Master() const { return master_; }

  // Hangs the slave up, as an adapter pulled out while open.
  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  // Sends all of `bytes` to the device side, waiting for room up to `limit`.
  bool Send(std::string_view bytes, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!bytes.empty()) {
      const ssize_t n = write(master_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 10);
    }
    return true;
  }

  // What the device side wrote: waits up to `limit` for `want` bytes, then
  // takes whatever more is there at once.
  std::string Receive(std::size_t want, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (got.size() >= want || std::chrono::steady_clock::now() >= end) return got;
      pollfd p{master_, POLLIN, 0};
      poll(&p, 1, 10);
    }
  }

 private:
  int master_ = -1;
  std::string path_;
};

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) {
      had_ = true;
      old_ = old;
    }
    if (value) setenv(name_.c_str(), value, 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace tav::test
