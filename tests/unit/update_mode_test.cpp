// Update-mode entry and the restart wait (the second half of phase 4 and
// phases 5 to 8) in whole update runs against the simulated TA, on virtual
// time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "link/dialogue.h"
#include "procedure/texts.h"
#include "shell/dialog_view.h"
#include "shell/main_form.h"
#include "shell/status.h"
#include "support/scenario.h"

namespace tav::test {
namespace {

using namespace std::chrono_literals;
using sim::Fault;
using sim::Step;

constexpr const char* kComplete = "本機のバージョンアップが完了しました。\r\n\r\n\r\nユーティリティを終了します。";
constexpr const char* kNoRestart =
    "本器の再起動が確認できません\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
constexpr const char* kNoResponse =
    "TAからの応答がありません。接続を確認し、本機TAの電源を\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
constexpr const char* kBadResponse =
    "TAからの応答が不正です。接続を確認し、本機TAの電源を\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
constexpr const char* kVerupFailed = "バージョンアップに失敗しました。";

double MsOf(Micros t) { return static_cast<double>(t.count()) / 1000.0; }

// When the TA took the `nth` command of `step` (1-based).
template <class S>
Micros TimeOf(const S& s, Step step, int nth = 1) {
  for (const auto& c : s.ta.Commands())
    if (c.step == step && --nth == 0) return c.time;
  ADD_FAILURE() << "the TA never took " << sim::StepName(step);
  return Micros(0);
}

// The commands from the settings request to the erase "Y".
std::vector<std::string> EntryCommands(const Scenario& s) {
  auto all = s.Commands();
  auto from = std::find(all.begin(), all.end(), "AT&Vset\r");
  auto to = from;
  int ys = 0;
  while (to != all.end() && ys < 2)
    if (*to++ == "Y") ++ys;
  return {from, to};
}

// Runs until the status dialog shows the restart (phase 5 has run); its time.
Micros RunToRestartWait(Scenario& s) {
  s.PressStart();
  EXPECT_TRUE(s.rig.loop.RunUntil([&] { return s.main().Run.Comm_phase == Phase::AreaRestart || s.RunEnded(); }, Ms(60000)));
  EXPECT_EQ(s.main().Run.Comm_phase, Phase::AreaRestart) << s.ta.Dump();
  return s.rig.loop.Now();
}

void ExpectOneBox(Scenario& s, const std::string& text) {
  ASSERT_EQ(s.BoxTexts(), std::vector<std::string>{text}) << s.ta.Dump();
  EXPECT_EQ(s.rig.ui.boxes[0].caption, "エラー");
  EXPECT_EQ(s.rig.ui.boxes[0].icon, MsgIcon::Error);
  EXPECT_EQ(s.rig.ui.boxes[0].buttons, MsgButtons::Ok);
}

// ------------------------------------------------------------ both paths

struct EntryCase {
  std::string name;
  sim::FirmwareAreas areas;
  std::string version;  // what the TA runs before the update
  std::vector<std::string> commands;
  std::string request_reply = {};  // the TA's reply to the update-mode request, if not its own
};

class EntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryTest, ReachesTheEraseWithTheDialogSetForIt) {
  const EntryCase& c = GetParam();
  sim::TaConfig cfg;
  cfg.areas = c.areas;
  cfg.version = c.version;
  if (!c.request_reply.empty()) cfg.Fail(Step::UpdateRequest, Fault::Replace(c.request_reply));
  Scenario s(cfg);

  // What the dialog showed when the TA took each "Y".
  struct Seen {
    bool visible, gauge, wait_line, cancel_visible, cancel_enabled, yes_no;
    std::string caption, line;
    int progress, phase, erase_cnt;
    std::string msg1, msg2;
  };
  std::vector<Seen> seen;
  s.ta.SetOnCommand([&](const sim::HostCommand& cmd) {
    if (cmd.step != Step::FirstY && cmd.step != Step::Erase) return;
    auto& st = s.status();
    auto& m = s.main();
    seen.push_back({st.Visible(), st.Gauge1.Visible(), st.Lb_msg_2.Visible(), st.CancelBtn.Visible(),
                    st.CancelBtn.Enabled(), st.Bt_yes.Visible() || st.Bt_no.Visible(), st.Caption(),
                    st.Lb_msg.Caption(), st.Gauge1.Progress(), PhaseNumber(m.Run.Comm_phase), m.Run.Erase_cnt, m.Run.Msg_timeout,
                    m.Run.Msg_timeout2});
  });
  s.Run();
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{kComplete}) << s.ta.Dump();
  EXPECT_TRUE(s.EndedCleanly());
  EXPECT_TRUE(s.ta.Violations().empty()) << s.ta.Dump();
  EXPECT_EQ(EntryCommands(s), c.commands);

