// The COM port on Windows against simulated TAs on pseudo-terminals, mapped
// to COM ports in the Wine prefix by tests/wine/unit.sh, which names the
// ports in the environment. Each wait below waits for the event it needs
// with a generous limit; counts of loop returns over a short interval show
// spinning, nothing here measures speed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "os/serial.h"
#include "os/win32/win32_device.h"
#include "os/win32/win32_loop.h"
#include "support/loop_probe.h"

namespace tav {
namespace {

constexpr const char* kModeInit = "ATE0Q0V1\\Q3\r";

std::string PortFrom(const char* variable) {
  const char* v = std::getenv(variable);
  return v == nullptr ? std::string() : std::string(v);
}

#define REQUIRE_PORT(var, name)                                                            \
  const std::string var = PortFrom(name);                                                  \
  if (var.empty()) GTEST_SKIP() << name << " is not set: run through tests/wine/unit.sh, " \
                                           "which starts the simulated TAs";

void Send(Win32Device& dev, const std::string& text) {
  ASSERT_EQ(dev.Write(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()), Ms(5000)),
            static_cast<int>(text.size()));
}

// Waits (sleeping in the loop) until `n` bytes are held; 20 s at most.
bool AwaitInput(Win32Loop& loop, Win32Device& dev, int n) {
  const Micros end = loop.Now() + Ms(20000);
  while (dev.InputCount() < n && loop.Now() < end) loop.WaitMessage(Ms(100));
  return dev.InputCount() >= n;
}

std::string ReadAll(Win32Device& dev) {
  std::string got;
  std::uint8_t buf[256];
  for (int n; (n = dev.Read(buf, sizeof buf)) > 0;) got.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n));
  return got;
}

// Reads until the reply holds "\r\nOK\r\n"; 20 s at most.
std::string AwaitReply(Win32Loop& loop, Win32Device& dev) {
  std::string got;
  const Micros end = loop.Now() + Ms(20000);
  while (got.find("\r\nOK\r\n") == std::string::npos && loop.Now() < end) {
    loop.WaitMessage(Ms(100));
    got += ReadAll(dev);
  }
  return got;
}

using test::kSleepyReturns;
using test::ReturnsDuring;

// Wine's ntdll says who it is; Windows' does not.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Device Manager's names, COM10 and up included (where USB adapters land),
// open in the \\.\ form, which alone reaches a port above COM9.
TEST(Win32PortName, ComNamesAndTheDeviceForm) {
  struct Case {
    const char* port;
    const wchar_t* device;  // nullptr: refused
  };
  const Case cases[] = {
      {"COM1", L"\\\\.\\COM1"},     {"com9", L"\\\\.\\COM9"},         {"COM12", L"\\\\.\\COM12"},
      {"cOm10", L"\\\\.\\COM10"},   {"COM256", L"\\\\.\\COM256"},     {"\\\\.\\COM12", L"\\\\.\\COM12"},
      {"COM0", nullptr},            {"COM1x", nullptr},               {"COM012", nullptr},
      {"COM1000", nullptr},         {"COM", nullptr},                 {"LPT1", nullptr},
      {"", nullptr},                {"C:\\fw\\RM620.bin", nullptr},   {"\\\\.\\", nullptr},
  };
  for (const Case& c : cases) {
    const auto got = Win32PortDevice(c.port);
    if (c.device == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.port;
    } else {
      ASSERT_TRUE(got.has_value()) << c.port;
      EXPECT_EQ(*got, c.device) << c.port;
    }
  }
}

TEST(Win32Device, RefusedNamesAndMissingPortsLeaveNothingOpen) {
  REQUIRE_PORT(missing, "TAV_TEST_COM_MISSING");
  Win32Loop loop;
  Win32Device dev(loop);
  for (const std::string& port : {std::string("COM1x"), std::string("LPT1"), missing}) {
    try {
      dev.Open(port, 115200);
      ADD_FAILURE() << port << " opened";
    } catch (const PortError& e) {
      // Wine opens a mapping whose device is missing and then finds no
      // serial port behind it; Windows says that nothing is there.
      if (port == missing)
        EXPECT_TRUE(e.kind() == PortErrorKind::NotFound || e.kind() == PortErrorKind::NotSerial) << port;
      else
        EXPECT_EQ(e.kind(), PortErrorKind::NotFound) << port;
      EXPECT_NE(e.detail().find(port), std::string::npos) << e.detail();  // the system's words, for stderr
    }
    EXPECT_FALSE(dev.IsOpen()) << port;
  }
  EXPECT_LE(ReturnsDuring(loop, Ms(300)), 6);  // nothing left watched
}

