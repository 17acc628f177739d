// Playing the recorded settings back to the TA after the update: one line
// per tick, a failed line turning the final report, resends on the long
// time-out, and the gauge.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/main_form.h"
#include "shell/status.h"
#include "support/run_probe.h"
#include "support/scenario.h"

namespace tav::test {
namespace {

using sim::Fault;
using sim::Step;
using namespace std::chrono_literals;

const std::string kComplete = "本機のバージョンアップが完了しました。\r\n\r\n\r\nユーティリティを終了します。";
const std::string kRestoreFailed =
    "本機のバージョンアップは完了しましたが、\r\nバージョンアップ前の設定値に戻すのに失敗しました。\r\n\r\n"
    "設定値を確認し、必要であれば再度設定して下さい。";
const std::string kRestoreTitle = "設定中";

// Three recorded lines, then the two closing ones.
constexpr const char* kListing = "ATE1M1Q0V1X4&C1&D2\r\nATS0=0S7=60\r\nAT\\N3&K3\r\n";
const std::vector<std::string> kLines = {"ATE0M1Q0V1X4&C1&D2\r", "\nATS0=0S7=60\r", "\nAT\\N3&K3\r", "\nAT&W\r",
                                         "AT\\T99\r"};

sim::TaConfig WithListing(const char* listing = kListing) {
  sim::TaConfig cfg;
  cfg.settings_listing = listing;
  return cfg;
}

std::vector<std::string> RestoreCommands(const sim::TaModel& ta) {
  std::vector<std::string> out;
  for (auto i : CommandsOf(ta, Step::Restore)) out.push_back(ta.Commands()[i].bytes);
  return out;
}

// Index into ta.Commands() of the n-th restore command.
std::size_t NthRestore(const sim::TaModel& ta, std::size_t n) { return CommandsOf(ta, Step::Restore).at(n); }

::testing::AssertionResult GaugeRisesTo100(const std::vector<int>& values) {
  if (values.empty()) return ::testing::AssertionFailure() << "the gauge never showed under the restore caption";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] < 0 || values[i] > 100) return ::testing::AssertionFailure() << "gauge " << values[i];
    if (i > 0 && values[i] < values[i - 1])
      return ::testing::AssertionFailure() << "gauge went back from " << values[i - 1] << " to " << values[i];
  }
  if (values.back() != 100) return ::testing::AssertionFailure() << "gauge ended at " << values.back();
  return ::testing::AssertionSuccess();
}

void ExpectFinalBox(Scenario& s, const std::string& text) {
  ASSERT_EQ(s.rig.ui.boxes.size(), 1u) << ::testing::PrintToString(s.BoxTexts()) << s.ta.Dump();
  const ShownBox& box = s.rig.ui.boxes[0];
  EXPECT_EQ(box.text, text);
  if (text == kComplete) {
    EXPECT_EQ(box.caption, "完了");
    EXPECT_EQ(box.icon, MsgIcon::Information);
  } else {
    EXPECT_EQ(box.caption, "エラー");
    EXPECT_EQ(box.icon, MsgIcon::Error);
  }
}

// ---------------------------------------------------------------- good runs

TEST(Restore, OneRecordedLineTakesThreeStepsAndTheGaugeShowsTheShareOfBytesSent) {
  Scenario s(WithListing("ATS0=0\r\n"));  // 8 bytes + 12 closing: 20 in all
  StatusLog log(s.status(), s.rig.loop);
  ASSERT_TRUE(s.Run()) << s.ta.Dump();

  EXPECT_EQ(s.main().Run.Val_recvcnt, 20);
  EXPECT_EQ(RestoreCommands(s.ta), (std::vector<std::string>{"ATS0=0\r", "\nAT&W\r", "AT\\T99\r"}));
  // 7, 13 and 20 of 20 bytes sent.
  EXPECT_EQ(log.GaugeUnder(kRestoreTitle), (std::vector<int>{0, 35, 65, 100}));
  EXPECT_TRUE(log.EverShowed("設定値をバージョンアップ前の値に戻しています。"));
  ExpectFinalBox(s, kComplete);
  EXPECT_TRUE(s.rig.app.Terminated());
  EXPECT_TRUE(s.EndedCleanly());
}

