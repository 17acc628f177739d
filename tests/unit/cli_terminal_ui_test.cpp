// The terminal's boxes and questions: boxes printed on the right stream,
// questions asked or answered by the mode, the version confirmation with
// both versions.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <sstream>
#include <string>

#include "app/cli/console.h"
#include "app/cli/outcome.h"
#include "app/cli/terminal_ui.h"
#include "support/terminal_face.h"

namespace tav::cli {
namespace {

// Uses "\r\n" breaks on purpose: the box test below expects each pair to print as one newline, so
// the three in a row leave two blank lines.
constexpr const char* kSuccessText =
    "本機のバージョンアップが完了しました。\r\n\r\n\r\nユーティリティを終了します。";

RunBox Box(const std::string& text, const std::string& caption, BoxIcon icon) {
  RunBox box;
  box.caption = caption;
  box.text = text;
  box.icon = icon;
  return box;
}

using UiFixture = TerminalWords<>;

// The icon alone differs in kind between the two boxes, and it picks the stream. Each box prints
// its caption in brackets, then its text with the breaks converted and a closing newline.
// ErrorShown() is set by the error box, and the reader stays at 0 reads because Show() asks
// nothing.
TEST(CliTerminalUiBoxes, ErrorsGoToStandardErrorTheRestToStandardOutput) {
  UiFixture f(AnswerMode::NoTerminal);
  f.ui.Show(Box("TAからの応答が不正です。接続を確認し、本機TAの電源を\r\n一度切ってから", "エラー", BoxIcon::Error));
  f.ui.Show(Box(kSuccessText, "完了", BoxIcon::Information));
  EXPECT_EQ(f.err.str(), "[エラー]\nTAからの応答が不正です。接続を確認し、本機TAの電源を\n一度切ってから\n");
  EXPECT_EQ(f.out.str(), "[完了]\n本機のバージョンアップが完了しました。\n\n\nユーティリティを終了します。\n");
  EXPECT_TRUE(f.outcome.ErrorShown());
  EXPECT_EQ(f.reader.asked, 0);
}

// A "\r\n" pair must count as one break, while a lone "\r" or "\n" is a break too. Converting the
// characters one by one would turn "a\r\nb" into "a\n\nb".
TEST(CliTerminalUiBoxes, LineBreaksBecomeNewlines) {
  EXPECT_EQ(ToLines("a\r\nb\rc\nd\r\n\r\n"), "a\nb\nc\nd\n\n");
}

// Every word goes through both functions, so no answer can count as yes and no at once. Case,
// surrounding blanks, a trailing "\r" and full-width letters make no difference.
TEST(CliTerminalUiAnswers, YesAndNoWords) {
  for (const char* yes : {"y", "Y", "yes", " YES ", "ok", "OK", "はい", "y\r", "ｙ"}) {
    EXPECT_TRUE(IsYes(yes)) << yes;
    EXPECT_FALSE(IsNo(yes)) << yes;
  }
  for (const char* no : {"n", "N", "no", " No\r", "cancel", "いいえ", "キャンセル", "ｎ"}) {
    EXPECT_TRUE(IsNo(no)) << no;
    EXPECT_FALSE(IsYes(no)) << no;
  }
  // The whole word has to match: "okay" and "nope" merely begin like an answer, and the blank
  // inside "y es" is not dropped. Empty input is neither, so pressing Enter alone decides nothing.
  for (const char* neither : {"", "  ", "yy", "okay", "y es", "nope", "2.0a", "q"}) {
    EXPECT_FALSE(IsYes(neither)) << neither;
    EXPECT_FALSE(IsNo(neither)) << neither;
  }
}

// The start-up question: an OK/Cancel box.
struct QuestionCase {
  std::string name;
  AnswerMode mode;
  std::deque<std::string> typed;
  bool ok;
  // Counts reads, including the one that meets the end of input: typing only "maybe" gives 2, and
  // typing nothing gives 1.
  int asked;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// QuestionCase.
void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.name; }

class CliStartUpQuestion : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(CliStartUpQuestion, IsAnsweredByTheMode) {
  const QuestionCase& c = GetParam();
  UiFixture f(c.mode);
  // The two modes that never ask are given a line contradicting their expected answer, so a reader
  // consulted by mistake would show in the result as well as in the count.
  f.reader.lines = c.typed;
  const bool ok = f.ui.AskOkCancel(Box("バージョンアップを開始しますか？", "ご確認下さい", BoxIcon::Information));
  EXPECT_EQ(ok, c.ok);
  EXPECT_EQ(f.reader.asked, c.asked);
  EXPECT_EQ(f.outcome.Declined(), !c.ok);
  // rfind with position 0 can match only at the start, making this a prefix check. What follows
  // the prompt varies with the mode and the number of repeats.
  EXPECT_EQ(f.out.str().rfind("[ご確認下さい]\nバージョンアップを開始しますか？\n[y=OK / n=キャンセル]: ", 0), 0u)
      << f.out.str();
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliStartUpQuestion,
    ::testing::Values(QuestionCase{"YesOptionAnswersOkUnasked", AnswerMode::Yes, {"n"}, true, 0},
                      QuestionCase{"NoTerminalAnswersCancelUnasked", AnswerMode::NoTerminal, {"y"},
                                   false, 0},
                      QuestionCase{"TypedY", AnswerMode::Ask, {"y"}, true, 1},
                      QuestionCase{"TypedN", AnswerMode::Ask, {"n"}, false, 1},
                      // Neither yes nor no: asked again, as often as it takes.
                      QuestionCase{"JustEnterIsAskedAgain", AnswerMode::Ask, {"", "y"}, true, 2},
                      QuestionCase{"ASlipIsAskedAgain", AnswerMode::Ask, {"t", "yy", "n"}, false, 3},
                      QuestionCase{"EndOfInputAfterASlipIsNo", AnswerMode::Ask, {"maybe"}, false, 2},
                      QuestionCase{"EndOfInputIsNo", AnswerMode::Ask, {}, false, 1}),
    [](const auto& info) { return info.param.name; });

struct VersionFixture : UiFixture {
  explicit VersionFixture(AnswerMode mode) : UiFixture(mode) {}
  bool Confirm() { return ui.ConfirmVersions(VersionPair{"1.0a", "2.0a"}, ""); }
};

TEST(CliVersionDialog, ShowsBothVersionsAndAsksOnTheTerminal) {
  VersionFixture f(AnswerMode::Ask);
  f.reader.lines = {"はい"};
  EXPECT_TRUE(f.Confirm());
  EXPECT_FALSE(f.outcome.Declined());
  const std::string out = f.out.str();
  EXPECT_NE(out.find("[バージョンの確認]\n現在のバージョン: 1.0a\n新しいバージョン: 2.0a\n"), std::string::npos) << out;
  EXPECT_NE(out.find("プログラムを転送しますか？ [y=はい / n=いいえ]: "), std::string::npos) << out;
}

TEST(CliVersionDialog, ModesWithoutAsking) {
  {
    VersionFixture f(AnswerMode::Yes);
    EXPECT_TRUE(f.Confirm());
    EXPECT_NE(f.out.str().find("はい (--yes)"), std::string::npos);
    EXPECT_EQ(f.reader.asked, 0);
  }
  {
    VersionFixture f(AnswerMode::NoTerminal);
    EXPECT_FALSE(f.Confirm());
    EXPECT_TRUE(f.outcome.Declined());
    EXPECT_EQ(f.outcome.ExitStatus(), 3);
    EXPECT_EQ(f.reader.asked, 0);
  }
}

// The text after the first prompt is compared to its very end: the hint and the prompt come once
// more, the version lines are not repeated, and nothing follows the accepted "y".
TEST(CliVersionDialog, AnAnswerThatIsNeitherIsAskedAgainWithTheChoices) {
  VersionFixture f(AnswerMode::Ask);
  f.reader.lines = {"2.0a", "y"};
  EXPECT_TRUE(f.Confirm());
  EXPECT_FALSE(f.outcome.Declined());
  EXPECT_EQ(f.reader.asked, 2);
  const std::string prompt = "プログラムを転送しますか？ [y=はい / n=いいえ]: ";
  const std::string out = f.out.str();
  const auto first = out.find(prompt);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.substr(first + prompt.size()), std::string(kAnswerYesOrNo) + "\n" + prompt) << out;
}

// Ctrl-C while the question waits answers it No.
struct InterruptingReader : LineReader {
  TerminalUi* ui = nullptr;
  bool cancel_seen = false;
  std::optional<std::string> ReadLine(const std::function<bool()>& cancelled) override {
    EXPECT_TRUE(ui->QuestionOpen());
    EXPECT_TRUE(ui->CancelQuestion());
    cancel_seen = cancelled();
    return std::nullopt;
  }
};

TEST(CliVersionDialog, InterruptedQuestionIsNo) {
  std::ostringstream out, err;
  Console console(out, err, false);
  HumanReporter reporter(console);
  Outcome outcome;
  InterruptingReader reader;
  TerminalUi ui(reporter, outcome, AnswerMode::Ask, &reader);
  // Set afterwards because each needs the other: TerminalUi takes the reader's address when
  // constructed.
  reader.ui = &ui;
  EXPECT_FALSE(ui.CancelQuestion());  // no question open yet
  EXPECT_FALSE(ui.ConfirmVersions(VersionPair{"1.0a", "2.0a"}, ""));
  EXPECT_TRUE(reader.cancel_seen);
  EXPECT_FALSE(ui.QuestionOpen());
  EXPECT_TRUE(outcome.Declined());
  // Compares only the tail of the output: the leading newline ends the prompt's line, and the
  // answer No then stands on a line of its own.
  EXPECT_EQ(out.str().substr(out.str().size() - std::string("\nいいえ\n").size()), "\nいいえ\n");
}

}  // namespace
}  // namespace tav::cli
