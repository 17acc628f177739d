// The simulated serial device on virtual time: the output queue drains at
// the line rate and only while CTS is on, modem lines are the peer's to set,
// replies arrive when the peer says, and the device can refuse to open or
// vanish while open. Also the port component's own rules on top of it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/serial.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"

namespace tav {
namespace {

// Keeps what the host sent and when each byte left the host's queue.
struct RecordingPeer : SimLinePeer {
  std::string heard;
  std::vector<Micros> at;
  std::vector<std::string> events;
  VirtualLoop* loop = nullptr;

  void OnHostOpened(int baud) override { events.push_back("open " + std::to_string(baud)); }
  void OnHostClosed() override { events.push_back("close"); }
  void OnHostBytes(const std::uint8_t* data, std::size_t count) override {
    for (std::size_t i = 0; i < count; ++i) {
      heard.push_back(static_cast<char>(data[i]));
      at.push_back(loop->Now());
    }
  }
};

struct Sim {
  VirtualLoop loop;
  SimSerialDevice dev{loop};
  TComPort port{dev};
  RecordingPeer peer;
  explicit Sim(BaudRate baud = BaudRate::br115200) {
    peer.loop = &loop;
    dev.SetPeer(&peer);
    port.Baud = baud;
    port.Port = "COM3";
  }
  int Send(const std::string& s) { return port.Write(s.data(), static_cast<int>(s.size())); }
  std::string ReadAll() {
    std::string out(static_cast<std::size_t>(port.InputCount()), '\0');
    out.resize(static_cast<std::size_t>(port.Read(out.data(), static_cast<int>(out.size()))));
    return out;
  }
};

std::string Pattern(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + i % 26));
  return s;
}

// ---------------------------------------------------------------- draining

class SimDraining : public ::testing::TestWithParam<int> {};

TEST_P(SimDraining, OutputLeavesAtTenBitsAByte) {
  const int baud = GetParam();
  Sim sim(*BaudOf(baud));
  sim.port.Open();
  const std::string data = Pattern(100);
  EXPECT_EQ(sim.Send(data), 100);
  EXPECT_EQ(sim.loop.Now(), Micros(0));  // the queue had room: no wait
  EXPECT_EQ(sim.port.OutputCount(), 100);

  // After 5 ms only the bytes whose 10 bits fit into 5 ms have gone.
  sim.loop.RunFor(Ms(5));
  const int gone = static_cast<int>(5000LL * baud / 10'000'000);
  EXPECT_EQ(sim.port.OutputCount(), 100 - gone);
  EXPECT_EQ(sim.peer.heard, data.substr(0, static_cast<std::size_t>(gone)));

  // Every byte is heard exactly when its last bit is out, without drift.
  sim.loop.RunFor(Ms(30));
  EXPECT_EQ(sim.port.OutputCount(), 0);
  ASSERT_EQ(sim.peer.heard, data);
  for (int i = 1; i <= 100; ++i)
    ASSERT_EQ(sim.peer.at[static_cast<std::size_t>(i - 1)], Micros(i * 10'000'000LL / baud)) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Speeds, SimDraining, ::testing::Values(38400, 115200));

struct LineCase {
  const char* name;
  unsigned lines;
};

class SimModemLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(SimModemLines, ReportedAsSetAndOnlyCtsHoldsTheOutput) {
  Sim sim;
  sim.port.Open();
  sim.dev.SetSignals(GetParam().lines);
  EXPECT_EQ(sim.port.Signals(), GetParam().lines);
  EXPECT_EQ(sim.Send("AT\r"), 3);
  sim.loop.RunFor(Ms(100));
  const bool cts = (GetParam().lines & csCTS) != 0;
  EXPECT_EQ(sim.port.OutputCount(), cts ? 0 : 3);
  EXPECT_EQ(sim.peer.heard, cts ? "AT\r" : "");

  // CTS back on: what waited goes out, in order.
  sim.dev.SetSignals(GetParam().lines | csCTS);
  sim.loop.RunFor(Ms(100));
  EXPECT_EQ(sim.port.OutputCount(), 0);
  EXPECT_EQ(sim.peer.heard, "AT\r");
}

