// The status dialog mirrored on the terminal: what a window would show
// after each step, printed once, and nothing while it is hidden.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/cli/console.h"
#include "app/cli/status_mirror.h"
#include "support/rig.h"

namespace tav::cli {
namespace {

struct CliStatusMirror : ::testing::Test {
  test::Rig rig;
  std::ostringstream out, err;
  Console console{out, err, false};
  HumanReporter reporter{console};
  StatusMirror mirror{rig.loop, rig.status(), reporter};
  TStatusDlg& dlg = rig.status();

  void Dispatch() { rig.loop.ProcessMessages(); }
};

TEST_F(CliStatusMirror, AStepThatShowsAndThenSetsTextsPrintsOnlyWhatItSet) {
  // Restart wait: shown first, then the texts of the restart (no pump between).
  dlg.Show();
  dlg.Gauge1.SetVisible(false);
  dlg.SetCancelEnabled(false);
  dlg.SetCaption("再起動中");
  dlg.SetStatus("再起動中です。");
  dlg.Lb_msg_2.SetVisible(true);
  EXPECT_TRUE(mirror.EverShown());  // known at once, printing waits
  EXPECT_EQ(out.str(), "");
  Dispatch();
  EXPECT_EQ(out.str(), "== 再起動中 ==\n再起動中です。\nしばらくお待ち下さい。\n");
}

TEST_F(CliStatusMirror, ChangesWhileShownArePrintedOnceEachAndNothingWhileHidden) {
  dlg.SetCaption("消去中");  // hidden: not printed
  Dispatch();
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(mirror.EverShown());
  dlg.Show();
  Dispatch();
  dlg.SetStatus("機器のプログラムを消去中です。");  // the same text: nothing new
  Dispatch();
  for (int p = 0; p <= 100; p += 5) {
    dlg.SetProgress(p);
    Dispatch();
  }
  dlg.SetCaption("転送中");
  dlg.SetStatus("転送しています。");
  dlg.SetProgress(0);
  Dispatch();
  dlg.HideDialog();
  dlg.SetStatus("hidden");
  Dispatch();
  std::string expected = "== 消去中 ==\n機器のプログラムを消去中です。\n";
  for (int p = 0; p <= 100; p += 10) expected += "進捗 " + std::to_string(p) + "%\n";
  expected += "== 転送中 ==\n転送しています。\n進捗 0%\n";
  EXPECT_EQ(out.str(), expected);
}

TEST_F(CliStatusMirror, WhatAStepSetJustBeforeHidingIsStillPrinted) {
  dlg.Show();
  dlg.SetProgress(95);
  Dispatch();
  // The restore's last step: gauge to 100, then hidden, with no dispatch.
  dlg.SetProgress(100);
  dlg.HideDialog();
  Dispatch();
  EXPECT_EQ(out.str(), "== バージョンアップ中 ==\n機器のプログラムを消去中です。\n進捗 95%\n進捗 100%\n");
}

TEST_F(CliStatusMirror, HidingClosesTheBarAtOnceOnATerminal) {
  std::ostringstream tout, terr;
  Console tty(tout, terr, true);
  HumanReporter tty_reporter(tty);
  StatusMirror m(rig.loop, dlg, tty_reporter);
  dlg.Show();
  dlg.SetProgress(40);
  Dispatch();
  dlg.HideDialog();  // no dispatch: a message box may follow at once
  tty.Err("[エラー]");
  const std::string s = tout.str();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back(), '\n');
  EXPECT_NE(s.find("]  40%\n"), std::string::npos) << s;
  EXPECT_EQ(terr.str(), "[エラー]\n");
}

}  // namespace
}  // namespace tav::cli
