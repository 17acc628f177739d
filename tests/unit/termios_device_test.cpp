// The POSIX serial device against real pseudo-terminals: the test plays the
// TA on the master side. No test here opens /dev/ttyS*.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/posix/poll_loop.h"
#include "os/serial.h"
#include "os/posix/termios_device.h"
#include "support/pty.h"

namespace tav {
namespace {

using test::Pty;
using test::ScopedEnv;

// Pumps the real loop until the device holds `n` bytes (or 3 s have passed).
bool AwaitInput(PollLoop& loop, TermiosDevice& dev, int n) {
  for (int i = 0; i < 300 && dev.InputCount() < n; ++i) loop.WaitMessage(Ms(10));
  return dev.InputCount() >= n;
}

std::string ReadAll(TermiosDevice& dev) {
  std::string out(static_cast<std::size_t>(dev.InputCount()), '\0');
  out.resize(static_cast<std::size_t>(dev.Read(reinterpret_cast<std::uint8_t*>(out.data()), static_cast<int>(out.size()))));
  return out;
}

// ---------------------------------------------------------------- names

struct NameCase {
  std::string port;
  std::optional<std::string> env;  // TA_VERUP_COM<n> of the port's number, if set
  std::string expected;
};

TEST(ResolvePortDevice, MapsComNamesAndKeepsPaths) {
  // Only names are resolved here; nothing is opened.
  const std::vector<NameCase> cases = {
      {"COM1", std::nullopt, "/dev/ttyS0"},
      {"COM9", std::nullopt, "/dev/ttyS8"},
      {"com2", std::nullopt, "/dev/ttyS1"},
      {"COM1", "", "/dev/ttyS0"},  // set but empty: the default
      {"COM3", "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"COM9", "/dev/pts/17", "/dev/pts/17"},
      {"/dev/pts/4", std::nullopt, "/dev/pts/4"},
      {"./tty-link", std::nullopt, "./tty-link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port + " env=" + c.env.value_or("(unset)"));
    const char digit = c.port.size() == 4 ? c.port[3] : '1';
    ScopedEnv env(std::string("TA_VERUP_COM") + digit, c.env ? c.env->c_str() : nullptr);
    EXPECT_EQ(ResolvePortDevice(c.port), c.expected);
  }
}

TEST(ResolvePortDevice, AVariableMapsOnlyItsOwnPort) {
  ScopedEnv com1("TA_VERUP_COM1", nullptr);
  ScopedEnv com2("TA_VERUP_COM2", "/dev/pts/3");
  EXPECT_EQ(ResolvePortDevice("COM1"), "/dev/ttyS0");
  EXPECT_EQ(ResolvePortDevice("COM2"), "/dev/pts/3");
}

TEST(ResolvePortDevice, RefusesNamesThatAreNeitherComNorPath) {
  for (const std::string name : {"", "COM", "COM0", "COM10", "LPT1", "ttyUSB0", "COMX"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(ResolvePortDevice(name), PortError);
  }
}

// ---------------------------------------------------------------- open

// Each of the line's speeds and the termios speed it must be set as.
struct SpeedRow {
  BaudRate baud;
  speed_t code;
};

class TermiosSettings : public ::testing::TestWithParam<SpeedRow> {};

TEST_P(TermiosSettings, OpenAppliesTheLineSettings) {
  Pty pty;
  ScopedEnv map("TA_VERUP_COM5", pty.Path().c_str());
  PollLoop loop;
  TermiosDevice dev(loop);
  TComPort port(dev);
  port.Port = "COM5";
  port.Baud = GetParam().baud;
  port.Open();
  ASSERT_TRUE(port.Connected());

  termios t{};
  ASSERT_EQ(tcgetattr(pty.Master(), &t), 0);  // the slave's settings
  const speed_t speed = GetParam().code;
  EXPECT_EQ(cfgetispeed(&t), speed);
  EXPECT_EQ(cfgetospeed(&t), speed);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);

  // The mapped device is the one that talks.
  EXPECT_EQ(port.Write("AT\\I\r", 5), 5);
  EXPECT_EQ(pty.Receive(5), "AT\\I\r");
}

INSTANTIATE_TEST_SUITE_P(Speeds, TermiosSettings,
                         ::testing::Values(SpeedRow{BaudRate::br38400, B38400}, SpeedRow{BaudRate::br115200, B115200}),
                         [](const auto& info) { return std::to_string(BitsPerSecond(info.param.baud)); });

// The kind a port call fails with (none: it did not fail).
std::optional<PortErrorKind> KindOf(const std::function<void()>& call, std::string* detail = nullptr,
                                    std::string* text = nullptr) {
  try {
    call();
  } catch (const PortError& e) {
    if (detail) *detail = e.detail();
    if (text) *text = e.what();
    return e.kind();
  }
  return std::nullopt;
}

TEST(TermiosDevice, SecondOpenerIsRefusedUntilTheFirstCloses) {
  Pty pty;
  ScopedEnv map("TA_VERUP_COM2", pty.Path().c_str());
  PollLoop loop;
  TermiosDevice first(loop), second(loop);
  first.Open(pty.Path(), 115200);
  // By path and by a port name that maps to it: the same device either way.
  std::string detail, text;
  EXPECT_EQ(KindOf([&] { second.Open(pty.Path(), 115200); }, &detail, &text), PortErrorKind::Busy);
  EXPECT_EQ(text, "ポートは使用中です");
  EXPECT_EQ(detail, pty.Path() + ": " + std::strerror(EBUSY));  // the device and the system's words
  EXPECT_EQ(KindOf([&] { second.Open("COM2", 115200); }), PortErrorKind::Busy);
  EXPECT_FALSE(second.IsOpen());

  // The refused attempt left the first opener working.
  ASSERT_TRUE(pty.Send("OK"));
  ASSERT_TRUE(AwaitInput(loop, first, 2));
  EXPECT_EQ(ReadAll(first), "OK");

  first.Close();
  second.Open("COM2", 38400);
  EXPECT_TRUE(second.IsOpen());
  EXPECT_THROW(first.Open(pty.Path(), 115200), PortError);
  second.Close();
  first.Open(pty.Path(), 115200);  // closing released everything
  EXPECT_TRUE(first.IsOpen());
}

TEST(TermiosDevice, MissingOrUnsuitableDevicesAreRefused) {
  const std::string file = ::testing::TempDir() + "tav-not-a-tty";
  std::ofstream(file) << "x";
  const std::string folder = ::testing::TempDir() + "tav-not-a-tty.d";
  std::filesystem::create_directories(folder);
  const std::string fifo = ::testing::TempDir() + "tav-not-a-tty.fifo";
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Pty pty;
  ScopedEnv map("TA_VERUP_COM4", "/nonexistent/tav-tty");
  struct Case {
    std::string port;
    int baud;
    PortErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"/nonexistent/tav-tty", 115200, PortErrorKind::NotFound},
      {"COM4", 115200, PortErrorKind::NotFound},          // mapped to a missing device
      {file, 115200, PortErrorKind::NotSerial},           // exists, but is no terminal
      {folder, 115200, PortErrorKind::NotSerial},
      {fifo, 115200, PortErrorKind::NotSerial},
      {pty.Path(), 9600, PortErrorKind::SettingsRefused},  // a speed the line does not use
      {"COM12", 115200, PortErrorKind::NotFound},          // no such port name
  };
  PollLoop loop;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port + " @" + std::to_string(c.baud));
    TermiosDevice dev(loop);
    std::string detail, text;
    EXPECT_EQ(KindOf([&] { dev.Open(c.port, c.baud); }, &detail, &text), c.kind);
    EXPECT_EQ(text, PortErrorText(c.kind));
    EXPECT_EQ(detail.rfind(c.port, 0), 0u) << detail;  // names the device
    EXPECT_FALSE(dev.IsOpen());
  }
  std::filesystem::remove(folder);
  std::remove(fifo.c_str());
  // None of the refusals kept the pseudo-terminal.
  TermiosDevice dev(loop);
  dev.Open(pty.Path(), 115200);
  EXPECT_TRUE(dev.IsOpen());
  std::remove(file.c_str());
}

// ---------------------------------------------------------------- data

TEST(TermiosDevice, DropsNulsBeforeTheyAreCountedOrRead) {
  Pty pty;
  PollLoop loop;
  TermiosDevice dev(loop);
  dev.Open(pty.Path(), 115200);
  ASSERT_TRUE(pty.Send(std::string("\0\r\nO\0\0K\r\n\0", 10)));
  ASSERT_TRUE(AwaitInput(loop, dev, 6));
  EXPECT_EQ(dev.InputCount(), 6);

  std::uint8_t buf[16] = {};
  EXPECT_EQ(dev.Read(buf, 3), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "\r\nO");
  EXPECT_EQ(dev.InputCount(), 3);
  EXPECT_EQ(dev.Read(buf, 16), 3);  // never waits for more
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "K\r\n");
  EXPECT_EQ(dev.InputCount(), 0);
  EXPECT_EQ(dev.Read(buf, 16), 0);

