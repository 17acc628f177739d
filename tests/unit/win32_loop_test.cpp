// The real event loop on Windows: the tests every real loop passes, and
// what only this one has: watched handles, window messages and timers that
// keep running inside the system's own loops.
#include <gtest/gtest.h>

#include "os/event_loop.h"
#include "os/win32/win32_loop.h"
#include "support/real_loop_tests.h"

namespace tav::test {
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, RealLoop, ::testing::Types<Win32Loop>);
}  // namespace tav::test

namespace tav {
namespace {

using test::ReturnsDuring;

TEST(Win32Loop, SignaledHandleRunsItsWatchOnlyWhileWatched) {
  Win32Loop loop;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int runs = 0;
  const auto id = loop.WatchHandle(event, [&] {
    ++runs;
    ResetEvent(event);
  });
  SetEvent(event);
  loop.WaitMessage(Ms(5000));
  EXPECT_EQ(runs, 1);
  EXPECT_LE(ReturnsDuring(loop, Ms(300)), 6);  // reset: no more wake-ups

  loop.SetHandleWatched(id, false);
  SetEvent(event);
  EXPECT_LE(ReturnsDuring(loop, Ms(300)), 6);  // signaled but not watched
  EXPECT_EQ(runs, 1);
  loop.SetHandleWatched(id, true);
  loop.WaitMessage(Ms(5000));
  EXPECT_EQ(runs, 2);

  loop.UnwatchHandle(id);
  SetEvent(event);
  EXPECT_LE(ReturnsDuring(loop, Ms(300)), 6);
  EXPECT_EQ(runs, 2);
  CloseHandle(event);
}

TEST(Win32Loop, WindowMessagesAreDispatchedAndQuitIsNoted) {
  Win32Loop loop;
  bool seen = false;
  loop.SetMessageFilter([&](MSG& msg) {
    if (msg.message != WM_APP) return false;
    seen = true;
    return true;
  });
  PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
  loop.WaitMessage(Ms(5000));
  EXPECT_TRUE(seen);
  EXPECT_FALSE(loop.QuitReceived());
  PostQuitMessage(0);
  loop.WaitMessage(Ms(5000));
  EXPECT_TRUE(loop.QuitReceived());
}

TEST(Win32Loop, TimersRunInsideALoopOfTheSystem) {
  // What MessageBoxW's own loop does: take and dispatch window messages
  // only. Our timers keep running meanwhile.
  Win32Loop loop;
  loop.EnableTimersInForeignLoops();
  TTimer timer(loop, 30, true);
  int fired = 0;
  timer.SetOnTimer([&] { ++fired; });
  loop.ProcessMessages();  // arms the system's timer
  const DWORD end = GetTickCount() + 10000;
  MSG msg;
  while (fired < 3 && GetTickCount() < end) {
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    DispatchMessageW(&msg);
  }
  EXPECT_GE(fired, 3);
}

}  // namespace
}  // namespace tav
