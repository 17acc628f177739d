// Virtual time for tests. Device-side events (what a simulated TA does) run
// as virtual time passes, whether or not the GUI dispatches; GUI-side events
// (timers, posted tasks) run only when the loop dispatches, as on the real
// loop. When nothing is due, time jumps to the next due event, so minutes of
// protocol time take milliseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>

#include "os/event_loop.h"

namespace tav {

// Thrown when a wait could only end by an event that will never come: a
// fault of the test, not of the system, so it is no runtime_error.
class VirtualDeadlock : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class VirtualLoop : public EventLoop {
 public:
  Micros Now() const override { return now_; }
  void Wake() override { woken_ = true; }

  // Device-side events.
  void ScheduleAt(Micros when, std::function<void()> fn);
  void ScheduleAfter(Micros delay, std::function<void()> fn) { ScheduleAt(now_ + delay, std::move(fn)); }
  bool HasDeviceEvents() const { return !events_.empty(); }

  // The GUI thread is blocked (a write waiting for the line, say): time
  // passes and device events run, GUI events do not. Returns when `done`
  // holds or at `deadline`, whichever comes first.
  void BlockUntil(Micros deadline, const std::function<bool()>& done);

  // Test drivers: dispatch GUI events as they come due.
  // Run until `duration` of virtual time has passed.
  void RunFor(Micros duration);
  // Run until `pred` holds (checked after every dispatch) or `limit` of
  // virtual time has passed. Returns whether `pred` held.
  bool RunUntil(const std::function<bool()>& pred, Micros limit);

  // How many times a GUI wait has gone to sleep so far: tests use it to see
  // that a waiting loop sleeps between polls instead of spinning.
  int Sleeps() const { return sleeps_; }

  // A loop on a busy machine: every timed sleep ends late by what `late`
  // returns (nothing by default). Device events still run on time.
  void SetWakeLateness(std::function<Micros()> late) { late_ = std::move(late); }

 protected:
  void SleepUntil(std::optional<Micros> deadline) override;
  // A task posted by a device event ends the sleep, but it is no device's
  // bytes: waiting strands need not look at their ports for it.
  void WakeForPost() override { post_woken_ = true; }

 private:
  // Runs device events up to `until`, stopping early after one that woke
  // the loop. Moves the clock to the last event run, or to `until`.
  void AdvanceTo(Micros until, bool stop_on_wake);

  Micros now_{0};
  bool woken_ = false;
  bool post_woken_ = false;
  int sleeps_ = 0;
  std::function<Micros()> late_;
  std::uint64_t seq_ = 0;
  std::map<std::pair<Micros, std::uint64_t>, std::function<void()>> events_;
};

}  // namespace tav