  EXPECT_EQ(dev.OutputCount(), 0);
  EXPECT_EQ(dev.Signals(), csCTS | csDSR);  // no modem lines: always ready
}

TEST(TermiosDevice, EveryOtherByteValuePassesUnchangedBothWays) {
  // No CR/LF translation, no stripping, and XON/XOFF are plain data.
  Pty pty;
  PollLoop loop;
  TermiosDevice dev(loop);
  dev.Open(pty.Path(), 38400);
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));

  ASSERT_EQ(dev.Write(reinterpret_cast<const std::uint8_t*>(all.data()), 256, Ms(1000)), 256);
  EXPECT_EQ(pty.Receive(256), all);

  ASSERT_TRUE(pty.Send(all));
  ASSERT_TRUE(AwaitInput(loop, dev, 255));
  EXPECT_EQ(ReadAll(dev), all.substr(1));
}

TEST(TermiosDevice, HoldsAtMostItsCapacityAndLosesNothing) {
  Pty pty;
  PollLoop loop;
  TermiosDevice dev(loop);
  dev.Open(pty.Path(), 115200);
  const std::size_t total = TermiosDevice::kInputCapacity + 3000;
  std::string sent;
  for (std::size_t i = 0; i < total; ++i) sent.push_back(static_cast<char>(1 + i % 251));
  ASSERT_TRUE(pty.Send(sent));
  ASSERT_TRUE(AwaitInput(loop, dev, static_cast<int>(TermiosDevice::kInputCapacity)));
  EXPECT_EQ(dev.InputCount(), static_cast<int>(TermiosDevice::kInputCapacity));

  std::string got;
  for (int turn = 0; turn < 300 && got.size() < total; ++turn) {
    got += ReadAll(dev);
    loop.WaitMessage(Ms(10));
  }
  EXPECT_EQ(got, sent);
}