  // "Y" follows the prompt on the next tick, 50 ms after the reply came.
  const Micros reply = TimeOf(s, Step::UpdateRequest) + s.ta.Config().reply_delay;
  EXPECT_NEAR(MsOf(TimeOf(s, Step::FirstY) - reply), 50.0, 0.2);

  ASSERT_EQ(seen.size(), 2u);
  const Seen& first_y = seen[0];
  if (c.areas == sim::FirmwareAreas::One) {
    EXPECT_FALSE(first_y.visible) << "the dialog stays hidden until the TA has named itself";
  } else {
    // Shown by the restart, the TA answered since: the gauge instead of the wait line.
    EXPECT_TRUE(first_y.visible);
    EXPECT_EQ(first_y.caption, "再起動中");
    EXPECT_TRUE(first_y.gauge);
    EXPECT_FALSE(first_y.wait_line);
    EXPECT_FALSE(first_y.cancel_enabled);
  }
  const Seen& erase = seen[1];
  EXPECT_EQ(erase.phase, 9);
  EXPECT_TRUE(erase.visible);
  EXPECT_EQ(erase.caption, "消去中");
  EXPECT_EQ(erase.line, "機器のプログラムを消去中です。");
  EXPECT_TRUE(erase.gauge);
  EXPECT_EQ(erase.progress, 0);
  EXPECT_FALSE(erase.wait_line);
  EXPECT_TRUE(erase.cancel_visible);
  EXPECT_TRUE(erase.cancel_enabled);
  EXPECT_FALSE(erase.yes_no);
  EXPECT_EQ(erase.erase_cnt, 0);
  EXPECT_EQ(erase.msg1, kVerupFailed);
  EXPECT_EQ(erase.msg2, kVerupFailed);
}

INSTANTIATE_TEST_SUITE_P(
    UpdateMode, EntryTest,
    ::testing::Values(EntryCase{"OneArea", sim::FirmwareAreas::One, "1.00", {"AT&Vset\r", "\rAT&Vlup\r", "Y", "Y"}},
                      // The prompt alone is enough: no OK is waited for.
                      EntryCase{"OneAreaPromptWithoutOk", sim::FirmwareAreas::One, "1.00",
                                {"AT&Vset\r", "\rAT&Vlup\r", "Y", "Y"}, "\r\nVersion up? Y/N\r\n"},
                      EntryCase{"OneAreaZeroVersion", sim::FirmwareAreas::One, "0.00",
                                {"AT&Vset\r", "AT&Vlup\r", "Y", "Y"}},
                      EntryCase{"TwoAreas", sim::FirmwareAreas::Two, "1.00",
                                {"AT&Vset\r", "AT%MLR\r", "ATE0Q0V1\r", "\rAT&Vlup\r", "Y", "Y"}},
                      EntryCase{"TwoAreasZeroVersion", sim::FirmwareAreas::Two, "0.00",
                                {"AT&Vset\r", "AT%MLR\r", "ATE0Q0V1\r", "AT&Vlup\r", "Y", "Y"}}),
    [](const auto& info) { return info.param.name; });

// A 16550 hands the loader's answer to "Y" over as it comes off the line:
// at its trigger level of 8 bytes ("\r\nRM620\r", which ends the wait on the
// loader's name three bytes short of the answer's least length), or byte by
// byte at the line's pace (Linux's 8250 on QEMU's 16550 did both). The rest
// of the answer is taken after the wait, and the erase begins.
struct PiecesCase {
  std::string name;
  Fault fault;
};

void PrintTo(const PiecesCase& c, std::ostream* os) { *os << c.name; }

class LoaderAnswerInPieces : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(LoaderAnswerInPieces, IsTakenWholeAndTheEraseBegins) {
  sim::TaConfig cfg;
  cfg.areas = sim::FirmwareAreas::One;
  cfg.Fail(Step::FirstY, GetParam().fault);
  RunScenario s(cfg);
  s.Run();
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{kComplete}) << s.ta.Dump();
  EXPECT_TRUE(s.EndedCleanly());
  EXPECT_TRUE(s.ta.Violations().empty()) << s.ta.Dump();
  // The erase's "Y" a tick or two after the answer's last byte.
  EXPECT_LT(MsOf(TimeOf(s, Step::Erase) - TimeOf(s, Step::FirstY)), 150.0);
}

