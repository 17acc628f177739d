#include "os/event_loop.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "os/clock.h"
#include "os/fiber.h"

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

struct EventLoop::Strand {
  std::unique_ptr<Fiber> fiber;
  bool live = false;
  bool quit = false;
  bool waiting = false;  // suspended in a wait of its own
  bool woken = false;    // a Wake came while it waited
  int depth = 0;         // waits in progress on its stack
  std::optional<Micros> deadline;  // of the wait it is suspended in
  std::function<void(const std::exception&)> sink;
  std::vector<WatchId> watch_calls;  // ready watches whose callbacks run in it
};

EventLoop::EventLoop() = default;

EventLoop::~EventLoop() {
  // An idle strand unwinds here; one in a handler's middle would take the
  // objects on its stack along unreleased, whoever still points at them.
  for (std::size_t i = 1; i < strands_.size(); ++i) {
    if (!strands_[i]->live) continue;
    if (!StrandIdle(static_cast<StrandId>(i))) {
      std::fputs("event loop destroyed while a strand is in the middle of a handler\n", stderr);
      std::abort();
    }
    EndStrand(static_cast<StrandId>(i));
  }
}

void EventLoop::Post(std::function<void()> task) { PostTo(making_for_, std::move(task)); }

void EventLoop::PostTo(StrandId strand, std::function<void()> task) {
  posted_.push_back(Posted{strand, std::move(task)});
  WakeForPost();
}

void EventLoop::SetErrorSink(std::function<void(const std::exception&)> sink) {
  if (making_for_ == kMainStrand)
    error_sink_ = std::move(sink);
  else
    strands_[static_cast<std::size_t>(making_for_)]->sink = std::move(sink);
}

const std::function<void(const std::exception&)>& EventLoop::SinkOf(StrandId strand) const {
  return strand == kMainStrand ? error_sink_ : strands_[static_cast<std::size_t>(strand)]->sink;
}

// ---------------------------------------------------------------- strands

EventLoop::StrandId EventLoop::NewStrand() {
  if (running_ != kMainStrand) throw std::logic_error("a strand made from another strand");
  if (strands_.empty()) strands_.push_back(nullptr);  // the main strand's place
  const auto id = static_cast<StrandId>(strands_.size());
  auto strand = std::make_unique<Strand>();
  strand->live = true;
  // Between its handlers a strand waits for its next one.
  strand->fiber = std::make_unique<Fiber>([this, id] {
    while (!strands_[static_cast<std::size_t>(id)]->quit) WaitMessage();
  });
  strands_.push_back(std::move(strand));
  ++live_strands_;
  // Its first turn takes it to its first wait.
  const StrandId was_running = running_, was_making = making_for_;
  running_ = making_for_ = id;
  try {
    strands_[static_cast<std::size_t>(id)]->fiber->Resume();
  } catch (...) {
    running_ = was_running;
    making_for_ = was_making;
    throw;
  }
  running_ = was_running;
  making_for_ = was_making;
  return id;
}

bool EventLoop::StrandIdle(StrandId strand) const {
  const Strand& s = *strands_.at(static_cast<std::size_t>(strand));
  return !s.live || (s.waiting && s.depth == 1);
}

void EventLoop::EndStrand(StrandId strand) {
  Strand& s = *strands_.at(static_cast<std::size_t>(strand));
  if (!s.live) return;
  if (!StrandIdle(strand)) throw std::logic_error("a strand ended in the middle of a handler");
  std::erase_if(posted_, [strand](const Posted& p) { return p.strand == strand; });
  s.watch_calls.clear();
  s.quit = true;
  running_ = making_for_ = strand;
  s.waiting = false;
  try {
    s.fiber->Resume();
  } catch (...) {
  }
  running_ = making_for_ = kMainStrand;
  s.live = false;
  s.fiber.reset();
  s.sink = nullptr;
  --live_strands_;
}

std::optional<Micros> EventLoop::NextTimerDueOf(StrandId strand) const {
  std::optional<Micros> best;
  for (const TTimer* t : timers_)
    if (t->strand_ == strand && t->Running() && (!best || t->due_ < *best)) best = t->due_;
  return best;
}

bool EventLoop::StrandHasWork(StrandId strand, Micros now) const {
  if (strand != kMainStrand && !strands_[static_cast<std::size_t>(strand)]->watch_calls.empty()) return true;
  for (const Posted& p : posted_)
    if (p.strand == strand) return true;
  for (const TTimer* t : timers_)
    if (t->strand_ == strand && t->Running() && t->due_ <= now) return true;
  return false;
}

void EventLoop::StrandWait(Micros max_wait) {
  const auto index = static_cast<std::size_t>(running_);
  ++strands_[index]->depth;
  const Micros now = Now();
  if (!StrandHasWork(running_, now) && !strands_[index]->quit) {
    std::optional<Micros> deadline = NextTimerDueOf(running_);
    if (max_wait != kForever && (!deadline || now + max_wait < *deadline)) deadline = now + max_wait;
    if (!deadline || *deadline > now) {
      Strand& s = *strands_[index];
      s.deadline = deadline;
      s.waiting = true;
      s.woken = false;
      Fiber::Suspend();
      strands_[index]->waiting = false;
    }
  }
  // An ending strand runs nothing more, not even what fell due meanwhile
  // (the loop may be going away around it).
  if (!strands_[index]->quit) ProcessMessages();
  --strands_[index]->depth;
}

