// The parts of the terminal face that need the real system: answers read
// from a descriptor while the event loop keeps running, and Ctrl-C.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/cli/terminal_ui.h"
#include "os/event_loop.h"

namespace tav::cli {

// Reads answer lines from `fd` (the terminal), watching it only while a
// question waits, so timers and the port keep being served meanwhile.
class FdLineReader : public LineReader {
 public:
  FdLineReader(EventLoop& loop, int fd) : loop_(loop), fd_(fd) {}
  std::optional<std::string> ReadLine(const std::function<bool()>& cancelled) override;

 private:
  void TakeInput();

  EventLoop& loop_;
  int fd_;
  std::string pending_;  // read but not yet answered
  bool ended_ = false;
};

// SIGINT (Ctrl-C), SIGQUIT (Ctrl-\), SIGTERM and SIGHUP while this object
// lives, each taken as Ctrl-C: the handler only counts and writes to a
// pipe; `on_interrupt` runs on the loop thread, once per signal, from the
// pipe's watch or (when a busy loop never sleeps, or the loop watches no
// descriptors) from a timer. The timer is only a backstop for
// turns that take what is waiting without sleeping, which a TA cannot keep
// up for long; each of its ticks wakes an idle program, so it is slow.
class InterruptSource {
 public:
  InterruptSource(EventLoop& loop, std::function<void()> on_interrupt);
  InterruptSource(const InterruptSource&) = delete;
  InterruptSource& operator=(const InterruptSource&) = delete;
  ~InterruptSource();

  // Runs `on_interrupt` for every Ctrl-C not yet handled.
  void Poll();

 private:
  EventLoop& loop_;
  std::function<void()> on_interrupt_;
  int pipe_[2] = {-1, -1};
  EventLoop::WatchId watch_ = 0;
  static constexpr int kBackstopMs = 1000;
  TTimer backstop_;
  int handled_ = 0;
  bool installed_[4] = {};  // SIGINT, SIGQUIT, SIGTERM, SIGHUP
};

}  // namespace tav::cli
