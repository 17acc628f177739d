// Whole runs of the terminal face against the simulated TA on virtual time:
// what it prints, where, and the exit status of each way a run can end,
// Ctrl-C included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/args.h"
#include "app/cli/causes.h"
#include "app/cli/session.h"
#include "procedure/texts.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "sim/image_maker.h"
#include "sim/in_process_ta.h"
#include "support/scripted_reader.h"

namespace tav::cli {
namespace {

using namespace std::chrono_literals;

std::string TempImage() {
  static int n = 0;
  const auto dir = std::filesystem::temp_directory_path() / ("cli_whole_run_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return (dir / ("RM620_" + std::to_string(++n) + ".bin")).string();
}

// The human lines, and a look at each stage as it is printed.
struct StageWatchingReporter : HumanReporter {
  using HumanReporter::HumanReporter;
  std::vector<std::function<void(const StatusView&)>> on_status;
  void StatusChanged(const StatusView& now, unsigned changes) override {
    HumanReporter::StatusChanged(now, changes);
    for (auto& f : on_status) f(now);
  }
};

struct CliRun {
  VirtualLoop loop;
  SimSerialDevice device{loop};
  TComPort port{device};
  std::ostringstream out, err;
  Console console{out, err, false};
  StageWatchingReporter reporter{console};
  Outcome outcome;
  ScriptedReader reader;
  TerminalUi ui;
  Session session{loop, reporter, outcome, ui};
  std::unique_ptr<sim::InProcessTa> ta;
  std::string image = TempImage();
  // The settings' backups of these runs: never the user's own folder.
  std::string backups = image + ".backups";

  CliRun(AnswerMode mode, const sim::TaConfig& cfg, std::deque<std::string> typed = {}, int speed = 115200)
      : ui(reporter, outcome, mode, &reader) {
    reader.lines = std::move(typed);
    sim::WriteImage(image, sim::ImageSpec{});
    ta = std::make_unique<sim::InProcessTa>(loop, device, cfg);
    session.Open(port);
    session.AskToStart();
    session.KeepSettingsIn(backups);
    session.Request(image, "/dev/pts/77", *BaudOf(speed));
  }
  ~CliRun() {
    std::filesystem::remove(image);
    std::filesystem::remove_all(backups);
  }

  // Ctrl-C `after` the stage first shows `caption`.
  void InterruptOnCaption(const std::string& caption, Micros after) {
    auto done = std::make_shared<bool>(false);
    reporter.on_status.push_back([this, caption, after, done](const StatusView& now) {
      if (*done || now.caption != caption) return;
      *done = true;
      loop.ScheduleAfter(after, [this] { session.Interrupt(); });
    });
  }
};

sim::TaConfig OneArea() {
  sim::TaConfig cfg;
  cfg.areas = sim::FirmwareAreas::One;
  return cfg;
}

TEST(CliWholeRun, SuccessMirrorsTheStatusDialogAndExitsZero) {
  CliRun r(AnswerMode::Yes, sim::TaConfig{});
  EXPECT_EQ(r.session.Run(), kExitSuccess) << r.out.str() << r.err.str();
  EXPECT_TRUE(r.session.ProgramEnded());
  EXPECT_EQ(r.device.LastPort(), "/dev/pts/77");
  const std::string out = r.out.str();
  // In the order a window would have shown them.
  std::size_t at = 0;
  for (const char* expected :
       {"[ご確認下さい]", "[バージョンの確認]\n現在のバージョン: 1.00\n新しいバージョン: 1.01\n", "はい (--yes)",
        "== 再起動中 ==\n再起動中です。\nしばらくお待ち下さい。\n", "== 消去中 ==\n機器のプログラムを消去中です。\n",
        "進捗 100%", "== 設定中 ==\n設定値をバージョンアップ前の値に戻しています。\n", "進捗 100%\n[完了]",
        "[完了]\n本機のバージョンアップが完了しました。\n\n\nユーティリティを終了します。\n"}) {
    const std::size_t found = out.find(expected, at);
    ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << expected << "\n" << out;
    at = found + 1;
  }
  EXPECT_EQ(r.err.str(), "");
}

// The transfer's duration is told before the user confirms, again as the
// transfer begins, and the time left goes with its progress.
TEST(CliWholeRun, TellsTheTransfersDurationBeforeAndDuringIt) {
  CliRun r(AnswerMode::Yes, OneArea(), {}, 38400);
  EXPECT_EQ(r.session.Run(), kExitSuccess) << r.out.str() << r.err.str();
  const std::string out = r.out.str();
  const std::string estimate = "転送時間の目安: 約 1 秒 (1000 バイト、38400 bit/s)\n";
  std::size_t at = 0;
  for (const std::string& expected :
       {"新しいバージョン: 1.01\n" + estimate, std::string("ファームウェアファイルを転送中です。\n") + estimate,
        std::string("進捗 0% (約 3.8 KB/s、残り約 1 秒)\n"), std::string("進捗 100%\n")}) {
    const std::size_t found = out.find(expected, at);
    ASSERT_NE(found, std::string::npos) << "missing after " << at << ": " << expected << "\n" << out;
    at = found + 1;
  }
}

TEST(CliWholeRun, RestoreFailureExitsFourAndTellsWhereTheBackupIs) {
  sim::TaConfig cfg = OneArea();
  cfg.Fail(sim::Step::Restore, sim::Fault::Error().Matching("AT&W"));
  CliRun r(AnswerMode::Yes, cfg);
  EXPECT_EQ(r.session.Run(), kExitRestoreFailed) << r.out.str() << r.err.str();
  std::string backup;
  for (const auto& e : std::filesystem::directory_iterator(r.backups)) backup = e.path().string();
  ASSERT_FALSE(backup.empty());
  // The box's own text, then where the settings are and how to put them back.
  EXPECT_NE(r.err.str().find("[エラー]\n本機のバージョンアップは完了しましたが、\nバージョンアップ前の設定値に戻すのに失敗しました。\n\n"
                             "設定値を確認し、必要であれば再度設定して下さい。\n設定値のバックアップ: " +
                             backup + "\nta-verup-cli --restore-settings " + backup + " で書き戻せます。\n"),
            std::string::npos)
      << r.err.str();
}

TEST(CliWholeRun, NoAnswerFromTheTaExitsOneWithTheMessageOnStandardError) {
  sim::TaConfig cfg = OneArea();
  cfg.Fail(sim::Step::ModeInit, sim::Fault::Silence());
  CliRun r(AnswerMode::Yes, cfg);
  EXPECT_EQ(r.session.Run(), kExitFailure);
  EXPECT_FALSE(r.session.ProgramEnded());
  EXPECT_EQ(r.err.str().rfind("[エラー]\nTAからの応答が", 0), 0u) << r.err.str();
}

// The one backup a run kept (the settings were captured before it failed).
std::string OnlyBackup(const CliRun& r) {
  std::string backup;
  for (const auto& e : std::filesystem::directory_iterator(r.backups)) backup = e.path().string();
  EXPECT_FALSE(backup.empty());
  return backup;
}

TEST(CliWholeRun, APortThatCannotBeOpenedExitsOne) {
  CliRun r(AnswerMode::Yes, OneArea());
  r.device.SetPresent(false);
  EXPECT_EQ(r.session.Run(), kExitFailure);
  // The window's text, then the cause and, for the terminal only, the device.
  EXPECT_EQ(r.err.str(),
            "[エラー]\n指定されたポートは使用できません。\n原因: デバイスが見つかりません\n"
            "詳細: /dev/pts/77: no simulated device\n");
}

// Lines that would hold every block back when the erase is due (a
// three-wire cable): the window's failure text, then why, on standard
// error; the TA is never told to erase.
TEST(CliWholeRun, LinesNotReadyForTheEraseAreToldBelowTheFailure) {
  CliRun r(AnswerMode::Yes, OneArea());
  r.ta->SetOnCommand([&r](const sim::HostCommand& c) {
    if (c.step == sim::Step::FirstY) r.ta->SetModemLines(sim::kCts | sim::kDcd);
  });
  EXPECT_EQ(r.session.Run(), kExitFailure);
  EXPECT_EQ(r.err.str(),
            "[エラー]\nバージョンアップに失敗しました。\nTAが応答しない場合は、TAの電源を一度切ってから入れ直して下さい。\n"
            "原因: DSR がオフです\n原因: DCD (キャリア検出) がオンです\n"
            "TA の消去は始めていません。ケーブルと接続を確認して下さい。\n" +
                             BackupNote(OnlyBackup(r)) + "\n");
  for (const auto& c : r.ta->Commands()) EXPECT_NE(c.step, sim::Step::Erase);
}

// A TA that vanishes during the transfer: the window's box tells it in
// Japanese; the device and the system's words follow on the terminal only.
TEST(CliWholeRun, AVanishingTaIsToldInJapaneseWithTheDeviceAsDetail) {
  sim::TaConfig cfg = OneArea();
  cfg.On(sim::LineEvent{sim::LineEvent::Kind::Vanish, 500, 0us});
  CliRun r(AnswerMode::Yes, cfg);
  EXPECT_EQ(r.session.Run(), kExitFailure);
  EXPECT_EQ(r.err.str(), "[エラー]\nデバイスとの接続が切れました\n詳細: /dev/pts/77: the simulated device has gone\n" +
                             BackupNote(OnlyBackup(r)) + "\n");
}

// A folder given as the image: the window's text, and why.
TEST(CliWholeRun, AFolderAsTheImageIsToldToBeNoFile) {
  CliRun r(AnswerMode::Yes, OneArea());
  std::filesystem::remove(r.image);
  std::filesystem::create_directory(r.image);
  EXPECT_EQ(r.session.Run(), kExitFailure);
  EXPECT_EQ(r.err.str(), "[選択確認]\n指定されたファイルが見つかりません。\n原因: " + r.image +
                             " はファイルではありません (フォルダ)\n");
  EXPECT_EQ(r.device.OpenCount(), 0);
  std::filesystem::remove(r.image);
}

TEST(CliWholeRun, VersionDeclinedOnTheTerminalExitsThreeWithNothingErased) {
  CliRun r(AnswerMode::Ask, OneArea(), {"y", "n"});
  EXPECT_EQ(r.session.Run(), kExitCancelled);
  EXPECT_EQ(r.ta->LoadComCount(), 0);
  EXPECT_EQ(r.out.str().find("== 消去中 =="), std::string::npos);
}

// Ctrl-C once the TA has begun to erase (and while the image goes out):
// the run ends at once, and says that the TA's program is gone, that it
// must be switched off and on and updated again, and where its settings
// are with the command that plays them back.
TEST(CliWholeRun, CtrlCDuringTheEraseOrTheTransferAbortsAndSaysTheTaIsErased) {
  for (const char* caption : {"消去中", "バージョンアップ中"}) {
    SCOPED_TRACE(caption);
    CliRun r(AnswerMode::Yes, OneArea());
    r.InterruptOnCaption(caption, Ms(std::string(caption) == "消去中" ? 500 : 5));
    EXPECT_EQ(r.session.Run(), kExitCancelled) << r.out.str() << r.err.str();
    EXPECT_FALSE(r.session.ProgramEnded());
    EXPECT_FALSE(r.session.StageOnScreen());
    EXPECT_EQ(r.ta->LoadComCount(), 0);
    EXPECT_TRUE(r.ta->Erased());
    EXPECT_NE(r.out.str().find(kAbortedNotice), std::string::npos);
    EXPECT_EQ(r.err.str(), "[エラー]\nバージョンアップを中止しました。\n機器のプログラムは消去されています。\n"
                           "TAの電源を一度切ってから入れ直し、もう一度バージョンアップを行って下さい。\n" +
                               BackupNote(OnlyBackup(r)) + "\n");
    // Nothing more goes to the TA once the run has ended.
    const std::size_t sent = r.ta->HostBytes().size();
    r.loop.RunFor(Ms(60000));
    EXPECT_EQ(r.ta->HostBytes().size(), sent);
  }
}

// From the last block on, the TA decides: Ctrl-C is refused with the reason
// (it would otherwise end as "aborted" while the TA goes on to its new
// firmware, whose settings would never come back).
TEST(CliWholeRun, CtrlCAfterTheLastBlockIsRefusedAndTheSettingsComeBack) {
  sim::TaConfig cfg = OneArea();
  cfg.verdict_delay = Ms(2000);
  CliRun r(AnswerMode::Yes, cfg);
  r.ta->SetOnPayload([&r](const std::string&) {
    r.loop.ScheduleAfter(Ms(500), [&r] { r.session.Interrupt(); });
    r.loop.ScheduleAfter(Ms(1500), [&r] { r.session.Interrupt(); });
  });
  EXPECT_EQ(r.session.Run(), kExitSuccess) << r.out.str() << r.err.str();
  EXPECT_EQ(r.err.str(), std::string(kMustFinish) + "\n" + kMustFinish + "\n");
  EXPECT_EQ(r.out.str().find(kAbortedNotice), std::string::npos);
  EXPECT_EQ(r.ta->LoadComCount(), 1);
  EXPECT_FALSE(r.ta->RestoredLines().empty());
  EXPECT_EQ(r.ta->SaveCount(), 1);
}

// DSR lost for good half way through the transfer: the failure after its
// limit tells the cause, as the look before the erase does, and that the
// TA is erased by now.
TEST(CliWholeRun, DsrLostDuringTheTransferIsToldAsTheCause) {
  sim::TaConfig cfg = OneArea();
  cfg.On(sim::LineEvent{sim::LineEvent::Kind::DsrOff, 500, 0us});
  CliRun r(AnswerMode::Yes, cfg);
  EXPECT_EQ(r.session.Run(), kExitFailure);
  EXPECT_EQ(r.err.str(), "[エラー]\nバージョンアップに失敗しました。\n原因: DSR がオフです\n"
                         "TA のプログラムは消去された後です。ケーブルと接続を確認して下さい。\n" +
                             BackupNote(OnlyBackup(r)) + "\n");
}

TEST(CliWholeRun, CtrlCDuringTheRestartWaitOnlyTellsThatItCannotAbortNow) {
  CliRun r(AnswerMode::Yes, sim::TaConfig{});  // two areas: a restart before the erase
  r.InterruptOnCaption("再起動中", Ms(2000));
  EXPECT_EQ(r.session.Run(), kExitSuccess) << r.out.str() << r.err.str();
  EXPECT_NE(r.err.str().find(kCannotAbortNow), std::string::npos);
  EXPECT_EQ(r.out.str().find(kAbortedNotice), std::string::npos);
}

// After the load, each request to end is refused with the reason, and the
// run goes on to the end of the restore.
TEST(CliWholeRun, AfterTheLoadEveryInterruptIsRefusedAndTheRestoreCompletes) {
  CliRun r(AnswerMode::Yes, OneArea());  // one area: the only restart follows the load
  r.InterruptOnCaption("再起動中", Ms(1000));
  r.InterruptOnCaption("再起動中", Ms(2000));
  r.InterruptOnCaption("設定中", Ms(100));
  EXPECT_EQ(r.session.Run(), kExitSuccess) << r.out.str() << r.err.str();
  EXPECT_EQ(r.err.str(), std::string(kMustFinish) + "\n" + kMustFinish + "\n" + kMustFinish + "\n");
  EXPECT_EQ(r.out.str().find(kAbortedNotice), std::string::npos);
  EXPECT_FALSE(r.ta->RestoredLines().empty());
  EXPECT_EQ(r.ta->SaveCount(), 1);
}

// Ctrl-C while the TA waits for the "Y" that starts the erase (its answer
// to the first "Y" is slow): the TA is answered "N", keeps its program, and
// the abort says it may have to be switched off and on.
TEST(CliWholeRun, CtrlCAtTheTasPromptAnswersItNoAndSaysSo) {
  sim::TaConfig cfg = OneArea();
  cfg.Fail(sim::Step::FirstY, sim::Fault::Late(Ms(2500)));
  CliRun r(AnswerMode::Yes, cfg);
  r.ta->SetOnCommand([&r](const sim::HostCommand& c) {
    if (c.step == sim::Step::FirstY) r.loop.ScheduleAfter(Ms(1000), [&r] { r.session.Interrupt(); });
  });
  EXPECT_EQ(r.session.Run(), kExitCancelled) << r.out.str() << r.err.str();
  EXPECT_NE(r.out.str().find(std::string(kAbortedNotice) + "\n" + texts::kSwitchOffIfSilent + "\n"), std::string::npos)
      << r.out.str();
  EXPECT_EQ(r.ta->CommandTexts().back(), "N");
  EXPECT_EQ(r.ta->State(), sim::TaState::LoaderIdle);
  EXPECT_FALSE(r.ta->Erased());
  EXPECT_EQ(r.err.str(), "");
}

TEST(CliWholeRun, CtrlCBeforeTheStatusDialogEndsTheRunThroughCommTerminate) {
  CliRun r(AnswerMode::Yes, OneArea());
  // During the identification: the first command has been answered.
  r.loop.ScheduleAfter(Ms(30), [&r] { r.session.Interrupt(); });
  EXPECT_EQ(r.session.Run(), kExitCancelled);
  EXPECT_FALSE(r.session.TheRun().Link.Comm1_Open_flag);
  EXPECT_EQ(r.session.TheRun().Comm_phase, Phase::Idle);
  EXPECT_EQ(r.out.str().find("=="), std::string::npos);  // the status dialog never showed
}

}  // namespace
}  // namespace tav::cli
