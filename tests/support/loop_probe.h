// Whether a real loop sleeps: counts of its returns over a short real
// interval. Nothing here measures speed.
#pragma once

#include "os/event_loop.h"

namespace tav::test {

// How often WaitMessage(step) returns during `span` of real time. A loop
// that sleeps returns about span/step times; one that spins, thousands.
inline int ReturnsDuring(EventLoop& loop, Micros span, Micros step = Ms(100)) {
  const Micros end = loop.Now() + span;
  int returns = 0;
  while (loop.Now() < end) {
    loop.WaitMessage(step);
    ++returns;
  }
  return returns;
}

// 500 ms in 100 ms steps, with ample slack.
inline constexpr int kSleepyReturns = 12;

}  // namespace tav::test
