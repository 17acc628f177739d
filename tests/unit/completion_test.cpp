// The end of an update run against the simulated TA: whole runs to the
// final report, the wait for the TA restarting into its new program, the
// version check and the completion.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/main_form.h"
#include "shell/status.h"
#include "sim/image_maker.h"
#include "support/run_probe.h"
#include "support/scenario.h"

namespace tav::test {
namespace {

using sim::Fault;
using sim::FirmwareAreas;
using sim::RestartKind;
using sim::Step;
using namespace std::chrono_literals;

const std::string kComplete = "本機のバージョンアップが完了しました。\r\n\r\n\r\nユーティリティを終了します。";
const std::string kVersionFailed =
    "バージョンアップに失敗しました\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
const std::string kNoRestart = "本器の再起動が確認できません\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
const std::string kRestoreTitle = "設定中";
const std::string kRestoreMessage = "設定値をバージョンアップ前の値に戻しています。";

// A listing whose first line has echo on, quiet on and terse results
// (bytes 3, 7 and 9), so that every forced digit shows.
constexpr const char* kListing = "ATE1M1Q1V0X4&C1&D2\r\nATS0=0S7=60\r\nAT\\N3&K3\r\n";

std::string BigEndian32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += p;
  return out;
}

// ---------------------------------------------------------------- whole runs

struct WholeRunCase {
  const char* name;
  FirmwareAreas areas;
  std::vector<std::string> before_transfer;  // commands up to the erase
};
void PrintTo(const WholeRunCase& c, std::ostream* os) { *os << c.name; }


class CompletionWholeRun : public ::testing::TestWithParam<WholeRunCase> {};

TEST_P(CompletionWholeRun, EndsWithTheSuccessTextAfterEveryCommandPayloadAndLine) {
  const WholeRunCase& c = GetParam();
  sim::TaConfig cfg;
  cfg.areas = c.areas;
  cfg.settings_listing = kListing;
  sim::ImageSpec image_spec;
  image_spec.payload_size = 1234;  // 24 full blocks and a short one
  Scenario s(cfg, image_spec);

  ASSERT_TRUE(s.Run()) << s.ta.Dump();

  const std::vector<std::string> after_transfer = {
      "ATE0Q0V1\r", "AT\\I\r",
      // the recorded lines, in the order recorded, E, Q and V forced
      "ATE0M1Q0V1X4&C1&D2\r", "\nATS0=0S7=60\r", "\nAT\\N3&K3\r", "\nAT&W\r", "AT\\T99\r"};
  std::vector<std::string> expected = c.before_transfer;
  expected.insert(expected.end(), after_transfer.begin(), after_transfer.end());
  EXPECT_EQ(s.Commands(), expected) << s.ta.Dump();

  // Every byte on the line, in order: commands, transfer header, payload.
  const std::string payload = sim::PayloadOf(sim::MakeImage(image_spec));
  const std::string header = "A" + std::string("\x00\x01\xA0\x00", 4) +
                             BigEndian32(static_cast<std::uint32_t>(payload.size() - 4)) + "\r";
  EXPECT_TRUE(s.ta.HostBytes() == Join(c.before_transfer) + header + payload + Join(after_transfer))
      << "host bytes differ; transcript:\n"
      << s.ta.Dump();
  EXPECT_EQ(s.ta.Payload(), payload);
  EXPECT_EQ(s.ta.RestoredLines(),
            (std::vector<std::string>{"ATE0M1Q0V1X4&C1&D2\r", "\nATS0=0S7=60\r", "\nAT\\N3&K3\r", "\nAT&W\r",
                                      "AT\\T99\r"}));
  EXPECT_EQ(s.ta.SaveCount(), 1);
  EXPECT_TRUE(s.ta.Violations().empty()) << s.ta.Dump();
  EXPECT_EQ(s.ta.Version(), "1.01");
  EXPECT_EQ(s.ta.CurrentModes(), (sim::Modes{false, false, true}));

  ASSERT_EQ(s.rig.ui.boxes.size(), 1u) << ::testing::PrintToString(s.BoxTexts());
  const ShownBox& box = s.rig.ui.boxes[0];
  EXPECT_EQ(box.text, kComplete);
  EXPECT_EQ(box.caption, "完了");
  EXPECT_EQ(box.icon, MsgIcon::Information);
  EXPECT_EQ(box.buttons, MsgButtons::Ok);
  EXPECT_TRUE(s.rig.app.Terminated());
  EXPECT_FALSE(s.status().Visible());
  EXPECT_TRUE(s.EndedCleanly());
}

INSTANTIATE_TEST_SUITE_P(
    Areas, CompletionWholeRun,
    ::testing::Values(WholeRunCase{"TwoAreas",
                                   FirmwareAreas::Two,
                                   {"ATE0Q0V1\\Q3\r", "ATI3\\I1\r", "AT\\I\r", "AT&Vset\r", "AT%MLR\r",
                                    "ATE0Q0V1\r", "\rAT&Vlup\r", "Y", "Y"}},
                      WholeRunCase{"OneArea",
                                   FirmwareAreas::One,
                                   {"ATE0Q0V1\\Q3\r", "ATI3\\I1\r", "AT\\I\r", "AT&Vset\r", "\rAT&Vlup\r", "Y",
                                    "Y"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- restart wait

TEST(CompletionRestart, FirstAttemptThirtySecondsAfterLoadcomThenVersionQuery100msAfterTheOk) {
  Scenario s;  // the TA is back 5.3 s after LOADCOM
  s.PressStart();
  ASSERT_TRUE(s.rig.loop.RunUntil([&] { return s.main().Run.Comm_phase == Phase::LoadRestart; }, Ms(60000))) << s.ta.Dump();
  const Micros loadcom = s.rig.loop.Now();

  // The restart texts, the gauge hidden and no way to cancel.
  s.rig.loop.RunFor(Ms(29000));
  EXPECT_EQ(s.main().Run.Comm_phase, Phase::LoadRestart);
  EXPECT_FALSE(s.main().Run.Link.Comm1_Open_flag);
  EXPECT_TRUE(s.status().Visible());
  EXPECT_EQ(s.status().Caption(), "再起動中");
  EXPECT_EQ(s.status().Lb_msg.Caption(), "再起動中です。");
  EXPECT_TRUE(s.status().Lb_msg_2.Visible());
  EXPECT_FALSE(s.status().Gauge1.Visible());
  EXPECT_FALSE(s.status().CancelBtn.Enabled());

  ASSERT_TRUE(s.RunToEnd()) << s.ta.Dump();
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{kComplete});

  const auto opens = EventTimes(s.ta, "host opened the port", loadcom);
  ASSERT_EQ(opens.size(), 1u) << s.ta.Dump();
  EXPECT_TRUE(Near(opens[0] - loadcom, Ms(30000)));

  const auto mode = CommandsOf(s.ta, Step::ModeAfterLoad);
  const auto version = CommandsOf(s.ta, Step::VersionAfterLoad);
  ASSERT_EQ(mode.size(), 1u);
  ASSERT_EQ(version.size(), 1u);
  const auto ok = PieceTime(s.ta, "\r\nOK\r\n", s.ta.Commands()[mode[0]].time);
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(Near(CommandStart(s.ta, version[0]) - *ok, Ms(100)));
}

TEST(CompletionRestart, GaugeReplacesThePleaseWaitLineOnceTheTaAnswers) {
  sim::TaConfig cfg;
  cfg.settings_listing = kListing;
  Scenario s(cfg);
  s.PressStart();
  ASSERT_TRUE(s.rig.loop.RunUntil([&] { return s.main().Run.Comm_phase == Phase::Verify; }, Ms(120000))) << s.ta.Dump();
  EXPECT_FALSE(s.status().Lb_msg_2.Visible());
  EXPECT_TRUE(s.status().Gauge1.Visible());
  EXPECT_EQ(s.status().Gauge1.Progress(), 100);  // still the end of the transfer
  EXPECT_EQ(s.status().Caption(), "再起動中");
  EXPECT_EQ(s.main().Run.Val_sendcnt, 0);
}

TEST(CompletionRestart, MuteTaAfterAUartRestartCostsAttemptsFiveSecondsApartAndTheRunGoesOn) {
  sim::TaConfig cfg;
  cfg.areas = FirmwareAreas::One;  // no restart before the transfer
  cfg.restart_kind = RestartKind::Uart;
  cfg.restart_time = 40s;  // mute until 40.3 s after LOADCOM: attempts at 30 and 38 s find it mute
  RunScenario s(cfg);
  s.PressStart();
  ASSERT_TRUE(s.rig.loop.RunUntil([&] { return s.run.Comm_phase == Phase::LoadRestart; }, Ms(120000))) << s.ta.Dump();
  const Micros loadcom = s.rig.loop.Now();
  ASSERT_TRUE(s.RunToEnd()) << s.ta.Dump();

  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{kComplete});
  EXPECT_EQ(s.run.Setupwait_cnt, 2);
  const auto opens = EventTimes(s.ta, "host opened the port", loadcom);
  ASSERT_EQ(opens.size(), 3u) << s.ta.Dump();
  EXPECT_TRUE(Near(opens[0] - loadcom, Ms(30000)));
  // Each mute attempt waits 3 s of silence; the next comes 5 s after that.
  for (std::size_t i = 1; i < opens.size(); ++i) EXPECT_TRUE(Near(opens[i] - opens[i - 1], Ms(8000))) << i;
  // Only the third attempt reached a listening TA.
  EXPECT_EQ(CommandsOf(s.ta, Step::ModeAfterLoad).size(), 1u);
  EXPECT_TRUE(s.EndedCleanly());
}

struct GiveUpCase {
  const char* name;
  RestartKind kind;
  Micros box_after_loadcom;  // 10 attempts and one more dispatch
  int opens;                 // port opens after LOADCOM
  int open_failures;
};
void PrintTo(const GiveUpCase& c, std::ostream* os) { *os << c.name; }


class CompletionGiveUp : public ::testing::TestWithParam<GiveUpCase> {};

TEST_P(CompletionGiveUp, TenFailedAttemptsThenTheMessageAtTheNextDispatchAndTheApplicationEnds) {
  const GiveUpCase& c = GetParam();
  sim::TaConfig cfg;
  cfg.areas = FirmwareAreas::One;  // no restart before the transfer
  cfg.restart_kind = c.kind;
  cfg.restart_time = std::chrono::hours(1);
  Scenario s(cfg);
  s.PressStart();
  ASSERT_TRUE(s.rig.loop.RunUntil([&] { return s.main().Run.Comm_phase == Phase::LoadRestart; }, Ms(120000))) << s.ta.Dump();
  const Micros loadcom = s.rig.loop.Now();
  const int failures_before = s.rig.device.OpenFailures();
  ASSERT_TRUE(s.RunToEnd()) << s.ta.Dump();

  ASSERT_EQ(s.rig.ui.boxes.size(), 1u) << ::testing::PrintToString(s.BoxTexts());
  const ShownBox& box = s.rig.ui.boxes[0];
  EXPECT_EQ(box.text, kNoRestart);
  EXPECT_EQ(box.caption, "エラー");
  EXPECT_EQ(box.icon, MsgIcon::Error);
  EXPECT_TRUE(Near(box.at - loadcom, c.box_after_loadcom));
  EXPECT_EQ(static_cast<int>(EventTimes(s.ta, "host opened the port", loadcom).size()), c.opens);
  EXPECT_EQ(s.rig.device.OpenFailures() - failures_before, c.open_failures);
  EXPECT_EQ(s.main().Run.Setupwait_cnt, 10);
  EXPECT_TRUE(CommandsOf(s.ta, Step::VersionAfterLoad).empty());
  EXPECT_TRUE(s.rig.app.Terminated());
  EXPECT_FALSE(s.status().Visible());
  EXPECT_TRUE(s.EndedCleanly());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CompletionGiveUp,
    ::testing::Values(
        // The port is gone: each attempt fails at once, 5 s apart.
        GiveUpCase{"PortGone", RestartKind::Usb, Ms(30000 + 9 * 5000 + 500), 0, 10},
        // The port opens but the TA stays mute: each attempt waits 3 s.
        GiveUpCase{"TaMute", RestartKind::Uart, Ms(30000 + 9 * 8000 + 3000 + 500), 10, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompletionRestart, AnErrorToTheReconnectCommandCountsAsAFailedAttempt) {
  sim::TaConfig cfg;
  cfg.Fail(Step::ModeAfterLoad, Fault::Error().Count(3));
  RunScenario s(cfg);
  ASSERT_TRUE(s.Run()) << s.ta.Dump();
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{kComplete});
  EXPECT_EQ(s.run.Setupwait_cnt, 3);
  EXPECT_EQ(CommandsOf(s.ta, Step::ModeAfterLoad).size(), 4u);
  EXPECT_TRUE(s.EndedCleanly());
}

// ---------------------------------------------------------------- version check

struct VersionCase {
  const char* name;
  std::string image_version;
  std::string reported;  // what the TA runs after the load ("" : the image's)
  std::optional<Fault> fault;
};
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }


class CompletionVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(CompletionVersion, AnythingButTheImagesVersionWithOkEndsTheRunAndTheApplicationStays) {
  const VersionCase& c = GetParam();
  sim::TaConfig cfg;
  cfg.new_version = c.reported;
  if (c.fault) cfg.Fail(Step::VersionAfterLoad, *c.fault);
  sim::ImageSpec image_spec;
  image_spec.version = c.image_version;
  Scenario s(cfg, image_spec);
  ASSERT_TRUE(s.Run()) << s.ta.Dump();

  ASSERT_EQ(s.rig.ui.boxes.size(), 1u) << ::testing::PrintToString(s.BoxTexts()) << s.ta.Dump();
  const ShownBox& box = s.rig.ui.boxes[0];
  EXPECT_EQ(box.text, kVersionFailed);
  EXPECT_EQ(box.caption, "エラー");
  EXPECT_EQ(box.icon, MsgIcon::Error);
  // Nothing is retried and nothing is restored.
  const auto commands = s.Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "AT\\I\r");
  EXPECT_EQ(CommandsOf(s.ta, Step::VersionAfterLoad).size(), 1u);
  EXPECT_TRUE(CommandsOf(s.ta, Step::Restore).empty());
  EXPECT_FALSE(s.rig.app.Terminated());
  EXPECT_FALSE(s.status().Visible());
  EXPECT_TRUE(s.main().Enabled());
  EXPECT_TRUE(s.EndedCleanly());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CompletionVersion,
    ::testing::Values(VersionCase{"OtherLetterCase", "a.01", "A.01", std::nullopt},
                      VersionCase{"OldVersionStill", "1.01", "1.00", std::nullopt},
                      VersionCase{"NoReply", "1.01", "", Fault::Silence()},
                      VersionCase{"Error", "1.01", "", Fault::Error()},
                      // the right version, but the reply never ends with OK
                      VersionCase{"NoOk", "1.01", "", Fault::Replace("\r\n1.01 2023/04/01\r\n")},
                      VersionCase{"TooLate", "1.01", "", Fault::Late(std::chrono::milliseconds(3500))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompletionVersion, VersionSplitAcrossPiecesStillMatches) {
  sim::TaConfig cfg;
  cfg.Fail(Step::VersionAfterLoad, Fault::SplitAt(4, 1500ms));  // "\r\n1." ... "01 2023/04/01..."
  RunScenario s(cfg);
  ASSERT_TRUE(s.Run()) << s.ta.Dump();
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{kComplete});
}

// ---------------------------------------------------------------- nothing recorded

TEST(CompletionNothingRecorded, SuccessRightAfterTheVersionCheckWithoutRestoreTexts) {
  sim::TaConfig cfg;
  cfg.settings_listing = "";  // "AT&Vset" is answered by the final result alone
  Scenario s(cfg);
  StatusLog log(s.status(), s.rig.loop);
  ASSERT_TRUE(s.Run()) << s.ta.Dump();

  EXPECT_EQ(s.main().Run.Val_recvcnt, 0);
  ASSERT_EQ(s.rig.ui.boxes.size(), 1u) << ::testing::PrintToString(s.BoxTexts());
  EXPECT_EQ(s.rig.ui.boxes[0].text, kComplete);
  EXPECT_EQ(s.rig.ui.boxes[0].caption, "完了");
  EXPECT_EQ(s.rig.ui.boxes[0].icon, MsgIcon::Information);
  const auto version = CommandsOf(s.ta, Step::VersionAfterLoad);
  ASSERT_EQ(version.size(), 1u);
  const auto reply = PieceTime(s.ta, "1.01", s.ta.Commands()[version[0]].time);
  ASSERT_TRUE(reply.has_value());
  EXPECT_LT(s.rig.ui.boxes[0].at - *reply, Ms(1));
  EXPECT_EQ(s.Commands().back(), "AT\\I\r");
  EXPECT_EQ(s.ta.SaveCount(), 0);
  EXPECT_FALSE(log.EverShowed(kRestoreTitle));
  EXPECT_FALSE(log.EverShowed(kRestoreMessage));
  EXPECT_TRUE(s.rig.app.Terminated());
  EXPECT_TRUE(s.EndedCleanly());
}

}  // namespace
}  // namespace tav::test
