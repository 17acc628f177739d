// A TA that never falls silent, in whole runs on virtual time: every byte
// restarts a wait's silence countdown, so each wait and each loop also has
// a limit as a whole, ten silence limits long. When it runs out the run
// ends as after a silence, with the text for "something was received";
// the restore keeps its resends.
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "procedure/texts.h"
#include "support/run_probe.h"
#include "support/run_scenario.h"

namespace tav::test {
namespace {

using namespace std::chrono_literals;
using sim::Fault;
using sim::FirmwareAreas;
using sim::Step;

const std::string kBadResponse =
    "TAからの応答が不正です。接続を確認し、本機TAの電源を\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
const std::string kVerupFailed = "バージョンアップに失敗しました。";
const std::string kVersionFailed =
    "バージョンアップに失敗しました\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
const std::string kNoRestart = "本器の再起動が確認できません\r\n一度切ってから再度電源を入れて立ち上げ直してください。";
const std::string kRestoreFailed =
    "本機のバージョンアップは完了しましたが、\r\nバージョンアップ前の設定値に戻すのに失敗しました。\r\n\r\n"
    "設定値を確認し、必要であれば再度設定して下さい。";

// More than a line at 115200 bit/s carries (11520 bytes a second).
Fault LineRate() { return Fault::Chatter(5ms, 0us, std::string(64, '~')).Always(); }
// One byte every second, for ever.
Fault Trickle() { return Fault::Chatter(1s, 0us, ".").Always(); }
// Just inside a 3 s silence limit.
Fault SlowTrickle() { return Fault::Chatter(2900ms, 0us, ".").Always(); }

struct NeverSilentCase {
  std::string name;
  FirmwareAreas areas;
  Step step;
  Fault fault;
  std::string box;          // the one message
  bool terminated;          // the application ends after it
  Micros after_command;     // the box this long after the TA took the step's first command
};

void PrintTo(const NeverSilentCase& c, std::ostream* os) { *os << c.name; }

class NeverSilent : public ::testing::TestWithParam<NeverSilentCase> {};

TEST_P(NeverSilent, TheRunEndsByTheOverallLimitWithOneMessage) {
  const NeverSilentCase& c = GetParam();
  sim::TaConfig ta;
  ta.areas = c.areas;
  ta.Fail(c.step, c.fault);
  RunScenario s(ta);
  ASSERT_TRUE(s.Run(Ms(30 * 60 * 1000))) << "the run did not end\n" << s.ta.Dump();
  EXPECT_TRUE(s.EndedCleanly());
  ASSERT_EQ(s.BoxTexts(), std::vector<std::string>{c.box});
  EXPECT_EQ(s.view.boxes[0].caption, "エラー");
  EXPECT_EQ(s.view.program_ends, c.terminated);
  const auto commands = CommandsOf(s.ta, c.step);
  ASSERT_FALSE(commands.empty());
  EXPECT_TRUE(Near(s.view.boxes[0].at - s.ta.Commands()[commands.front()].time, c.after_command, Ms(5)));
  // The TA was never told to erase for nothing: an ending before the erase
  // leaves it unerased.
  if (c.step < Step::Erase) {
    EXPECT_TRUE(CommandsOf(s.ta, Step::Erase).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NeverSilent,
    ::testing::Values(
        // Before the load.
        NeverSilentCase{"FirstCommand_LineRate", FirmwareAreas::One, Step::ModeInit, LineRate(), kBadResponse, false,
                        Ms(50000)},
        NeverSilentCase{"FirstCommand_Trickle", FirmwareAreas::One, Step::ModeInit, Trickle(), kBadResponse, false,
                        Ms(50000)},
        NeverSilentCase{"Identify_LineRate", FirmwareAreas::One, Step::Identify, LineRate(), kBadResponse, false,
                        Ms(30000)},
        NeverSilentCase{"Version_SlowTrickle", FirmwareAreas::One, Step::VersionQuery, SlowTrickle(), kBadResponse,
                        false, Ms(30000)},
        NeverSilentCase{"Settings_LineRateOverflowsValbuf", FirmwareAreas::One, Step::Settings, LineRate(),
                        kBadResponse, false, Ms(60000)},
        NeverSilentCase{"ReconnectAfterMlr_Trickle", FirmwareAreas::Two, Step::ModeAfterMlr, Trickle(), kBadResponse,
                        false, Ms(30000)},
        // The prompt came, if slowly: the TA is answered "N" before the box,
        // which comes once the TA has answered it (its 20 ms reply delay).
        NeverSilentCase{"UpdateRequest_Trickle", FirmwareAreas::Two, Step::UpdateRequest, Trickle(),
                        std::string(kBadResponse) + "\r\n" + texts::kSwitchOffIfSilent, false, Ms(30020)},
        // After the load: the version check, and the restart wait whose
        // every attempt is held (ten attempts, each cut off, then the end).
        NeverSilentCase{"VersionAfterLoad_LineRate", FirmwareAreas::One, Step::VersionAfterLoad, LineRate(),
                        kVersionFailed, false, Ms(30000)},
        NeverSilentCase{"VersionAfterLoad_Trickle", FirmwareAreas::One, Step::VersionAfterLoad, Trickle(),
                        kVersionFailed, false, Ms(30000)},
        // 10 attempts of 30 s, 9 idle ticks of 500 ms after each, the last one gives up.
        NeverSilentCase{"RestartWaitAfterLoad_Trickle", FirmwareAreas::One, Step::ModeAfterLoad, Trickle(), kNoRestart,
                        true, Ms(10 * 30000 + 10 * 4500 + 500)},
        // The restore keeps its resends: four, 20 s apart, the fifth expiry ends it.
        NeverSilentCase{"Restore_Trickle", FirmwareAreas::One, Step::Restore, Trickle(), kRestoreFailed, false,
                        Ms(100000)}),
    [](const auto& info) { return info.param.name; });

// `bytes` to the host every `period` from now on, for ever.
void ChatterFromNowOn(RunScenario& s, Micros period, std::string bytes) {
  s.rig.loop.ScheduleAfter(period, [&s, period, bytes] {
    s.rig.device.SendToHost(bytes);
    ChatterFromNowOn(s, period, bytes);
  });
}

// The erase: stars that never end in "COM". The loop ends 150 s (ten of
// its 15 s) after the erase "Y", and the TA gets nothing more.
TEST(NeverSilentTransfer, StarsWithoutEndEndTheErase) {
  sim::TaConfig ta;
  ta.areas = FirmwareAreas::One;
  ta.Fail(Step::Erase, Fault::Silence());
  RunScenario s(ta);
  s.ta.SetOnCommand([&s](const sim::HostCommand& cmd) {
    if (cmd.step == Step::Erase) ChatterFromNowOn(s, 1s, "*");
  });
  ASSERT_TRUE(s.Run(Ms(30 * 60 * 1000))) << s.ta.Dump();
  EXPECT_TRUE(s.EndedCleanly());
  ASSERT_EQ(s.BoxTexts(), std::vector<std::string>{kVerupFailed});
  const auto erase = CommandsOf(s.ta, Step::Erase);
  ASSERT_EQ(erase.size(), 1u);
  EXPECT_TRUE(Near(s.view.boxes[0].at - s.ta.Commands()[erase[0]].time, Ms(150000), Ms(5)));
  EXPECT_EQ(s.ta.TransferHeader(), "");
}

// The verdict wait: after the last block the TA chatters instead of giving
// its verdict; the receiving stage ends 350 s (ten of its 35 s) after the
// last block has left.
TEST(NeverSilentTransfer, ChatterInsteadOfTheVerdictEndsTheRun) {
  sim::TaConfig ta;
  ta.areas = FirmwareAreas::One;
  ta.restart_kind = sim::RestartKind::Uart;  // the port stays for the chatter
  ta.Fail(Step::Verdict, Fault::Silence());
  RunScenario s(ta);
  bool started = false;
  s.ta.SetOnPayload([&](const std::string&) {
    if (!started) ChatterFromNowOn(s, 1s, ".");
    started = true;
  });
  ASSERT_TRUE(s.Run(Ms(30 * 60 * 1000))) << s.ta.Dump();
  EXPECT_TRUE(s.EndedCleanly());
  ASSERT_EQ(s.BoxTexts(), std::vector<std::string>{kVerupFailed});
  const Micros last_byte = s.ta.HostByteTimes().back();
  EXPECT_TRUE(Near(s.view.boxes[0].at - last_byte, Ms(350000), Ms(5)));
}

// A restore line the TA first answers with chatter, then properly: the
// resend 20 s later is answered and the restore completes, as before.
TEST(NeverSilentRestore, AResendAnsweredGoesOnAsBefore) {
  sim::TaConfig ta;
  ta.areas = FirmwareAreas::One;
  ta.Fail(Step::Restore, Fault::Chatter(1s, 25s, "."));
  RunScenario s(ta);
  ASSERT_TRUE(s.Run()) << s.ta.Dump();
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{
                              "本機のバージョンアップが完了しました。\r\n\r\n\r\nユーティリティを終了します。"});
  const auto restores = CommandsOf(s.ta, Step::Restore);
  ASSERT_GE(restores.size(), 2u);
  EXPECT_EQ(s.ta.Commands()[restores[0]].bytes, s.ta.Commands()[restores[1]].bytes);  // the resend
  EXPECT_TRUE(Near(s.ta.Commands()[restores[1]].time - s.ta.Commands()[restores[0]].time, Ms(20000), Ms(5)));
}

}  // namespace
}  // namespace tav::test
