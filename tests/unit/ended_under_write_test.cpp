// A run ended while a write waits, on virtual time. On Windows the loop
// runs while a write waits (so the window stays responsive): a handler
// inside it (the abort confirmed, Ctrl-C) can end the run before the write
// returns. Whatever the step was, the run ends as that abort: no box,
// nothing sent or armed after it.
#include <gtest/gtest.h>

#include <string>

#include "procedure/texts.h"
#include "shell/main_form.h"
#include "shell/status.h"
#include "support/scenario.h"

namespace tav::test {
namespace {

using namespace std::chrono_literals;

struct UnderWriteCase {
  std::string name;
  Phase phase;          // the write is this phase's
  std::size_t length;   // of this many bytes (0: any)
  bool erased = false;  // the TA's erase had begun: the abort's box says so
};

void PrintTo(const UnderWriteCase& c, std::ostream* os) { *os << c.name; }

class EndedUnderAWrite : public ::testing::TestWithParam<UnderWriteCase> {};

TEST_P(EndedUnderAWrite, EndsAsTheAbortWithNothingAfter) {
  const UnderWriteCase& c = GetParam();
  sim::TaConfig cfg;
  cfg.areas = sim::FirmwareAreas::One;
  cfg.erase_time = 1s;
  sim::ImageSpec image;
  image.payload_size = 1000;
  Scenario s(cfg, image);
  UpdateRun& run = s.main().Run;
  bool ended = false;
  std::size_t heard_at_end = 0;
  s.rig.device.SetDuringWrite([&](const std::uint8_t*, int count) {
    if (ended || run.Comm_phase != c.phase || (c.length != 0 && static_cast<std::size_t>(count) != c.length)) return;
    ended = true;
    // What the status dialog's "はい" does (or Ctrl-C before it shows).
    if (s.status().CanAbort())
      s.status().Bt_yesClick();
    else
      run.Abort();
    heard_at_end = s.ta.HostBytes().size();
  });
  s.Run();
  ASSERT_TRUE(ended) << "no such write";
  // Long after: no time-out, tick or step comes back to the ended run.
  s.rig.loop.RunFor(Ms(120000));
  if (c.erased)
    EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{texts::kAbortedErased});
  else
    EXPECT_TRUE(s.BoxTexts().empty()) << s.BoxTexts().front();
  EXPECT_TRUE(s.EndedCleanly());
  EXPECT_FALSE(s.rig.app.Terminated());
  EXPECT_EQ(run.Comm_phase, Phase::Idle);
  EXPECT_FALSE(run.Tm_timeout.Running());
  EXPECT_FALSE(run.Timer2.Running());
  EXPECT_FALSE(s.rig.device.IsOpen());
  // The write's own bytes may still reach the TA; nothing after them.
  EXPECT_LE(s.ta.HostBytes().size(), heard_at_end + (c.length == 0 ? 64 : c.length));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndedUnderAWrite,
    ::testing::Values(UnderWriteCase{"FirstCommand", Phase::Identify, 12},  // the Start button's "ATE0Q0V1\Q3\r"
                      UnderWriteCase{"Identify", Phase::ReadId, 8},         // "ATI3\I1\r"
                      // Under the erase's own "Y": the TA is answered "N" still.
                      UnderWriteCase{"EraseCommand", Phase::Erase, 1},
                      UnderWriteCase{"TransferHeader", Phase::Erase, 10, true},
                      UnderWriteCase{"ABlock", Phase::Transfer, 50, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tav::test
