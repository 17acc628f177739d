#include "os/event_loop.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "os/clock.h"

namespace tav {

int MsUntil(Micros when, Micros now) {
  const std::int64_t left = (when - now).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>((left + 999) / 1000, 1 << 30));
}

// ---------------------------------------------------------- LoopLateness

LoopLateness::LoopLateness(std::function<Micros()> clock) : clock_(std::move(clock)) {}

LoopLateness::LoopLateness() : LoopLateness(MonotonicNow) {}

void LoopLateness::Looking() {
  if (looking_) return;
  const Micros now = clock_();
  looking_ = true;
  if (!started_) {
    started_ = true;
    first_ = now;
    return;
  }
  const Micros gap = now - busy_since_;
  busy_ += gap;
  if (gap > longest_) {
    longest_ = gap;
    longest_at_ = busy_since_ - first_;
  }
  if (kept_.size() < kKept || gap > kept_.back().first) {
    const std::pair<Micros, Micros> entry(gap, busy_since_ - first_);
    kept_.insert(std::upper_bound(kept_.begin(), kept_.end(), entry,
                                  [](const auto& a, const auto& b) { return a.first > b.first; }),
                 entry);
    if (kept_.size() > kKept) kept_.pop_back();
  }
  static constexpr std::int64_t kBounds[] = {1000, 2000, 5000, 10000, 20000, 50000, 100000};
  int i = 0;
  while (i < 7 && gap.count() >= kBounds[i]) ++i;
  ++buckets_[i];
}

void LoopLateness::Working() {
  if (!looking_) return;
  looking_ = false;
  busy_since_ = clock_();
  ++turns_;
}

std::string LoopLateness::Json() const {
  auto ms = [](Micros t) { return static_cast<double>(t.count()) / 1000.0; };
  auto s = [](Micros t) { return static_cast<double>(t.count()) / 1e6; };
  auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"turns\": %llu, \"longest_gap_ms\": %.3f, \"longest_gap_at_s\": %.3f, \"busy_s\": %.3f, "
                "\"first_look_s\": %.6f, "
                "\"gaps_by_ms\": {\"<1\": %llu, \"<2\": %llu, \"<5\": %llu, \"<10\": %llu, \"<20\": %llu, "
                "\"<50\": %llu, \"<100\": %llu, \">=100\": %llu}, \"longest_gaps\": [",
                n(turns_), ms(longest_), s(longest_at_), s(busy_), s(first_), n(buckets_[0]), n(buckets_[1]),
                n(buckets_[2]), n(buckets_[3]), n(buckets_[4]), n(buckets_[5]), n(buckets_[6]), n(buckets_[7]));
  std::string json = text;
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    std::snprintf(text, sizeof text, "%s[%.3f, %.6f]", i ? ", " : "", ms(kept_[i].first), s(kept_[i].second));
    json += text;
  }
  return json + "]}";
}

LoopLateness* LoopLateness::FromEnvironment() {
  // One for the process, written as it ends (a return from main or exit).
  struct AtExit {
    std::string path;
    std::unique_ptr<LoopLateness> lateness;
    AtExit() {
      const char* p = std::getenv("TAV_LOOP_STATS");
      if (p == nullptr || *p == 0) return;
      path = p;
      lateness = std::make_unique<LoopLateness>();
    }
    ~AtExit() {
      if (!lateness) return;
      if (std::FILE* f = std::fopen(path.c_str(), "a")) {
        const std::string line = lateness->Json() + "\n";
        std::fputs(line.c_str(), f);
        std::fclose(f);
      }
    }
  };
  static AtExit process;
  return process.lateness.get();
}

// ------------------------------------------------------------- EventLoop

EventLoop::~EventLoop() = default;

void EventLoop::Post(std::function<void()> task) {
  posted_.push_back(std::move(task));
  WakeForPost();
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
  NoteWorking();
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
  // A look that does not sleep, then whatever is due.
  NoteLooking();
  NoteWorking();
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
    if (!deadline || *deadline > Now()) {
      NoteLooking();
      SleepUntil(deadline);
    }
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
