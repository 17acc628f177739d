// One run of the terminal face on virtual time: the port and speed asked
// for, Start, the end of the run and its exit status, and Ctrl-C in each
// state of a run. Where a run has to be in a given state, Start is replaced
// by a script that tells the session what the run would, so these tests
// need no simulated TA.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/cli/args.h"
#include "app/cli/session.h"
#include "sim/image_maker.h"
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
  Session session{loop, reporter, outcome, ui};

  explicit SessionFixture(AnswerMode mode, std::deque<std::string> typed = {})
      : ui(reporter, outcome, mode, &reader) {
    reader.lines = std::move(typed);
  }
  // The run on the port and the start-up question, as the program begins.
  void Create(const std::string& image = "/nonexistent/RM620.img") {
    session.Open(port);
    session.AskToStart();
    session.Request(image, "COM1", BaudRate::br115200);
  }
  UpdateRun& run() { return session.TheRun(); }
};

TEST(CliSession, CancelAtTheStartUpQuestionNeverPressesStart) {
  SessionFixture f(AnswerMode::NoTerminal);
  f.Create();
  bool pressed = false;
  f.session.Start = [&] { pressed = true; };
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
};

class CliPort : public ::testing::TestWithParam<PortCase> {};

// The port and speed go into the run's request as given: the port is opened
// by its name, at the speed.
TEST_P(CliPort, IsOpenedAsNamedAtTheSpeed) {
  const std::string image =
      (std::filesystem::temp_directory_path() / ("cli_session_port_" + std::to_string(::getpid()) + ".img")).string();
  sim::WriteImage(image, sim::ImageSpec{});
  SessionFixture f(AnswerMode::Yes);
  f.Create(image);
  f.session.Request(image, GetParam().port, *BaudOf(GetParam().speed));
  EXPECT_EQ(f.session.Run(), kExitFailure);  // nobody answers
  std::filesystem::remove(image);
  EXPECT_EQ(f.device.LastPort(), GetParam().port);
  EXPECT_EQ(f.device.LastBaud(), GetParam().speed);
}

INSTANTIATE_TEST_SUITE_P(Table, CliPort,
                         ::testing::Values(PortCase{"COM1", 115200}, PortCase{"COM9", 38400},
                                           PortCase{"/dev/pts/5", 115200}, PortCase{"./ta-link", 38400}));

// A run held in one state by a script in place of the procedure: Start
// tells the session the run is under way and sets a phase with the phase
// tick stopped (no step runs), and shows the stage with Abort possible or
// not.
enum class FakeStatus { Hidden, ShownAbortable, ShownNotAbortable };

void StartFakeRun(SessionFixture& f, FakeStatus s) {
  f.session.Start = [&f, s] {
    f.session.UnderWay(true);
    f.run().Comm_phase = Phase::Erase;
    f.run().Timer2.SetInterval(0);
    if (s == FakeStatus::Hidden) return;
    f.session.AbortPossible(s == FakeStatus::ShownAbortable);
    f.session.StageShown(true);
  };
}

TEST(CliSessionInterrupt, BeforeTheStatusDialogShowsEndsTheRunThroughCommTerminate) {
  SessionFixture f(AnswerMode::Yes);
  f.Create();
  StartFakeRun(f, FakeStatus::Hidden);
  f.loop.ScheduleAfter(Ms(2000), [&] { f.session.Interrupt(); });
  EXPECT_EQ(f.session.Run(), kExitCancelled);
  EXPECT_FALSE(f.session.UnderWay());
  EXPECT_EQ(f.run().Comm_phase, Phase::Idle);
  EXPECT_NE(f.out.str().find(kAbortedNotice), std::string::npos);
}

TEST(CliSessionInterrupt, WhileAbortIsEnabledActsAsAbortConfirmed) {
  SessionFixture f(AnswerMode::Yes);
  f.Create();
  StartFakeRun(f, FakeStatus::ShownAbortable);
  f.loop.ScheduleAfter(Ms(2000), [&] { f.session.Interrupt(); });
  EXPECT_EQ(f.session.Run(), kExitCancelled);
  EXPECT_FALSE(f.session.StageOnScreen());
  EXPECT_FALSE(f.session.UnderWay());
  EXPECT_EQ(f.run().Comm_phase, Phase::Idle);
}

TEST(CliSessionInterrupt, WhileAbortIsDisabledOnlyANoticeAndTheRunGoesOn) {
  SessionFixture f(AnswerMode::Yes);
  f.Create();
  StartFakeRun(f, FakeStatus::ShownNotAbortable);
  f.loop.ScheduleAfter(Ms(2000), [&] {
    f.session.Interrupt();
    EXPECT_TRUE(f.session.UnderWay());
    EXPECT_EQ(f.run().Comm_phase, Phase::Erase);
    EXPECT_TRUE(f.session.StageOnScreen());
  });
  // The run then completes, as Verup_complete ends it.
  f.loop.ScheduleAfter(Ms(5000), [&] {
    f.session.StageShown(false);
    f.run().Comm_Terminate();
    RunEnding done;
    done.result = RunResult::Updated;
    done.box.emplace();
    done.box->caption = "完了";
    done.box->text = kSuccessText;
    done.box->icon = BoxIcon::Information;
    done.program_ends = true;
    f.session.Ended(done);
  });
  EXPECT_EQ(f.session.Run(), kExitSuccess);
  EXPECT_NE(f.err.str().find(kCannotAbortNow), std::string::npos);
  EXPECT_EQ(f.out.str().find(kAbortedNotice), std::string::npos);
}

TEST(CliSessionInterrupt, BeforeStartTheRunNeverBegins) {
  SessionFixture f(AnswerMode::Yes);
  f.Create();
  bool pressed = false;
  f.session.Start = [&] { pressed = true; };
  f.session.Interrupt();
  EXPECT_EQ(f.session.Run(), kExitCancelled);
  EXPECT_FALSE(pressed);
}

TEST(CliSessionInterrupt, DuringTheVersionQuestionAnswersItNo) {
  SessionFixture f(AnswerMode::Ask, {"y"});  // "y" for the start-up question
  f.Create();
  f.session.Start = [&f] {
    f.session.UnderWay(true);
    f.run().Timer2.SetInterval(0);
    f.reader.while_waiting = [&f] { f.session.Interrupt(); };
    if (!f.session.ConfirmVersions(VersionPair{"1.00", "1.01"})) f.run().Comm_Terminate();
  };
  EXPECT_EQ(f.session.Run(), kExitCancelled);
  EXPECT_TRUE(f.outcome.Declined());
  EXPECT_FALSE(f.outcome.Aborted());  // the question took the Ctrl-C
  EXPECT_FALSE(f.session.UnderWay());
}

TEST(CliSession, ARunThatEndsWithoutAnyMessageSaysSoAndFails) {
  SessionFixture f(AnswerMode::Yes);
  f.Create();
  f.session.Start = [&f] {
    f.session.UnderWay(true);
    f.run().Comm_phase = Phase::ReadVersion;
    f.run().Timer2.SetInterval(0);
  };
  f.loop.ScheduleAfter(Ms(1000), [&f] { f.run().Comm_Terminate(); });
  EXPECT_EQ(f.session.Run(), kExitFailure);
  EXPECT_EQ(f.err.str(), std::string(kNotCompleted) + "\n");
}

}  // namespace
}  // namespace tav::cli
