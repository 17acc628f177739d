// The settings listing kept before the update mode, and a saved listing
// played back to a TA on its own, against the simulated TA on virtual time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "image/settings_file.h"
#include "shell/main_form.h"
#include "shell/status.h"
#include "support/ending_probe.h"
#include "support/run_probe.h"
#include "support/scenario.h"

namespace tav::test {
namespace {

namespace fs = std::filesystem;
using sim::Fault;
using sim::Step;
using namespace std::chrono_literals;

const std::string kFinalOk = "\r\nOK\r\n";
constexpr const char* kListing = "ATE1M1Q0V1X4&C1&D2\r\nATS0=0S7=60\r\nAT\\N3&K3\r\n";
// The listing is cut after each CR, so the LF that ended one line opens the next, and the last LF
// lands in front of AT&W. E1 in the listing comes back as E0, while Q0 and V1 are already right
// and stay. AT&W and AT\T99 are the trailer and are not in the listing.
const std::vector<std::string> kLines = {"ATE0M1Q0V1X4&C1&D2\r", "\nATS0=0S7=60\r", "\nAT\\N3&K3\r", "\nAT&W\r",
                                         "AT\\T99\r"};
const std::string kRestored = "保存された設定値を本器に戻しました。";
const std::string kRestoreFailed = "設定値を戻すのに失敗しました。\r\n\r\n設定値を確認し、必要であれば再度設定して下さい。";
const std::string kBadResponse =
    "TAからの応答が不正です。接続を確認し、本機TAの電源を\r\n一度切ってから再度電源を入れて立ち上げ直してください。";

sim::TaConfig WithListing(const char* listing = kListing) {
  sim::TaConfig cfg;
  cfg.settings_listing = listing;
  return cfg;
}

// A backup folder named after the running test, so it can only be built inside a test body. It is
// removed before and after use.
struct TempFolder {
  fs::path path = fs::temp_directory_path() / ("tav_backup_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                               "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Clears what an earlier run left but creates nothing: a test that needs the folder to exist
  // makes it itself, and the others leave that to the backup writer.
  TempFolder() { fs::remove_all(path); }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A folder that was never made counts as empty, since directory_iterator would throw on it.
std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> out;
  if (fs::exists(folder))
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path());
  return out;
}

// A settings restore on its own: the listing played back from the loop,
// as the terminal starts it, and the result the run reported.
struct RestoreRun {
  // Declared before the scenario, which is handed its address: members are destroyed in reverse
  // order, so the probe outlives the scenario.
  EndingProbe probe;
  Scenario s;
  // A reference into the probe, empty until the run reports its ending. A copy of this struct
  // would still refer to the original's probe.
  const std::optional<RunResult>& result = probe.result;

  explicit RestoreRun(sim::TaConfig cfg = WithListing()) : s(std::move(cfg), {}, {&probe}) {}
  // The start is posted so that it runs from inside the loop, and it holds its own copy of the
  // listing because it is called later. The 1 ms on the loop lets the posted start be taken before
  // RunToEnd begins to wait. The default limit is ten minutes of virtual time.
  bool Run(const std::string& listing, Micros limit = Ms(10 * 60 * 1000)) {
    TMain_Form& m = s.main();
    m.Show();
    s.rig.loop.Post([&m, listing] { m.Run.StartRestore(m.ChosenPort(), m.ChosenBaud(), listing); });
    s.rig.loop.RunFor(Ms(1));
    return s.RunToEnd(limit);
  }
};

// The same, the run alone, told to a recording view.
struct RestoreAlone {
  RunScenario s;
  // Refers into the scenario's view, so the scenario has to be declared first.
  const std::optional<RunResult>& result = s.view.result;

