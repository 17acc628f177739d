// The ta-sim program on a real pseudo-terminal, reached through the POSIX
// serial device as the utility reaches a port; and the ta-mkimage program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/posix/poll_loop.h"
#include "os/posix/termios_device.h"
#include "sim/image_maker.h"

// Runs the built simulator as a child process and talks to it as a host would, through the
// symbolic link it publishes for its pseudo-terminal. The fixture gives each test its own
// directory, holding the link, the captured output and other result files. A dialogue test calls
// Start, which waits for the link, then opens dev on it and exchanges commands. Result files are
// read after the child is signalled and waited for, except where a test polls the output. The
// image tool is run the same way, without a port.
extern char** environ;

namespace tav::sim {
namespace {

namespace fs = std::filesystem;
const std::string kOk = "\r\nOK\r\n";

// Yields an empty string when the file can't be opened, so it can be polled before the child has
// written anything. Binary mode keeps the bytes as they are for exact comparison.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs a program with its output in a file; `Wait` or the destructor ends it.
class Program {
 public:
  Program(const std::string& binary, const std::vector<std::string>& args, const fs::path& out) {
    std::vector<std::string> all{binary};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `all`, which must therefore stay alive and unchanged
    // until posix_spawn returns.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added, so descriptor 1 is already the file when 2 is
    // made a copy of it.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, binary.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Program() {
    // Wait reaps the killed child. After an explicit Wait pid_ is -1 and nothing happens here.
    if (pid_ > 0) Signal(SIGKILL), Wait();
  }
  bool Started() const { return pid_ > 0; }
  // Needs a started child that has not been waited for yet; otherwise pid_ holds no process.
  void Signal(int sig) { kill(pid_, sig); }
  // The exit status, or -1 when it did not end normally.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    // Forgetting the pid keeps the destructor from signalling a number the system may since have
    // given to another process.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// Tests the condition before the clock, so it is tried at least once, and then about every 5 ms
// until the limit.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class TaSimProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart, as in
    // tav_tasim_4711_HelpAndBadOptions.
    dir = fs::temp_directory_path() /
          ("tav_tasim_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    link = (dir / "ttyTA").string();
  }
  // The child must be gone before its directory is removed, or it could still write there.
  void TearDown() override {
    dev.Close();
    sim.reset();
    fs::remove_all(dir);
  }
  // is_symlink looks at the link itself, so a link whose target has gone still counts as there.
  bool LinkThere() const { return fs::is_symlink(link); }
  void Start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--link", link});
    sim = std::make_unique<Program>(TAV_SIM_BINARY, args, dir / "out.txt");
    ASSERT_TRUE(sim->Started());
    ASSERT_TRUE(WaitFor([&] { return LinkThere(); })) << ReadFile(dir / "out.txt");
  }
  void Send(const std::string& s) {
    ASSERT_EQ(dev.Write(reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<int>(s.size()), Ms(5000)),
              static_cast<int>(s.size()));
  }
  // What arrives until it holds `want` (or `limit` passes).
  std::string ReadUntil(const std::string& want, Micros limit = Ms(5000)) {
    std::string got;
    const Micros end = loop.Now() + limit;
    // Searches all the text gathered so far, so a `want` split over two reads is still found. The
    // result may run past `want`, and on a timeout it is whatever came.
    while (got.find(want) == std::string::npos && loop.Now() < end) {
      if (const int n = dev.InputCount(); n > 0) {
        std::string piece(static_cast<std::size_t>(n), '\0');
        piece.resize(static_cast<std::size_t>(dev.Read(reinterpret_cast<std::uint8_t*>(piece.data()), n)));
        got += piece;
        continue;
      }
      // Short waits let the loop look at its deadline even when nothing arrives.
      loop.WaitMessage(Ms(20));
    }
    return got;
  }
  // Input is not purged first, so leftovers of an earlier reply would show up at the front of this
  // one.
  std::string Exchange(const std::string& cmd, const std::string& want = kOk) {
    Send(cmd);
    return ReadUntil(want);
  }
  // The port goes away with the TA's restart and comes back.
  void RideOutUsbRestart() {
    dev.Close();
    // The old link must be seen to go first; otherwise the next wait for it could be satisfied
    // before the restart began.
    ASSERT_TRUE(WaitFor([&] { return !LinkThere(); }));
    EXPECT_THROW(dev.Open(link, 115200), PortError);
    ASSERT_TRUE(WaitFor([&] { return LinkThere(); }));
    ASSERT_NO_THROW(dev.Open(link, 115200));
  }