TEST(Restore, LinesGoOutOnAFixedHalfSecondTickWhateverTheirAnswersTake) {
  sim::TaConfig cfg = WithListing();
  cfg.reply_delay = 120ms;  // each line's answer takes a while
  Scenario s(cfg);
  ASSERT_TRUE(s.Run()) << s.ta.Dump();
  ExpectFinalBox(s, kComplete);

  ASSERT_EQ(RestoreCommands(s.ta), kLines);
  // The version check leaves the 100 ms tick running: the first line goes
  // out on its second tick, the version reply having taken over 100 ms.
  const auto version = CommandsOf(s.ta, Step::VersionAfterLoad);
  ASSERT_EQ(version.size(), 1u);
  EXPECT_TRUE(Near(CommandStart(s.ta, NthRestore(s.ta, 0)) - CommandStart(s.ta, version[0]), Ms(200)));
  // From the second line on, the tick is not restarted by setting the
  // interval it already has: 500 ms from line to line, not 500 ms after
  // each answer.
  for (std::size_t n = 2; n < kLines.size(); ++n) {
    const Micros gap = CommandStart(s.ta, NthRestore(s.ta, n)) - CommandStart(s.ta, NthRestore(s.ta, n - 1));
    EXPECT_TRUE(Near(gap, Ms(500))) << n;
  }
}

// ---------------------------------------------------------------- failed lines

struct FailedLineCase {
  const char* name;
  std::string matching;  // the line that fails
  Fault fault;
  // The line after the failed one goes out this long after the failed one
  // was sent (the failed line's answer, or 3 s of silence).
  Micros next_after;
};
void PrintTo(const FailedLineCase& c, std::ostream* os) { *os << c.name; }


class RestoreFailedLine : public ::testing::TestWithParam<FailedLineCase> {};