INSTANTIATE_TEST_SUITE_P(UpdateMode, LoaderAnswerInPieces,
                         ::testing::Values(PiecesCase{"AtTheTriggerLevel", Fault::SplitAt(8, 1ms)},
                                           PiecesCase{"TenBytesFirst", Fault::SplitAt(10, 1ms)},
                                           PiecesCase{"ByteByByte", Fault::Trickle(87us)}),
                         [](const auto& info) { return info.param.name; });

// ------------------------------------------------------------ the restart wait

// The port vanishes with the restart and is back for the third attempt.
TEST(UpdateMode, RestartWaitReopensThePortOnTheThirdAttempt) {
  sim::TaConfig cfg;
  cfg.restart_kind = sim::RestartKind::Usb;
  cfg.restart_time = 15s;  // gone from 320 ms to 15.32 s after the OK of "AT%MLR\r"
  Scenario s(cfg);
  const Micros p5 = RunToRestartWait(s);
  auto& st = s.status();
  EXPECT_FALSE(s.rig.device.IsOpen()) << "the port is closed as the TA restarts";
  EXPECT_TRUE(st.Visible());
  EXPECT_EQ(st.Caption(), "再起動中");
  EXPECT_EQ(st.Lb_msg.Caption(), "再起動中です。");
  EXPECT_TRUE(st.Lb_msg_2.Visible());
  EXPECT_FALSE(st.Gauge1.Visible());
  EXPECT_TRUE(st.CancelBtn.Visible());
  EXPECT_FALSE(st.CancelBtn.Enabled());
  // The restart wait cannot be cancelled, by any means.
  st.KeyEscape();
  st.CloseRequest();
  st.CancelBtn.Click();
  EXPECT_FALSE(st.Bt_yes.Visible());
  EXPECT_EQ(st.Lb_msg.Caption(), "再起動中です。");

  // Attempts 5 s apart, the first 8 s after phase 5.
  ASSERT_TRUE(s.rig.loop.RunUntil([&] { return s.rig.device.OpenFailures() == 1; }, Ms(60000)));
  EXPECT_EQ(s.rig.loop.Now() - p5, Ms(8000));
  ASSERT_TRUE(s.rig.loop.RunUntil([&] { return s.rig.device.OpenFailures() == 2; }, Ms(60000)));
  EXPECT_EQ(s.rig.loop.Now() - p5, Ms(13000));

  s.RunToEnd();
  // The third attempt opened the port: "ATE0Q0V1\r" went out at once.
  EXPECT_EQ(s.rig.device.OpenFailures(), 2);
  EXPECT_NEAR(MsOf(TimeOf(s, Step::ModeAfterMlr) - p5), 18000.0, 1.0);
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{kComplete}) << s.ta.Dump();
  EXPECT_TRUE(s.EndedCleanly());
  // The request comes on the tick 500 ms after the OK to "ATE0Q0V1\r".
  const Micros ok = TimeOf(s, Step::ModeAfterMlr) + s.ta.Config().reply_delay;
  EXPECT_NEAR(MsOf(TimeOf(s, Step::UpdateRequest) - ok), 500.0, 1.0);
  EXPECT_EQ(EntryCommands(s),
            (std::vector<std::string>{"AT&Vset\r", "AT%MLR\r", "ATE0Q0V1\r", "\rAT&Vlup\r", "Y", "Y"}));
}

TEST(UpdateMode, RestartWaitGivesUpAfter35AttemptsAndEndsTheApplication) {
  sim::TaConfig cfg;
  cfg.restart_kind = sim::RestartKind::Usb;
  cfg.restart_time = 3600s;
  Scenario s(cfg);
  const Micros p5 = RunToRestartWait(s);
  const std::size_t sent = s.ta.HostBytes().size();
  s.RunToEnd();
  ExpectOneBox(s, kNoRestart);
  EXPECT_EQ(s.rig.ui.boxes[0].at - p5, Ms(178500));
  EXPECT_EQ(s.rig.device.OpenFailures(), 35);
  EXPECT_TRUE(s.rig.app.Terminated());
  EXPECT_FALSE(s.status().Visible());
  EXPECT_TRUE(s.EndedCleanly());
  EXPECT_EQ(s.ta.HostBytes().size(), sent) << "nothing was sent without a port";
}

