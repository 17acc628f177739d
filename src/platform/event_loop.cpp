#include "platform/event_loop.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "platform/clock.h"

namespace tav {

int MsUntil(Micros when, Micros now) {
  const std::int64_t left = (when - now).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>((left + 999) / 1000, 1 << 30));
}

EventLoop::~EventLoop() = default;

void EventLoop::Post(std::function<void()> task) {
  posted_.push_back(std::move(task));
  Wake();
}

EventLoop::WatchId EventLoop::WatchFd(int, std::function<void()>) {
  throw std::logic_error("this event loop does not watch file descriptors");
}
void EventLoop::SetFdWatched(WatchId, bool) {}
void EventLoop::UnwatchFd(WatchId) {}

void EventLoop::Register(TTimer* t) {
  static std::uint64_t next_order = 0;
  t->order_ = next_order++;
  timers_.push_back(t);
}

void EventLoop::Unregister(TTimer* t) { std::erase(timers_, t); }

std::optional<Micros> EventLoop::NextTimerDue() const {
  std::optional<Micros> best;
  for (const TTimer* t : timers_)
    if (t->Running() && (!best || t->due_ < *best)) best = t->due_;
  return best;
}

void EventLoop::RunGuarded(const std::function<void()>& fn) {
  if (!error_sink_) {
    fn();
    return;
  }
  try {
    fn();
  } catch (const std::exception& e) {
    error_sink_(e);
  }
}

void EventLoop::DispatchPosted() {
  // Tasks posted while these run wait for the next dispatch.
  std::vector<std::function<void()>> batch;
  batch.swap(posted_);
  for (auto& task : batch) RunGuarded(task);
}

void EventLoop::DispatchDueTimers() {
  // Fire each timer due now once, earliest first. Handlers may pump events,
  // stop or restart timers (this one included) or destroy them, so the due
  // set is looked up again before each fire.
  const Micros now = Now();
  std::vector<std::pair<Micros, std::uint64_t>> due;
  for (const TTimer* t : timers_)
    if (t->Running() && t->due_ <= now) due.emplace_back(t->due_, t->order_);
  std::sort(due.begin(), due.end());
  for (const auto& entry : due) {
    const std::uint64_t order = entry.second;  // not a binding: older compilers refuse to capture those
    auto it = std::find_if(timers_.begin(), timers_.end(),
                           [&](const TTimer* t) { return t->order_ == order; });
    if (it == timers_.end()) continue;
    TTimer* t = *it;
    if (!t->Running() || t->due_ > now) continue;
    t->Fire();
  }
}

void EventLoop::ProcessMessages() {
  DispatchPosted();
  DispatchDueTimers();
}

void EventLoop::WaitMessage(Micros max_wait) {
  if (!HasPosted()) {
    std::optional<Micros> deadline = NextTimerDue();
    if (max_wait != kForever) {
      const Micros limit = Now() + max_wait;
      if (!deadline || limit < *deadline) deadline = limit;
    }
    if (!deadline || *deadline > Now()) SleepUntil(deadline);
  }
  ProcessMessages();
}

// ---------------------------------------------------------------- TTimer

TTimer::TTimer(EventLoop& loop, int interval_ms, bool enabled)
    : loop_(loop), interval_(interval_ms), enabled_(enabled) {
  loop_.Register(this);
  Restart();
}

TTimer::~TTimer() { loop_.Unregister(this); }

void TTimer::Restart() { due_ = loop_.Now() + Ms(interval_ > 0 ? interval_ : 0); }

void TTimer::SetInterval(int ms) {
  if (ms == interval_) return;
  interval_ = ms;
  Restart();
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Restart();
}

void TTimer::SetOnTimer(std::function<void()> handler) {
  handler_ = std::move(handler);
  Restart();
}

void TTimer::Fire() {
  // Schedule the next tick before the handler runs: the handler may pump
  // events, and a tick that falls due meanwhile must come (and be dropped by
  // its owner) rather than be lost or fired twice.
  const Micros now = loop_.Now();
  due_ += Ms(interval_);
  if (due_ <= now) due_ = now + Ms(interval_);
  auto handler = handler_;  // the handler may replace itself
  loop_.RunGuarded(handler);
}

}  // namespace tav
