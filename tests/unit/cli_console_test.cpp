// What the terminal face prints: lines on the right stream, progress as a
// bar that stays below other output on a terminal, and as a line per tenth
// otherwise.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/cli/console.h"

namespace tav::cli {
namespace {

TEST(CliConsoleLines, GoToTheirStreamEachEndedOnce) {
  std::ostringstream out, err;
  Console c(out, err, false);
  c.Out("a\nb");
  c.Err("e\n");
  c.Out("");
  EXPECT_EQ(out.str(), "a\nb\n\n");
  EXPECT_EQ(err.str(), "e\n");
}

struct TenthsCase {
  std::string name;
  std::vector<int> values;
  std::string printed;
};

void PrintTo(const TenthsCase& c, std::ostream* os) { *os << c.name; }

class CliProgressWithoutTerminal : public ::testing::TestWithParam<TenthsCase> {};

TEST_P(CliProgressWithoutTerminal, PrintsALineWheneverAnotherTenthIsReached) {
  std::ostringstream out, err;
  Console c(out, err, false);
  for (int v : GetParam().values) c.ShowProgress(v);
  EXPECT_EQ(out.str(), GetParam().printed);
}

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

std::string Lines(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += "進捗 " + std::to_string(v) + "%\n";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliProgressWithoutTerminal,
    ::testing::Values(TenthsCase{"StepByStep", Range(0, 100), Lines({0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100})},
                      TenthsCase{"Jumps", {0, 84, 100}, Lines({0, 84, 100})},
                      TenthsCase{"SameTenthTwice", {13, 17, 19, 20}, Lines({13, 20})},
                      TenthsCase{"BackToZeroForANewStage", {100, 0, 5}, Lines({100, 0})},
                      TenthsCase{"Clamped", {-5, 150}, Lines({0, 100})}),
    [](const auto& info) { return info.param.name; });

TEST(CliProgressLines, StartAfreshWhenShownAgain) {
  std::ostringstream out, err;
  Console c(out, err, false);
  c.ShowProgress(100);
  c.HideProgress();
  c.ShowProgress(100);
  EXPECT_EQ(out.str(), Lines({100, 100}));
}

std::string Bar(int percent) {
  const int filled = percent * Console::kBarCells / 100;
  std::string pct = std::to_string(percent);
  pct.insert(0, 3 - pct.size(), ' ');
  return "\r[" + std::string(filled, '#') + std::string(Console::kBarCells - filled, '-') + "] " + pct + "%";
}

const std::string kClear = "\r" + std::string(Console::kBarCells + 8, ' ') + "\r";

TEST(CliProgressOnTerminal, IsOneBarRedrawnInPlaceThatOtherLinesPassAbove) {
  std::ostringstream out, err;
  Console c(out, err, true);
  c.ShowProgress(0);
  c.ShowProgress(50);
  c.Out("status");
  c.Err("trace");  // the bar is cleared on the terminal before another stream writes
  c.ShowProgress(100);
  c.HideProgress();  // the bar stays as it ended
  c.Out("after");
  EXPECT_EQ(out.str(), Bar(0) + Bar(50) + kClear + "status\n" + Bar(50) + kClear + Bar(50) + Bar(100) + "\n" +
                           "after\n");
  EXPECT_EQ(err.str(), "trace\n");
}

TEST(CliProgressOnTerminal, ANoteFollowsThePercentageAndAShorterOneCoversTheLongerOne) {
  std::ostringstream out, err;
  Console c(out, err, true);
  c.ShowProgress(10, "残り約 1 分 5 秒");
  c.ShowProgress(20, "残り約 9 秒");
  const std::string longer = " 残り約 1 分 5 秒";
  const std::string shorter = " 残り約 9 秒";
  EXPECT_EQ(out.str(), Bar(10) + longer + Bar(20) + shorter + std::string(longer.size() - shorter.size(), ' '));
  out.str("");
  c.Out("line");  // the clear covers the whole line as drawn
  EXPECT_EQ(out.str(), "\r" + std::string(Bar(20).size() - 1 + longer.size(), ' ') + "\r" + "line\n" + Bar(20) + shorter);
}

TEST(CliProgressLines, ANoteGoesInBracketsAfterThePercentage) {
  std::ostringstream out, err;
  Console c(out, err, false);
  c.ShowProgress(40, "残り約 3 分 0 秒");
  EXPECT_EQ(out.str(), "進捗 40% (残り約 3 分 0 秒)\n");
}

TEST(CliConsolePrompt, AnotherLineDuringAnOpenPromptStartsOnANewLine) {
  std::ostringstream out, err;
  Console c(out, err, false);
  c.Prompt("q? ");
  c.Out("interrupted");
  EXPECT_EQ(out.str(), "q? \ninterrupted\n");
}

TEST(CliConsolePrompt, TheBarWaitsWhileAPromptIsOpen) {
  std::ostringstream out, err;
  Console c(out, err, true);
  c.Prompt("q? ");
  c.ShowProgress(30);
  EXPECT_EQ(out.str(), "q? ");
  c.PromptAnswered();
  EXPECT_EQ(out.str(), "q? " + Bar(30));
}

}  // namespace
}  // namespace tav::cli
