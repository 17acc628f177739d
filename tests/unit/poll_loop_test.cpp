// The real event loop: its waits sleep until something happens (a timer, a
// wake, new bytes on the serial device) and do not return again and again
// for bytes that merely sit unread. Counts of returns over a short real
// interval show spinning; nothing here measures speed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "os/event_loop.h"
#include "os/posix/poll_loop.h"
#include "os/posix/termios_device.h"
#include "support/pty.h"
#include "support/real_loop_tests.h"

namespace tav::test {
INSTANTIATE_TYPED_TEST_SUITE_P(Poll, RealLoop, ::testing::Types<PollLoop>);
}  // namespace tav::test

namespace tav {
namespace {

using test::Pty;
using test::kSleepyReturns;
using test::ReturnsDuring;

bool AwaitInput(PollLoop& loop, TermiosDevice& dev, int n) {
  for (int i = 0; i < 300 && dev.InputCount() < n; ++i) loop.WaitMessage(Ms(10));
  return dev.InputCount() >= n;
}

TEST(PollLoop, NewBytesEndTheWait) {
  Pty pty;
  PollLoop loop;
  TermiosDevice dev(loop);
  dev.Open(pty.Path(), 115200);
  std::thread ta([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.Send("\r\nOK\r\n");
  });
  const Micros start = loop.Now();
  loop.WaitMessage(Ms(5000));
  ta.join();
  EXPECT_LT(loop.Now() - start, Ms(4000));
  EXPECT_EQ(dev.InputCount(), 6);
}

TEST(PollLoop, UnreadBytesDoNotWakeTheWaitAgain) {
  Pty pty;
  PollLoop loop;
  TermiosDevice dev(loop);
  dev.Open(pty.Path(), 115200);
  ASSERT_TRUE(pty.Send("\r\nOK\r\n"));
  // Nobody asks for the bytes (the program idles between steps); the loop
  // wakes for their arrival and then sleeps.
  EXPECT_LE(ReturnsDuring(loop, Ms(500)), kSleepyReturns);
  EXPECT_EQ(dev.InputCount(), 6);
  // Counted but still unread: the same.
  EXPECT_LE(ReturnsDuring(loop, Ms(500)), kSleepyReturns);
  EXPECT_EQ(dev.InputCount(), 6);

  // And it still wakes for the next arrival.
  ASSERT_TRUE(pty.Send("+"));
  ASSERT_TRUE(AwaitInput(loop, dev, 7));
}

TEST(PollLoop, FullDeviceQueueDoesNotWakeTheWaitAgain) {
  // More than the device holds: the rest stays in the kernel, readable,
  // until the owner makes room.
  Pty pty;
  PollLoop loop;
  TermiosDevice dev(loop);
  dev.Open(pty.Path(), 115200);
  const int cap = static_cast<int>(TermiosDevice::kInputCapacity);
  ASSERT_TRUE(pty.Send(std::string(static_cast<std::size_t>(cap) + 2000, 'x')));
  EXPECT_LE(ReturnsDuring(loop, Ms(500)), kSleepyReturns);
  EXPECT_EQ(dev.InputCount(), cap);

  std::uint8_t buf[1000];
  ASSERT_EQ(dev.Read(buf, 1000), 1000);
  loop.WaitMessage(Ms(1000));  // room again: what waited in the kernel comes in
  EXPECT_EQ(dev.InputCount(), cap);
}

TEST(PollLoop, HungUpDeviceDoesNotWakeTheWaitAgain) {
  Pty pty;
  PollLoop loop;
  TermiosDevice dev(loop);
  dev.Open(pty.Path(), 115200);
  pty.CloseMaster();
  EXPECT_LE(ReturnsDuring(loop, Ms(500)), kSleepyReturns);
  EXPECT_THROW(dev.InputCount(), PortError);
  dev.Close();
  EXPECT_LE(ReturnsDuring(loop, Ms(300)), 6);
}

TEST(PollLoop, ClosedDeviceIsNoLongerWatched) {
  Pty pty;
  PollLoop loop;
  {
    TermiosDevice dev(loop);
    dev.Open(pty.Path(), 115200);
    dev.Close();
    dev.Open(pty.Path(), 115200);
  }  // destroyed while open
  ASSERT_TRUE(pty.Send("late"));
  EXPECT_LE(ReturnsDuring(loop, Ms(300)), 6);
}

}  // namespace
}  // namespace tav
