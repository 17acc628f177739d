// One run of the terminal face on virtual time: the port box, Start, the
// end of the run and its exit status, and Ctrl-C in each state of a run.
// Where a run has to be in a given state, Start's handler is replaced by a
// script that puts it there, so these tests need no simulated TA.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/cli/args.h"
#include "app/cli/session.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "support/scripted_reader.h"

namespace tav::cli {
namespace {

constexpr const char* kSuccessText =
    "本機のバージョンアップが完了しました。\r\n\r\n\r\nユーティリティを終了します。";

struct SessionFixture {
  VirtualLoop loop;
  SimSerialDevice device{loop};
  TComPort port{device};
  std::ostringstream out, err;
  Console console{out, err, false};
  HumanReporter reporter{console};
  Outcome outcome;
  ScriptedReader reader;
  TerminalUi ui;
  Application app{loop, ui};
  std::unique_ptr<Windows> windows;
  Session session{app, reporter, outcome, ui};

  explicit SessionFixture(AnswerMode mode, std::deque<std::string> typed = {})
      : ui(reporter, outcome, mode, &reader) {
    reader.lines = std::move(typed);
  }
  void Create(const std::string& image = "/nonexistent/RM620.img") {
    windows = std::make_unique<Windows>(app, port, image);
    session.Attach(*windows);
  }
  TMain_Form& main() { return windows->Main(); }
  TStatusDlg& status() { return windows->Status(); }
};

TEST(CliSession, CancelAtTheStartUpQuestionNeverPressesStart) {
  SessionFixture f(AnswerMode::NoTerminal);
  f.Create();
  bool pressed = false;
  f.main().Bt_jikkou.OnClick = [&] { pressed = true; };
  EXPECT_EQ(f.session.Run(), kExitCancelled);
  EXPECT_FALSE(pressed);
  EXPECT_EQ(f.device.OpenCount(), 0);
}

TEST(CliSession, AMissingImageEndsWithItsMessageOnStandardError) {
  SessionFixture f(AnswerMode::Yes);
  f.Create();
  EXPECT_EQ(f.session.Run(), kExitFailure);
  EXPECT_EQ(f.err.str(), "[選択確認]\n指定されたファイルが見つかりません。\n");
  EXPECT_EQ(f.device.OpenCount(), 0);
}

TEST(CliSession, AnUnreadableImageGoesToTheGeneralErrorReport) {
  const auto path = std::filesystem::temp_directory_path() / "cli_session_short.img";
  std::ofstream(path) << "1.0";
  SessionFixture f(AnswerMode::Yes);
  f.Create(path.string());
  EXPECT_EQ(f.session.Run(), kExitFailure);
  std::filesystem::remove(path);
  EXPECT_EQ(f.err.str(), "[ISDN TA バージョンアップ ユーティリティ]\nファイルの末尾以降を読み取りました\n");
}

struct PortCase {
  std::string port;
  int speed;
  int rows;
  int speed_row;
};

class CliPortBox : public ::testing::TestWithParam<PortCase> {};

TEST_P(CliPortBox, ShowsTheNamedPortAndSpeed) {
  SessionFixture f(AnswerMode::Yes);
  f.Create();
  f.session.ChoosePort(GetParam().port, GetParam().speed);
  EXPECT_EQ(f.main().CBox_com.Text(), GetParam().port);
  EXPECT_EQ(static_cast<int>(f.main().CBox_com.Items.size()), GetParam().rows);
  EXPECT_EQ(f.main().CBox_bps.ItemIndex(), GetParam().speed_row);
  // What Start hands the link is the box's text.
  f.main().Run.Link.Comm1.Port = f.main().ChosenPort();
  f.main().Run.Link.Comm1.Baud = f.main().ChosenBaud();
  f.main().Run.Link.Comm1Open();
  EXPECT_EQ(f.device.LastPort(), GetParam().port);
  EXPECT_EQ(f.device.LastBaud(), GetParam().speed);
}

INSTANTIATE_TEST_SUITE_P(Table, CliPortBox,
                         ::testing::Values(PortCase{"COM1", 115200, 9, 1}, PortCase{"COM9", 38400, 9, 0},
                                           PortCase{"/dev/pts/5", 115200, 10, 1},
                                           PortCase{"./ta-link", 38400, 10, 0}));

// A run held in one state by a script in place of the procedure: Start
// disables the window and sets a phase with the phase tick stopped (no
// step runs), and shows the status dialog with Abort enabled or not.
enum class FakeStatus { Hidden, ShownAbortable, ShownNotAbortable };

void StartFakeRun(SessionFixture& f, FakeStatus s) {
  f.main().Bt_jikkou.OnClick = [&f, s] {
    f.main().SetEnabled(false);
    f.main().Run.Comm_phase = Phase::Erase;
    f.main().Run.Timer2.SetInterval(0);
    if (s == FakeStatus::Hidden) return;
    f.status().SetCancelEnabled(s == FakeStatus::ShownAbortable);
    f.status().Show();
  };
}

TEST(CliSessionInterrupt, BeforeTheStatusDialogShowsEndsTheRunThroughCommTerminate) {
  SessionFixture f(AnswerMode::Yes);
  f.Create();
  StartFakeRun(f, FakeStatus::Hidden);
  f.loop.ScheduleAfter(Ms(2000), [&] { f.session.Interrupt(); });
  EXPECT_EQ(f.session.Run(), kExitCancelled);
  EXPECT_TRUE(f.main().Enabled());
  EXPECT_EQ(f.main().Run.Comm_phase, Phase::Idle);
  EXPECT_NE(f.out.str().find(kAbortedNotice), std::string::npos);
}

TEST(CliSessionInterrupt, WhileAbortIsEnabledActsAsAbortConfirmed) {
  SessionFixture f(AnswerMode::Yes);
  f.Create();
  StartFakeRun(f, FakeStatus::ShownAbortable);
  f.loop.ScheduleAfter(Ms(2000), [&] { f.session.Interrupt(); });
  EXPECT_EQ(f.session.Run(), kExitCancelled);
  EXPECT_FALSE(f.status().Visible());
  EXPECT_TRUE(f.main().Enabled());
  EXPECT_EQ(f.main().Run.Comm_phase, Phase::Idle);
}

TEST(CliSessionInterrupt, WhileAbortIsDisabledOnlyANoticeAndTheRunGoesOn) {
  SessionFixture f(AnswerMode::Yes);
  f.Create();
  StartFakeRun(f, FakeStatus::ShownNotAbortable);
  f.loop.ScheduleAfter(Ms(2000), [&] {
    f.session.Interrupt();
    EXPECT_FALSE(f.main().Enabled());
    EXPECT_EQ(f.main().Run.Comm_phase, Phase::Erase);
    EXPECT_TRUE(f.status().Visible());
  });
  // The run then completes, as Verup_complete ends it.
  f.loop.ScheduleAfter(Ms(5000), [&] {
    f.status().HideDialog();
    f.main().Run.Comm_Terminate();
    RunEnding done;
    done.result = RunResult::Updated;
    done.box.emplace();
    done.box->caption = "完了";
    done.box->text = kSuccessText;
    done.box->icon = BoxIcon::Information;
    f.main().Run.View.Ended(done);
    f.app.Terminate();
  });
  EXPECT_EQ(f.session.Run(), kExitSuccess);
  EXPECT_NE(f.err.str().find(kCannotAbortNow), std::string::npos);
  EXPECT_EQ(f.out.str().find(kAbortedNotice), std::string::npos);
}

TEST(CliSessionInterrupt, BeforeStartTheRunNeverBegins) {
  SessionFixture f(AnswerMode::Yes);
  f.Create();
  bool pressed = false;
  f.main().Bt_jikkou.OnClick = [&] { pressed = true; };
  f.session.Interrupt();
  EXPECT_EQ(f.session.Run(), kExitCancelled);
  EXPECT_FALSE(pressed);
}

TEST(CliSessionInterrupt, DuringTheVersionQuestionAnswersItNo) {
  SessionFixture f(AnswerMode::Ask, {"y"});  // "y" for the start-up question
  f.Create();
  f.main().Bt_jikkou.OnClick = [&f] {
    f.main().SetEnabled(false);
    f.main().Run.Timer2.SetInterval(0);
    f.reader.while_waiting = [&f] { f.session.Interrupt(); };
    if (f.main().VerCheckDlg->ShowModal() != ModalResult::Ok) f.main().Run.Comm_Terminate();
  };
  EXPECT_EQ(f.session.Run(), kExitCancelled);
  EXPECT_TRUE(f.outcome.Declined());
  EXPECT_FALSE(f.outcome.Aborted());  // the question took the Ctrl-C
  EXPECT_TRUE(f.main().Enabled());
}

TEST(CliSession, ARunThatEndsWithoutAnyMessageSaysSoAndFails) {
  SessionFixture f(AnswerMode::Yes);
  f.Create();
  f.main().Bt_jikkou.OnClick = [&f] {
    f.main().SetEnabled(false);
    f.main().Run.Comm_phase = Phase::ReadVersion;
    f.main().Run.Timer2.SetInterval(0);
  };
  f.loop.ScheduleAfter(Ms(1000), [&f] { f.main().Run.Comm_Terminate(); });
  EXPECT_EQ(f.session.Run(), kExitFailure);
  EXPECT_EQ(f.err.str(), std::string(kNotCompleted) + "\n");
}

}  // namespace
}  // namespace tav::cli
