// Whether a run is under way and whether its abort is refused, over whole
// runs on virtual time: what the faces tell the system (the PC kept awake,
// a log-off asked to wait, the console's Close greyed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/main_form.h"
#include "shell/run_watch.h"
#include "shell/status.h"
#include "support/scenario.h"

namespace tav::test {
namespace {

using namespace std::chrono_literals;

struct Seen {
  bool under_way;
  bool refused;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << (s.under_way ? "under way" : "idle") << (s.refused ? ", abort refused" : "");
}

// The states a run went through, each that lasted any time at all (a step
// that shows the dialog and then disables its abort is one state).
struct Recorder {
  Scenario& s;
  RunWatch watch;
  std::vector<std::pair<Seen, Micros>> seen;

  explicit Recorder(Scenario& sc)
      : s(sc), watch(*sc.rig.windows, [this] { seen.push_back({{watch.UnderWay(), watch.AbortRefused()}, s.rig.loop.Now()}); }) {}

  std::vector<Seen> Lasting() const {
    std::vector<Seen> out;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (i + 1 < seen.size() && seen[i + 1].second == seen[i].second) continue;
      if (out.empty() || !(out.back() == seen[i].first)) out.push_back(seen[i].first);
    }
    return out;
  }
};

const Seen kIdle{false, false};
const Seen kRefused{true, true};
const Seen kMayAbort{true, false};

TEST(RunWatch, AWholeUpdateIsUnderWayFromStartToItsEnd) {
  Scenario s;  // two firmware areas: a restart before the update mode
  Recorder r(s);
  s.Run();
  ASSERT_TRUE(s.RunEnded());
  ASSERT_TRUE(s.rig.app.Terminated());
  // Identification and the restart: no abort on screen; erase and transfer:
  // the abort button; from the load on: refused; then the end.
  EXPECT_EQ(r.Lasting(), (std::vector<Seen>{kRefused, kMayAbort, kRefused, kIdle}));
}

TEST(RunWatch, AnAbortedRunIsOverAtOnce) {
  sim::TaConfig cfg;
  cfg.areas = sim::FirmwareAreas::One;
  cfg.erase_time = 2s;
  Scenario s(cfg);
  Recorder r(s);
  s.status().Subscribe([&s](Control&) {
    if (s.status().Visible() && s.status().CanAbort()) {
      s.rig.loop.ScheduleAfter(Ms(500), [&s] {
        if (s.status().CanAbort()) s.status().Bt_yesClick();
      });
    }
  });
  s.Run();
  EXPECT_FALSE(s.rig.app.Terminated());
  EXPECT_EQ(r.Lasting(), (std::vector<Seen>{kRefused, kMayAbort, kIdle}));
  EXPECT_FALSE(r.watch.UnderWay());
}

TEST(RunWatch, AFailedStartIsNeverUnderWay) {
  Scenario s;
  Recorder r(s);
  s.rig.device.SetPresent(false);
  s.Run();
  EXPECT_EQ(s.BoxTexts(), std::vector<std::string>{"指定されたポートは使用できません。"});
  for (const auto& [state, at] : r.seen) EXPECT_EQ(state, kIdle);
}

}  // namespace
}  // namespace tav::test
