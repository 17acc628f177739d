// The system's port holds on Windows: a named mutex per port, whatever the
// port is called; held until the hold goes.
#include <gtest/gtest.h>

#include <string>

#include "os/port_lock.h"
#include "os/serial.h"

namespace tav {
namespace {

bool Refused(const std::string& port) {
  try {
    SystemPortLocks().Hold(port);
    return false;
  } catch (const PortError& e) {
    EXPECT_EQ(e.kind(), PortErrorKind::Busy);
    EXPECT_EQ(e.detail(), port + ": " + kTextPortHeldByRun);
    return true;
  }
}

// The holds are the prefix's, shared with the Windows end-to-end tests that
// run beside this one (COM5 to COM9): ports no other test names (a hold
// takes no device, so COM4 need not exist).
TEST(Win32PortLock, EveryNameOfTheHeldPortIsRefusedUntilItIsLetGo) {
  {
    const auto hold = SystemPortLocks().Hold("COM4");
    ASSERT_NE(hold, nullptr);
    EXPECT_TRUE(Refused("COM4"));
    EXPECT_TRUE(Refused("com4"));
    EXPECT_TRUE(Refused("\\\\.\\COM4"));
    EXPECT_FALSE(Refused("\\\\.\\COM242"));  // another port is free
  }
  EXPECT_FALSE(Refused("COM4"));
}

TEST(Win32PortLock, ANameThatIsNoPortIsNotFound) {
  try {
    SystemPortLocks().Hold("LPT1");
    ADD_FAILURE() << "held";
  } catch (const PortError& e) {
    EXPECT_EQ(e.kind(), PortErrorKind::NotFound);
  }
}

// A TA held by where it hangs: refused by that, whatever its COM name now;
// another place is free.
TEST(Win32PortLock, ADeviceIsHeldByWhereItHangs) {
  const std::string place = "usb-PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(4)";
  {
    const auto hold = SystemPortLocks().HoldDevice(place, "COM4");
    try {
      SystemPortLocks().HoldDevice(place, "\\\\.\\COM14");
      ADD_FAILURE() << "held twice";
    } catch (const PortError& e) {
      EXPECT_EQ(e.kind(), PortErrorKind::Busy);
      EXPECT_EQ(e.detail(), std::string("\\\\.\\COM14: ") + kTextPortHeldByRun);
    }
    EXPECT_NO_THROW(SystemPortLocks().HoldDevice(place + "#USB(1)", "COM4"));
  }
  EXPECT_NO_THROW(SystemPortLocks().HoldDevice(place, "COM4"));
}

}  // namespace
}  // namespace tav
