// A run holds its port from its start to its end, through the closes of
// the TA's restarts: a second run on the same port (another program of
// ours) is refused at once, whenever it comes, and the first goes on as if
// alone. Without the hold, a second update started while the first waited
// for the TA to restart erased and re-flashed the TA.
#include <gtest/gtest.h>

#include <string>

#include "link/dialogue.h"
#include "procedure/texts.h"
#include "sim/image_maker.h"
#include "support/run_scenario.h"
#include "support/second_run.h"

namespace tav::test {
namespace {

const std::string kComplete = "本機のバージョンアップが完了しました。\r\n\r\n\r\nユーティリティを終了します。";

int Count(const sim::InProcessTa& ta, sim::Step step) {
  int n = 0;
  for (const auto& c : ta.Commands()) n += c.step == step;
  return n;
}

struct SecondStart {
  const char* name;
  Phase when;            // the first run's phase as the second one starts
  bool restore = false;  // the second plays a saved listing back instead
};
void PrintTo(const SecondStart& c, std::ostream* os) { *os << c.name; }

class PortHold : public ::testing::TestWithParam<SecondStart> {};

TEST_P(PortHold, ASecondRunOnTheSamePortIsRefusedAndTheFirstGoesOnAlone) {
  const SecondStart& c = GetParam();
  sim::TaConfig cfg;  // two areas, restarting on USB: the port is away while it restarts
  RunScenario s(cfg);
  SecondRun second(s);
  s.PressStart();
  ASSERT_TRUE(s.rig.loop.RunUntil([&] { return s.run.Comm_phase == c.when; }, Ms(10 * 60 * 1000)))
      << "never reached phase " << c.when;
  if (c.restore)
    second.PressRestore(std::string(sim::kDefaultListing) + "\r\nOK\r\n");
  else
    second.PressStart();

  // Refused at once, before its port was even tried.
  ASSERT_EQ(second.Results().size(), 1u);
  EXPECT_EQ(second.Results()[0].first, RunResult::Failed);
  EXPECT_EQ(second.Results()[0].second, texts::kPortUnusable);
  ASSERT_TRUE(second.Port().LastError().has_value());
  EXPECT_EQ(second.Port().LastError()->kind(), PortErrorKind::Busy);
  EXPECT_FALSE(second.WentOn());
  EXPECT_FALSE(second.Run().Running());

  // The first run, undisturbed: one erase, one load, its settings back.
  ASSERT_TRUE(s.RunToEnd());
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{kComplete});
  EXPECT_EQ(s.ta.Version(), "1.01");
  EXPECT_EQ(Count(s.ta, sim::Step::Erase), 1);
  EXPECT_EQ(s.ta.LoadComCount(), 1);
  EXPECT_EQ(s.ta.SaveCount(), 1);
  EXPECT_TRUE(s.ta.Violations().empty()) << s.ta.Dump();
  EXPECT_FALSE(s.rig.locks.Held(s.port_name));  // and let go at its end
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortHold,
    ::testing::Values(SecondStart{"DuringTheRestartIntoTheLoader", Phase::AreaRestart},
                      SecondStart{"DuringTheErase", Phase::Erase},
                      SecondStart{"DuringTheRestartAfterTheLoad", Phase::LoadRestart},
                      SecondStart{"ARestoreDuringTheRestartAfterTheLoad", Phase::LoadRestart, true},
                      SecondStart{"DuringTheRestore", Phase::Restore}),
    [](const auto& info) { return std::string(info.param.name); });

// Once a run has ended, however it ended, its port is free for the next.
TEST(PortHoldEnd, AFailedRunLetsGoOfItsPort) {
  sim::TaConfig cfg;
  cfg.areas = sim::FirmwareAreas::One;
  cfg.Fail(sim::Step::Verdict, sim::Fault::Refuse());
  RunScenario s(cfg);
  ASSERT_TRUE(s.Run());
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{texts::kVerupFailed});
  EXPECT_FALSE(s.rig.locks.Held(s.port_name));
  SecondRun next(s);
  s.ta.PowerCycle();
  next.PressStart();
  EXPECT_TRUE(next.WentOn());
  EXPECT_TRUE(next.Results().empty());
  next.Run().Abort();
  EXPECT_FALSE(s.rig.locks.Held(s.port_name));
}

}  // namespace
}  // namespace tav::test