TEST(TermiosDevice, PurgeDiscardsInputNotYetRead) {
  Pty pty;
  PollLoop loop;
  TermiosDevice dev(loop);
  dev.Open(pty.Path(), 115200);
  ASSERT_TRUE(pty.Send("stale"));
  ASSERT_TRUE(AwaitInput(loop, dev, 5));
  dev.Purge(true, true);
  EXPECT_EQ(dev.InputCount(), 0);
  ASSERT_TRUE(pty.Send("new"));
  ASSERT_TRUE(AwaitInput(loop, dev, 3));
  EXPECT_EQ(ReadAll(dev), "new");
}

TEST(TermiosDevice, WriteGivesUpAtItsTimeOutAndReportsWhatWasTaken) {
  // The other end reads nothing, so the line's queue fills.
  Pty pty;
  PollLoop loop;
  TermiosDevice dev(loop);
  dev.Open(pty.Path(), 115200);
  const std::string block(1 << 18, 'x');
  const int taken = dev.Write(reinterpret_cast<const std::uint8_t*>(block.data()), static_cast<int>(block.size()), Ms(100));
  EXPECT_GT(taken, 0);
  EXPECT_LT(taken, static_cast<int>(block.size()));
  EXPECT_TRUE(dev.IsOpen());
  // Exactly the bytes counted went out.
  EXPECT_EQ(pty.Receive(static_cast<std::size_t>(taken), std::chrono::milliseconds(500)).size(),
            static_cast<std::size_t>(taken));
}

TEST(TermiosDevice, VanishedDeviceThrowsUntilClosed) {
  Pty pty;
  PollLoop loop;
  TermiosDevice dev(loop);
  dev.Open(pty.Path(), 115200);
  pty.CloseMaster();

  std::uint8_t buf[8];
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"InputCount", [&] { dev.InputCount(); }},
      {"Read", [&] { dev.Read(buf, 8); }},
      {"Write", [&] { dev.Write(buf, 1, Ms(100)); }},
      {"OutputCount", [&] { dev.OutputCount(); }},
      {"Signals", [&] { dev.Signals(); }},
      {"Purge", [&] { dev.Purge(true, true); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    std::string detail, text;
    EXPECT_EQ(KindOf(call, &detail, &text), PortErrorKind::Gone);
    EXPECT_EQ(text, "デバイスとの接続が切れました");  // no system text, no path in what the user reads
    EXPECT_EQ(detail.rfind(pty.Path() + ": ", 0), 0u) << detail;
  }
  EXPECT_TRUE(dev.IsOpen());
  dev.Close();
  EXPECT_FALSE(dev.IsOpen());
  EXPECT_EQ(KindOf([&] { dev.InputCount(); }), PortErrorKind::NotOpen);
}

}  // namespace
}  // namespace tav
