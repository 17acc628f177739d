// The real-system parts of the terminal face: answers read from a
// descriptor while the loop runs, and Ctrl-C delivered to the loop thread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "app/cli/causes.h"
#include "app/cli/posix_terminal.h"
#include "os/posix/poll_loop.h"
#include "sim/virtual_loop.h"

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

// Ctrl-C, Ctrl-\ (SIGQUIT, whose default would end the process with a
// core, erased TA and all), kill's SIGTERM and the terminal's SIGHUP: each
// runs the action once on the loop (none ends the process), and the old
// handlers return.
TEST(CliInterruptSource, EachSignalRunsTheActionOnceOnTheLoopAndTheOldHandlersReturn) {
  const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
  constexpr int kCount = static_cast<int>(std::size(signals));
  struct sigaction before[kCount] {};
  for (int i = 0; i < kCount; ++i) sigaction(signals[i], nullptr, &before[i]);
  {
    PollLoop loop;
    int actions = 0;
    InterruptSource source(loop, [&] { ++actions; });
    raise(SIGINT);
    raise(SIGQUIT);
    raise(SIGTERM);
    raise(SIGTERM);  // a second one is taken the same way, not as "now really"
    raise(SIGHUP);
    EXPECT_EQ(actions, 0);  // nothing runs inside the handler
    loop.WaitMessage(Ms(5000));  // the pipe is readable at once
    EXPECT_EQ(actions, 5);
    source.Poll();
    EXPECT_EQ(actions, 5);
  }
  for (int i = 0; i < kCount; ++i) {
    struct sigaction after {};
    sigaction(signals[i], nullptr, &after);
    EXPECT_EQ(after.sa_handler, before[i].sa_handler) << signals[i];
  }
}

// On a loop that watches no descriptors (virtual time), the backstop timer
// alone brings the signals to the loop.
TEST(CliInterruptSource, ALoopWithoutDescriptorsIsServedByTheTimer) {
  VirtualLoop loop;
  int actions = 0;
  InterruptSource source(loop, [&] { ++actions; });
  raise(SIGQUIT);
  loop.RunFor(Ms(1500));
  EXPECT_EQ(actions, 1);
}

// A name that exists but is no regular file is told as such.
TEST(CliNotAFile, AFolderAPipeAndADeviceAreNamed) {
  const std::string dir = ::testing::TempDir() + "tav-cli-nofile";
  std::filesystem::create_directories(dir);
  const std::string fifo = dir + "/RM620.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(NotAFileNote(dir), "原因: " + dir + " はファイルではありません (フォルダ)");
  EXPECT_EQ(NotAFileNote(fifo), "原因: " + fifo + " はファイルではありません (名前付きパイプ)");
  EXPECT_EQ(NotAFileNote("/dev/null"), "原因: /dev/null はファイルではありません (デバイス)");
  EXPECT_EQ(NotAFileNote(dir + "/missing"), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tav::cli
