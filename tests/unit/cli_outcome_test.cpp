// The exit status of a run, from what the run showed and what the user did.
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
constexpr const char* kRestartFatal =
    "本器の再起動が確認できません\r\n一度切ってから再度電源を入れて立ち上げ直してください。";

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
        OutcomeCase{"SuccessText", [](Outcome& o) { o.NoteBox(kSuccessText, "完了", MsgIcon::Information); },
                    kExitSuccess},
        // Verup_complete shows the restore failure as an error box.
        OutcomeCase{"RestoreFailureAtCompletion",
                    [](Outcome& o) { o.NoteBox(kRestoreFailureText, "エラー", MsgIcon::Error); }, kExitRestoreFailed},
        OutcomeCase{"DeclinedAtStartUp", [](Outcome& o) { o.NoteDeclined(); }, kExitCancelled},
        OutcomeCase{"Aborted", [](Outcome& o) { o.NoteAborted(); }, kExitCancelled},
        OutcomeCase{"TimeOut", [](Outcome& o) { o.NoteBox(kTimeoutText, "エラー", MsgIcon::Error); }, kExitFailure},
        OutcomeCase{"FatalRestart", [](Outcome& o) { o.NoteBox(kRestartFatal, "エラー", MsgIcon::Error); },
                    kExitFailure},
        OutcomeCase{"FileNotFound",
                    [](Outcome& o) { o.NoteBox("指定されたファイルが見つかりません。", "選択確認", MsgIcon::Error); },
                    kExitFailure},
        OutcomeCase{"NothingShown", [](Outcome&) {}, kExitFailure},
        // Only the exact report counts: the success words under another
        // caption, or a text that merely begins like it, are no success.
        OutcomeCase{"SuccessTextUnderOtherCaption",
                    [](Outcome& o) { o.NoteBox(kSuccessText, "エラー", MsgIcon::Error); }, kExitFailure},
        OutcomeCase{"SuccessPrefixOnly",
                    [](Outcome& o) { o.NoteBox("本機のバージョンアップが完了しました。", "完了", MsgIcon::Information); },
                    kExitFailure}),
    [](const auto& info) { return info.param.name; });

TEST(CliOutcome, ErrorShownOnlyForErrorBoxesThatAreNotTheRestoreReport) {
  Outcome o;
  o.NoteBox("確認", "ご確認下さい", MsgIcon::Information);
  EXPECT_FALSE(o.ErrorShown());
  o.NoteBox(kRestoreFailureText, "エラー", MsgIcon::Error);
  EXPECT_FALSE(o.ErrorShown());
  o.NoteBox(kTimeoutText, "エラー", MsgIcon::Error);
  EXPECT_TRUE(o.ErrorShown());
}

}  // namespace
}  // namespace tav::cli