// A TA that restarts like a UART: the port stays, the TA is mute past the
// first attempt. That attempt opens the port and gets no OK: the run ends
// through the time-out handling, and the application stays.
TEST(UpdateMode, MuteTaAtTheFirstAttemptEndsTheRun) {
  sim::TaConfig cfg;
  cfg.restart_kind = sim::RestartKind::Uart;
  cfg.restart_time = 20s;
  Scenario s(cfg);
  const Micros p5 = RunToRestartWait(s);
  const int opens = s.rig.device.OpenCount();
  s.RunToEnd();
  ExpectOneBox(s, kNoResponse);
  EXPECT_EQ(s.rig.ui.boxes[0].at - p5, Ms(8000 + 3000));
  EXPECT_EQ(s.rig.device.OpenCount(), opens + 1) << "one attempt, not counted on";
  EXPECT_FALSE(s.rig.app.Terminated());
  EXPECT_FALSE(s.status().Visible());
  EXPECT_TRUE(s.EndedCleanly());
  const std::string host = s.ta.HostBytes();
  EXPECT_TRUE(host.ends_with("AT%MLR\rATE0Q0V1\r")) << sim::EscapeBytes(host);
}

TEST(UpdateMode, RestartRequestAnsweredWithErrorEndsTheRun) {
  Scenario s(sim::TaConfig{}.Fail(Step::Mlr, Fault::Error()));
  bool shown = false;
  s.status().Subscribe([&](Control& c) { shown = shown || c.Visible(); });
  s.Run();
  ExpectOneBox(s, kBadResponse);
  EXPECT_EQ(s.Commands().back(), "AT%MLR\r");
  EXPECT_FALSE(shown) << "the status dialog is not shown before the restart was accepted";
  EXPECT_FALSE(s.rig.app.Terminated());
  EXPECT_TRUE(s.EndedCleanly());
}

// ------------------------------------------------------------ unusable replies

// Phases 7 and 8 act only on what their wait left. A reply they cannot use
// ends the run through the time-out handling once the wait limit (3 s) has
// passed, instead of leaving the window disabled for good. A TA that showed
// its prompt is answered "N" first, so that it does not wait there for the
// next run, and the box says it may have to be switched off and on.
struct StallCase {
  std::string name;
  sim::FirmwareAreas areas;
  Step step;
  std::string reply;          // the TA's reply to `step`, instead of its own
  std::string identity_text;  // "" : the TA's own
  std::string image_id;
  int ys;                     // "Y"s the TA took
  bool declined;              // the TA was answered "N"
  sim::TaState left;          // how the TA was left
};

class StallTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(StallTest, EndsThroughTheTimeOutHandling) {
  const StallCase& c = GetParam();
  sim::TaConfig cfg;
  cfg.areas = c.areas;
  cfg.identity_text = c.identity_text;
  cfg.Fail(c.step, Fault::Replace(c.reply));
  sim::ImageSpec image_spec;
  image_spec.id = c.image_id;
  Scenario s(cfg, image_spec);
  s.Run(Ms(600000));
  ExpectOneBox(s, c.declined ? std::string(kBadResponse) + "\r\n" + texts::kSwitchOffIfSilent : std::string(kBadResponse));
  const Micros reply = TimeOf(s, c.step) + s.ta.Config().reply_delay;
  const auto cmds = s.Commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), std::string("Y")), c.ys);
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), std::string("N")), c.declined ? 1 : 0);
  EXPECT_EQ(s.ta.State(), c.left) << sim::StateName(s.ta.State());
  EXPECT_FALSE(s.ta.Erased());
  const Micros box = s.rig.ui.boxes[0].at;
  if (c.declined) {
    // The "N" when the limit has passed; the box once the TA took it.
    const Micros no = s.ta.Commands().back().time;
    EXPECT_EQ(s.ta.Commands().back().bytes, "N");
    EXPECT_NEAR(MsOf(no - reply), 3000.0, 1.0);
    EXPECT_LE(MsOf(box - no), MsOf(dialogue::kLastWordGrace) + 1.0);
  } else {
    EXPECT_NEAR(MsOf(box - reply), 3000.0, 1.0);
  }
  EXPECT_FALSE(s.rig.app.Terminated());
  EXPECT_FALSE(s.status().Visible());
  EXPECT_TRUE(s.EndedCleanly());
}

