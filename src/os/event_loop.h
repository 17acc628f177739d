// The event loop behind the application object: timers, posted tasks, I/O
// readiness. Two clocks share this interface: the real one (PollLoop, or the
// Qt back-end) and the virtual one used by tests (VirtualLoop).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tav {

using Micros = std::chrono::microseconds;
inline constexpr Micros kForever = Micros::max();

constexpr Micros Ms(std::int64_t ms) { return Micros(ms * 1000); }

class TTimer;

// How late a loop is: the longest stretch from the moment it had something
// to do (it woke from its sleep, or looked without sleeping) to the moment it
// looks again, at any depth (a handler's own wait or pump is a look). Time
// asleep is not counted, so a loop that sleeps until something is due shows
// only the turns that keep it away from the line and the timers.
class LoopLateness {
 public:
  explicit LoopLateness(std::function<Micros()> clock);
  LoopLateness();  // the monotonic clock
  LoopLateness(const LoopLateness&) = delete;
  LoopLateness& operator=(const LoopLateness&) = delete;

  // The loop starts to look for work: a stretch of work ends here.
  void Looking();
  // The loop has something to do: the look ends here.
  void Working();

  std::uint64_t Turns() const { return turns_; }
  Micros Longest() const { return longest_; }
  // When the longest stretch began, from the first look.
  Micros LongestAt() const { return longest_at_; }
  // The longest stretches, longest first: (length, when it began from the
  // first look). A reader can tell the longest after any moment from them.
  static constexpr std::size_t kKept = 16;
  const std::vector<std::pair<Micros, Micros>>& LongestStretches() const { return kept_; }
  // The figures as one JSON line (no newline), the first look's time on
  // the clock among them.
  std::string Json() const;

  // The process's own when TAV_LOOP_STATS names a file: its JSON line is
  // appended there at exit. Null otherwise.
  static LoopLateness* FromEnvironment();

 private:
  std::function<Micros()> clock_;
  bool looking_ = false;
  bool started_ = false;
  Micros first_{0};
  Micros busy_since_{0};
  Micros busy_{0};
  Micros longest_{0};
  Micros longest_at_{0};
  std::uint64_t turns_ = 0;
  std::vector<std::pair<Micros, Micros>> kept_;
  // Stretches under 1, 2, 5, 10, 20, 50, 100 ms and the rest.
  std::uint64_t buckets_[8] = {};
};

class EventLoop {
 public:
  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  virtual ~EventLoop();

  // Time since the loop was made.
  virtual Micros Now() const = 0;

  // Dispatch what is pending now (posted tasks, due timers) and return. Never waits.
  virtual void ProcessMessages();

  // Sleep until something is ready (a timer is due, new input arrived, a task
  // was posted, Wake was called) or `max_wait` has passed, then dispatch like
  // ProcessMessages. This is what waiting loops call instead of spinning.
  virtual void WaitMessage(Micros max_wait = kForever);

  // Queue a task to run at the next dispatch (user actions, in tests too).
  void Post(std::function<void()> task);

  // Make a sleeping WaitMessage return. Safe from a signal handler on the
  // real loop (it only writes to a pipe there).
  virtual void Wake() = 0;

  // File descriptors to watch for readability (real loops only). The
  // callback runs inside WaitMessage when the descriptor is readable; it
  // must take what is ready so that the descriptor stops being readable.
  using WatchId = int;
  virtual WatchId WatchFd(int fd, std::function<void()> on_readable);
  virtual void SetFdWatched(WatchId id, bool watched);
  virtual void UnwatchFd(WatchId id);

  // An exception that escapes a timer handler or a posted task goes here
  // (the application's general error report). Without a sink it propagates.
  void SetErrorSink(std::function<void(const std::exception&)> sink) { error_sink_ = std::move(sink); }

  // When the earliest enabled timer is due, if any.
  std::optional<Micros> NextTimerDue() const;

  // Where this loop's lateness is counted (none: not counted). Every loop
  // starts with the process's own from TAV_LOOP_STATS, if set.
  void SetLateness(LoopLateness* lateness) { lateness_ = lateness; }

 protected:
  // Block until `deadline` (nullopt: no deadline) or until something makes a
  // dispatch worthwhile. Back-ends implement the actual sleeping.
  virtual void SleepUntil(std::optional<Micros> deadline) = 0;
  // True when posted tasks wait; sleeping must not start then.
  bool HasPosted() const { return !posted_.empty(); }
  // After a task is posted: makes a dispatcher that may be asleep look.
  // A loop that only sleeps in WaitMessage, which never sleeps while tasks
  // wait, need not write to its wake pipe for each one.
  virtual void WakeForPost() { Wake(); }
  void RunGuarded(const std::function<void()>& fn);
  void DispatchPosted();
  void DispatchDueTimers();
  // For back-ends whose own dispatcher sleeps and wakes (nested dialogs).
  bool CountsLateness() const { return lateness_ != nullptr; }
  void NoteLooking() {
    if (lateness_) lateness_->Looking();
  }
  void NoteWorking() {
    if (lateness_) lateness_->Working();
  }

 private:
  friend class TTimer;
  void Register(TTimer* t);
  void Unregister(TTimer* t);

  std::vector<TTimer*> timers_;
  std::vector<std::function<void()>> posted_;
  std::function<void(const std::exception&)> error_sink_;
  LoopLateness* lateness_ = LoopLateness::FromEnvironment();
};

// A periodic timer with the rules the update procedure relies on:
// - it fires only while enabled, with an interval above 0 and a handler, every
//   Interval ms until stopped;
// - setting Interval or Enabled to a different value restarts the countdown;
//   setting the value it already has changes nothing;
// - interval 0 stops it while Enabled stays true;
// - its handler runs only when the event loop dispatches.
class TTimer {
 public:
  explicit TTimer(EventLoop& loop, int interval_ms = 1000, bool enabled = true);
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  ~TTimer();

  int Interval() const { return interval_; }
  void SetInterval(int ms);
  void SetInterval(std::chrono::milliseconds ms) { SetInterval(static_cast<int>(ms.count())); }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Setting a handler restarts the countdown, as assigning OnTimer does.
  void SetOnTimer(std::function<void()> handler);

  bool Running() const { return enabled_ && interval_ > 0 && static_cast<bool>(handler_); }
  // When it fires next (only meaningful while Running()).
  Micros Due() const { return due_; }

 private:
  friend class EventLoop;
  void Restart();
  void Fire();

  EventLoop& loop_;
  int interval_;
  bool enabled_;
  std::function<void()> handler_;
  Micros due_{0};
  std::uint64_t order_ = 0;  // registration order, for timers due together
};

}  // namespace tav
