#include "sim/virtual_loop.h"

namespace tav {

void VirtualLoop::ScheduleAt(Micros when, std::function<void()> fn) {
  if (when < now_) when = now_;
  events_.emplace(std::make_pair(when, seq_++), std::move(fn));
}

void VirtualLoop::AdvanceTo(Micros until, bool stop_on_wake) {
  while (!events_.empty()) {
    auto it = events_.begin();
    if (it->first.first > until) break;
    now_ = it->first.first;
    auto fn = std::move(it->second);
    events_.erase(it);
    fn();
    if (stop_on_wake && (woken_ || post_woken_)) return;
  }
  if (until != kForever && until > now_) now_ = until;
}

void VirtualLoop::SleepUntil(std::optional<Micros> deadline) {
  ++sleeps_;
  post_woken_ = false;
  if (woken_) {
    woken_ = false;
    WokenByWake();
    return;
  }
  if (!deadline && events_.empty())
    throw VirtualDeadlock("virtual loop: nothing is scheduled and nothing can wake the wait");
  if (deadline && late_) deadline = *deadline + late_();
  AdvanceTo(deadline.value_or(kForever), true);
  if (woken_) WokenByWake();
  woken_ = false;
  post_woken_ = false;
}

void VirtualLoop::BlockUntil(Micros deadline, const std::function<bool()>& done) {
  while (!done()) {
    if (events_.empty() || events_.begin()->first.first > deadline) {
      if (deadline > now_) now_ = deadline;
      return;
    }
    AdvanceTo(events_.begin()->first.first, false);
  }
}

void VirtualLoop::RunFor(Micros duration) {
  const Micros end = now_ + duration;
  RunUntil([&] { return now_ >= end; }, duration);
}

bool VirtualLoop::RunUntil(const std::function<bool()>& pred, Micros limit) {
  const Micros end = now_ + limit;
  ProcessMessages();
  while (!pred()) {
    if (now_ >= end) return false;
    WaitMessage(end - now_);
  }
  return true;
}

}  // namespace tav
