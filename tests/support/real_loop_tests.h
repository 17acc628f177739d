// The tests every real event loop passes, whatever system it sleeps on:
// waits sleep until something happens (a timer, a posted task, a wake from
// another thread) and timers keep their rules. A loop's own test file
// instantiates them:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Poll, RealLoop, ::testing::Types<PollLoop>);
// Counts of returns over a short real interval show spinning; nothing here
// measures speed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "os/event_loop.h"
#include "support/loop_probe.h"

namespace tav::test {

template <class Loop>
class RealLoop : public ::testing::Test {
 protected:
  Loop loop;
};

TYPED_TEST_SUITE_P(RealLoop);

TYPED_TEST_P(RealLoop, IdleWaitSleeps) { EXPECT_LE(ReturnsDuring(this->loop, Ms(300)), 6); }

TYPED_TEST_P(RealLoop, WaitEndsWhenATimerFallsDueAndNotBefore) {
  TTimer timer(this->loop, 50, true);
  int fired = 0;
  timer.SetOnTimer([&] { ++fired; });
  for (int i = 1; i <= 4; ++i) {
    this->loop.WaitMessage(Ms(5000));
    EXPECT_EQ(fired, i);
  }
}

TYPED_TEST_P(RealLoop, PostedTaskRunsWithoutSleeping) {
  bool ran = false;
  this->loop.Post([&] { ran = true; });
  const Micros start = this->loop.Now();
  this->loop.WaitMessage(Ms(5000));
  EXPECT_TRUE(ran);
  EXPECT_LT(this->loop.Now() - start, Ms(4000));  // it did not sit out the whole wait
}

TYPED_TEST_P(RealLoop, WakeFromAnotherThreadEndsTheWait) {
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    this->loop.Wake();
  });
  const Micros start = this->loop.Now();
  this->loop.WaitMessage(Ms(5000));
  waker.join();
  EXPECT_LT(this->loop.Now() - start, Ms(4000));
}

REGISTER_TYPED_TEST_SUITE_P(RealLoop, IdleWaitSleeps, WaitEndsWhenATimerFallsDueAndNotBefore,
                            PostedTaskRunsWithoutSleeping, WakeFromAnotherThreadEndsTheWait);

}  // namespace tav::test
