// One run told to several views: each hears every call in the order the
// views were given, and one answer alone decides the versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "procedure/fan_out_view.h"
#include "sim/virtual_loop.h"
#include "support/recording_view.h"

namespace tav::test {
namespace {

TEST(FanOutView, TellsEveryViewEverythingAndAsksTheFirstAlone) {
  VirtualLoop loop;
  RecordingView first{loop}, second{loop};
  // The scripted No is what ConfirmVersions must hand back below; second gets no script, as it
  // must not be asked.
  first.version_answers = {false};
  FanOutView views({&first});
  // Added behind the view given to the constructor, so second comes after first in every call.
  views.Add(second);
  std::vector<std::string> order;
  // Both hooks write to one list, which shows the order between the views; each view's own records
  // cannot.
  first.on_stage = [&](const RunStage&) { order.push_back("first"); };
  second.on_stage = [&](const RunStage&) { order.push_back("second"); };

  views.UnderWay(true);
  views.StageShown(true);
  views.StageBegins(RunStage{Phase::Erase, "caption", "message"});
  // Three different numbers, so the check for sent == 100 cannot pass on a neighbouring field.
  views.Progress(RunProgress{40, 100, 250});
  const bool yes = views.ConfirmVersions(VersionPair{Bytes("1.00"), Bytes("1.01")});
  RunEnding ending;
  ending.result = RunResult::Declined;
  views.Ended(ending);

  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(yes);  // the first view's answer
  EXPECT_EQ(first.versions_asked.size(), 1u);
  EXPECT_TRUE(second.versions_asked.empty());
  // Compared whole, so a missing, repeated or reordered call fails.
  const std::vector<std::string> told = {"UnderWay(true)", "StageShown(true)", "StageBegins", "Progress", "Ended"};
  EXPECT_EQ(second.calls, told);
  for (RecordingView* v : {&first, &second}) {
    // Stops the test before stages[0] would index an empty vector.
    ASSERT_EQ(v->stages.size(), 1u);
    EXPECT_EQ(v->stages[0].message, "message");
    ASSERT_EQ(v->progress.size(), 1u);
    EXPECT_EQ(v->progress[0].sent, 100);
    EXPECT_EQ(v->result, RunResult::Declined);
  }
}

// With no first view to ask, the call must still return, and a missing answer counts as No.
TEST(FanOutView, WithNoViewDeclinesTheVersions) {
  FanOutView none;
  EXPECT_FALSE(none.ConfirmVersions(VersionPair{}));
}

}  // namespace
}  // namespace tav::test