INSTANTIATE_TEST_SUITE_P(Table, SimModemLines,
                         ::testing::Values(LineCase{"CtsDsr", csCTS | csDSR},
                                           LineCase{"AllFour", csCTS | csDSR | csRing | csRLSD},
                                           LineCase{"DsrOnly", csDSR}, LineCase{"RingAndCarrier", csRing | csRLSD},
                                           LineCase{"None", 0u}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimSerial, CtsDroppedMidwayHoldsTheRest) {
  Sim sim;
  sim.port.Open();
  sim.Send(Pattern(20));
  sim.loop.RunFor(Micros(10 * 10'000'000LL / 115200));  // ten bytes' time
  sim.dev.SetSignals(csDSR);
  sim.loop.RunFor(Ms(500));
  EXPECT_EQ(sim.peer.heard, Pattern(10));
  EXPECT_EQ(sim.port.OutputCount(), 10);
}

// How the queue is told, as the pacing tests rely on it: a USB adapter
// counts each write whole until its transfer completes (with no chip
// buffer, when its last byte is on the line, here 300 us later); a chip
// buffer takes a write as soon as it has room for all of it.
TEST(SimSerial, UsbAdapterCountsEachWriteUntilItsTransferCompletes) {
  const Micros fifty_bytes{50 * 10'000'000LL / 115200};
  for (const int chip : {0, 128}) {
    Sim sim;
    QueueReport report;
    report.kind = QueueReport::Kind::Transfers;
    report.chip_buffer = chip;
    report.completion_delay = [] { return Micros(300); };
    sim.dev.SetQueueReport(report);
    sim.port.Open();
    EXPECT_EQ(sim.Send(Pattern(50)), 50);
    EXPECT_EQ(sim.Send(Pattern(50)), 50);
    if (chip == 0) {
      EXPECT_EQ(sim.port.OutputCount(), 100);
      sim.loop.RunFor(fifty_bytes);  // the first write's last byte is out
      EXPECT_EQ(sim.port.OutputCount(), 100) << "told complete a moment later";
      sim.loop.RunFor(Micros(300));
      EXPECT_EQ(sim.port.OutputCount(), 50);
    } else {
      sim.loop.RunFor(Micros(300));
      EXPECT_EQ(sim.port.OutputCount(), 0) << "both in the chip";
      EXPECT_EQ(sim.dev.Queued(), 100 - 3);
    }
    sim.loop.RunFor(Ms(20));
    EXPECT_EQ(sim.port.OutputCount(), 0);
    EXPECT_EQ(sim.peer.heard, Pattern(50) + Pattern(50));
  }
}

TEST(SimSerial, WriteWaitsForRoomWhileTheGuiStaysBlocked) {
  Sim sim;
  sim.port.Open();
  sim.dev.SetOutputCapacity(4);
  TTimer gui_timer(sim.loop, 1, true);  // due at once, but the write blocks the GUI thread
  int ticks = 0;
  gui_timer.SetOnTimer([&] { ++ticks; });

  EXPECT_EQ(sim.Send(Pattern(10)), 10);
  // Returned as the last byte found room: when the sixth byte had left.
  EXPECT_EQ(sim.loop.Now(), Micros(6 * 10'000'000LL / 115200));
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(sim.port.OutputCount(), 4);
}

TEST(SimSerial, WriteGivesUpAfterOneSecondPlusATenthPerByte) {
  Sim sim;
  sim.port.Open();
  sim.dev.SetOutputCapacity(4);
  sim.dev.SetSignals(csDSR);  // the TA holds CTS off
  EXPECT_EQ(sim.Send(Pattern(10)), 4);  // what the queue took
  EXPECT_EQ(sim.loop.Now(), Ms(1000 + 100 * 10));
  EXPECT_TRUE(sim.peer.heard.empty());
}

// ---------------------------------------------------------------- replies

TEST(SimSerial, RepliesArriveWhenScheduledSplitAndWithoutNuls) {
  Sim sim;
  sim.port.Open();
  sim.loop.ScheduleAt(Ms(30), [&] { sim.dev.SendToHost(std::string("\r\n\0O", 4)); });
  sim.loop.ScheduleAt(Ms(70), [&] { sim.dev.SendToHost(std::string("K\r\n\0", 4)); });

  // Each arrival ends a wait at its own moment.
  sim.loop.WaitMessage(Ms(1000));
  EXPECT_EQ(sim.loop.Now(), Ms(30));
  EXPECT_EQ(sim.port.InputCount(), 3);
  sim.loop.WaitMessage(Ms(1000));
  EXPECT_EQ(sim.loop.Now(), Ms(70));
  EXPECT_EQ(sim.port.InputCount(), 6);

  char buf[16];
  EXPECT_EQ(sim.port.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "\r\nOK");
  EXPECT_EQ(sim.ReadAll(), "\r\n");
  EXPECT_EQ(sim.port.Read(buf, 16), 0);  // never waits
}

TEST(SimSerial, OnlyNulsWakeNobody) {
  Sim sim;
  sim.port.Open();
  sim.loop.ScheduleAt(Ms(30), [&] { sim.dev.SendToHost(std::string(3, '\0')); });
  sim.loop.WaitMessage(Ms(500));
  EXPECT_EQ(sim.loop.Now(), Ms(500));
  EXPECT_EQ(sim.port.InputCount(), 0);
}

TEST(SimSerial, PurgeAndReopenStartEmpty) {
  Sim sim;
  sim.port.Open();
  sim.dev.SendToHost("stale");
  sim.Send(Pattern(50));
  sim.port.ClearBuffer(true, true);
  EXPECT_EQ(sim.port.InputCount(), 0);
  EXPECT_EQ(sim.port.OutputCount(), 0);
  sim.loop.RunFor(Ms(50));
  EXPECT_TRUE(sim.peer.heard.empty());  // OutputCount said 0: nothing was left to go

  sim.dev.SendToHost("old");
  sim.Send(Pattern(50));
  sim.port.Close();
  sim.dev.SendToHost("while closed");
  sim.port.Open();
  EXPECT_EQ(sim.port.InputCount(), 0);
  EXPECT_EQ(sim.port.OutputCount(), 0);
}

// ---------------------------------------------------------------- presence

// The kind a port call fails with (none: it did not fail).
std::optional<PortErrorKind> KindOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const PortError& e) {
    return e.kind();
  }
  return std::nullopt;
}

