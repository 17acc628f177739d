// What the real event loops share: the monotonic clock and the rounding of
// a sleep to whole milliseconds.
#pragma once

#include "os/event_loop.h"

namespace tav {

// A clock that never jumps (the system's monotonic or performance counter).
Micros MonotonicNow();

// Whole milliseconds from `now` until `when`, rounded up so that a timer is
// never found not yet due after the sleep; 0 when `when` has passed.
int MsUntil(Micros when, Micros now);

}  // namespace tav
