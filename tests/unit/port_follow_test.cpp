// A port that follows its device, not its node's name: where a USB TA
// hangs and its serial number decide which node is reopened after a
// restart, and what a second run may hold meanwhile.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "os/port_identity.h"
#include "os/port_lock.h"
#include "os/serial.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "support/node_table.h"

namespace tav::test {
namespace {

PortIdentity Id(const std::string& location, const std::string& serial, const std::string& product = "6001") {
  PortIdentity id;
  id.location = location;
  id.serial_number = serial;
  id.usb_vendor = "0403";
  id.usb_product = product;
  return id;
}

TEST(PortIdentity, TheSameDeviceHangsAtTheSamePlaceWithTheSameSerialWhereBothTellOne) {
  struct Case {
    const char* name;
    PortIdentity now;
    bool same;
  };
  const PortIdentity was = Id("1-1.3:1.0", "A123");
  const Case cases[] = {
      {"as it was", Id("1-1.3:1.0", "A123"), true},
      // A TA back from its loader may tell another product, or no serial.
      {"another product number", Id("1-1.3:1.0", "A123", "6015"), true},
      {"no serial number now", Id("1-1.3:1.0", ""), true},
      {"another serial number in its place", Id("1-1.3:1.0", "B456"), false},
      {"its serial number, hanging elsewhere", Id("1-1.4:1.0", "A123"), false},
      {"another interface of the same device", Id("1-1.3:1.1", "A123"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameDevice(was, c.now), c.same);
  }
  // Learned without a serial number: any device in its place is it.
  EXPECT_TRUE(SameDevice(Id("1-1.3:1.0", ""), Id("1-1.3:1.0", "B456")));
}

TEST(PortIdentity, OnlyAPortThatTellsWhereItHangsHasOne) {
  PortInfo uart{"/dev/ttyS0", "/dev/ttyS0", "", "UART 16550A", "", "", ""};
  EXPECT_FALSE(PortIdentityOf(uart));
  PortInfo usb{"/dev/serial/by-id/usb-FTDI_X_A1-if00-port0", "/dev/ttyUSB0",
               "/dev/serial/by-id/usb-FTDI_X_A1-if00-port0", "FTDI X", "0403", "6001", "A1"};
  usb.location = "1-1:1.0";
  const auto id = PortIdentityOf(usb);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->device, "/dev/ttyUSB0");
  EXPECT_EQ(id->Text(), "USB 1-1:1.0, 0403:6001, S/N A1, /dev/serial/by-id/usb-FTDI_X_A1-if00-port0");
  EXPECT_EQ(id->HoldKey(), "usb-1-1:1.0");
}

// Two TAs on USB, A on ttyUSB0 and B on ttyUSB1; each is held and then the
// table changes as a restart leaves it.
struct TwoTas {
  VirtualLoop loop;
  SimSerialDevice a{loop}, b{loop}, c{loop};
  NodeTable nodes;
  ListedPortDirectory directory = nodes.Directory();
  InProcessPortLocks locks;