std::optional<Micros> EventLoop::StrandsDue(Micros now) const {
  std::optional<Micros> due;
  for (std::size_t i = 1; i < strands_.size(); ++i) {
    const Strand& s = *strands_[i];
    if (!s.live || !s.waiting) continue;
    if (s.woken || !s.watch_calls.empty()) return now;
    if (s.deadline && (!due || *s.deadline < *due)) due = s.deadline;
  }
  return due;
}

void EventLoop::RunReadyStrands() {
  // One pass over the timers and the posted tasks marks who has work.
  const Micros now = Now();
  std::vector<bool> ready(strands_.size(), false);
  for (const TTimer* t : timers_)
    if (t->strand_ != kMainStrand && t->Running() && t->due_ <= now) ready[static_cast<std::size_t>(t->strand_)] = true;
  for (const Posted& p : posted_)
    if (p.strand != kMainStrand && static_cast<std::size_t>(p.strand) < ready.size())
      ready[static_cast<std::size_t>(p.strand)] = true;
  for (std::size_t i = 1; i < strands_.size() && i < ready.size(); ++i) {
    Strand& s = *strands_[i];
    if (!s.live || !s.waiting) continue;
    if (!(ready[i] || s.woken || !s.watch_calls.empty() || (s.deadline && *s.deadline <= now))) continue;
    s.waiting = false;
    running_ = making_for_ = static_cast<StrandId>(i);
    try {
      s.fiber->Resume();
    } catch (...) {
      running_ = making_for_ = kMainStrand;
      // Its body has ended: nothing of it runs again.
      strands_[i]->live = false;
      --live_strands_;
      throw;
    }
    running_ = making_for_ = kMainStrand;
    if (strands_[i]->fiber->Finished() && strands_[i]->live) {
      strands_[i]->live = false;
      --live_strands_;
    }
  }
}

void EventLoop::WatchReady(StrandId strand, WatchId id, const std::function<void()>& callback) {
  if (strand == running_ || strand == kMainStrand || static_cast<std::size_t>(strand) >= strands_.size() ||
      !strands_[static_cast<std::size_t>(strand)]->live) {
    RunGuarded(callback);
    return;
  }
  auto& calls = strands_[static_cast<std::size_t>(strand)]->watch_calls;
  if (std::find(calls.begin(), calls.end(), id) == calls.end()) calls.push_back(id);
}

void EventLoop::DispatchWatchCalls() {
  std::vector<WatchId> calls;
  calls.swap(strands_[static_cast<std::size_t>(running_)]->watch_calls);
  for (const WatchId id : calls) DispatchWatch(id);
}

void EventLoop::WokenByWake() {
  for (std::size_t i = 1; i < strands_.size(); ++i)
    if (strands_[i]->live && strands_[i]->waiting) strands_[i]->woken = true;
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
  const auto& sink = SinkOf(running_);
  if (!sink) {
    fn();
    return;
  }
  try {
    fn();
  } catch (const std::exception& e) {
    // The sink may be replaced while it runs.
    const auto call = sink;
    call(e);
  }
}

void EventLoop::DispatchPosted() {
  // Tasks posted while these run wait for the next dispatch; those of other
  // strands wait for their strand's turn.
  std::vector<Posted> batch;
  if (live_strands_ == 0) {
    batch.swap(posted_);
  } else {
    std::vector<Posted> others;
    for (Posted& p : posted_) (p.strand == running_ ? batch : others).push_back(std::move(p));
    posted_.swap(others);
  }
  for (auto& p : batch) RunGuarded(p.task);
}

void EventLoop::DispatchDueTimers() {
  // Fire each timer due now once, earliest first. Handlers may pump events,
  // stop or restart timers (this one included) or destroy them, so the due
  // set is looked up again before each fire.
  const Micros now = Now();
  std::vector<std::pair<Micros, std::uint64_t>> due;
  for (const TTimer* t : timers_)
    if (t->strand_ == running_ && t->Running() && t->due_ <= now) due.emplace_back(t->due_, t->order_);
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
  if (running_ != kMainStrand) {
    // A strand's own, and nothing of the others': they get their turns
    // from the main strand.
    DispatchWatchCalls();
    DispatchPosted();
    DispatchDueTimers();
    return;
  }
  // A look that does not sleep, then whatever is due.
  NoteLooking();
  NoteWorking();
  DispatchPosted();
  DispatchDueTimers();
  if (live_strands_ > 0) RunReadyStrands();
}

void EventLoop::WaitMessage(Micros max_wait) {
  if (running_ != kMainStrand) {
    StrandWait(max_wait);
    return;
  }
  if (!HasPosted()) {
    std::optional<Micros> deadline = NextTimerDue();
    if (max_wait != kForever) {
      const Micros limit = Now() + max_wait;
      if (!deadline || limit < *deadline) deadline = limit;
    }
    if (live_strands_ > 0)
      if (const std::optional<Micros> strands = StrandsDue(Now()); strands && (!deadline || *strands < *deadline))
        deadline = strands;
    if (!deadline || *deadline > Now()) {
      NoteLooking();
      SleepUntil(deadline);
    }
  }
  ProcessMessages();
}

// ---------------------------------------------------------------- TTimer

TTimer::TTimer(EventLoop& loop, int interval_ms, bool enabled)
    : loop_(loop), interval_(interval_ms), enabled_(enabled), strand_(loop.MakingFor()) {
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
