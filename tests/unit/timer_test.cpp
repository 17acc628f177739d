// The timer rules the procedure relies on, on virtual time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "os/event_loop.h"
#include "sim/virtual_loop.h"

namespace tav {
namespace {

// Each test gets a fresh one, so virtual time starts at 0 and the recorded times can be compared
// as absolute values.
struct Fixture {
  VirtualLoop loop;
  // Must stay below loop: members are built in declaration order and destroyed in reverse, so the
  // timer never outlives the loop it was given. It starts enabled with interval 0.
  TTimer timer{loop, 0, true};
  std::vector<std::int64_t> fired;  // ms of each firing
  Fixture() {
    // Now() is in microseconds, hence the division. The handler holds this, so a Fixture must not
    // be copied or moved.
    timer.SetOnTimer([this] { fired.push_back(loop.Now().count() / 1000); });
  }
};

struct TimerCase {
  std::string name;
  std::function<void(Fixture&)> script;  // acts on the fixture, running virtual time
  std::vector<std::int64_t> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in TimerCase's namespace;
// a failure then shows the case name instead of raw bytes.
void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.name; }

class TimerRules : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TimerRules, FiresExactlyWhenTheRulesSay) {
  Fixture f;
  GetParam().script(f);
  // The whole list is compared, so a missing, extra or shifted firing fails the case.
  EXPECT_EQ(f.fired, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimerRules,
    ::testing::Values(
        TimerCase{"IntervalZeroNeverFires", [](Fixture& f) { f.loop.RunFor(Ms(5000)); }, {}},
        TimerCase{"PeriodicEveryInterval",
                  [](Fixture& f) {
                    f.timer.SetInterval(100);
                    f.loop.RunFor(Ms(350));
                  },
                  {100, 200, 300}},
        TimerCase{"SameIntervalDoesNotRestart",
                  [](Fixture& f) {
                    f.timer.SetInterval(500);
                    f.loop.RunFor(Ms(300));
                    // Set again at 300 ms, the first deadline of 500 stands. A restart would move
                    // it to 800, past the end of the run at 600, and the list would be empty.
                    f.timer.SetInterval(500);
                    f.loop.RunFor(Ms(300));
                  },
                  {500}},
        TimerCase{"DifferentIntervalRestarts",
                  [](Fixture& f) {
                    f.timer.SetInterval(500);
                    f.loop.RunFor(Ms(300));
                    // Passing through 0 makes the second 500 a real change: the count begins again
                    // at 300 ms and ends at 800.
                    f.timer.SetInterval(0);
                    f.timer.SetInterval(500);
                    f.loop.RunFor(Ms(600));
                  },
                  {800}},
        TimerCase{"EnabledFalseThenTrueRestarts",
                  [](Fixture& f) {
                    f.timer.SetInterval(1000);
                    f.loop.RunFor(Ms(900));
                    f.timer.SetEnabled(false);
                    // Switched back on at 900 ms, a full interval runs again: 900 + 1000 = 1900.
                    f.timer.SetEnabled(true);
                    f.loop.RunFor(Ms(1500));
                  },
                  {1900}},
        TimerCase{"EnabledSameValueDoesNotRestart",
                  [](Fixture& f) {
                    f.timer.SetInterval(1000);
                    f.loop.RunFor(Ms(900));
                    // Already true, so the 100 ms left at this point still lead to a firing at
                    // 1000.
                    f.timer.SetEnabled(true);
                    f.loop.RunFor(Ms(200));
                  },
                  {1000}},
        TimerCase{"DisabledNeverFires",
                  [](Fixture& f) {
                    f.timer.SetInterval(100);
                    f.timer.SetEnabled(false);
                    f.loop.RunFor(Ms(1000));
                  },
                  {}},
        TimerCase{"IntervalZeroStopsButEnabledStaysTrue",
                  [](Fixture& f) {
                    f.timer.SetInterval(100);
                    f.loop.RunFor(Ms(150));
                    f.timer.SetInterval(0);
                    EXPECT_TRUE(f.timer.Enabled());
                    f.loop.RunFor(Ms(500));
                    // The clock stands at 150 + 500 = 650 here, so the next firing is at 750, and
                    // the run stops at 800 before another.
                    f.timer.SetInterval(100);
                    f.loop.RunFor(Ms(150));
                  },
                  {100, 750}}),
    [](const auto& info) { return info.param.name; });

TEST(Timer, WithoutHandlerNeverFiresAndHandlerRunsOnlyOnDispatch) {
  VirtualLoop loop;
  TTimer t(loop, 100, true);
  int n = 0;
  loop.RunFor(Ms(500));  // no handler: nothing to run
  t.SetOnTimer([&] { ++n; });
  // Time passing without a dispatch (a blocked GUI thread) runs nothing.
  loop.BlockUntil(loop.Now() + Ms(1000), [] { return false; });
  EXPECT_EQ(n, 0);
  loop.ProcessMessages();
  EXPECT_EQ(n, 1);  // overdue ticks come once, not in a burst
}

TEST(Timer, HandlerThatPumpsSeesItsOwnLaterTicks) {
  // A tick that falls due while the handler pumps is delivered (and the
  // handler's owner decides to drop it), not fired twice afterwards.
  VirtualLoop loop;
  TTimer t(loop, 50, true);
  int entries = 0, nested = 0;
  bool inside = false;
  t.SetOnTimer([&] {
    if (inside) {
      ++nested;
      return;
    }
    inside = true;
    ++entries;
    // Entered at 50 ms, the handler pumps until 250. Each wait is bounded by the time left, and
    // ticks due meanwhile re-enter the handler and take the inside branch.
    const Micros end = loop.Now() + Ms(200);
    while (loop.Now() < end) loop.WaitMessage(end - loop.Now());
    inside = false;
  });
  // Ends between the nested tick at 250 and the next one at 300, which would count as a second
  // entry.
  loop.RunFor(Ms(260));
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(nested, 4);  // 100, 150, 200, 250
}

TEST(VirtualLoopTest, DeviceEventsRunAsTimePassesAndWakeTheWait) {
  VirtualLoop loop;
  // Gives the wait a later reason to end: stopping at 1234 ms rather than 10000 shows that the
  // device event woke it.
  TTimer t(loop, 10000, true);
  t.SetOnTimer([] {});
  bool arrived = false;
  loop.ScheduleAfter(Ms(1234), [&] {
    arrived = true;
    loop.Wake();
  });
  loop.WaitMessage();
  EXPECT_TRUE(arrived);
  EXPECT_EQ(loop.Now(), Ms(1234));
}

TEST(VirtualLoopTest, WaitingForNothingIsReportedNotHung) {
  VirtualLoop loop;
  // With no timer and no scheduled event, virtual time has nothing to advance to, so an unbounded
  // wait throws.
  EXPECT_THROW(loop.WaitMessage(), VirtualDeadlock);
}

}  // namespace
}  // namespace tav