  TwoTas() {
    nodes.Plug("ttyUSB0", a, "1-1", "TA-A");
    nodes.Plug("ttyUSB1", b, "1-2", "TA-B");
  }
  std::unique_ptr<TComPort> Held(const std::string& node) {
    auto port = std::make_unique<TComPort>(nodes, &locks, &directory);
    port->Port = node;
    port->Hold();
    return port;
  }
  bool Refused(const std::string& node) {
    try {
      Held(node);
      return false;
    } catch (const PortError& e) {
      EXPECT_EQ(e.kind(), PortErrorKind::Busy);
      return true;
    }
  }
};

TEST(PortFollow, AReopenTakesTheNodeTheDeviceIsOnNowAndNoOther) {
  TwoTas t;
  const auto run = t.Held("ttyUSB0");
  ASSERT_TRUE(run->Identity());
  EXPECT_EQ(run->Identity()->location, "1-1");
  run->Open();
  EXPECT_EQ(t.nodes.Opened(), &t.a);
  run->Close();

  // Both restart; B comes back first and takes ttyUSB0.
  t.nodes.Unplug("ttyUSB0");
  t.nodes.Unplug("ttyUSB1");
  t.nodes.Plug("ttyUSB0", t.b, "1-2", "TA-B");
  // A not back yet: no node is its, and B's is not taken for it.
  EXPECT_THROW(run->Open(), PortError);
  EXPECT_EQ(run->LastError()->kind(), PortErrorKind::NotFound);
  EXPECT_FALSE(t.b.IsOpen());

  t.nodes.Plug("ttyUSB1", t.a, "1-1", "TA-A");
  run->Open();
  EXPECT_EQ(t.nodes.Opened(), &t.a);
  EXPECT_EQ(t.nodes.OpenedNodes(), (std::vector<std::string>{"ttyUSB0", "ttyUSB1"}));
  // The byte trace tells what the port is, and where it was followed.
  EXPECT_EQ(t.nodes.Notes(), (std::vector<std::string>{"port ttyUSB0: USB 1-1, 0403:6001, S/N TA-A",
                                                        "USB 1-1, 0403:6001, S/N TA-A: not present",
                                                        "follow USB 1-1, 0403:6001, S/N TA-A: ttyUSB1 (was ttyUSB0)"}));
}

TEST(PortFollow, ADeviceOfAnotherSerialInItsPlaceOrItsSerialElsewhereIsNeverOpened) {
  struct Case {
    const char* name;
    std::string location, serial;
  };
  const Case cases[] = {
      {"another TA plugged into its USB port", "1-1", "TA-C"},
      {"its serial number on another USB port", "1-9", "TA-A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoTas t;
    const auto run = t.Held("ttyUSB0");
    run->Open();
    run->Close();
    t.nodes.Unplug("ttyUSB0");
    t.nodes.Plug("ttyUSB0", t.c, c.location, c.serial);
    EXPECT_THROW(run->Open(), PortError);
    EXPECT_FALSE(t.c.IsOpen());
  }
}

// The run holds its TA wherever it is, and a node only while it has it open
// there: the same TA under a second name is refused; another TA that takes
// the node it left is not.
TEST(PortFollow, TheHoldFollowsTheDeviceNotTheNodesName) {
  TwoTas t;
  const auto run = t.Held("ttyUSB0");
  run->Open();
  struct Row {
    const char* when;
    const char* node;
    bool refused;
  };
  auto check = [&t](const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.when) + ": " + r.node);
      EXPECT_EQ(t.Refused(r.node), r.refused);
    }
  };
  check({{"open", "ttyUSB0", true}, {"open", "ttyUSB1", false}});

  // The TA restarts; while it is away its old node goes to B, and A comes
  // back on ttyUSB2 before the run has reopened it.
  run->Close();
  t.nodes.Unplug("ttyUSB0");
  t.nodes.Unplug("ttyUSB1");
  t.nodes.Plug("ttyUSB0", t.b, "1-2", "TA-B");
  t.nodes.Plug("ttyUSB2", t.a, "1-1", "TA-A");
  check({{"away", "ttyUSB0", false}, {"back elsewhere", "ttyUSB2", true}});

  run->Open();
  EXPECT_EQ(t.nodes.Opened(), &t.a);
  check({{"reopened", "ttyUSB2", true}, {"reopened", "ttyUSB0", false}});
}

// A UART or a pseudo-terminal tells nothing of itself: its name is held
// from start to end, open or closed, as always.
TEST(PortFollow, APortWithoutAnIdentityIsFollowedAndHeldByItsName) {
  TwoTas t;
  t.nodes.Plug("ttyS0", t.c, "", "");
  const auto run = t.Held("ttyS0");
  EXPECT_FALSE(run->Identity());
  run->Open();
  run->Close();
  EXPECT_TRUE(t.Refused("ttyS0"));
  run->Open();
  EXPECT_EQ(t.nodes.OpenedNodes(), (std::vector<std::string>{"ttyS0", "ttyS0"}));
  EXPECT_TRUE(t.nodes.Notes().empty());
  run->Release();
  EXPECT_FALSE(t.Refused("ttyS0"));
}

}  // namespace
}  // namespace tav::test