TEST(SimSerial, AbsentDeviceRefusesToOpen) {
  Sim sim;
  sim.dev.SetPresent(false);
  EXPECT_EQ(KindOf([&] { sim.port.Open(); }), PortErrorKind::NotFound);
  EXPECT_FALSE(sim.port.Connected());
  EXPECT_EQ(sim.dev.OpenFailures(), 1);
  EXPECT_EQ(sim.dev.LastPort(), "COM3");

  sim.dev.SetPresent(true);
  sim.port.Baud = BaudRate::br38400;
  sim.port.Open();
  EXPECT_TRUE(sim.port.Connected());
  EXPECT_EQ(sim.dev.LastBaud(), 38400);
  EXPECT_EQ(sim.peer.events, std::vector<std::string>{"open 38400"});
}

TEST(SimSerial, VanishedDeviceThrowsOnEveryCallButClose) {
  Sim sim;
  sim.port.Open();
  sim.Send("AT\r");
  sim.dev.SetPresent(false);
  char buf[8];
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"InputCount", [&] { sim.port.InputCount(); }},
      {"Read", [&] { sim.port.Read(buf, 8); }},
      {"Write", [&] { sim.port.Write("x", 1); }},
      {"OutputCount", [&] { sim.port.OutputCount(); }},
      {"Signals", [&] { sim.port.Signals(); }},
      {"ClearBuffer", [&] { sim.port.ClearBuffer(true, true); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(KindOf(call), PortErrorKind::Gone);
  }
  sim.dev.SendToHost("lost");
  sim.loop.RunFor(Ms(100));
  EXPECT_TRUE(sim.peer.heard.empty());  // nothing more left the host

  sim.port.Close();
  EXPECT_FALSE(sim.port.Connected());
  EXPECT_THROW(sim.port.Open(), PortError);
}

TEST(SimSerial, VanishingEndsABlockedWrite) {
  Sim sim;
  sim.port.Open();
  sim.dev.SetOutputCapacity(2);
  sim.dev.SetSignals(csDSR);
  sim.loop.ScheduleAt(Ms(300), [&] { sim.dev.SetPresent(false); });
  EXPECT_THROW(sim.Send(Pattern(10)), PortError);
  EXPECT_EQ(sim.loop.Now(), Ms(300));
}

// ---------------------------------------------------------------- component

TEST(TComPort, OpenOnAnOpenPortChangesNothing) {
  Sim sim;
  sim.port.Open();
  sim.port.Port = "COM5";
  sim.port.Baud = BaudRate::br38400;
  sim.port.Open();
  EXPECT_EQ(sim.dev.OpenCount(), 1);
  EXPECT_EQ(sim.dev.LastPort(), "COM3");
  EXPECT_EQ(sim.dev.LastBaud(), 115200);

  sim.port.Close();
  sim.port.Close();  // nothing when closed
  EXPECT_EQ(sim.peer.events, (std::vector<std::string>{"open 115200", "close"}));
  sim.port.Open();  // the new settings apply now
  EXPECT_EQ(sim.dev.LastPort(), "COM5");
  EXPECT_EQ(sim.dev.LastBaud(), 38400);
}

TEST(TComPort, ClosedPortRefusesEveryOperation) {
  Sim sim;
  char buf[8];
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"InputCount", [&] { sim.port.InputCount(); }},
      {"Read", [&] { sim.port.Read(buf, 8); }},
      {"Write", [&] { sim.port.Write("x", 1); }},
      {"OutputCount", [&] { sim.port.OutputCount(); }},
      {"Signals", [&] { sim.port.Signals(); }},
      {"ClearBuffer", [&] { sim.port.ClearBuffer(true, true); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(KindOf(call), PortErrorKind::NotOpen);
  }
}

}  // namespace
}  // namespace tav
