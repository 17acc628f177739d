// The system's port holds on POSIX: a lock file per device name in the
// user's runtime folder, seen by every program of ours and gone with the
// process that held it.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "os/port_identity.h"
#include "os/port_lock.h"
#include "os/serial.h"
#include "sim/sim_serial.h"
#include "sim/usb_tree.h"
#include "sim/virtual_loop.h"
#include "support/pty.h"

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

std::string UserName() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw && pw->pw_name ? pw->pw_name : std::to_string(::getuid());
}

// Every way the hold's place can be missing refuses the port with the
// reason, instead of letting the run go on unheld (a second run could take
// the TA while it restarts).
TEST(PortLockPosix, WithoutAPlaceForTheHoldThePortIsRefusedWithTheReason) {
  const bool root = ::getuid() == 0;
  const uid_t other = 4242;  // a user that is not us
  struct Case {
    const char* name;
    bool needs_root, needs_user;
    // Prepares the folder `dir`: XDG_RUNTIME_DIR is `dir`/run unless
    // `no_xdg`, TMPDIR is `dir` (the fallback runtime-USER goes there);
    // `lock` is the lock file's path.
    std::function<void(const fs::path& dir, const fs::path& lock)> prepare;
    bool no_xdg;
    const char* reason;
  };
  const std::string fallback = "runtime-" + UserName();
  const Case cases[] = {
      {"no XDG_RUNTIME_DIR, the fallback a link", false, false,
       [&](const fs::path& dir, const fs::path&) { fs::create_directory_symlink(dir / "elsewhere", dir / fallback); },
       true, "シンボリックリンクです"},
      {"no XDG_RUNTIME_DIR, the fallback a file", false, false,
       [&](const fs::path& dir, const fs::path&) { std::ofstream(dir / fallback) << ""; }, true, "フォルダではありません"},
      {"no XDG_RUNTIME_DIR, the fallback another user's", true, false,
       [&](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir / fallback);
         ASSERT_EQ(::chown((dir / fallback).c_str(), other, other), 0);
       },
       true, "他のユーザーのフォルダです"},
      {"a folder at the lock's name", false, false,
       [](const fs::path&, const fs::path& lock) { fs::create_directory(lock); }, false, "Is a directory"},
      {"a link at the lock's name", false, false,
       [](const fs::path& dir, const fs::path& lock) {
         std::ofstream(dir / "target") << "";
         fs::create_symlink(dir / "target", lock);
       },
       false, "シンボリックリンクです"},
      {"another user's file at the lock's name", true, false,
       [&](const fs::path&, const fs::path& lock) {
         std::ofstream(lock) << "";
         ASSERT_EQ(::chown(lock.c_str(), other, other), 0);
       },
       false, "他のユーザーのファイルです"},
      {"a read-only runtime folder", false, true,
       [](const fs::path& dir, const fs::path&) { fs::permissions(dir / "run", fs::perms::owner_read | fs::perms::owner_exec); },
       false, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.needs_root && !root) || (c.needs_user && root)) continue;  // as root, folder permissions do not hold
    OwnRuntimeFolder rt;
    const fs::path dir = fs::path(rt.Path("")).parent_path();
    const std::string tty = rt.Device("ttyUSB0");
    // The lock's name, as a hold that succeeds makes it.
    fs::path lock;
    {
      const auto hold = SystemPortLocks().Hold(tty);
      for (const auto& e : fs::directory_iterator(dir / "run")) lock = e.path();
    }
    fs::remove(lock);
    const ScopedEnv tmpdir("TMPDIR", dir.c_str());
    const ScopedEnv xdg("XDG_RUNTIME_DIR", c.no_xdg ? nullptr : (dir / "run").c_str());
    c.prepare(dir, lock);
    try {
      SystemPortLocks().Hold(tty);
      ADD_FAILURE() << "held without a place for the hold";
    } catch (const PortError& e) {
      EXPECT_EQ(e.kind(), PortErrorKind::NoHold);
      EXPECT_STREQ(e.what(), "ポートを確保できません");
      EXPECT_NE(e.detail().find(c.reason), std::string::npos) << e.detail();
      EXPECT_EQ(e.detail().rfind(tty, 0), 0u) << e.detail();
    }
    fs::permissions(dir / "run", fs::perms::owner_all);
  }
}

// A TA on USB, held by a run, restarts and comes back under another node
// while another TA takes the node it left (the system's holds and a tree
// of sysfs and dev of the test's own).
TEST(PortLockPosix, TheHoldFollowsTheTaNotTheNodesName) {
  OwnRuntimeFolder rt;
  const fs::path root = fs::path(rt.Path("tree"));
  const ScopedEnv sys("TA_VERUP_SYS_ROOT", (root / "sys").c_str());
  const ScopedEnv devroot("TA_VERUP_DEV_ROOT", (root / "dev").c_str());
  sim::UsbTree a(root.string(), {"1-2", "0403", "6001", "FTDI", "TA", "A1", false});
  sim::UsbTree b(root.string(), {"1-3", "0403", "6001", "FTDI", "TA", "B2", false});
  const std::string node0 = a.Publish(rt.Device("pts-a1"));
  VirtualLoop loop;
  SimSerialDevice device(loop);
  TComPort run(device, &SystemPortLocks(), &SystemPortDirectory());
  run.Port = node0;
  run.Hold();
  ASSERT_TRUE(run.Identity());
  // Whether a second run of ours is refused the port `node`.
  auto run_refused = [&device](const std::string& node) {
    TComPort second(device, &SystemPortLocks(), &SystemPortDirectory());
    second.Port = node;
    try {
      second.Hold();
      return false;
    } catch (const PortError& e) {
      EXPECT_EQ(e.kind(), PortErrorKind::Busy);
      EXPECT_EQ(e.detail().rfind(node, 0), 0u) << e.detail();
      return true;
    }
  };
  run.Open();
  EXPECT_TRUE(run_refused(node0));
  run.Close();
  a.Withdraw();
  ASSERT_EQ(b.Publish(rt.Device("pts-b1")), node0);
  const std::string node1 = a.Publish(rt.Device("pts-a2"));
  ASSERT_NE(node1, node0);
  // B on the node A left: free. A under its new name: held.
  EXPECT_FALSE(run_refused(node0));
  EXPECT_TRUE(run_refused(node1));
  run.Open();
  EXPECT_EQ(device.LastPort(), node1);
  EXPECT_TRUE(run_refused(node1));
}

}  // namespace
}  // namespace tav::test