  explicit RestoreAlone(sim::TaConfig cfg = WithListing()) : s(std::move(cfg)) {}
  bool Run(const std::string& listing, Micros limit = Ms(10 * 60 * 1000)) {
    s.rig.loop.Post([this, listing] { s.run.StartRestore(s.port_name, s.baud, listing); });
    s.rig.loop.RunFor(Ms(1));
    return s.RunToEnd(limit);
  }
};

// ------------------------------------------------------------ the backup of an update

TEST(SettingsBackup, IsWrittenAsReceivedBeforeTheTaIsAskedForItsUpdateMode) {
  TempFolder folder;
  Scenario s(WithListing());
  std::vector<std::string> commands_when_written;
  std::string written;
  s.rig.windows->KeepSettingsBackups(
      [&](const std::string& path, const std::string& error) {
        EXPECT_EQ(error, "");
        written = path;
        // Copies the command list at the moment the backup is reported. Read after the run, the
        // list would also hold the rest of the update and prove nothing about the order.
        commands_when_written = s.Commands();
      },
      folder.path.string());
  ASSERT_TRUE(s.Run()) << s.ta.Dump();
  EXPECT_TRUE(s.EndedCleanly());

  ASSERT_FALSE(written.empty());
  ASSERT_EQ(FilesIn(folder.path), std::vector<fs::path>{fs::path(written)});
  // The file keeps E1 and the final OK just as the TA sent them; the digits are forced for
  // playback, not in the backup.
  EXPECT_EQ(ReadSettingsFile(written), kListing + kFinalOk);
  EXPECT_NE(written.find("-RM620-1.00.txt"), std::string::npos) << written;
  ASSERT_FALSE(commands_when_written.empty());
  EXPECT_EQ(commands_when_written.back(), "AT&Vset\r");  // nothing after the listing yet
}

TEST(SettingsBackup, AFailureToWriteItNeverStopsTheUpdate) {
  TempFolder folder;
  fs::create_directories(folder.path);
  // A regular file stands where the backup path needs a folder, so creating ta-verup below it
  // fails whatever rights the test runs with.
  std::ofstream((folder.path / "file").string()) << "x";
  Scenario s(WithListing());
  std::string error;
  s.rig.windows->KeepSettingsBackups([&](const std::string&, const std::string& e) { error = e; },
                                     (folder.path / "file/ta-verup").string());
  ASSERT_TRUE(s.Run()) << s.ta.Dump();
  EXPECT_NE(error, "");
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{"本機のバージョンアップが完了しました。\r\n\r\n\r\nユーティリティを終了します。"});
  EXPECT_EQ(s.ta.RestoredLines(), kLines);
}

// An update that fails after the erase leaves the TA with its defaults; the
// backup brings its settings back as the update's own restore would have.
TEST(SettingsBackup, OfAnUpdateThatFailedAfterTheErasePlaysBackLikeTheUpdatesOwnRestore) {
  TempFolder folder;
  std::string backup;
  {
    sim::TaConfig cfg = WithListing();
    cfg.Fail(Step::Verdict, Fault::Error());  // LOADERR
    Scenario s(cfg);
    s.rig.windows->KeepSettingsBackups([&](const std::string& path, const std::string&) { backup = path; },
                                       folder.path.string());
    ASSERT_TRUE(s.Run()) << s.ta.Dump();
    // The failed update played nothing back itself, so the lines checked further down can come
    // only from the backup.
    EXPECT_TRUE(s.ta.RestoredLines().empty());
    ASSERT_FALSE(backup.empty());
  }
  // A second update that succeeds gives the reference: what its own restore sent is what the
  // backup has to reproduce.
  Scenario good(WithListing());
  ASSERT_TRUE(good.Run()) << good.ta.Dump();

  RestoreRun r;
  ASSERT_TRUE(r.Run(ReadSettingsFile(backup))) << r.s.ta.Dump();
  EXPECT_EQ(r.result, RunResult::SettingsRestored);
  EXPECT_EQ(r.s.ta.RestoredLines(), good.ta.RestoredLines());
  EXPECT_EQ(r.s.ta.SaveCount(), 1);
}

// ------------------------------------------------------------ a restore on its own

TEST(SettingsRestoreOnly, SetsTheLineUpThenPlaysEveryLineBackAndEndsWithoutEndingTheProgram) {
  RestoreRun r;
  // Attached before the run starts, so that it sees the gauge and texts from the beginning.
  StatusLog log(r.s.status(), r.s.rig.loop);
  ASSERT_TRUE(r.Run(kListing + kFinalOk)) << r.s.ta.Dump();

  // Of the update's opening commands only the set-up line is sent. The identification and the
  // AT&Vset listing are left out, because the settings come from the caller.
  std::vector<std::string> expected = {"ATE0Q0V1\\Q3\r"};
  expected.insert(expected.end(), kLines.begin(), kLines.end());
  EXPECT_EQ(r.s.Commands(), expected);
  EXPECT_EQ(r.result, RunResult::SettingsRestored);
  ASSERT_EQ(r.s.rig.ui.boxes.size(), 1u) << ::testing::PrintToString(r.s.BoxTexts());
  EXPECT_EQ(r.s.rig.ui.boxes[0].text, kRestored);
  EXPECT_EQ(r.s.rig.ui.boxes[0].caption, "完了");
  const std::vector<int> gauge = log.GaugeUnder("設定中");
  ASSERT_FALSE(gauge.empty());
  EXPECT_EQ(gauge.front(), 0);
  EXPECT_EQ(gauge.back(), 100);
  EXPECT_TRUE(log.EverShowed("保存された設定値を本器に戻しています。"));
  // A restore on its own leaves the program running once its box is answered, where a completed
  // update announces that the utility ends.
  EXPECT_FALSE(r.s.rig.app.Terminated());
  EXPECT_TRUE(r.s.EndedCleanly());
  EXPECT_FALSE(r.s.status().Visible());
}

struct FailCase {
  const char* name;
  sim::TaConfig cfg;
  bool port_gone;
  RunResult result;
  std::string box;
  // Counts the set-up line and each playback line, resends included. With line_refused that is 1 +
  // 5 = 6, as the refused line is not sent again. With line_never_answered it is 1 for the set-up,
  // 1 for the ATE0 line and 5 for the S7=60 line (first send and four resends), 7 in all, so the
  // lines after it never go out.
  std::size_t commands;  // taken by the TA
};
// Lets googletest print a failing case by its name instead of dumping the bytes of the struct.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class SettingsRestoreOnlyFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(SettingsRestoreOnlyFails, EndsWithItsResultAndBox) {
  const FailCase& c = GetParam();
  RestoreAlone r(c.cfg);
  // The device has to be gone before the run starts, because this case is about opening the port
  // and expects no command to reach the TA.
  if (c.port_gone) r.s.rig.device.SetPresent(false);
  ASSERT_TRUE(r.Run(kListing + kFinalOk)) << r.s.ta.Dump();
  EXPECT_EQ(r.result, c.result);
  EXPECT_EQ(r.s.BoxTexts(), std::vector<std::string>{c.box});
  EXPECT_EQ(r.s.Commands().size(), c.commands) << ::testing::PrintToString(r.s.Commands());
  EXPECT_TRUE(r.s.EndedCleanly());
  EXPECT_FALSE(r.s.ProgramEnds());
}

