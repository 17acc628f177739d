// The terminal's reporters and the transfer's rate: JSON that programs can
// read whatever the texts hold, and the seconds of a wait told on a
// terminal in place and on a pipe now and then.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/cli/json_reporter.h"
#include "app/cli/rate_meter.h"
#include "app/cli/reporter.h"

namespace tav::cli {
namespace {

struct JsonCase {
  std::string name, in, out;
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class CliJsonString : public ::testing::TestWithParam<JsonCase> {};

TEST_P(CliJsonString, EscapesWhatJsonDemands) { EXPECT_EQ(JsonString(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Table, CliJsonString,
    ::testing::Values(JsonCase{"Plain", "ATE0Q0V1", "\"ATE0Q0V1\""},
                      JsonCase{"QuoteAndBackslash", "AT\\I \"x\"", "\"AT\\\\I \\\"x\\\"\""},
                      JsonCase{"LineEnds", "a\r\nb\tc", "\"a\\r\\nb\\tc\""},
                      JsonCase{"OtherControls", std::string("\x01\x1f\x7f", 3) + std::string(1, '\0'),
                               "\"\\u0001\\u001f\\u007f\\u0000\""},
                      JsonCase{"JapaneseAsItIs", "完了しました。", "\"完了しました。\""},
                      JsonCase{"FourByteUtf8", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
                      // Bytes that are no UTF-8 (a path in another code page) must not
                      // make the line unreadable.
                      JsonCase{"StrayByte", "a\x82" "b", "\"a\xEF\xBF\xBD" "b\""},
                      JsonCase{"CutSequence", "\xE5\xAE", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                      JsonCase{"Overlong", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                      JsonCase{"Surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}),
    [](const auto& info) { return info.param.name; });

struct JsonFixture {
  std::ostringstream json, err;
  Console human{err, err, false};
  JsonReporter reporter{human, json};

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(json.str());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

TEST(CliJsonReporter, StatusProgressAndHidingAreOneObjectEach) {
  JsonFixture f;
  StatusView v;
  v.caption = "消去中";
  v.message = "機器のプログラムを消去中です。";
  v.gauge_shown = true;
  f.reporter.StatusChanged(v, kStatusShown | kStatusCaption | kStatusMessage | kStatusGauge);
  f.reporter.Progress(ProgressView{0, std::nullopt, 0});  // what the status already said
  f.reporter.Progress(ProgressView{28, std::nullopt, 1});
  f.reporter.Progress(ProgressView{28, std::nullopt, 2});  // only the seconds: nothing yet
  f.reporter.Progress(ProgressView{28, std::nullopt, 10});
  TransferRate r;
  r.bytes_per_second = 11520;
  r.measured = true;
  r.left = Micros(2'500'000);
  f.reporter.Progress(ProgressView{40, r, std::nullopt});
  f.reporter.StatusHidden();
  EXPECT_EQ(f.Lines(), (std::vector<std::string>{
                           R"({"event":"status","caption":"消去中","message":"機器のプログラムを消去中です。","wait":null,"gauge":0})",
                           R"({"event":"progress","percent":28})",
                           R"({"event":"elapsed","seconds":10})",
                           R"({"event":"progress","percent":40,"bytes_per_second":11520.0,"rate_measured":true,"seconds_left":3})",
                           R"({"event":"hidden"})"}));
  EXPECT_EQ(f.err.str(), "");
}

TEST(CliJsonReporter, BoxesKeepTheirLineBreaksAsNewlinesAndErrorsStillReachPeople) {
  JsonFixture f;
  f.reporter.Box("エラー", "TAからの応答がありません。\r\n一度切ってから", BoxIcon::Error, "詳細: x");
  f.reporter.Box("完了", "完了しました。", BoxIcon::Information, "");
  f.reporter.Result(RunResult::Failed, 1);
  EXPECT_EQ(f.Lines(), (std::vector<std::string>{
                           R"({"event":"box","caption":"エラー","text":"TAからの応答がありません。\n一度切ってから","icon":"error","note":"詳細: x"})",
                           R"({"event":"box","caption":"完了","text":"完了しました。","icon":"information"})",
                           R"({"event":"result","result":"failed","exit_status":1})"}));
  EXPECT_EQ(f.err.str(), "[エラー]\nTAからの応答がありません。\n一度切ってから\n詳細: x\n");
}

TEST(CliJsonReporter, AQuestionAskedOnTheTerminalShowsItsBoxToThePersonFirst) {
  JsonFixture f;
  f.reporter.Box("ご確認下さい", "開始しますか？", BoxIcon::Information, "");
  const Question q{"ご確認下さい", "", "OK", "キャンセル", {}, {}};
  f.reporter.BeforePrompt(q);
  f.reporter.Answered(q, true, AnsweredBy::User);
  EXPECT_EQ(f.err.str(), "[ご確認下さい]\n開始しますか？\n");
  EXPECT_EQ(f.Lines().back(),
            R"({"event":"question","caption":"ご確認下さい","text":"","answer":"OK","yes":true,"by":"user"})");
}

TEST(CliJsonReporter, TheVersionQuestionCarriesBothVersions) {
  JsonFixture f;
  f.reporter.VersionDialog("バージョンの確認", "現在のバージョン: 1.00");
  f.reporter.Answered(Question{"バージョンの確認", "プログラムを転送しますか？", "はい", "いいえ", "1.00", "1.01"}, false,
                      AnsweredBy::Automatic);
  EXPECT_EQ(f.err.str(), "");  // nobody was asked
  EXPECT_EQ(f.Lines().back(),
            R"({"event":"question","caption":"バージョンの確認","text":"プログラムを転送しますか？","ta_version":"1.00","image_version":"1.01","answer":"いいえ","yes":false,"by":"automatic"})");
}

TEST(CliHumanReporter, AWaitCountsUpInPlaceOnATerminal) {
  std::ostringstream out, err;
  Console tty(out, err, true);
  HumanReporter r(tty);
  StatusView v;
  v.caption = "再起動中";
  v.message = "再起動中です。";
  v.wait_shown = true;
  v.wait_line = "しばらくお待ち下さい。";
  r.StatusChanged(v, kStatusShown);
  r.WaitElapsed(1);
  r.WaitElapsed(2);
  v.caption = "消去中";
  v.wait_shown = false;
  v.gauge_shown = true;
  r.StatusChanged(v, kStatusCaption | kStatusWait | kStatusGauge);
  const std::string s = out.str();
  // Drawn over itself with CR, kept as last drawn when the stage changes.
  EXPECT_NE(s.find("しばらくお待ち下さい。\n\r経過 1 秒\r経過 2 秒\n"), std::string::npos) << s;
  EXPECT_NE(s.find("経過 2 秒\n== 消去中 ==\n"), std::string::npos) << s;
}

TEST(CliHumanReporter, AWaitOnAPipeTellsEveryTenSeconds) {
  std::ostringstream out, err;
  Console pipe(out, err, false);
  HumanReporter r(pipe);
  for (int s = 1; s <= 25; ++s) r.WaitElapsed(s);
  EXPECT_EQ(out.str(), "経過 10 秒\n経過 20 秒\n");
}

TEST(CliHumanReporter, ProgressTellsTheRateOrTheSeconds) {
  std::ostringstream out, err;
  Console pipe(out, err, false);
  HumanReporter r(pipe);
  TransferRate line;
  line.bytes_per_second = 3840;
  line.left = Micros(65'000'000);
  r.Progress(ProgressView{0, line, std::nullopt});
  TransferRate measured = line;
  measured.measured = true;
  measured.bytes_per_second = 11264;
  r.Progress(ProgressView{10, measured, std::nullopt});
  r.HumanConsole().HideProgress();
  r.Progress(ProgressView{28, std::nullopt, 3});
  EXPECT_EQ(out.str(), "進捗 0% (約 3.8 KB/s、残り約 1 分 5 秒)\n進捗 10% (11 KB/s、残り約 1 分 5 秒)\n進捗 28% (経過 3 秒)\n");
}

TEST(CliRateMeter, TheLineSpeedStandsInUntilASecondIsMeasured) {
  RateMeter m;
  m.Start(115200, 115200);
  m.Sample(Micros(0), 0);
  m.Sample(Micros(900'000), 5000);
  TransferRate r = m.Rate();
  EXPECT_FALSE(r.measured);
  EXPECT_DOUBLE_EQ(r.bytes_per_second, 11520);
  EXPECT_EQ(r.left, Micros(110200LL * 1'000'000 / 11520));
  m.Sample(Micros(1'000'000), 5760);
  r = m.Rate();
  EXPECT_TRUE(r.measured);
  EXPECT_DOUBLE_EQ(r.bytes_per_second, 5760);
  EXPECT_EQ(r.left, Micros((115200LL - 5760) * 1'000'000 / 5760));
}

TEST(CliRateMeter, TheRateFollowsTheLastSecondsNotTheWholeTransfer) {
  RateMeter m;
  m.Start(1'000'000, 115200);
  std::int64_t done = 0;
  // Ten seconds at 10000 B/s, then a line held back to 1000 B/s.
  for (int t = 0; t <= 10; ++t) m.Sample(Micros(t * 1'000'000LL), done), done += 10000;
  done -= 10000;
  for (int t = 11; t <= 20; ++t) m.Sample(Micros(t * 1'000'000LL), done += 1000);
  EXPECT_NEAR(m.Rate().bytes_per_second, 1000, 1);
}

TEST(CliRateMeter, NothingMovingIsNoRate) {
  RateMeter m;
  m.Start(1000, 38400);
  m.Sample(Micros(0), 100);
  m.Sample(Micros(3'000'000), 100);  // CTS held off: no progress
  const TransferRate r = m.Rate();
  EXPECT_FALSE(r.measured);
  EXPECT_DOUBLE_EQ(r.bytes_per_second, 3840);
}

}  // namespace
}  // namespace tav::cli
