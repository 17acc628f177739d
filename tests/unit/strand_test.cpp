// Strands: several handlers that wait in their middle, in one loop, each on
// a stack of its own, so that none holds the others up beneath it.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "os/event_loop.h"
#include "os/fiber.h"
#include "sim/virtual_loop.h"

namespace tav {
namespace {

std::int64_t Ms(const VirtualLoop& loop) { return loop.Now().count() / 1000; }

// A handler that waits, as a run's step waits for its reply: it pumps the
// loop until `until` ms, then notes when its wait ended.
struct WaitingHandler {
  VirtualLoop& loop;
  std::int64_t until;
  std::int64_t ended = -1;
  void operator()() {
    while (Ms(loop) < until) loop.WaitMessage(tav::Ms(until) - loop.Now());
    ended = Ms(loop);
  }
};

TEST(Strands, TwoWaitingHandlersEachEndWhenTheirOwnWaitDoes) {
  // On one stack the second wait would run inside the first, which could
  // end only after it: 50 ms instead of 10.
  VirtualLoop loop;
  WaitingHandler first{loop, 10}, second{loop, 50};
  const auto a = loop.NewStrand();
  const auto b = loop.NewStrand();
  loop.PostTo(b, [&] { second(); });
  loop.PostTo(a, [&] { first(); });
  loop.RunUntil([&] { return first.ended >= 0 && second.ended >= 0; }, tav::Ms(1000));
  EXPECT_EQ(first.ended, 10);
  EXPECT_EQ(second.ended, 50);
  loop.EndStrand(a);
  loop.EndStrand(b);
}

TEST(Strands, WhatAStrandMakesRunsInItAndTheMainStrandsRunsOnTheLoopsOwnStack) {
  VirtualLoop loop;
  const auto s = loop.NewStrand();
  std::vector<std::string> ran;
  auto where = [&](const std::string& what) {
    ran.push_back(what + (loop.RunningStrand() == s ? " in the strand" : " on the main strand") +
                  (Fiber::InFiber() ? "'s stack" : ""));
  };
  std::unique_ptr<TTimer> timer;
  {
    EventLoop::StrandScope scope(loop, s);
    timer = std::make_unique<TTimer>(loop, 5, true);
    timer->SetOnTimer([&] {
      timer->SetEnabled(false);
      where("its timer");
      loop.Post([&] { where("what it posted"); });
    });
    loop.Post([&] { where("a task posted for it"); });
  }
  loop.Post([&] { where("a task of the main strand"); });
  loop.RunFor(tav::Ms(20));
  EXPECT_EQ(ran, (std::vector<std::string>{"a task of the main strand on the main strand",
                                           "a task posted for it in the strand's stack",
                                           "its timer in the strand's stack", "what it posted in the strand's stack"}));
  timer.reset();
  loop.EndStrand(s);
}

TEST(Strands, TheMainStrandSleepsUntilAStrandsWaitEndsAndAWakeEndsAWaitWithoutLimit) {
  VirtualLoop loop;
  const auto s = loop.NewStrand();
  std::int64_t limited = -1, woken = -1;
  loop.PostTo(s, [&] {
    loop.WaitMessage(tav::Ms(7));
    limited = Ms(loop);
    // Nothing of its own will come: only a wake (a device's bytes) ends it.
    loop.WaitMessage();
    woken = Ms(loop);
  });
  loop.ScheduleAt(tav::Ms(30), [&] { loop.Wake(); });
  loop.RunUntil([&] { return woken >= 0; }, tav::Ms(100));
  EXPECT_EQ(limited, 7);
  EXPECT_EQ(woken, 30);
  loop.EndStrand(s);
}

TEST(Strands, AnErrorThatEscapesAStrandsHandlerGoesToTheStrandsOwnReport) {
  VirtualLoop loop;
  const auto s = loop.NewStrand();
  std::vector<std::string> main_errors, strand_errors;
  loop.SetErrorSink([&](const std::exception& e) { main_errors.push_back(e.what()); });
  {
    EventLoop::StrandScope scope(loop, s);
    loop.SetErrorSink([&](const std::exception& e) { strand_errors.push_back(e.what()); });
    loop.Post([] { throw std::runtime_error("in the strand"); });
  }
  loop.Post([] { throw std::runtime_error("on the main strand"); });
  loop.RunFor(tav::Ms(1));
  EXPECT_EQ(strand_errors, std::vector<std::string>{"in the strand"});
  EXPECT_EQ(main_errors, std::vector<std::string>{"on the main strand"});
  loop.EndStrand(s);
}

TEST(Strands, OnlyAnIdleStrandEnds) {
  VirtualLoop loop;
  const auto s = loop.NewStrand();
  bool release = false;
  bool done = false;
  loop.PostTo(s, [&] {
    while (!release) loop.WaitMessage(tav::Ms(1));
    done = true;
  });
  loop.RunFor(tav::Ms(3));
  EXPECT_FALSE(loop.StrandIdle(s));
  EXPECT_THROW(loop.EndStrand(s), std::logic_error);
  release = true;
  loop.RunFor(tav::Ms(3));
  EXPECT_TRUE(done);
  EXPECT_TRUE(loop.StrandIdle(s));
  // What is still posted to it is dropped with it.
  bool dropped_ran = false;
  loop.PostTo(s, [&] { dropped_ran = true; });
  loop.EndStrand(s);
  loop.RunFor(tav::Ms(3));
  EXPECT_FALSE(dropped_ran);
}

TEST(Strands, ALoopGoingAwayEndsItsIdleStrandsAndRunsNothingOfThemOnTheWayOut) {
  // What is still posted to a strand is released with the loop, unrun;
  // the strands' stacks unwind (a leak or a stray stack shows under the
  // sanitizers).
  auto token = std::make_shared<int>(0);
  bool ran_late = false;
  {
    VirtualLoop loop;
    const auto s = loop.NewStrand();
    loop.PostTo(s, [&] { loop.WaitMessage(tav::Ms(2)); });
    loop.RunFor(tav::Ms(5));
    ASSERT_TRUE(loop.StrandIdle(s));
    loop.PostTo(s, [&ran_late, token] { ran_late = true; });
    loop.NewStrand();  // one that never ran a handler
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(ran_late);
}

TEST(StrandsDeathTest, ALoopGoingAwayUnderAStrandInAHandlersMiddleStopsTheProgramAndSaysWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto loop = std::make_unique<VirtualLoop>();
        const auto s = loop->NewStrand();
        loop->PostTo(s, [&] { loop->WaitMessage(tav::Ms(50)); });
        loop->RunFor(tav::Ms(1));
        loop.reset();
      },
      "strand is in the middle of a handler");
}

TEST(Strands, ALoopWithoutStrandsRunsNestedWaitsAsItAlwaysHas) {
  // The terminal program with one port and the windows: no strand, and a
  // wait that starts inside another ends first, as before.
  VirtualLoop loop;
  WaitingHandler outer{loop, 10}, inner{loop, 50};
  TTimer later(loop, 1, true);
  later.SetOnTimer([&] {
    later.SetEnabled(false);
    inner();
  });
  loop.Post([&] { outer(); });
  loop.RunUntil([&] { return outer.ended >= 0 && inner.ended >= 0; }, tav::Ms(1000));
  EXPECT_EQ(inner.ended, 50);
  EXPECT_EQ(outer.ended, 50);
}

}  // namespace
}  // namespace tav
