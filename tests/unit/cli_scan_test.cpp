// --list-ports and --scan: the listing as printed, and each port asked on
// virtual time against the simulated TA, with the identification's own
// limits and nothing beyond the identification sent.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/args.h"
#include "app/cli/cli_main.h"
#include "app/cli/ports.h"
#include "procedure/scan.h"
#include "sim/in_process_ta.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "support/scripted_reader.h"

namespace tav::cli {
namespace {

using namespace std::chrono_literals;

// One port with the simulated TA behind it (or nothing).
struct Port {
  VirtualLoop loop;
  SimSerialDevice device{loop};
  std::unique_ptr<sim::InProcessTa> ta;
  InProcessPortLocks locks;

  explicit Port(std::optional<sim::TaConfig> cfg = sim::TaConfig{}) {
    if (cfg) ta = std::make_unique<sim::InProcessTa>(loop, device, *cfg);
  }
  PortScan Scan(const std::string& name = "COM3") { return ScanPort(loop, device, &locks, name, BaudRate::br115200); }
  std::vector<std::string> Sent() const {
    std::vector<std::string> s;
    if (ta)
      for (const auto& c : ta->Commands()) s.push_back(c.bytes);
    return s;
  }
};

const std::vector<std::string> kIdentificationOnly = {"ATE0Q0V1\\Q3\r", "ATI3\\I1\r", "AT\\I\r"};

TEST(ScanPort, ATaIsIdentifiedWithTheIdentificationCommandsAloneAndThePortLeftFree) {
  struct Case {
    const char* name;
    sim::FirmwareAreas areas;
    const char* product;
    const char* id;
    const char* version;
  };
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
  auto failing = [](sim::Step step, sim::Fault f) {
    sim::TaConfig cfg;
    cfg.Fail(step, f.Always());
    return cfg;
  };
  sim::TaConfig modem;  // a modem answers OK, but names no TA product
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
    if (p.ta) {
      EXPECT_EQ(p.Sent().size(), c.commands);
    }
    // The set-up line's 5 s and two 3 s at most, with their overall limits.
    EXPECT_LT(p.loop.Now() - start, Micros(12s));
    EXPECT_FALSE(p.device.IsOpen());
    EXPECT_EQ(ScanLine(s), "COM3: 応答がありません");
    const std::string json = ScanJson(s);
    EXPECT_NE(json.find("\"found\":false"), std::string::npos) << json;
    EXPECT_NE(json.find("\"error\":\"応答がありません\""), std::string::npos) << json;
  }
}

TEST(ScanPort, AHeldPortIsBusyAndUntouched) {
  Port p;
  const auto hold = p.locks.Hold("COM3");
  const PortScan s = p.Scan();
  EXPECT_EQ(s.outcome, PortScan::Outcome::Busy);
  EXPECT_TRUE(p.Sent().empty());
  EXPECT_EQ(ScanLine(s).rfind("COM3: ポートは使用中です", 0), 0u) << ScanLine(s);
  EXPECT_NE(ScanJson(s).find("\"why\":\"busy\""), std::string::npos);
}

TEST(ScanPort, APortThatIsGoneGetsThePortsOwnError) {
  Port p;
  p.device.SetPresent(false);
  const PortScan s = p.Scan();
  EXPECT_EQ(s.outcome, PortScan::Outcome::PortFailed);
  ASSERT_TRUE(s.error.has_value());
  EXPECT_EQ(ScanLine(s).rfind(std::string("COM3: ") + s.error->what(), 0), 0u);
}

TEST(CliScan, EveryPortOfTheSystemWhenNoneIsGivenInJsonWithTheResultLast) {
  Port p;
  ScriptedReader reader;
  std::ostringstream out, err;
  SystemSide system{p.loop, p.device, reader, false, false,
                    [](std::function<void()>) { return std::shared_ptr<void>(); }, {}, &p.locks};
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

TEST(CliListPorts, NameDeviceDescriptionInColumnsTheStableNameBelow) {
  const std::vector<PortInfo> ports = {
      {"/dev/ttyACM0", "/dev/ttyACM0", "", "ISDN TA, USB 1a2b:0620", "1a2b", "0620", ""},
      {"/dev/ttyS0", "/dev/ttyS0", "", "UART 16550A", "", "", ""},
      {"/dev/ttyUSB10", "/dev/ttyUSB10", "/dev/serial/by-id/usb-FTDI_X-if00-port0", "FTDI X, USB 0403:6001, S/N A1",
       "0403", "6001", "A1"},
      {"/dev/ttyUSB2", "/dev/ttyUSB2", "", "", "", "", ""},
  };
  std::ostringstream out, err;
  EXPECT_EQ(PrintPorts(ports, false, out, err), kExitSuccess);
  EXPECT_EQ(out.str(),
            "/dev/ttyACM0   /dev/ttyACM0   ISDN TA, USB 1a2b:0620\n"
            "/dev/ttyS0     /dev/ttyS0     UART 16550A\n"
            "/dev/ttyUSB10  /dev/ttyUSB10  FTDI X, USB 0403:6001, S/N A1\n"
            "  /dev/serial/by-id/usb-FTDI_X-if00-port0\n"
            "/dev/ttyUSB2   /dev/ttyUSB2\n");
  EXPECT_EQ(err.str(), "");

  std::ostringstream json, jerr;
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
  const Options scan = ParseArgs({"--scan", "com2", device, "--speed", "38400"});
  ASSERT_EQ(scan.action, Options::Action::Scan) << scan.error;
  EXPECT_EQ(scan.scan_ports, (std::vector<std::string>{"COM2", device}));
  EXPECT_EQ(scan.speed, 38400);
  EXPECT_TRUE(ParseArgs({"--scan"}).scan_ports.empty());
  EXPECT_EQ(ParseArgs({"--list-ports", "--json"}).action, Options::Action::ListPorts);
  const std::vector<std::vector<std::string>> refused = {
      {"--scan", "LPT1"},           {"--scan", "--port", "COM2"}, {"--scan", "--check", "x.bin"},
      {"--list-ports", "COM1"},     {"--list-ports", "--scan"},   {"--scan", "--settings-out", "f"},
      {"--list-ports", "--port", "COM1"},
  };
  for (const auto& args : refused) EXPECT_EQ(ParseArgs(args).action, Options::Action::UsageError) << args[1];
}

TEST(CliScanHelp, NamesBothAndWarnsThatAScanTalksToEveryPort) {
  const std::string help = HelpText();
  for (const char* text : {"--list-ports", "--scan [PORT...]", "開いたポートにはどれにも送る"})
    EXPECT_NE(help.find(text), std::string::npos) << text;
  EXPECT_NE(UsageLine().find("ta-verup-cli --scan"), std::string::npos);
}

}  // namespace
}  // namespace tav::cli
