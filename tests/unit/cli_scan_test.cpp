// --list-ports and --scan: the listing as printed, and each port asked on
// virtual time against the simulated TA, with the identification's own
// limits and nothing beyond the identification sent.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/args.h"
#include "app/cli/cli_main.h"
#include "app/cli/ports.h"
#include "procedure/scan.h"
#include "sim/image_maker.h"
#include "sim/in_process_ta.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "support/no_place_locks.h"
#include "support/node_table.h"
#include "support/scripted_reader.h"
#include "support/test_folder.h"

namespace tav::cli {
namespace {

using namespace std::chrono_literals;

// One port with the simulated TA behind it (or nothing).
struct Port {
  // The loop has to stay the first member: the device and the simulated TA are both built on it,
  // and members are constructed in declaration order and destroyed in reverse.
  VirtualLoop loop;
  SimSerialDevice device{loop};
  std::unique_ptr<sim::InProcessTa> ta;
  InProcessPortLocks locks;

  explicit Port(std::optional<sim::TaConfig> cfg = sim::TaConfig{}) {
    // An empty `cfg` leaves `ta` null, which stands for a port that opens but has nothing behind
    // it. Code that looks at the TA has to check for null first, as Sent() does.
    if (cfg) ta = std::make_unique<sim::InProcessTa>(loop, device, *cfg);
  }
  // The scan gets this fixture's own lock table, so a test can hold the port beforehand or check
  // afterwards that the scan has let it go.
  PortScan Scan(const std::string& name = "COM3") { return ScanPort(loop, device, &locks, name, BaudRate::br115200); }
  std::vector<std::string> Sent() const {
    std::vector<std::string> s;
    if (ta)
      for (const auto& c : ta->Commands()) s.push_back(c.bytes);
    return s;
  }
};

// The doubled backslashes are C++ escapes, so one backslash goes out on the wire, and each command
// ends in CR. The order matters: set-up line, identification, version. A port that fails at the
// first, second or third of these has been sent one, two or three commands.
const std::vector<std::string> kIdentificationOnly = {"ATE0Q0V1\\Q3\r", "ATI3\\I1\r", "AT\\I\r"};

TEST(ScanPort, ATaIsIdentifiedWithTheIdentificationCommandsAloneAndThePortLeftFree) {
  struct Case {
    const char* name;
    sim::FirmwareAreas areas;
    const char* product;
    const char* id;
    const char* version;
  };
  // The two rows differ in every field the scan reports, so a value that was fixed in the scan
  // instead of read from the TA would fail one of them.
  const Case cases[] = {
      {"two areas", sim::FirmwareAreas::Two, "620", "RM620", "1.00"},
      {"one area, 597", sim::FirmwareAreas::One, "597", "RM597", "2.1a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TaConfig cfg;
    cfg.areas = c.areas;
    cfg.product_code = c.product;
    cfg.device_id = c.id;
    cfg.version = c.version;
    Port p(cfg);
    const PortScan s = p.Scan();
    EXPECT_EQ(s.outcome, PortScan::Outcome::Identified);
    EXPECT_EQ(s.ta.product, c.product);
    EXPECT_EQ(s.ta.device_id, c.id);
    EXPECT_EQ(s.ta.version, c.version);
    EXPECT_EQ(s.ta.areas, c.areas == sim::FirmwareAreas::Two ? 2 : 1);
    EXPECT_EQ(p.Sent(), kIdentificationOnly);
    // Closing the device and releasing the hold are checked separately, because a scan that closed
    // the port but kept its hold would still block the next user.
    EXPECT_FALSE(p.device.IsOpen());
    // Let go: the port can be held again at once.
    EXPECT_NO_THROW(p.locks.Hold("COM3"));
    EXPECT_EQ(ScanLine(s), std::string("COM3: 製品コード ") + c.product + "、製品ID " + c.id + "、ファームウェア領域 " +
                               (c.areas == sim::FirmwareAreas::Two ? "2" : "1") + "、バージョン " + c.version);
  }
}

TEST(ScanPort, WhatIsNoTaEndsWithinTheIdentificationsLimitsAsNoAnswer) {
  struct Case {
    const char* name;
    std::optional<sim::TaConfig> cfg;
    PortScan::Outcome outcome;
    std::size_t commands;  // sent before it gave up
  };
  // Builds a TA that is normal except at one step. The fault is made a lasting one, so asking
  // again at that step should not turn the case into an identified TA.
  auto failing = [](sim::Step step, sim::Fault f) {
    sim::TaConfig cfg;
    cfg.Fail(step, f.Always());
    return cfg;
  };
  sim::TaConfig modem;  // a modem answers OK, but names no TA product
  // The reply ends in a proper OK, so the command itself succeeds. Only the missing product name
  // makes this NotTa, and the version is therefore not asked: two commands, not three.
  modem.identity_text = "\r\nGeneric V.92 modem\r\n\r\nOK\r\n";
  const Case cases[] = {
      {"nothing on the line", std::nullopt, PortScan::Outcome::Silent, 0},
      // The command's echo came, no reply: something is there.
      {"silent to the set-up line", failing(sim::Step::ModeInit, sim::Fault::Silence()), PortScan::Outcome::NotTa, 1},
      {"garbage", failing(sim::Step::ModeInit, sim::Fault::Garbage()), PortScan::Outcome::NotTa, 1},
      {"error to the identification", failing(sim::Step::Identify, sim::Fault::Error()), PortScan::Outcome::NotTa, 2},
      {"a modem", modem, PortScan::Outcome::NotTa, 2},
      {"silent to the version", failing(sim::Step::VersionQuery, sim::Fault::Silence()), PortScan::Outcome::NotTa, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Port p(c.cfg);
    const Micros start = p.loop.Now();
    const PortScan s = p.Scan();
    EXPECT_EQ(s.outcome, c.outcome);
    // With nothing on the line there is no TA object to have recorded commands, so the count is
    // compared only where one exists.
    if (p.ta) {
      EXPECT_EQ(p.Sent().size(), c.commands);
    }
    // The set-up line's 5 s and two 3 s at most, with their overall limits.
    EXPECT_LT(p.loop.Now() - start, Micros(12s));
    EXPECT_FALSE(p.device.IsOpen());
    // Silent and NotTa differ in the outcome but are worded the same for the user, in the text
    // line as well as in the JSON object.
    EXPECT_EQ(ScanLine(s), "COM3: 応答がありません");
    const std::string json = ScanJson(s);
    EXPECT_NE(json.find("\"found\":false"), std::string::npos) << json;
    EXPECT_NE(json.find("\"error\":\"応答がありません\""), std::string::npos) << json;
  }
}

TEST(ScanPort, AHeldPortIsBusyAndUntouched) {
  Port p;
  // The hold is kept in a named variable so that it lasts through the scan. A discarded result
  // would be destroyed at the end of this statement.
  const auto hold = p.locks.Hold("COM3");
  const PortScan s = p.Scan();
  EXPECT_EQ(s.outcome, PortScan::Outcome::Busy);
  EXPECT_TRUE(p.Sent().empty());
  // Searching backwards from position 0 can match only at position 0, so `rfind(text, 0) == 0` is
  // a "starts with" test. What follows the prefix is left open, and the same idiom is used
  // throughout these tests.
  EXPECT_EQ(ScanLine(s).rfind("COM3: ポートは使用中です", 0), 0u) << ScanLine(s);
  EXPECT_NE(ScanJson(s).find("\"why\":\"busy\""), std::string::npos);
}

TEST(ScanPort, APortThatIsGoneGetsThePortsOwnError) {
  Port p;
  // The device is taken away before the scan begins, so the failure comes from the port itself and
  // not from a missing reply. It must be told apart from both NotTa and Busy.
  p.device.SetPresent(false);
  const PortScan s = p.Scan();
  EXPECT_EQ(s.outcome, PortScan::Outcome::PortFailed);
  ASSERT_TRUE(s.error.has_value());
  // The expected line is built from the error the scan returned, so the test pins that the port's
  // own words are shown without fixing what they are.
  EXPECT_EQ(ScanLine(s).rfind(std::string("COM3: ") + s.error->what(), 0), 0u);
}

TEST(CliScan, EveryPortOfTheSystemWhenNoneIsGivenInJsonWithTheResultLast) {
  Port p;
  ScriptedReader reader;
  std::ostringstream out, err;
  // The interrupt hook drops the handler it is given and returns an empty registration, since
  // nothing interrupts this scan.
  SystemSide system{p.loop, p.device, reader, false, false,
                    [](std::function<void()>) { return std::shared_ptr<void>(); }, {}, &p.locks};
  // The name (COM12) and the device (COM3) differ on purpose: the expected output says COM3, which
  // shows that a scan of the system's list opens and reports the device field.
  system.ports = [] {
    return std::vector<PortInfo>{{"COM12", "COM3", "", "USB Serial Port (COM12)", "", "", ""}};
  };
  const Options o = ParseArgs({"--scan", "--json"});
  ASSERT_EQ(o.action, Options::Action::Scan);
  EXPECT_EQ(ScanOn(o, out, err, system), kExitSuccess);
  EXPECT_EQ(out.str(),
            "{\"event\":\"scan\",\"port\":\"COM3\",\"found\":true,\"product\":\"620\",\"device_id\":\"RM620\","
            "\"areas\":2,\"version\":\"1.00\",\"error\":null,\"why\":null,\"detail\":null}\n"
            "{\"event\":\"result\",\"result\":\"none\",\"exit_status\":0}\n");

  // No port at all: said on standard error, and a failure.
  system.ports = [] { return std::vector<PortInfo>{}; };
  std::ostringstream out2, err2;
  EXPECT_EQ(ScanOn(ParseArgs({"--scan"}), out2, err2, system), kExitFailure);
  EXPECT_EQ(err2.str(), std::string(kNoPorts) + "\n");
  EXPECT_EQ(out2.str(), "");
}

// A TA that talks without end at the set-up line (a port that babbles):
// given up within that command's own limit, not ten times it.
TEST(ScanPort, APortThatBabblesIsGivenUpWithinTheCommandsOwnLimit) {
  sim::TaConfig cfg;
  // The chatter comes in pieces 100 ms apart. If each piece restarted the wait for a reply, the
  // command would never time out, which is what this case guards against.
  cfg.Fail(sim::Step::ModeInit, sim::Fault::Chatter(100ms, 0us, "babble ").Always());
  Port p(cfg);
  const Micros start = p.loop.Now();
  const PortScan s = p.Scan();
  EXPECT_EQ(s.outcome, PortScan::Outcome::NotTa);
  // The allowance is the set-up line's 5 s plus one chatter interval, so noticing the limit only
  // when the next piece arrives still passes, but a second attempt would not.
  EXPECT_LE(p.loop.Now() - start, Micros(5s) + Micros(100ms));
  EXPECT_EQ(p.Sent().size(), 1u);
  EXPECT_FALSE(p.device.IsOpen());
}


using test::kNode0;
using test::kNode1;

// A port name as JSON writes it.
std::string InJson(const std::string& s) {
  // Only backslashes are doubled, so `\\.\COM30` becomes `\\\\.\\COM30`. This suits port names,
  // but text with quotes or control characters would need more escaping.
  std::string out;
  for (const char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// Two TAs behind two nodes, scanned through the program's entry on virtual
// time; what the system's signals would do is in the test's hand.
struct TwoPorts {
  VirtualLoop loop;
  // Both devices run on the one loop, so time spent on A also passes for B and a test can time
  // events across the two ports.
  SimSerialDevice a{loop}, b{loop};
  std::unique_ptr<sim::InProcessTa> ta_a, ta_b;
  test::NodeTable nodes;
  InProcessPortLocks locks;
  ScriptedReader reader;
  std::ostringstream out, err;
  // Empty until Scan() has handed over its handler. Calling it earlier would throw
  // std::bad_function_call, so tests call it only from WhenAIsAsked(), when the scan is already
  // running.
  std::function<void()> interrupt;  // the system's Ctrl-C, once the scan takes it

  explicit TwoPorts(const sim::TaConfig& cfg_a = {}) {
    ta_a = std::make_unique<sim::InProcessTa>(loop, a, cfg_a);
    ta_b = std::make_unique<sim::InProcessTa>(loop, b, sim::TaConfig{});
    nodes.Plug(kNode0, a, "", "");
    nodes.Plug(kNode1, b, "", "");
  }
  // Runs `fn` once A has heard its first command, `after` that.
  void WhenAIsAsked(Micros after, std::function<void()> fn) {
    // The callback is stored in the fixture because Watch() reschedules itself over many turns of
    // the loop. Call this before Scan(), which does not return until the scan is over.
    when_asked_ = std::move(fn);
    after_ = after;
    Watch();
  }
  // A null `locks_used` means the fixture's own table. Another one can be passed to make the hold
  // itself fail.
  int Scan(PortLocks* locks_used = nullptr) {
    SystemSide system{loop, nodes, reader, false, false,
                      [this](std::function<void()> on_interrupt) {
                        interrupt = std::move(on_interrupt);
                        return std::shared_ptr<void>();
                      },
                      {}, locks_used ? locks_used : &locks};
    system.directory = nullptr;
    return ScanOn(ParseArgs({"--scan", "--json", kNode0, kNode1}), out, err, system);
  }
  // Splits the output at newlines. The newline that ends the last object gives no extra empty
  // entry, so the size equals the number of JSON objects written.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

 private:
  void Watch() {
    // Polls every 10 ms until A has recorded a command, then schedules the callback once and
    // stops. The callback can therefore run up to 10 ms later than `after_` counted from the
    // command itself: with 500 ms, between 500 and 510 ms.
    if (!ta_a->Commands().empty()) {
      loop.ScheduleAfter(after_, when_asked_);
      return;
    }
    loop.ScheduleAfter(Ms(10), [this] { Watch(); });
  }
  std::function<void()> when_asked_;
  Micros after_{0};
};

// A port that vanishes while it is asked gets its line, the system's words
// with it, and the next port is asked.
TEST(CliScan, APortThatVanishesWhileAskedGetsItsLineAndTheScanGoesOn) {
  sim::TaConfig slow;
  // The 2 s reply delay keeps the first command unanswered when the port vanishes at about 500 ms,
  // so the loss falls in the middle of a wait.
  slow.reply_delay = 2s;
  TwoPorts t(slow);
  t.WhenAIsAsked(Ms(500), [&t] {
    t.a.SetPresent(false);
    t.loop.Wake();  // as a real device's hang-up wakes the loop
  });
  // One failed port makes the whole scan a failure, although the second port is asked and found.
  // The last line carries the same status.
  EXPECT_EQ(t.Scan(), kExitFailure);
  const std::vector<std::string> lines = t.Lines();
  ASSERT_EQ(lines.size(), 3u) << t.out.str();
  EXPECT_NE(lines[0].find("\"port\":\"" + InJson(kNode0) + "\",\"found\":false"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"why\":\"port_error\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"error\":\"デバイスとの接続が切れました\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("the simulated device has gone"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"port\":\"" + InJson(kNode1) + "\",\"found\":true"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "{\"event\":\"result\",\"result\":\"none\",\"exit_status\":1}");
  // Both are checked after the failure path: the vanished port must be closed and its hold
  // released just as after a normal scan.
  EXPECT_FALSE(t.nodes.IsOpen());
  EXPECT_FALSE(t.locks.Held(kNode0));
}

// Ctrl-C (and its kin) while a port is asked: the scan ends at once, the
// port closed and let go, no later port hears a byte, and the result is
// the last line.
TEST(CliScan, AnInterruptEndsTheScanAtOnceWithTheResultLast) {
  sim::TaConfig slow;
  slow.reply_delay = 2s;
  TwoPorts t(slow);
  Micros stopped_at{0};
  t.WhenAIsAsked(Ms(300), [&t, &stopped_at] {
    // Taken on virtual time just before the interrupt. About 1.7 s of A's reply delay is still to
    // come, so ending within 100 ms shows that the scan did not wait for the reply.
    stopped_at = t.loop.Now();
    t.interrupt();
    t.loop.Wake();  // as the signal's own wake-up does
  });
  EXPECT_EQ(t.Scan(), kExitCancelled);
  EXPECT_LT(t.loop.Now() - stopped_at, Micros(100ms));
  // The whole output is compared: the interrupted port gets no scan object of its own, and neither
  // does the port that was never reached.
  EXPECT_EQ(t.out.str(),
            "{\"event\":\"notice\",\"text\":\"中止しました。\"}\n"
            "{\"event\":\"result\",\"result\":\"aborted\",\"exit_status\":3}\n");
  EXPECT_TRUE(t.ta_b->Commands().empty());
  EXPECT_FALSE(t.nodes.IsOpen());
  EXPECT_FALSE(t.locks.Held(kNode0));
}

// Where no hold can be had, no port is asked: the scan refuses to start
// with the reason.
TEST(CliScan, WithoutAPlaceForTheHoldNoPortIsAsked) {
  test::NoPlaceLocks no_place;
  TwoPorts t;
  EXPECT_EQ(t.Scan(&no_place), kExitFailure);
  // Neither TA may have heard a byte, so a failing hold has to be noticed before the first command
  // goes out, not port by port.
  EXPECT_TRUE(t.ta_a->Commands().empty());
  EXPECT_TRUE(t.ta_b->Commands().empty());
  const std::string err = t.err.str();
  EXPECT_NE(err.find(kScanRefused), std::string::npos) << err;
  EXPECT_NE(err.find("ポートを確保できません"), std::string::npos) << err;
  EXPECT_NE(err.find(test::kNoPlaceReason), std::string::npos) << err;
  // In JSON mode the refusal goes out as a warning object followed by the result, with the full
  // reason on standard error too.
  const std::vector<std::string> lines = t.Lines();
  ASSERT_EQ(lines.size(), 2u) << t.out.str();
  EXPECT_NE(lines[0].find("\"event\":\"warning\""), std::string::npos);
  EXPECT_EQ(lines[1], "{\"event\":\"result\",\"result\":\"none\",\"exit_status\":1}");
}

// --port auto and --ports auto through the program's entry on virtual time:
// ports by name, each with a simulated TA or nothing behind it, the scan
// and then the runs on the ports it found.
struct AutoProgram {
  // Declared before `image`, whose initializer builds its path from this folder.
  test::TestFolder folder{"tav_cli_auto_"};
  VirtualLoop loop;
  std::vector<std::string> names;
  // Held by pointer so that each device keeps its address while the vector grows, because the TAs
  // and node tables are given the devices during construction.
  std::vector<std::unique_ptr<SimSerialDevice>> devices;
  std::vector<std::unique_ptr<sim::InProcessTa>> tas;  // null: nothing answers there
  test::NodeTable nodes;
  InProcessPortLocks locks;
  ScriptedReader reader;
  std::ostringstream out, err;
  std::string image = folder / "RM620.bin";

  // `names`, `devices` and `tas` are filled in step, so index i means the same port in all three.
  // A port without a TA still takes its slot, as a null pointer.
  explicit AutoProgram(const std::vector<std::optional<sim::TaConfig>>& on_ports) {
    sim::WriteImage(image, sim::ImageSpec{});
    for (const auto& cfg : on_ports) {
#ifdef _WIN32
      // The index is appended to "COM3", so the first port is COM30, the second COM31 and so on.
      names.push_back("\\\\.\\COM3" + std::to_string(names.size()));
#else
      names.push_back("/dev/ttyUSB" + std::to_string(names.size()));
#endif
      devices.push_back(std::make_unique<SimSerialDevice>(loop));
      tas.push_back(cfg ? std::make_unique<sim::InProcessTa>(loop, *devices.back(), *cfg) : nullptr);
      nodes.Plug(names.back(), *devices.back(), "", "");
    }
  }
  int Run(std::vector<std::string> args) {
    Options o = ParseArgs(args);
    EXPECT_NE(o.action, Options::Action::UsageError) << o.error;
    // Backups and records are sent into the test folder, so a run leaves none of them in the
    // user's own places.
    o.backup_folder = folder / "backups";
    o.record_folder = folder / "records";
    SystemSide system{loop, nodes, reader, false, false,
                      [](std::function<void()>) { return std::shared_ptr<void>(); }, {}, &locks};
    system.directory = nullptr;
    system.ports = [this] { return nodes.List(); };
    // Each further run of several opens its ports by name through a table
    // of its own.
    system.new_device = [this]() -> std::unique_ptr<SerialDevice> {
      // The new table has its own open state but plugs in the same devices, so what a further run
      // does still reaches the TAs that the test inspects.
      auto table = std::make_unique<test::NodeTable>();
      for (std::size_t i = 0; i < names.size(); ++i) table->Plug(names[i], *devices[i], "", "");
      return table;
    };
    return RunOn(o, out, err, system);
  }
  // What each TA heard was the scan's alone: nothing erased, nothing loaded.
  void ExpectOnlyAsked(std::size_t i) const {
    // The port must have a TA: asking for the index of a silent port fails here instead of reading
    // through null.
    ASSERT_TRUE(tas[i]);
    std::vector<std::string> sent;
    for (const auto& c : tas[i]->Commands()) sent.push_back(c.bytes);
    // The lists must be equal, so a single extra command fails the check, and so does a second
    // round of identification.
    EXPECT_EQ(sent, kIdentificationOnly) << names[i];
    EXPECT_EQ(tas[i]->LoadComCount(), 0) << names[i];
  }
  std::string Row(std::size_t i) const {
    if (!tas[i]) return names[i] + ": " + kScanNoAnswer;
    const sim::TaConfig& c = tas[i]->Config();
    // Product 620 and two areas are written in as fixed text, so this row fits only configurations
    // that keep those defaults. The device ID and version are read from the configuration.
    return names[i] + ": 製品コード 620、製品ID " + c.device_id + "、ファームウェア領域 2、バージョン " + c.version;
  }
};

// Differs from the default TA in the device ID alone, so when it is passed over, it is the ID and
// not the product code that ruled it out.
sim::TaConfig OtherDeviceId() {
  sim::TaConfig cfg;
  cfg.device_id = "RM999";
  return cfg;
}

TEST(CliAutoPort, TheOneFittingTaAmongASilentPortAndAnotherDeviceIdIsNamedThenUpdated) {
  AutoProgram p({std::nullopt, OtherDeviceId(), sim::TaConfig{}});
  EXPECT_EQ(p.Run({"--yes", "--port", "auto", p.image}), kExitSuccess) << p.out.str() << p.err.str();
  // The default TA starts at 1.00, as the scan test above prints, so 1.01 here can only have come
  // from the image that was loaded.
  EXPECT_EQ(p.tas[2]->Version(), "1.01");
  EXPECT_EQ(p.tas[2]->LoadComCount(), 1);
  p.ExpectOnlyAsked(1);
  // Named first, before the start-up question.
  const std::string out = p.out.str();
  EXPECT_EQ(out.rfind(std::string(kAutoFound) + p.names[2] + "\n[ご確認下さい]", 0), 0u) << out;
  EXPECT_NE(out.find("本機のバージョンアップが完了しました。"), std::string::npos) << out;
}

TEST(CliAutoPort, TwoFittingTasRefuseWithTheScansTableAndTouchNeither) {
  AutoProgram p({sim::TaConfig{}, OtherDeviceId(), sim::TaConfig{}});
  EXPECT_EQ(p.Run({"--yes", "--port", "auto", p.image}), kExitFailure);
  // Standard output holds the table and nothing more, in port order. The reason, the fitting ports
  // and the advice go to standard error.
  EXPECT_EQ(p.out.str(), p.Row(0) + "\n" + p.Row(1) + "\n" + p.Row(2) + "\n");
  EXPECT_EQ(p.err.str(), std::string(kAutoSeveral) + p.names[0] + " " + p.names[2] + "\n" + kAutoChoose + "\n");
  for (std::size_t i = 0; i < 3; ++i) p.ExpectOnlyAsked(i);
}

// With --ports auto too, none found refuses; in JSON the ports found (none),
// the scan's objects, why, and the result.
TEST(CliAutoPort, NoFittingTaRefusesWithTheScansTable) {
  for (const char* option : {"--port", "--ports"}) {
    SCOPED_TRACE(option);
    AutoProgram p({std::nullopt, OtherDeviceId()});
    EXPECT_EQ(p.Run({"--yes", option, "auto", p.image}), kExitFailure);
    EXPECT_EQ(p.out.str(), p.Row(0) + "\n" + p.Row(1) + "\n");
    EXPECT_EQ(p.err.str(), std::string(kAutoNone) + "\n");
    p.ExpectOnlyAsked(1);

    // A fresh program is used for the JSON form, because the TAs of the first one have already
    // recorded a scan and ExpectOnlyAsked() counts commands from the start.
    AutoProgram j({std::nullopt, OtherDeviceId()});
    EXPECT_EQ(j.Run({"--yes", "--json", option, "auto", j.image}), kExitFailure);
    std::vector<std::string> lines;
    std::istringstream in(j.out.str());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // One object for the ports found, one for each of the two ports scanned, the warning and the
    // result: five in all.
    ASSERT_EQ(lines.size(), 5u) << j.out.str();
    EXPECT_EQ(lines[0], "{\"event\":\"auto_ports\",\"ports\":[]}");
    EXPECT_EQ(lines[1].rfind("{\"event\":\"scan\",\"port\":\"" + InJson(j.names[0]) + "\",\"found\":false", 0), 0u);
    EXPECT_NE(lines[2].find("\"device_id\":\"RM999\""), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], std::string("{\"event\":\"warning\",\"text\":\"") + kAutoNone + "\"}");
    EXPECT_EQ(lines[4], "{\"event\":\"result\",\"result\":\"none\",\"exit_status\":1}");
  }
}

TEST(CliAutoPort, PortsAutoTakesEveryFittingTaForOneRunOfSeveral) {
  AutoProgram p({sim::TaConfig{}, std::nullopt, OtherDeviceId(), sim::TaConfig{}});
  EXPECT_EQ(p.Run({"--yes", "--json", "--ports", "auto", p.image}), kExitSuccess) << p.err.str();
  // Both fitting TAs must be updated exactly once, which also shows that the second run, on a
  // device table of its own, reached the right port.
  for (const std::size_t i : {0u, 3u}) {
    EXPECT_EQ(p.tas[i]->Version(), "1.01") << p.names[i];
    EXPECT_EQ(p.tas[i]->LoadComCount(), 1) << p.names[i];
  }
  p.ExpectOnlyAsked(2);
  std::vector<std::string> lines;
  std::istringstream in(p.out.str());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GT(lines.size(), 2u);
  // Named before anything is asked; the last object holds both ports.
  EXPECT_EQ(lines[0], "{\"event\":\"auto_ports\",\"ports\":[\"" + InJson(p.names[0]) + "\",\"" +
                          InJson(p.names[3]) + "\"]}");
  EXPECT_EQ(lines[1].rfind("{\"event\":\"box\"", 0), 0u) << lines[1];
  // People read it first on standard error.
  EXPECT_EQ(p.err.str().rfind(std::string(kAutoFound) + p.names[0] + " " + p.names[3] + "\n", 0), 0u) << p.err.str();
  const std::string& last = lines.back();
  EXPECT_EQ(last.rfind("{\"event\":\"result\",\"result\":\"updated\",\"exit_status\":0,\"ports\":[", 0), 0u) << last;
  for (const std::size_t i : {0u, 3u})
    EXPECT_NE(last.find("\"port\":\"" + InJson(p.names[i]) + "\",\"result\":\"updated\""), std::string::npos) << last;
}

TEST(CliListPorts, NameDeviceDescriptionInColumnsTheStableNameBelow) {
  const std::vector<PortInfo> ports = {
      {"/dev/ttyACM0", "/dev/ttyACM0", "", "ISDN TA, USB 1a2b:0620", "1a2b", "0620", ""},
      {"/dev/ttyS0", "/dev/ttyS0", "", "UART 16550A", "", "", ""},
      {"/dev/ttyUSB10", "/dev/ttyUSB10", "/dev/serial/by-id/usb-FTDI_X-if00-port0", "FTDI X, USB 0403:6001, S/N A1",
       "0403", "6001", "A1"},
      {"/dev/ttyUSB2", "/dev/ttyUSB2", "", "", "", "", ""},
  };
  std::ostringstream out, err;
  // Columns are as wide as their longest entry plus two spaces: "/dev/ttyUSB10" has 13 characters,
  // so "/dev/ttyS0" with 10 is followed by five. Rows keep the order given (ttyUSB10 before
  // ttyUSB2), and a row without a description ends at the device, with no trailing spaces.
  EXPECT_EQ(PrintPorts(ports, false, out, err), kExitSuccess);
  EXPECT_EQ(out.str(),
            "/dev/ttyACM0   /dev/ttyACM0   ISDN TA, USB 1a2b:0620\n"
            "/dev/ttyS0     /dev/ttyS0     UART 16550A\n"
            "/dev/ttyUSB10  /dev/ttyUSB10  FTDI X, USB 0403:6001, S/N A1\n"
            "  /dev/serial/by-id/usb-FTDI_X-if00-port0\n"
            "/dev/ttyUSB2   /dev/ttyUSB2\n");
  EXPECT_EQ(err.str(), "");

  // The stable name as the port's name (as the system's list gives it):
  // first, and not again below.
  std::ostringstream stable, serr;
  const std::string by_id = "/dev/serial/by-id/usb-FTDI_X_A1-if00-port0";
  EXPECT_EQ(PrintPorts({{by_id, "/dev/ttyUSB0", by_id, "FTDI X", "0403", "6001", "A1"}}, false, stable, serr),
            kExitSuccess);
  EXPECT_EQ(stable.str(), by_id + "  /dev/ttyUSB0  FTDI X\n");

  std::ostringstream json, jerr;
  // The JSON list keeps each field apart and writes null for one the port does not have, so a
  // reader finds the same keys in every object. It closes with a result object, as a scan does.
  EXPECT_EQ(PrintPorts({ports[2], {"COM12", "\\\\.\\COM12", "", "USB シリアル (COM12)", "", "", ""}}, true, json, jerr),
            kExitSuccess);
  EXPECT_EQ(json.str(),
            "{\"event\":\"port\",\"name\":\"/dev/ttyUSB10\",\"device\":\"/dev/ttyUSB10\","
            "\"stable_name\":\"/dev/serial/by-id/usb-FTDI_X-if00-port0\",\"description\":\"FTDI X, USB 0403:6001, S/N A1\","
            "\"usb_vendor\":\"0403\",\"usb_product\":\"6001\",\"serial_number\":\"A1\"}\n"
            "{\"event\":\"port\",\"name\":\"COM12\",\"device\":\"\\\\\\\\.\\\\COM12\",\"stable_name\":null,"
            "\"description\":\"USB シリアル (COM12)\",\"usb_vendor\":null,\"usb_product\":null,\"serial_number\":null}\n"
            "{\"event\":\"result\",\"result\":\"none\",\"exit_status\":0}\n");

  std::ostringstream none, nerr;
  EXPECT_EQ(PrintPorts({}, false, none, nerr), kExitFailure);
  EXPECT_EQ(none.str(), "");
  EXPECT_EQ(nerr.str(), std::string(kNoPorts) + "\n");
}

TEST(CliScanArgs, PortsAsOperandsAndWhatDoesNotGoWithThem) {
#ifdef _WIN32
  const std::string device = "\\\\.\\COM12";
#else
  const std::string device = "/dev/ttyUSB0";
#endif
  // "com2" comes back as "COM2", while a full device path is kept exactly as typed. Options may
  // follow the operands.
  const Options scan = ParseArgs({"--scan", "com2", device, "--speed", "38400"});
  ASSERT_EQ(scan.action, Options::Action::Scan) << scan.error;
  EXPECT_EQ(scan.scan_ports, (std::vector<std::string>{"COM2", device}));
  EXPECT_EQ(BitsPerSecond(scan.speed), 38400);
  // An empty list is valid and not an error: it is how a scan of every port the system lists is
  // asked for.
  EXPECT_TRUE(ParseArgs({"--scan"}).scan_ports.empty());
  EXPECT_EQ(ParseArgs({"--list-ports", "--json"}).action, Options::Action::ListPorts);
  const std::vector<std::vector<std::string>> refused = {
      {"--scan", "LPT1"},           {"--scan", "--port", "COM2"}, {"--scan", "--check", "x.bin"},
      {"--list-ports", "COM1"},     {"--list-ports", "--scan"},   {"--scan", "--settings-out", "f"},
      {"--list-ports", "--port", "COM1"},
  };
  // The second argument labels a failure, so each refused row needs at least two entries.
  for (const auto& args : refused) EXPECT_EQ(ParseArgs(args).action, Options::Action::UsageError) << args[1];
}

TEST(CliScanHelp, NamesBothAndWarnsThatAScanTalksToEveryPort) {
  const std::string help = HelpText();
  // Besides the two options, the help must keep its warning that a scan sends to every port it
  // opens, since those ports may belong to devices other than a TA.
  for (const char* text : {"--list-ports", "--scan [PORT...]", "開いたポートにはどれにも送る"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
  EXPECT_NE(UsageLine().find("ta-verup-cli --scan"), std::string::npos);
}

}  // namespace
}  // namespace tav::cli
