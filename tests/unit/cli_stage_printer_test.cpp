// The run's stage on the terminal: what a window would show after each
// step, printed once, and nothing while it is hidden.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/cli/console.h"
#include "app/cli/stage_printer.h"
#include "sim/virtual_loop.h"

namespace tav::cli {
namespace {

// A stage with neither the transfer's rate nor the erase's seconds.
RunStage Stage(const std::string& caption, const std::string& message) {
  return RunStage{Phase::Restore, caption, message};
}

RunProgress Percent(long long p) { return RunProgress{p}; }

struct CliStagePrinter : ::testing::Test {
  VirtualLoop loop;
  std::ostringstream out, err;
  Console console{out, err, false};
  HumanReporter reporter{console};
  StagePrinter printer{loop, reporter};

  void Dispatch() { loop.ProcessMessages(); }
};

TEST_F(CliStagePrinter, AStepThatShowsAndThenSetsTextsPrintsOnlyWhatItSet) {
  // Restart wait: shown first, then the texts of the restart (no pump between).
  printer.Show(true);
  printer.Count(false);
  printer.Begin(Stage("再起動中", "再起動中です。"));
  EXPECT_TRUE(printer.EverShown());  // known at once, printing waits
  EXPECT_EQ(out.str(), "");
  Dispatch();
  EXPECT_EQ(out.str(), "== 再起動中 ==\n再起動中です。\nしばらくお待ち下さい。\n");
}

TEST_F(CliStagePrinter, ChangesWhileShownArePrintedOnceEachAndNothingWhileHidden) {
  printer.Begin(Stage("消去中", "機器のプログラムを消去中です。"));  // hidden: not printed
  Dispatch();
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(printer.EverShown());
  printer.Show(true);
  Dispatch();
  printer.Begin(Stage("消去中", "機器のプログラムを消去中です。"));  // the same texts: nothing new
  Dispatch();
  for (int p = 0; p <= 100; p += 5) {
    printer.Progress(Percent(p));
    Dispatch();
  }
  printer.Begin(Stage("転送中", "転送しています。"));
  printer.Progress(Percent(0));
  Dispatch();
  printer.Show(false);
  printer.Begin(Stage("転送中", "hidden"));
  Dispatch();
  std::string expected = "== 消去中 ==\n機器のプログラムを消去中です。\n";
  for (int p = 0; p <= 100; p += 10) expected += "進捗 " + std::to_string(p) + "%\n";
  expected += "== 転送中 ==\n転送しています。\n進捗 0%\n";
  EXPECT_EQ(out.str(), expected);
}

TEST_F(CliStagePrinter, WhatAStepSetJustBeforeHidingIsStillPrinted) {
  printer.Begin(Stage("バージョンアップ中", "機器のプログラムを消去中です。"));
  printer.Show(true);
  printer.Progress(Percent(95));
  Dispatch();
  // The restore's last step: gauge to 100, then hidden, with no dispatch.
  printer.Progress(Percent(100));
  printer.Show(false);
  Dispatch();
  EXPECT_EQ(out.str(), "== バージョンアップ中 ==\n機器のプログラムを消去中です。\n進捗 95%\n進捗 100%\n");
}

TEST_F(CliStagePrinter, HidingClosesTheBarAtOnceOnATerminal) {
  std::ostringstream tout, terr;
  Console tty(tout, terr, true);
  HumanReporter tty_reporter(tty);
  StagePrinter p(loop, tty_reporter);
  p.Begin(Stage("バージョンアップ中", "機器のプログラムを消去中です。"));
  p.Show(true);
  p.Progress(Percent(40));
  Dispatch();
  p.Show(false);  // no dispatch: a message box may follow at once
  tty.Err("[エラー]");
  const std::string s = tout.str();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back(), '\n');
  EXPECT_NE(s.find("]  40%\n"), std::string::npos) << s;
  EXPECT_EQ(terr.str(), "[エラー]\n");
}

}  // namespace
}  // namespace tav::cli
