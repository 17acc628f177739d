// What Windows is told while a run is under way: the PC kept awake and the
// system's timer at 1 ms where the loop needs it; the console's Close
// greyed while Ctrl-C is refused, and a close before that taken as Ctrl-C
// at once (not by the backstop timer) with the process held until the run
// has ended.
#include <gtest/gtest.h>

#include <windows.h>
#include <timeapi.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/win32_terminal.h"
#include "os/win32/win32_loop.h"
#include "os/win32/win32_power.h"

namespace tav {
namespace {

// The calls a power request makes, as they were made.
struct CallLog {
  std::vector<std::string> calls;
  UINT begin_result = TIMERR_NOERROR;
  RunPowerRequest::Calls Calls() {
    return RunPowerRequest::Calls{[this](EXECUTION_STATE s) {
                                    calls.push_back(s == (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) ? "awake"
                                                    : s == ES_CONTINUOUS                     ? "may sleep"
                                                                                             : "other");
                                    return EXECUTION_STATE{ES_CONTINUOUS};
                                  },
                                  [this](UINT ms) {
                                    calls.push_back("period " + std::to_string(ms));
                                    return begin_result;
                                  },
                                  [this](UINT ms) {
                                    calls.push_back("end period " + std::to_string(ms));
                                    return UINT{TIMERR_NOERROR};
                                  }};
  }
};

struct PowerCase {
  const char* name;
  bool fine_timer;     // the loop has no high-resolution timer
  UINT begin_result;   // what timeBeginPeriod answers
  std::vector<std::string> calls;
};

void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.name; }

class RunPower : public ::testing::TestWithParam<PowerCase> {};

TEST_P(RunPower, HeldForTheRunAndGivenBackOnce) {
  const PowerCase& c = GetParam();
  CallLog log;
  log.begin_result = c.begin_result;
  {
    RunPowerRequest power(c.fine_timer, log.Calls());
    power.SetUnderWay(true);
    power.SetUnderWay(true);  // told again: nothing more
    power.SetUnderWay(false);
    power.SetUnderWay(false);
    power.SetUnderWay(true);  // a second run
  }  // gone while a run was under way: given back
  EXPECT_EQ(log.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunPower,
    ::testing::Values(
        PowerCase{"HighResolutionTimer", false, TIMERR_NOERROR, {"awake", "may sleep", "awake", "may sleep"}},
        PowerCase{"TickTimer",
                  true,
                  TIMERR_NOERROR,
                  {"awake", "period 1", "may sleep", "end period 1", "awake", "period 1", "may sleep", "end period 1"}},
        PowerCase{"PeriodRefused", true, TIMERR_NOCANDO, {"awake", "period 1", "may sleep", "awake", "period 1", "may sleep"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the console's Close
// (greyed and given back: tests/win32, where windows can be made)

TEST(ConsoleRunGuard, NoConsoleWindowOnlyKeepsThePcAwake) {
  CallLog log;
  {
    cli::ConsoleRunGuard guard(false, nullptr, log.Calls());
    guard.Update(true, true);
    EXPECT_FALSE(guard.CloseGreyed());
  }
  EXPECT_EQ(log.calls, (std::vector<std::string>{"awake", "may sleep"}));
}

// ---------------------------------------------------------------- Ctrl-C and a close

TEST(ConsoleInterrupts, CtrlCIsSeenAtTheFirstWakeNotByTheBackstop) {
  Win32Loop loop;
  int seen = 0;
  cli::ConsoleInterruptSource source(loop, [&] { ++seen; });
  // The system calls the handler on a thread of its own.
  std::thread([] { cli::ConsoleControlHandler(CTRL_C_EVENT); }).join();
  loop.WaitMessage();  // woken by the event; the backstop is not due yet
  EXPECT_EQ(seen, 1);
  loop.WaitMessage(Ms(50));
  EXPECT_EQ(seen, 1);  // once
}

TEST(ConsoleInterrupts, ACloseIsCtrlCAndHoldsTheProcessUntilTheRunHasEnded) {
  Win32Loop loop;
  int seen = 0;
  auto source = std::make_unique<cli::ConsoleInterruptSource>(loop, [&] { ++seen; });
  std::atomic<bool> returned{false};
  std::thread system([&] {
    cli::ConsoleControlHandler(CTRL_CLOSE_EVENT);
    returned = true;
  });
  const Micros end = loop.Now() + Ms(20000);
  while (seen == 0 && loop.Now() < end) loop.WaitMessage(Ms(1000));
  EXPECT_EQ(seen, 1);  // taken as Ctrl-C: the session aborts the run where it may
  EXPECT_FALSE(returned.load());  // the process may not end yet
  source->RunEnded();
  system.join();
  EXPECT_TRUE(returned.load());
}

}  // namespace
}  // namespace tav
