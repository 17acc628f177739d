// How late the real loop is: the stretches between its looks for work, at
// any depth, with time asleep left out. A clock of the test's own moves only
// where the test moves it, so the figures are exact; one case on the real
// clock checks only that a slow handler is seen as at least that slow.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "os/event_loop.h"
#include "os/posix/poll_loop.h"

namespace tav {
namespace {

// The test's clock: it moves only when told, and counts how often it is read.
struct TestClock {
  std::atomic<std::int64_t> us{0};
  std::atomic<int> reads{0};
  void Advance(Micros d) { us += d.count(); }
  std::function<Micros()> Fn() {
    return [this] {
      ++reads;
      return Micros(us.load());
    };
  }
};

struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    close(fd[0]);
    close(fd[1]);
  }
};

TEST(LoopLateness, APostedTaskIsOneStretchFromTheLookBeforeItToTheLookAfter) {
  TestClock clock;
  LoopLateness late(clock.Fn());
  PollLoop loop;
  loop.SetLateness(&late);
  loop.ProcessMessages();  // the first look: counting starts here
  loop.Post([&] { clock.Advance(Ms(30)); });
  loop.ProcessMessages();
  clock.Advance(Ms(7));  // the caller's own work after the turn counts too
  loop.ProcessMessages();
  EXPECT_EQ(late.Longest(), Ms(37));
  EXPECT_EQ(late.Turns(), 3u);
}

TEST(LoopLateness, ALookInsideAHandlerSplitsItsStretch) {
  TestClock clock;
  LoopLateness late(clock.Fn());
  PollLoop loop;
  loop.SetLateness(&late);
  loop.ProcessMessages();
  clock.Advance(Ms(1));
  loop.Post([&] {
    clock.Advance(Ms(30));
    loop.ProcessMessages();  // a wait's pump
    clock.Advance(Ms(20));
    loop.WaitMessage(Ms(0));  // nothing due: a look that does not sleep
    clock.Advance(Ms(4));
  });
  loop.ProcessMessages();
  loop.ProcessMessages();
  EXPECT_EQ(late.Longest(), Ms(30));
  EXPECT_EQ(late.LongestAt(), Ms(1));
  EXPECT_EQ(late.Turns(), 5u);
}

TEST(LoopLateness, TimeAsleepIsNotCounted) {
  TestClock clock;
  LoopLateness late(clock.Fn());
  PollLoop loop;
  loop.SetLateness(&late);
  loop.ProcessMessages();  // two reads: the look and the work after it
  ASSERT_EQ(clock.reads.load(), 2);
  // A second passes once the loop has begun its look (the third read of
  // the clock); then it is woken.
  std::thread waker([&] {
    while (clock.reads.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock.Advance(Ms(1000));
    loop.Wake();
  });
  loop.WaitMessage(Ms(60000));
  waker.join();
  loop.ProcessMessages();
  EXPECT_EQ(late.Longest(), Micros(0));
  EXPECT_EQ(late.Turns(), 3u);
}

TEST(LoopLateness, AReadableDescriptorsCallbackIsWork) {
  TestClock clock;
  LoopLateness late(clock.Fn());
  PollLoop loop;
  loop.SetLateness(&late);
  Pipe p;
  loop.WatchFd(p.fd[0], [&] {
    char c;
    EXPECT_EQ(read(p.fd[0], &c, 1), 1);
    clock.Advance(Ms(40));
  });
  loop.ProcessMessages();
  ASSERT_EQ(write(p.fd[1], "x", 1), 1);
  loop.WaitMessage(Ms(60000));
  EXPECT_EQ(late.Longest(), Ms(40));
}

TEST(LoopLateness, ATimerHandlerIsWork) {
  TestClock clock;
  LoopLateness late(clock.Fn());
  PollLoop loop;
  loop.SetLateness(&late);
  int fired = 0;
  TTimer timer(loop, 1);
  timer.SetOnTimer([&] {
    if (++fired == 1) clock.Advance(Ms(25));
  });
  loop.ProcessMessages();
  for (int i = 0; i < 6000 && fired < 2; ++i) loop.WaitMessage(Ms(10));
  ASSERT_GE(fired, 2);
  EXPECT_EQ(late.Longest(), Ms(25));
}

TEST(LoopLateness, KeepsTheLongestStretchesLongestFirst) {
  TestClock clock;
  LoopLateness late(clock.Fn());
  PollLoop loop;
  loop.SetLateness(&late);
  loop.ProcessMessages();
  // 40 stretches of 1..40 ms in a shuffled order; the 16 longest stay.
  for (int i = 0; i < 40; ++i) {
    clock.Advance(Ms(1 + (i * 17) % 40));
    loop.ProcessMessages();
  }
  const auto& kept = late.LongestStretches();
  ASSERT_EQ(kept.size(), LoopLateness::kKept);
  Micros at{0};
  std::vector<std::pair<Micros, Micros>> all;
  for (int i = 0; i < 40; ++i) {
    all.emplace_back(Ms(1 + (i * 17) % 40), at);
    at += Ms(1 + (i * 17) % 40);
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const Micros want = Ms(40 - static_cast<std::int64_t>(k));
    EXPECT_EQ(kept[k].first, want);
    for (const auto& [len, began] : all) {
      if (len != want) continue;
      EXPECT_EQ(kept[k].second, began);
    }
  }
}

TEST(LoopLateness, FiguresAsOneJsonLine) {
  TestClock clock;
  clock.Advance(Ms(5000));
  LoopLateness late(clock.Fn());
  PollLoop loop;
  loop.SetLateness(&late);
  loop.ProcessMessages();
  for (const int ms : {0, 3, 15, 25, 120}) {
    clock.Advance(Ms(ms));
    loop.ProcessMessages();
  }
  EXPECT_EQ(late.Json(),
            "{\"turns\": 6, \"longest_gap_ms\": 120.000, \"longest_gap_at_s\": 0.043, \"busy_s\": 0.163, "
            "\"first_look_s\": 5.000000, "
            "\"gaps_by_ms\": {\"<1\": 1, \"<2\": 0, \"<5\": 1, \"<10\": 0, \"<20\": 1, \"<50\": 1, \"<100\": 0, "
            "\">=100\": 1}, \"longest_gaps\": [[120.000, 0.043000], [25.000, 0.018000], [15.000, 0.003000], "
            "[3.000, 0.000000], [0.000, 0.000000]]}");
}

TEST(LoopLateness, OnTheRealClockASlowHandlerIsAtLeastThatSlow) {
  LoopLateness late;
  PollLoop loop;
  loop.SetLateness(&late);
  loop.ProcessMessages();
  loop.Post([] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
  loop.WaitMessage(Ms(0));
  loop.ProcessMessages();
  EXPECT_GE(late.Longest(), Ms(30));
}

}  // namespace
}  // namespace tav
