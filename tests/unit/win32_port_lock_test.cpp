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

}  // namespace
}  // namespace tav