sim::TaConfig Failing(Step step, Fault fault) {
  sim::TaConfig cfg = WithListing();
  cfg.Fail(step, fault);
  return cfg;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRestoreOnlyFails,
    ::testing::Values(
        FailCase{"port_cannot_open", WithListing(), true, RunResult::Failed, "指定されたポートは使用できません。", 0},
        // The TA echoes the set-up line but never answers it: as an update says.
        FailCase{"set_up_echoed_never_answered", Failing(Step::ModeInit, Fault::Silence()), false, RunResult::Failed,
                 kBadResponse, 1},
        // A refused line: the rest still goes out, the end says it failed.
        FailCase{"line_refused", Failing(Step::Restore, Fault::Error().Matching("S7=60")), false,
                 RunResult::SettingsRestoreFailed, kRestoreFailed, 6},
        // A TA that talks without ever answering: four resends, then the end.
        FailCase{"line_never_answered", Failing(Step::Restore, Fault::Chatter(500ms).Matching("S7=60").Always()), false,
                 RunResult::SettingsRestoreFailed, kRestoreFailed, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsRestoreOnly, CanBeStoppedFromTheStatusDialog) {
  RestoreRun r;
  TMain_Form& m = r.s.main();
  m.Show();
  // Posted by hand instead of through RestoreRun::Run, which would carry on to the end and leave
  // no moment to press the buttons.
  r.s.rig.loop.Post([&m] { m.Run.StartRestore(m.ChosenPort(), m.ChosenBaud(), kListing + kFinalOk); });
  // Stopping after two of the five lines puts the abort in the middle of the playback, with lines
  // still to send.
  ASSERT_TRUE(r.s.rig.loop.RunUntil([&] { return r.s.ta.RestoredLines().size() >= 2; }, Ms(60000)));
  ASSERT_TRUE(r.s.status().CanAbort());
  r.s.status().CancelBtnClick();
  // The cancel button alone does not finish the request; this answers yes to it.
  r.s.status().Bt_yesClick();
  ASSERT_TRUE(r.s.RunToEnd(Ms(60000)));
  EXPECT_EQ(r.result, RunResult::Aborted);
  EXPECT_TRUE(r.s.EndedCleanly());
  // Five more seconds of virtual time give a line still queued after the abort the chance to show
  // up, so the count below is a real check that sending has stopped.
  r.s.rig.loop.RunFor(Ms(5000));
  EXPECT_LT(r.s.ta.RestoredLines().size(), kLines.size());
}

}  // namespace
}  // namespace tav::test
