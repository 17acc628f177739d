// The real-system parts of the terminal face: answers read from a
// descriptor while the loop runs, and Ctrl-C delivered to the loop thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "app/cli/posix_terminal.h"
#include "platform/poll_loop.h"

namespace tav::cli {
namespace {

struct Pipe {
  int fd[2];
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    close(fd[0]);
    if (fd[1] >= 0) close(fd[1]);
  }
  void Send(const std::string& s) { ASSERT_EQ(write(fd[1], s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void CloseWriter() {
    close(fd[1]);
    fd[1] = -1;
  }
};

TEST(CliFdLineReader, ReadsLineByLineThenSeesTheEnd) {
  PollLoop loop;
  Pipe p;
  FdLineReader reader(loop, p.fd[0]);
  const auto never = [] { return false; };
  p.Send("y\nno\npartial");
  p.CloseWriter();
  EXPECT_EQ(reader.ReadLine(never), std::optional<std::string>("y"));
  EXPECT_EQ(reader.ReadLine(never), std::optional<std::string>("no"));
  // An unfinished line at the end of input answers nothing.
  EXPECT_EQ(reader.ReadLine(never), std::nullopt);
}

TEST(CliFdLineReader, KeepsTheLoopRunningWhileWaitingAndStopsWhenCancelled) {
  PollLoop loop;
  Pipe p;
  FdLineReader reader(loop, p.fd[0]);
  bool cancelled = false;
  int ticks = 0;
  TTimer timer(loop, 1, true);
  timer.SetOnTimer([&] {
    if (++ticks == 3) cancelled = true;  // Ctrl-C while nothing was typed
  });
  EXPECT_EQ(reader.ReadLine([&] { return cancelled; }), std::nullopt);
  EXPECT_EQ(ticks, 3);
}

TEST(CliInterruptSource, EachSigintRunsTheActionOnceOnTheLoopAndTheOldHandlerReturns) {
  struct sigaction before {};
  sigaction(SIGINT, nullptr, &before);
  {
    PollLoop loop;
    int actions = 0;
    InterruptSource source(loop, [&] { ++actions; });
    raise(SIGINT);
    raise(SIGINT);
    EXPECT_EQ(actions, 0);  // nothing runs inside the handler
    loop.WaitMessage(Ms(5000));  // the pipe is readable at once
    EXPECT_EQ(actions, 2);
    source.Poll();
    EXPECT_EQ(actions, 2);
  }
  struct sigaction after {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace tav::cli
