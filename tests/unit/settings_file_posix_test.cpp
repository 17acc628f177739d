// The settings backup on a POSIX system: the user's state folder and
// permissions only the user has.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/user_files.h"
#include "restore/settings_file.h"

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

}  // namespace
}  // namespace tav::test