TEST(Win32Device, AnswersArriveAndEndTheWait) {
  REQUIRE_PORT(port, "TAV_TEST_COM_TA");
  Win32Loop loop;
  Win32Device dev(loop);
  dev.Open(port, 115200);
  ASSERT_TRUE(dev.IsOpen());
  EXPECT_EQ(dev.Signals(), static_cast<unsigned>(csCTS | csDSR));
  Send(dev, kModeInit);
  const std::string first = AwaitReply(loop, dev);  // echoed while the TA's echo was on
  EXPECT_TRUE(first == "\r\nOK\r\n" || first == std::string(kModeInit) + "\r\nOK\r\n") << first;
  Send(dev, kModeInit);
  EXPECT_EQ(AwaitReply(loop, dev), "\r\nOK\r\n");  // byte for byte, echo off
  EXPECT_EQ(dev.OutputCount(), 0);
  dev.Close();
  EXPECT_FALSE(dev.IsOpen());
  dev.Close();  // twice is harmless
}

// Among our own programs a port is kept by the run that holds it (Wine's
// driver lets a second opener in): a second run is refused before it
// opens, while the holding run closes and opens its port at will.
TEST(Win32Device, ARunsHoldKeepsOthersOutAndNotItself) {
  REQUIRE_PORT(port, "TAV_TEST_COM_TA");
  Win32Loop loop;
  Win32Device first(loop);
  TComPort held(first, &SystemPortLocks());
  held.Port = port;
  held.Baud = BaudRate::br38400;
  held.Hold();
  held.Open();
  ASSERT_TRUE(held.Connected());
  held.Close();
  held.Open();  // reopened under its own hold, as after a restart
  EXPECT_TRUE(held.Connected());
  Win32Device other(loop);
  TComPort second(other, &SystemPortLocks());
  second.Port = port;
  try {
    second.Hold();
    ADD_FAILURE() << "held twice";
  } catch (const PortError& e) {
    EXPECT_EQ(e.kind(), PortErrorKind::Busy);
  }
  EXPECT_FALSE(other.IsOpen());
  held.Close();
  held.Release();
  second.Hold();  // free again
  second.Open();
  EXPECT_TRUE(second.Connected());
}

TEST(Win32Device, UnreadBytesDoNotWakeTheWaitAgain) {
  REQUIRE_PORT(port, "TAV_TEST_COM_TA");
  Win32Loop loop;
  Win32Device dev(loop);
  dev.Open(port, 115200);
  Send(dev, kModeInit);
  ASSERT_TRUE(AwaitInput(loop, dev, 6));
  loop.WaitMessage(Ms(300));  // the rest of the reply
  const int held = dev.InputCount();
  // Counted but never read: the loop sleeps.
  EXPECT_LE(ReturnsDuring(loop, Ms(500)), kSleepyReturns);
  EXPECT_EQ(dev.InputCount(), held);
  // And it still wakes for the next reply.
  Send(dev, kModeInit);
  ASSERT_TRUE(AwaitInput(loop, dev, held + 6));
  EXPECT_LE(ReturnsDuring(loop, Ms(500)), kSleepyReturns);
}

TEST(Win32Device, PurgeDropsWhatWasReceived) {
  REQUIRE_PORT(port, "TAV_TEST_COM_TA");
  Win32Loop loop;
  Win32Device dev(loop);
  dev.Open(port, 115200);
  Send(dev, kModeInit);
  ASSERT_TRUE(AwaitInput(loop, dev, 6));
  dev.Purge(true, true);
  EXPECT_EQ(dev.InputCount(), 0);
  Send(dev, kModeInit);  // the port reads on after a purge
  EXPECT_EQ(AwaitReply(loop, dev), "\r\nOK\r\n");
}

