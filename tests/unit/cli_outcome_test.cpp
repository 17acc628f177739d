// The exit status of a run, from how the run ended and what the user did.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/cli/args.h"
#include "app/cli/outcome.h"

namespace tav::cli {
namespace {

constexpr const char* kTimeoutText =
    "TAからの応答がありません。接続を確認し、本機TAの電源を\r\n一度切ってから再度電源を入れて立ち上げ直してください。";

struct OutcomeCase {
  std::string name;
  std::function<void(Outcome&)> events;
  int status;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class CliExitStatus : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(CliExitStatus, Decides) {
  Outcome o;
  GetParam().events(o);
  EXPECT_EQ(o.ExitStatus(), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliExitStatus,
    ::testing::Values(
        OutcomeCase{"Updated", [](Outcome& o) { o.NoteResult(RunResult::Updated); }, kExitSuccess},
        OutcomeCase{"UpdatedRestoreFailed", [](Outcome& o) { o.NoteResult(RunResult::UpdatedRestoreFailed); },
                    kExitRestoreFailed},
        OutcomeCase{"Failed", [](Outcome& o) { o.NoteResult(RunResult::Failed); }, kExitFailure},
        OutcomeCase{"DeclinedVersions", [](Outcome& o) { o.NoteResult(RunResult::Declined); }, kExitCancelled},
        OutcomeCase{"AbortedRun", [](Outcome& o) { o.NoteResult(RunResult::Aborted); }, kExitCancelled},
        OutcomeCase{"DeclinedAtStartUp", [](Outcome& o) { o.NoteDeclined(); }, kExitCancelled},
        OutcomeCase{"AbortedBeforeStart", [](Outcome& o) { o.NoteAborted(); }, kExitCancelled},
        // Boxes decide nothing: the run's result does.
        OutcomeCase{"SuccessWordsInABox",
                    [](Outcome& o) {
                      o.NoteBox("本機のバージョンアップが完了しました。\r\n\r\n\r\nユーティリティを終了します。", "完了",
                                BoxIcon::Information);
                    },
                    kExitFailure},
        OutcomeCase{"FileNotFound",
                    [](Outcome& o) { o.NoteBox("指定されたファイルが見つかりません。", "選択確認", BoxIcon::Error); },
                    kExitFailure},
        OutcomeCase{"NothingShown", [](Outcome&) {}, kExitFailure}),
    [](const auto& info) { return info.param.name; });

TEST(CliOutcome, ErrorShownOnlyForErrorBoxes) {
  Outcome o;
  o.NoteBox("確認", "ご確認下さい", BoxIcon::Information);
  EXPECT_FALSE(o.ErrorShown());
  o.NoteBox(kTimeoutText, "エラー", BoxIcon::Error);
  EXPECT_TRUE(o.ErrorShown());
}

}  // namespace
}  // namespace tav::cli
