// The real event loop on Windows: its waits sleep until something happens
// (a timer, a wake, a watched handle) and keep the timer rules of every
// other loop. Counts of returns over a short real interval show spinning;
// nothing here measures speed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/event_loop.h"
#include "platform/win32_loop.h"

namespace tav {
namespace {

int ReturnsDuring(Win32Loop& loop, Micros span, Micros step = Ms(100)) {
  const Micros end = loop.Now() + span;
  int returns = 0;
  while (loop.Now() < end) {
    loop.WaitMessage(step);
    ++returns;
  }
  return returns;
}

TEST(Win32Loop, IdleWaitSleeps) {
  Win32Loop loop;
  EXPECT_LE(ReturnsDuring(loop, Ms(300)), 6);
}

TEST(Win32Loop, WaitEndsWhenATimerFallsDueAndNotBefore) {
  Win32Loop loop;
  TTimer timer(loop, 50, true);
  int fired = 0;
  timer.SetOnTimer([&] { ++fired; });
  for (int i = 1; i <= 4; ++i) {
    loop.WaitMessage(Ms(5000));
    EXPECT_EQ(fired, i);
  }
}

TEST(Win32Loop, PostedTaskRunsWithoutSleeping) {
  Win32Loop loop;
  bool ran = false;
  loop.Post([&] { ran = true; });
  const Micros start = loop.Now();
  loop.WaitMessage(Ms(5000));
  EXPECT_TRUE(ran);
  EXPECT_LT(loop.Now() - start, Ms(4000));
}

TEST(Win32Loop, WakeFromAnotherThreadEndsTheWait) {
  Win32Loop loop;
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.Wake();
  });
  const Micros start = loop.Now();
  loop.WaitMessage(Ms(5000));
  waker.join();
  EXPECT_LT(loop.Now() - start, Ms(4000));
}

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