TEST(Win32Device, NulsAreDroppedByUs) {
  REQUIRE_PORT(port, "TAV_TEST_COM_NULS");
  Win32Loop loop;
  Win32Device dev(loop);
  dev.Open(port, 115200);
  // The simulated TA puts a NUL after every second byte of its answers.
  Send(dev, kModeInit);
  AwaitReply(loop, dev);
  Send(dev, kModeInit);
  EXPECT_EQ(AwaitReply(loop, dev), "\r\nOK\r\n");
}

TEST(Win32Device, AFullQueueWaitsInTheDriverUntilThereIsRoom) {
  REQUIRE_PORT(port, "TAV_TEST_COM_LONG");
  Win32Loop loop;
  Win32Device dev(loop);
  dev.Open(port, 115200);
  Send(dev, kModeInit);  // answered with more than the queue holds
  const int cap = static_cast<int>(Win32Device::kInputCapacity);
  ASSERT_TRUE(AwaitInput(loop, dev, cap));
  EXPECT_LE(ReturnsDuring(loop, Ms(500)), kSleepyReturns);
  EXPECT_EQ(dev.InputCount(), cap);
  std::string got = ReadAll(dev);
  const Micros end = loop.Now() + Ms(20000);
  while (got.find("\r\nOK\r\n") == std::string::npos && loop.Now() < end) {
    loop.WaitMessage(Ms(100));
    got += ReadAll(dev);
  }
  EXPECT_GT(got.size(), static_cast<std::size_t>(cap));
  EXPECT_NE(got.find("\r\nOK\r\n"), std::string::npos);
}

TEST(Win32Device, AVanishedDeviceFailsEveryCallUntilClosed) {
  REQUIRE_PORT(port, "TAV_TEST_COM_VANISH");
  Win32Loop loop;
  Win32Device dev(loop);
  dev.Open(port, 115200);
  // Two firmware areas restarting like a USB device: after the OK the
  // terminal goes away.
  Send(dev, "AT%MLR\r");
  bool failed = false;
  const Micros end = loop.Now() + Ms(20000);
  while (!failed && loop.Now() < end) {
    try {
      dev.InputCount();
      dev.Read(nullptr, 0);
      loop.WaitMessage(Ms(100));
    } catch (const PortError&) {
      failed = true;
    }
  }
  ASSERT_TRUE(failed) << "the device never reported that it had gone";
  try {
    dev.InputCount();
    ADD_FAILURE() << "still usable";
  } catch (const PortError& e) {
    EXPECT_EQ(e.kind(), PortErrorKind::Gone);
  }
  EXPECT_THROW(dev.Signals(), PortError);
  EXPECT_LE(ReturnsDuring(loop, Ms(500)), kSleepyReturns);
  dev.Close();
  EXPECT_FALSE(dev.IsOpen());
}

// What only a real driver shows. Under Wine these are skipped with the
// reason; the code covers each without the driver's help as well.
TEST(Win32Device, TheDriverRefusesASecondOpener) {
  REQUIRE_PORT(port, "TAV_TEST_COM_TA");
  if (UnderWine())
    GTEST_SKIP() << "needs a real serial driver: Wine lets a second opener in (a run's hold on its port keeps "
                    "our own programs apart there)";
  Win32Loop loop;
  Win32Device dev(loop);
  dev.Open(port, 115200);
  const HANDLE other = CreateFileW(Win32PortDevice(port)->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
}

TEST(Win32Device, TheDriverReportsTheModemLines) {
  REQUIRE_PORT(port, "TAV_TEST_COM_TA");
  if (UnderWine())
    GTEST_SKIP() << "needs a real serial driver: Wine over a pseudo-terminal cannot report modem lines (CTS and DSR "
                    "then count as on, as for a USB adapter that cannot either)";
  Win32Loop loop;
  Win32Device dev(loop);
  dev.Open(port, 115200);
  const HANDLE h = CreateFileW(Win32PortDevice(port)->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  DWORD status = 0;
  // A TA on the line holds CTS and DSR on while it can take data.
  ASSERT_TRUE(h == INVALID_HANDLE_VALUE || GetCommModemStatus(h, &status));
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  EXPECT_EQ(dev.Signals() & (csCTS | csDSR), static_cast<unsigned>(csCTS | csDSR));
}

}  // namespace
}  // namespace tav
