// The clock and the timers of ta-sim's lines in real time (the
// pseudo-terminal and the USB cable): time since the line was made, and
// functions to run at given moments, in the order they were asked for when
// their moments are the same.
#pragma once

#include <time.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "sim/ta_model.h"

namespace tav::sim {

class RealTime {
 public:
  RealTime() : epoch_(Monotonic()) {}

  Micros Now() const { return Monotonic() - epoch_; }
  void After(Micros delay, std::function<void()> fn) {
    timers_.emplace(std::make_pair(Now() + std::max(delay, Micros(0)), seq_++), std::move(fn));
  }
  // Runs every timer that is due, those it adds included, until `stop`.
  void RunDue(const volatile std::sig_atomic_t& stop) {
    while (!timers_.empty() && timers_.begin()->first.first <= Now() && !stop) {
      auto fn = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
      fn();
    }
  }
  // When the next timer is due, if any is set.
  std::optional<Micros> NextDue() const {
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first.first;
  }

 private:
  static Micros Monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return Micros(static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000);
  }

  Micros epoch_;
  std::uint64_t seq_ = 0;
  std::map<std::pair<Micros, std::uint64_t>, std::function<void()>> timers_;
};

}  // namespace tav::sim
