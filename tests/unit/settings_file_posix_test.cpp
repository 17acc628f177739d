// The settings backup on a POSIX system: the user's state folder and
// permissions only the user has.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include "os/file.h"
#include "os/user_files.h"
#include "image/settings_file.h"

namespace tav::test {
namespace {

namespace fs = std::filesystem;

class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~Env() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SettingsBackupPosix, FolderFollowsXdgStateHomeElseHome) {
  {
    Env state("XDG_STATE_HOME", "/somewhere/state");
    EXPECT_EQ(SettingsBackupFolder(), "/somewhere/state/ta-verup");
  }
  {
    // A relative value is to be ignored.
    Env state("XDG_STATE_HOME", "relative/state");
    Env home("HOME", "/home/user");
    EXPECT_EQ(SettingsBackupFolder(), "/home/user/.local/state/ta-verup");
  }
  {
    Env state("XDG_STATE_HOME", nullptr);
    Env home("HOME", nullptr);
    EXPECT_EQ(SettingsBackupFolder(), "");
  }
}

TEST(SettingsBackupPosix, OnlyTheUserMayReadTheFileAndTheFoldersMadeForIt) {
  const fs::path dir = fs::temp_directory_path() / ("tav_perm_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const mode_t old_mask = ::umask(0);  // even a permissive mask
  const std::string path = WriteSettingsBackup("ATS0=0\r\n\r\nOK\r\n", "RM620", "1.00", (dir / "a/ta-verup").string());
  ::umask(old_mask);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const fs::path& folder : {dir, dir / "a", dir / "a/ta-verup"}) {
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  // Written again over an existing file, it stays the user's alone.
  ::chmod(path.c_str(), 0644);
  WriteSettingsFile(path, "ATS0=1\r\n\r\nOK\r\n");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove_all(dir);
}

// A folder of the test's own.
class Scratch {
 public:
  Scratch() : dir_(fs::temp_directory_path() / ("tav_named_" + std::to_string(::getpid()) + "_" + std::to_string(n_++))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Scratch() { fs::remove_all(dir_); }
  std::string operator/(const std::string& name) const { return (dir_ / name).string(); }

 private:
  static inline int n_ = 0;
  fs::path dir_;
};

const std::string kSaved = "ATS0=0\r\n\r\nOK\r\n";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A character device of our own to name: a node of the null device in the
// test's folder (never /dev/null itself, which a root run could replace);
// without the right to make one, a device that cannot be replaced anyway.
std::string ADevice(const Scratch& dir) {
  const std::string node = dir / "null-device";
  if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return node;
  return "/dev/null";
}

// ------------------------------------------------------------ reading a file that is none

// Named as the settings to play back, a named pipe with no writer must not
// hold the program in its open, deaf to Ctrl-C; a device and a folder are
// no listing either, and each is said once with its path.
TEST(SettingsFilePosix, ANameThatIsNoRegularFileIsRefusedAtOnce) {
  Scratch dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir / "folder";
  fs::create_directories(folder);
  struct Case {
    std::string path;
    std::string kind;
  };
  for (const Case& c : {Case{fifo, "名前付きパイプ"}, Case{"/dev/zero", "デバイス"}, Case{folder, "フォルダ"}}) {
    // On a thread, so that a hanging open fails the test instead of hanging it.
    auto read = std::async(std::launch::async, [path = c.path]() -> std::string {
      try {
        ReadSettingsFile(path);
        return "accepted";
      } catch (const SettingsFileError& e) {
        return e.what();
      }
    });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.path << " held the read";
    const std::string what = read.get();
    EXPECT_EQ(what, c.path + ": 通常のファイルではありません (" + c.kind + ")。");
  }
}

// ------------------------------------------------------------ --settings-out

TEST(SettingsOutPosix, ALinkIsFollowedAndKept) {
  Scratch dir;
  const std::string target = dir / "target.txt";
  std::ofstream(target) << "old";
  ASSERT_EQ(::symlink("target.txt", (dir / "link.txt").c_str()), 0);
  WriteSettingsFile(dir / "link.txt", kSaved);
  EXPECT_TRUE(fs::is_symlink(dir / "link.txt"));
  EXPECT_EQ(ReadAll(target), kSaved);
  // A link to a name not there yet makes the file it leads to.
  ASSERT_EQ(::symlink((dir / "new.txt").c_str(), (dir / "dangling").c_str()), 0);
  WriteSettingsFile(dir / "dangling", kSaved);
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(ReadAll(dir / "new.txt"), kSaved);
}

TEST(SettingsOutPosix, ANamedPipeIsWrittenInPlaceToItsReader) {
  Scratch dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The other end, as a shell's process substitution holds it.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  WriteSettingsFile(fifo, kSaved);
  char got[64] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), static_cast<ssize_t>(kSaved.size()));
  EXPECT_EQ(std::string(got), kSaved);
  ::close(reader);
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
  // Nobody reading: refused at once, not waited on; the pipe stays.
  try {
    WriteSettingsFile(fifo, kSaved);
    ADD_FAILURE() << "written with no reader";
  } catch (const EInOutError& e) {
    EXPECT_EQ(std::string(e.what()), fifo + ": 名前付きパイプを読んでいるプログラムがありません");
  }
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(SettingsOutPosix, ADeviceOrASocketIsNeverReplacedNorWritten) {
  Scratch dir;
  const std::string device = ADevice(dir);
  const std::string socket_path = dir / "socket";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  struct Case {
    std::string path;
    std::string kind;
    mode_t type;
  };
  for (const Case& c : {Case{device, "デバイス", S_IFCHR}, Case{socket_path, "ソケット", S_IFSOCK}}) {
    try {
      WriteSettingsFile(c.path, kSaved);
      ADD_FAILURE() << c.path << " was written";
    } catch (const EInOutError& e) {
      EXPECT_EQ(std::string(e.what()), c.path + ": 通常のファイルでも名前付きパイプでもないため、書き込みません (" + c.kind + ")");
    }
    struct stat st {};
    ASSERT_EQ(::lstat(c.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.path << " was replaced";
  }
  ::close(sock);
  // Nothing left beside them.
  for (const auto& e : fs::directory_iterator(socket_path.substr(0, socket_path.rfind('/'))))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace tav::test