  fs::path dir;
  std::string link;
  PollLoop loop;
  // Declared after loop, which it refers to, so it is built later and destroyed earlier.
  TermiosDevice dev{loop};
  std::unique_ptr<Program> sim;
};

TEST_F(TaSimProgram, WholeUpdateWithTwoUsbRestarts) {
  Start({"--restart-time", "700", "--restart-delay", "100", "--erase-time", "300", "--stars", "2", "--reply-delay", "5",
         "--verdict-delay", "50", "--transcript", (dir / "t.txt").string(), "--payload-out",
         (dir / "p.bin").string()});
  // The link is published first, the news line a moment later.
  EXPECT_TRUE(WaitFor([&] { return ReadFile(dir / "out.txt").find("ready at " + link) != std::string::npos; }))
      << ReadFile(dir / "out.txt");
  ASSERT_NO_THROW(dev.Open(link, 115200));

  // The command comes back because echo is still on when it is sent. E0 turns echo off, so AT%MLR
  // below yields only the OK; after each restart the echo is back.
  EXPECT_EQ(Exchange("ATE0Q0V1\\Q3\r"), "ATE0Q0V1\\Q3\r" + kOk);
  EXPECT_NE(Exchange("ATI3\\I1\r").find("Firm area : 1"), std::string::npos);
  EXPECT_EQ(Exchange("AT%MLR\r"), kOk);
  RideOutUsbRestart();

  EXPECT_EQ(Exchange("ATE0Q0V1\r"), "ATE0Q0V1\r" + kOk);
  const std::string prompt = Exchange("\rAT&Vlup\r");
  EXPECT_NE(prompt.find("Version up? Y/N"), std::string::npos);
  EXPECT_NE(Exchange("Y", "RM620\r").find("RM620\r"), std::string::npos);
  // The two stars match --stars 2 above.
  EXPECT_EQ(Exchange("Y", "COM\r\n"), "**\r\nCOM\r\n");

  ImageSpec image_spec;
  image_spec.payload_size = 2000;
  const std::string image = MakeImage(image_spec);
  const std::string payload = PayloadOf(image);
  // The explicit length of 10 is needed because the text holds NUL bytes. The closing 0x07CC is
  // 1996, four below the payload size of 2000; the paced test has 0x077C, 1916, for 1920. Change
  // header and size together.
  Send(std::string("A\x00\x01\xA0\x00\x00\x00\x07\xCC\r", 10));
  for (std::size_t at = 0; at < payload.size(); at += 50) Send(payload.substr(at, 50));
  EXPECT_NE(ReadUntil("LOADCOM").find("LOADCOM"), std::string::npos);
  RideOutUsbRestart();

  EXPECT_EQ(Exchange("ATE0Q0V1\r"), "ATE0Q0V1\r" + kOk);
  EXPECT_EQ(Exchange("AT\\I\r").substr(0, 6), "\r\n1.01");
  dev.Close();

  sim->Signal(SIGTERM);
  // A status of 0 shows the program handled the signal and ended normally, since Wait gives -1 for
  // a child killed by one. Its files are complete from here on.
  EXPECT_EQ(sim->Wait(), 0);
  EXPECT_FALSE(LinkThere());
  EXPECT_EQ(ReadFile(dir / "p.bin"), payload);
  const std::string transcript = ReadFile(dir / "t.txt");
  // The transcript writes control characters as escapes and doubles backslashes, so the file holds
  // \\Q3\r where the host sent \Q3 and a carriage return.
  EXPECT_NE(transcript.find(" H> \"ATE0Q0V1\\\\Q3\\r\""), std::string::npos) << transcript;
  EXPECT_NE(transcript.find(" T> \"\\r\\nLOADCOM\\r\\n\""), std::string::npos);
  std::size_t vanishes = 0;
  // Stepping on by one keeps the next search from finding the same match again.
  for (std::size_t at = 0; (at = transcript.find("restart: the port vanishes", at)) != std::string::npos; ++at)
    ++vanishes;
  EXPECT_EQ(vanishes, 2u);
}

TEST_F(TaSimProgram, UartRestartKeepsTheLinkAndIsMuteAWhile) {
  // The restart runs from about 50 to 1550 ms after AT%MLR. The test reopens at about 200, listens
  // until 700 and, after sleeping 1200 more, tries again at about 1900. Changing one of these
  // times means checking the others.
  Start({"--restart", "uart", "--restart-time", "1500", "--restart-delay", "50", "--reply-delay", "5",
         "--power-on-modes", "E0Q0V1"});
  ASSERT_NO_THROW(dev.Open(link, 115200));
  EXPECT_EQ(Exchange("AT%MLR\r"), kOk);
  dev.Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(LinkThere());
  ASSERT_NO_THROW(dev.Open(link, 115200));
  Send("ATE0Q0V1\r");
  EXPECT_EQ(ReadUntil(kOk, Ms(500)), "");  // mute while it restarts
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  // An exact match also shows that the command sent during the mute time is not answered late.
  EXPECT_EQ(Exchange("ATE0Q0V1\r"), kOk);
  dev.Close();
  sim->Signal(SIGINT);
  EXPECT_EQ(sim->Wait(), 0);
  EXPECT_FALSE(LinkThere());
}

TEST_F(TaSimProgram, PacedReadingIsNoFasterThanTheLine) {
  // Delays are kept tiny because the simulator's own waiting would count towards the measured time
  // and could hide reading that is too fast.
  Start({"--pace", "--baud", "38400", "--areas", "1", "--erase-time", "50", "--stars", "0", "--reply-delay", "1",
         "--verdict-delay", "1", "--power-on-modes", "E0Q0V1"});
  ASSERT_NO_THROW(dev.Open(link, 38400));
  EXPECT_NE(Exchange("AT&Vlup\r").find("Version up? Y/N"), std::string::npos);
  Exchange("Y", "RM620\r");
  Exchange("Y", "COM\r\n");
  ImageSpec image_spec;
  image_spec.payload_size = 1920;  // with the header 1930 bytes: half a second at 3840 bytes a second
  const std::string image = MakeImage(image_spec);
  const auto start = std::chrono::steady_clock::now();
  Send(std::string("A\x00\x01\xA0\x00\x00\x00\x07\x7C\r", 10) + PayloadOf(image));
  EXPECT_NE(ReadUntil("LOADCOM", Ms(10000)).find("LOADCOM"), std::string::npos);
  // 1930 bytes at 3840 a second take about 503 ms, so the bound leaves some 50 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
}

TEST_F(TaSimProgram, HelpAndBadOptions) {
  Program help(TAV_SIM_BINARY, {"--help"}, dir / "help.txt");
  EXPECT_EQ(help.Wait(), 0);
  const std::string text = ReadFile(dir / "help.txt");
  for (const char* opt : {"--link", "--areas", "--version", "--new-version", "--id", "--listing", "--restart",
                          "--restart-time", "--fault", "--pace", "--transcript", "--payload-out"})
    EXPECT_NE(text.find(opt), std::string::npos) << opt;
  Program bad(TAV_SIM_BINARY, {"--fault", "identify:sideways"}, dir / "bad.txt");
  EXPECT_EQ(bad.Wait(), 2);
  EXPECT_FALSE(LinkThere());
}

TEST_F(TaSimProgram, MkimageWritesWhatItIsAskedFor) {
  const fs::path out = dir / "img.bin";
  Program mk(TAV_MKIMAGE_BINARY,
             {"--version", "1.23", "--id", "RM630", "--id-pad", "blank", "--address", "0001a000", "--size", "1000",
              "--bad-sum", out.string()},
             dir / "mk.txt");
  ASSERT_EQ(mk.Wait(), 0) << ReadFile(dir / "mk.txt");
  ImageSpec image_spec;
  image_spec.version = "1.23";
  image_spec.id = "RM630";
  image_spec.id_pad = ' ';
  image_spec.address = "0001a000";
  // --size counts the whole image, 24 bytes more than the payload: 1000 - 24 = 976. The size of 23
  // below can't cover even those 24 and is refused with status 2.
  image_spec.payload_size = 976;
  image_spec.good_sum = false;
  EXPECT_EQ(ReadFile(out), MakeImage(image_spec));
  Program bad(TAV_MKIMAGE_BINARY, {"--size", "23", out.string()}, dir / "mk2.txt");
  EXPECT_EQ(bad.Wait(), 2);
}

}  // namespace
}  // namespace tav::sim