INSTANTIATE_TEST_SUITE_P(
    UpdateMode, StallTest,
    ::testing::Values(
        // The device ID's line ends the prompt wait before any prompt came:
        // the loader named itself, so it waits; "N" takes it back.
        StallCase{"NoPrompt", sim::FirmwareAreas::One, Step::UpdateRequest, "\r\nRM620\r\n", "", "RM620", 0, true,
                  sim::TaState::Command},
        // After the restart the OK ends the wait; the prompt never came, so
        // nothing says the TA waits at one.
        StallCase{"OkWithoutPrompt", sim::FirmwareAreas::Two, Step::UpdateRequest, "\r\nOK\r\n", "", "RM620", 0,
                  false, sim::TaState::Prompt},
        // After the "Y" the TA waits for the second one: "N" leaves its
        // loader idle, nothing erased.
        StallCase{"AnswerWithoutId", sim::FirmwareAreas::One, Step::FirstY, "\r\nVersion up? Y/N\r\n", "", "RM620",
                  1, true, sim::TaState::LoaderIdle},
        StallCase{"AnswerTooShort", sim::FirmwareAreas::One, Step::FirstY, "RM620\r", "", "RM620", 1, true,
                  sim::TaState::LoaderIdle},
        // The identification named no device: an empty ID is found nowhere.
        StallCase{"EmptyId", sim::FirmwareAreas::One, Step::FirstY, "\r\nRM620\r\nErase? Y/N\r\n",
                  "Product: ISDN TA 620\r\nFirm area : 0\r\n\r\nID: ", "", 1, true, sim::TaState::LoaderIdle}),
    [](const auto& info) { return info.param.name; });

// A run that ends while the TA waits at its update prompt answers it "N":
// the TA is back in its normal mode, and the next run finds it answering.
TEST(PromptDeclined, AFailureAtTheUpdatePromptLeavesTheTaAsItWas) {
  sim::TaConfig cfg;
  cfg.areas = sim::FirmwareAreas::One;
  cfg.Fail(Step::FirstY, Fault::Error());  // the "Y" refused: the TA still shows its prompt
  Scenario s(cfg);
  s.Run();
  ExpectOneBox(s, std::string(kBadResponse) + "\r\n" + texts::kSwitchOffIfSilent);
  EXPECT_EQ(s.Commands().back(), "N");
  EXPECT_EQ(s.ta.State(), sim::TaState::Command);
  EXPECT_FALSE(s.ta.Erased());
  EXPECT_TRUE(s.EndedCleanly());

  // The next run, with nothing switched off and on, goes through.
  s.rig.ui.boxes.clear();
  s.ta.MutableConfig().faults.clear();
  s.Run();
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{kComplete}) << s.ta.Dump();
  EXPECT_EQ(s.ta.Version(), "1.01");
}

// The user stops the run between the loader naming the device and the "Y"
// that starts the erase: the TA is answered "N", its program kept.
TEST(PromptDeclined, AnAbortBeforeTheEraseLeavesTheProgramInPlace) {
  sim::TaConfig cfg;
  cfg.areas = sim::FirmwareAreas::One;
  Scenario s(cfg);
  s.PressStart();
  // The status dialog shows the erase, whose "Y" is still to go out.
  ASSERT_TRUE(s.rig.loop.RunUntil(
      [&] { return s.status().Visible() && s.main().Run.Comm_phase == Phase::Erase && !s.main().Run.Task_flag; },
      Ms(60000)));
  s.status().CancelBtn.Click();
  s.status().Bt_yes.Click();
  ASSERT_TRUE(s.RunToEnd());
  EXPECT_TRUE(s.BoxTexts().empty());  // an abort has no box
  const auto cmds = s.Commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), std::string("Y")), 1);
  EXPECT_EQ(cmds.back(), "N");
  EXPECT_EQ(s.ta.State(), sim::TaState::LoaderIdle);
  EXPECT_FALSE(s.ta.Erased());
  EXPECT_TRUE(s.EndedCleanly());
}

// Once the erase has begun nothing is declined: the TA hears no "N".
TEST(PromptDeclined, NoAnswerOnceTheEraseHasBegun) {
  sim::TaConfig cfg;
  cfg.areas = sim::FirmwareAreas::One;
  cfg.erase_time = Ms(8000);
  Scenario s(cfg);
  // A second into the erase, the user stops the run (from the erase loop's
  // own pumping of events, as a click would come).
  s.ta.SetOnCommand([&](const sim::HostCommand& cmd) {
    if (cmd.step != Step::Erase) return;
    s.rig.loop.ScheduleAfter(Ms(1000), [&] {
      s.rig.loop.Post([&] {
        s.status().CancelBtn.Click();
        s.status().Bt_yes.Click();
      });
    });
  });
  s.PressStart();
  ASSERT_TRUE(s.RunToEnd());
  EXPECT_EQ(s.ta.State(), sim::TaState::Erasing);
  const auto cmds = s.Commands();
  EXPECT_EQ(std::count(cmds.begin(), cmds.end(), std::string("N")), 0);
  EXPECT_TRUE(s.ta.Violations().empty()) << s.ta.Dump();
  EXPECT_TRUE(s.EndedCleanly());
}

}  // namespace
}  // namespace tav::test