TEST_P(RestoreFailedLine, NextLineGoesOutAtOnceAndTheEndShowsTheRestoreFailure) {
  const FailedLineCase& c = GetParam();
  sim::TaConfig cfg = WithListing();
  cfg.Fail(Step::Restore, Fault(c.fault).Matching(c.matching));
  Scenario s(cfg);
  StatusLog log(s.status(), s.rig.loop);
  ASSERT_TRUE(s.Run()) << s.ta.Dump();

  // Every line once, in order, no resend.
  ASSERT_EQ(RestoreCommands(s.ta), kLines) << s.ta.Dump();
  std::size_t failed = 0;
  while (kLines[failed].find(c.matching) == std::string::npos) ++failed;
  ASSERT_LT(failed + 1, kLines.size());
  const Micros sent = CommandStart(s.ta, NthRestore(s.ta, failed));
  const Micros next = CommandStart(s.ta, NthRestore(s.ta, failed + 1));
  EXPECT_TRUE(Near(next - sent, c.next_after)) << s.ta.Dump();

  EXPECT_FALSE(s.main().Run.ConfRestor_flag);
  ExpectFinalBox(s, kRestoreFailed);
  EXPECT_TRUE(s.rig.app.Terminated());
  EXPECT_TRUE(GaugeRisesTo100(log.GaugeUnder(kRestoreTitle)));
  EXPECT_TRUE(s.EndedCleanly());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RestoreFailedLine,
    ::testing::Values(
        // ERROR comes 20 ms after the line's last byte (13 bytes on the line).
        FailedLineCase{"ErrorInTheMiddle", "S7=60", Fault::Error(), Ms(21)},
        FailedLineCase{"ErrorForTheFirst", "X4&C1", Fault::Error(), Ms(21)},
        FailedLineCase{"ErrorForSave", "AT&W", Fault::Error(), Ms(20)},
        FailedLineCase{"GarbageInTheMiddle", "N3&K3", Fault::Garbage(), Ms(3020)},
        // No answer: 3 s of silence after the line went out.
        FailedLineCase{"SilenceInTheMiddle", "S7=60", Fault::Silence(), Ms(3000)},
        FailedLineCase{"AnswerTooLate", "N3&K3", Fault::Late(3500ms), Ms(3000)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Restore, ErrorForSaveSendsTheLastLineAtOnceAndTheFollowingStepSendsNothing) {
  sim::TaConfig cfg = WithListing();
  cfg.Fail(Step::Restore, Fault::Error().Matching("AT&W"));
  Scenario s(cfg);
  ASSERT_TRUE(s.Run()) << s.ta.Dump();

  const auto restore = CommandsOf(s.ta, Step::Restore);
  ASSERT_EQ(RestoreCommands(s.ta), kLines);
  EXPECT_EQ(restore.back(), s.ta.Commands().size() - 1);  // nothing after "AT\T99"
  // The step that follows finds the last line's answer and finishes at the next tick.
  const Micros last = CommandStart(s.ta, restore.back());
  ASSERT_EQ(s.rig.ui.boxes.size(), 1u);
  EXPECT_LE(s.rig.ui.boxes[0].at - last, Ms(500));
  EXPECT_EQ(s.main().Run.Val_sendcnt, s.main().Run.Val_recvcnt);
  EXPECT_TRUE(s.main().Run.Send_cmd.empty());
  ExpectFinalBox(s, kRestoreFailed);
}

TEST(Restore, AFailedLineStaysFailedThoughEveryLaterLineSucceeds) {
  sim::TaConfig cfg = WithListing();
  cfg.Fail(Step::Restore, Fault::Error().Matching("X4&C1"));
  Scenario s(cfg);
  ASSERT_TRUE(s.Run());
  EXPECT_EQ(s.ta.SaveCount(), 1);
  ExpectFinalBox(s, kRestoreFailed);
}

// ---------------------------------------------------------------- resends

TEST(Restore, LinesAnsweredOnlyAfterResendsCountAsSucceededAndEachLineHasItsOwnFourResends) {
  sim::TaConfig cfg = WithListing();
  // The TA talks for 20.5 s after a line without answering it: one such
  // turn for the second line, four for the third, then OK.
  cfg.Fail(Step::Restore, Fault::Chatter(500ms, 20500ms).Matching("S7=60").Count(1));
  cfg.Fail(Step::Restore, Fault::Chatter(500ms, 20500ms).Matching("N3&K3").Count(4));
  Scenario s(cfg);
  StatusLog log(s.status(), s.rig.loop);
  ASSERT_TRUE(s.Run()) << s.ta.Dump();

  EXPECT_EQ(RestoreCommands(s.ta),
            (std::vector<std::string>{kLines[0], kLines[1], kLines[1], kLines[2], kLines[2], kLines[2], kLines[2],
                                      kLines[2], kLines[3], kLines[4]}));
  // Each resend comes 20 s after the send before it.
  for (std::size_t n : {2u, 4u, 5u, 6u, 7u}) {
    const Micros gap = CommandStart(s.ta, NthRestore(s.ta, n)) - CommandStart(s.ta, NthRestore(s.ta, n - 1));
    EXPECT_TRUE(Near(gap, Ms(20000))) << n;
  }
  EXPECT_TRUE(s.main().Run.ConfRestor_flag);
  ExpectFinalBox(s, kComplete);
  EXPECT_TRUE(GaugeRisesTo100(log.GaugeUnder(kRestoreTitle)));
  EXPECT_TRUE(s.EndedCleanly());
}

TEST(Restore, TaTalkingWithoutOkEndsTheRunAfterTheFifthExpiryAndTheApplicationStays) {
  sim::TaConfig cfg = WithListing();
  cfg.Fail(Step::Restore, Fault::Chatter(500ms, 20500ms).Matching("S7=60").Always());
  Scenario s(cfg);
  StatusLog log(s.status(), s.rig.loop);
  ASSERT_TRUE(s.Run()) << s.ta.Dump();

  // Sent once and resent four times, 20 s apart; nothing after it.
  EXPECT_EQ(RestoreCommands(s.ta),
            (std::vector<std::string>{kLines[0], kLines[1], kLines[1], kLines[1], kLines[1], kLines[1]}));
  const Micros first = CommandStart(s.ta, NthRestore(s.ta, 1));
  ExpectFinalBox(s, kRestoreFailed);
  EXPECT_TRUE(Near(s.rig.ui.boxes[0].at - first, Ms(100000)));
  EXPECT_FALSE(s.rig.app.Terminated());
  EXPECT_TRUE(s.main().Enabled());
  EXPECT_FALSE(s.status().Visible());
  EXPECT_TRUE(s.EndedCleanly());
  // The gauge stood still at the first line's share meanwhile.
  const auto gauge = log.GaugeUnder(kRestoreTitle);
  ASSERT_FALSE(gauge.empty());
  EXPECT_EQ(gauge.back(), 19 * 100 / 55);

  // Nothing more goes to the TA once the run has ended.
  const std::size_t sent = s.ta.HostBytes().size();
  s.rig.loop.RunFor(Ms(120000));
  EXPECT_EQ(s.ta.HostBytes().size(), sent);
  EXPECT_EQ(s.rig.ui.boxes.size(), 1u);
}

}  // namespace
}  // namespace tav::test
