// The system's port holds on POSIX: a lock file per device name in the
// user's runtime folder, seen by every program of ours and gone with the
// process that held it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "os/port_lock.h"
#include "os/serial.h"

namespace tav::test {
namespace {

namespace fs = std::filesystem;

// XDG_RUNTIME_DIR set to a folder of the test's own for its lifetime.
class OwnRuntimeFolder {
 public:
  OwnRuntimeFolder()
      : dir_(fs::temp_directory_path() /
             ("tav_locks_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
  }
  ~OwnRuntimeFolder() {
    if (old_)
      ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(dir_);
  }
  // A file standing for a device (the lock never opens the device itself).
  std::string Device(const std::string& name) const {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "";
    return p.string();
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
  std::optional<std::string> old_;
};

// Whether a hold on `port` is refused now, as a run of ours would find it.
bool Refused(const std::string& port) {
  try {
    SystemPortLocks().Hold(port);
    return false;
  } catch (const PortError& e) {
    EXPECT_EQ(e.kind(), PortErrorKind::Busy);
    // Our own words after the port as named (and the device it maps to).
    EXPECT_EQ(e.detail().rfind(port, 0), 0u) << e.detail();
    EXPECT_NE(e.detail().find(std::string(": ") + kTextPortHeldByRun), std::string::npos) << e.detail();
    return true;
  }
}

TEST(PortLockPosix, ASecondHoldIsRefusedUntilTheFirstIsGone) {
  OwnRuntimeFolder rt;
  const std::string tty = rt.Device("ttyUSB0");
  {
    const auto first = SystemPortLocks().Hold(tty);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(Refused(tty));
    // Another port is free.
    EXPECT_FALSE(Refused(rt.Device("ttyUSB1")));
  }
  EXPECT_FALSE(Refused(tty));
}

// COM3 mapped to a device and the device named as it is; a link to it; a
// name whose device has gone for the moment (a TA restarting on USB takes
// its device node away): all are the one port.
TEST(PortLockPosix, EveryNameOfTheHeldDeviceIsRefused) {
  OwnRuntimeFolder rt;
  const std::string tty = rt.Device("ttyACM0");
  const std::string link = rt.Path("by-id-TA");
  ASSERT_EQ(::symlink(tty.c_str(), link.c_str()), 0);
  ::setenv("TA_VERUP_COM3", tty.c_str(), 1);
  {
    const auto hold = SystemPortLocks().Hold("COM3");
    EXPECT_TRUE(Refused(tty));
    EXPECT_TRUE(Refused(link));
    fs::remove(tty);  // the device goes away while the run waits
    EXPECT_TRUE(Refused(tty));
    EXPECT_TRUE(Refused("COM3"));
  }
  ::unsetenv("TA_VERUP_COM3");
  {
    // Held through its link while the device is there.
    rt.Device("ttyACM0");
    const auto hold = SystemPortLocks().Hold(link);
    EXPECT_TRUE(Refused(tty));
  }
}

// Another program holds the port: refused; that program ends (even killed):
// the kernel lets go of its lock.
TEST(PortLockPosix, AHoldOfAnotherProcessCountsAndDiesWithIt) {
  OwnRuntimeFolder rt;
  const std::string tty = rt.Device("ttyS9");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    try {
      const auto hold = SystemPortLocks().Hold(tty);
      const char c = 1;
      [[maybe_unused]] ssize_t n = ::write(ready[1], &c, 1);
      ::pause();  // until killed
    } catch (...) {
    }
    ::_exit(1);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);  // the child holds it now
  ::close(ready[0]);
  EXPECT_TRUE(Refused(tty));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(Refused(tty));
}

// The lock files are the user's alone, in the runtime folder.
TEST(PortLockPosix, TheLockFileIsTheUsersAlone) {
  OwnRuntimeFolder rt;
  const auto hold = SystemPortLocks().Hold(rt.Device("ttyUSB7"));
  int files = 0;
  for (const auto& e : fs::directory_iterator(std::getenv("XDG_RUNTIME_DIR"))) {
    ++files;
    EXPECT_EQ(e.path().filename().string().rfind("ta-verup-port-", 0), 0u) << e.path();
    struct stat st {};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_GE(files, 1);
}

}  // namespace
}  // namespace tav::test
