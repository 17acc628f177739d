// The run's record where the system gets in its way: a disk that fills
// (here a file size limit, which fails a write as a full disk does), a
// record folder that is a link to elsewhere, files in it that no run made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/args.h"
#include "app/cli/cli_main.h"
#include "app/cli/reporter.h"
#include "os/file.h"
#include "record/run_record.h"
#include "sim/image_maker.h"
#include "sim/in_process_ta.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "support/scripted_reader.h"
#include "support/test_folder.h"

namespace tav::cli {
namespace {

namespace fs = std::filesystem;

// A temporary folder of the test's own: the image, the backups, the files.
struct Folder : test::TestFolder {
  Folder() : TestFolder("tav_record_posix_") {}
};

// Files written by this process may grow to `bytes` only, for the
// object's lifetime; a write beyond fails (EFBIG) instead of raising
// SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit now = old_;
    now.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &now);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  sighandler_t old_signal_;
};

TEST(RunRecordPosix, AWriteThatFailsIsWarnedOfOnceAndTheRecordStopsThere) {
  Folder f;
  std::vector<std::string> warnings;
  std::string path;
  {
    const FileSizeLimit limit(600);
    RunRecord record(f / "logs", "prog 1.0", "COM3");
    path = record.Path();
    record.WarnWhenBroken([&](const std::string& error) { warnings.push_back(error); });
    EXPECT_TRUE(warnings.empty());
    for (int i = 0; i < 40; ++i) record.Line("line " + std::to_string(i) + " of a run that goes on");
    EXPECT_TRUE(record.Broken());
    record.Line("after the failure");
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(path), std::string::npos) << warnings[0];
  EXPECT_LE(fs::file_size(path), 600u);
}

TEST(RunRecordPosix, ADiskAlreadyFullIsWarnedOfAtOnce) {
  Folder f;
  fs::create_directories(f.dir / "logs");
  const FileSizeLimit limit(0);
  RunRecord record(f / "logs", "prog 1.0", "COM3");
  int warned = 0;
  record.WarnWhenBroken([&](const std::string&) { ++warned; });
  EXPECT_EQ(warned, 1);
}

// The terminal program's run on a disk that fills under its record: one
// warning on standard error (and in JSON), the update completes.
TEST(RunRecordPosix, TheUpdateGoesOnAndTheWarningComesOnce) {
  Folder f;
  VirtualLoop loop;
  SimSerialDevice device{loop};
  sim::TaConfig cfg;
  cfg.areas = sim::FirmwareAreas::One;
  sim::InProcessTa ta(loop, device, cfg);
  const std::string image = f / "RM620.bin";
  sim::WriteImage(image, sim::ImageSpec{});
  ScriptedReader reader;
  InProcessPortLocks locks;
  std::ostringstream out, err;
  Options o = ParseArgs({"--yes", "--json", "--port", "COM5", image});
  o.backup_folder = f / "backups";
  o.record_folder = f / "logs";
  fs::create_directories(f.dir / "backups");
  fs::create_directories(f.dir / "logs");
  SystemSide system{loop, device, reader, false, false,
                    [](std::function<void()>) { return std::shared_ptr<void>(); }, {}, &locks};
  system.directory = nullptr;
  int status = -1;
  {
    const FileSizeLimit limit(4000);  // the backup is smaller; the record grows past it
    status = RunOn(o, out, err, system);
  }
  EXPECT_EQ(status, kExitSuccess) << err.str();
  EXPECT_EQ(ta.LoadComCount(), 1);
  const std::string warned = std::string(kRecordNotKept);
  const std::size_t first = err.str().find(warned);
  ASSERT_NE(first, std::string::npos) << err.str();
  EXPECT_EQ(err.str().find(warned, first + 1), std::string::npos) << err.str();
  EXPECT_NE(err.str().find(kUpdateGoesOn), std::string::npos);
  std::size_t in_json = 0;
  for (std::size_t at = out.str().find("\"event\":\"warning\""); at != std::string::npos;
       at = out.str().find("\"event\":\"warning\"", at + 1))
    ++in_json;
  EXPECT_EQ(in_json, 1u) << out.str();
}

// A record folder that is a link leads records, and the rotation's
// removals, elsewhere: it is not used, and nothing there is touched.
TEST(RunRecordPosix, ARecordFolderThatIsALinkIsNotUsed) {
  Folder f;
  const fs::path elsewhere = f.dir / "elsewhere";
  fs::create_directories(elsewhere);
  for (int i = 0; i < 60; ++i) {
    const fs::path p = elsewhere / RunRecordName("COM3", std::chrono::system_clock::time_point(std::chrono::minutes(i)));
    std::ofstream(p) << i;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }
  fs::create_directory_symlink(elsewhere, f.dir / "logs");
  try {
    RunRecord record(f / "logs", "prog", "COM3");
    ADD_FAILURE() << "a record was made at " << record.Path();
  } catch (const EInOutError& e) {
    EXPECT_NE(std::string(e.what()).find("シンボリックリンク"), std::string::npos) << e.what();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 60);
}

// The rotation takes only what runs made there: a record's name on a file
// of the user's own that only the user may read; never a link, a folder,
// or a file others may read.
TEST(RunRecordPosix, TheRotationRemovesOnlyFilesARunMade) {
  Folder f;
  const fs::path logs = f.dir / "logs";
  fs::create_directories(logs);
  fs::permissions(logs, fs::perms::owner_all, fs::perm_options::replace);
  const auto base = std::chrono::system_clock::time_point(std::chrono::hours(1));
  auto name = [&](int minute) { return logs / RunRecordName("COM3", base + std::chrono::minutes(minute)); };
  std::ofstream(f.dir / "precious") << "the user's own";
  // The oldest names, none of them a run's file.
  fs::create_symlink(f.dir / "precious", name(0));
  fs::create_directory(name(1));
  std::ofstream(name(2)) << "readable by others";
  fs::permissions(name(2), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                  fs::perm_options::replace);
  for (int i = 3; i < 60; ++i) {
    std::ofstream(name(i)) << i;
    fs::permissions(name(i), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }
  RunRecord record(logs.string(), "prog", "COM3", base + std::chrono::hours(2));
  EXPECT_TRUE(fs::is_symlink(name(0)));
  EXPECT_TRUE(fs::is_directory(name(1)));
  EXPECT_TRUE(fs::exists(name(2)));
  EXPECT_TRUE(fs::exists(f.dir / "precious"));
  // 57 of a run's files and the new one: the oldest 8 went.
  for (int i = 3; i < 11; ++i) EXPECT_FALSE(fs::exists(name(i))) << i;
  for (int i = 11; i < 60; ++i) EXPECT_TRUE(fs::exists(name(i))) << i;
}

}  // namespace
}  // namespace tav::cli
