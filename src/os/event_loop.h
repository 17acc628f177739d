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
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tav {

class Fiber;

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
  EventLoop();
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
  // In a strand, the strand's own.
  void SetErrorSink(std::function<void(const std::exception&)> sink);

  // When the earliest enabled timer is due, if any.
  std::optional<Micros> NextTimerDue() const;

  // ---- strands: several runs in one loop, each on a stack of its own.
  // A run's handlers wait in their middle, pumping the loop; in a strand
  // such a wait lets the loop serve the other strands meanwhile instead of
  // holding them up beneath it. What is made while a strand runs (timers,
  // posted tasks, watched descriptors) belongs to it and runs only in it;
  // the rest belongs to the loop's own stack, the main strand, which is
  // the only one that sleeps. A loop with no strand runs as it always has.
  using StrandId = int;
  static constexpr StrandId kMainStrand = 0;
  StrandId NewStrand();
  // Ends a strand that is idle (between two of its handlers); what is
  // still posted to it is dropped.
  void EndStrand(StrandId strand);
  // The strand on whose stack the caller runs.
  StrandId RunningStrand() const { return running_; }
  // Whether `strand` waits between two of its handlers, in no handler.
  bool StrandIdle(StrandId strand) const;
  // Queues `task` for `strand`.
  void PostTo(StrandId strand, std::function<void()> task);
  // While it lives, what the caller makes belongs to `strand` (a run and
  // its view made from the main strand for a strand of their own). Nothing
  // may wait under it.
  class StrandScope {
   public:
    StrandScope(EventLoop& loop, StrandId strand) : loop_(loop), was_(loop.making_for_) { loop.making_for_ = strand; }
    ~StrandScope() { loop_.making_for_ = was_; }
    StrandScope(const StrandScope&) = delete;
    StrandScope& operator=(const StrandScope&) = delete;

   private:
    EventLoop& loop_;
    StrandId was_;
  };
  // The strand what is made now belongs to.
  StrandId MakingFor() const { return making_for_; }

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
  // A watched descriptor or handle of `strand` is ready: its callback runs
  // now when the strand runs, else in the strand's next turn (through
  // DispatchWatch).
  void WatchReady(StrandId strand, WatchId id, const std::function<void()>& callback);
  // Runs the callback of watch `id` if it is still watched (strands' turns).
  virtual void DispatchWatch(WatchId /*id*/) {}
  // The sleep ended by a Wake: every strand that waits looks again.
  void WokenByWake();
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

  struct Posted {
    StrandId strand;
    std::function<void()> task;
  };
  struct Strand;
  // A strand's wait: its fiber goes back to the main strand until
  // something of its own is due, or `max_wait` has passed.
  void StrandWait(Micros max_wait);
  // Whether anything of `strand` waits to run now.
  bool StrandHasWork(StrandId strand, Micros now) const;
  std::optional<Micros> NextTimerDueOf(StrandId strand) const;
  // On the main strand: every strand with something to do gets its turn.
  void RunReadyStrands();
  // When the main strand must look again for the strands' sake.
  std::optional<Micros> StrandsDue(Micros now) const;
  void DispatchWatchCalls();
  const std::function<void(const std::exception&)>& SinkOf(StrandId strand) const;

  std::vector<TTimer*> timers_;
  std::vector<Posted> posted_;
  std::function<void(const std::exception&)> error_sink_;
  LoopLateness* lateness_ = LoopLateness::FromEnvironment();
  std::vector<std::unique_ptr<Strand>> strands_;  // by id; [0] stands for the main strand
  int live_strands_ = 0;
  StrandId running_ = kMainStrand;
  StrandId making_for_ = kMainStrand;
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
  EventLoop::StrandId strand_ = EventLoop::kMainStrand;  // where its handler runs
};

}  // namespace tav
