// The rack's lines on a terminal at several widths, from a fixed moment of
// four runs: the bar gives way first, and no line is wider than the screen.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/cli/rack_table.h"

namespace tav::cli {
namespace {

std::vector<TableRow> AMomentOfFourRuns() {
  return {
      {"COM3", "1.00 → 1.01", "バージョンアップ中", 40, "約 11 KB/s、残り約 1 秒", ""},
      {"COM4", "1.00 → 1.01", "消去中", 0, "", ""},
      {"/dev/ttyUSB0", "0.98 → 1.01", "再起動中", 100, "経過 10 秒", ""},
      {"COM5", "", "", -1, "", "失敗 (TAからの応答がありません)"},
      {"COM6", "1.00 → 1.01", "再起動中", -1, "経過 20 秒", ""},
  };
}

TEST(RackTable, TheWidthOfJapaneseTextCountsTwoColumnsACharacter) {
  EXPECT_EQ(DisplayWidth("COM3"), 4);
  EXPECT_EQ(DisplayWidth("消去中"), 6);
  EXPECT_EQ(DisplayWidth("1.00 → 1.01"), 11);
  EXPECT_EQ(DisplayWidth("約 11 KB/s、残り"), 16);
  // Cut between characters, never inside one.
  EXPECT_EQ(CutToWidth("消去中", 5), "消去");
  EXPECT_EQ(CutToWidth("COM3", 10), "COM3");
}

TEST(RackTable, AWideTerminalShowsEveryBarWholeAndEveryNote) {
  const std::vector<std::string> lines = RenderTable(AMomentOfFourRuns(), 200);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "COM3          1.00 → 1.01  バージョンアップ中  [############..................] 40%  "
                      "約 11 KB/s、残り約 1 秒");
  EXPECT_EQ(lines[1], "COM4          1.00 → 1.01  消去中              [..............................] 0%");
  EXPECT_EQ(lines[2], "/dev/ttyUSB0  0.98 → 1.01  再起動中            [##############################] 100%  経過 10 秒");
  EXPECT_EQ(lines[3], "COM5                       失敗 (TAからの応答がありません)");
  EXPECT_EQ(lines[4], "COM6          1.00 → 1.01  再起動中            経過 20 秒");
}

TEST(RackTable, ANarrowerTerminalShortensTheBarsFirst) {
  const std::vector<std::string> lines = RenderTable(AMomentOfFourRuns(), 80);
  // 80 columns: the bar beside no note is two cells short; beside the
  // transfer's rate and time left there is no room for one.
  EXPECT_EQ(lines[0], "COM3          1.00 → 1.01  バージョンアップ中 40%  約 11 KB/s、残り約 1 秒");
  EXPECT_EQ(lines[1], "COM4          1.00 → 1.01  消去中              [............................] 0%");
  EXPECT_EQ(lines[2], "/dev/ttyUSB0  0.98 → 1.01  再起動中            [##############] 100%  経過 10 秒");
  for (const std::string& l : lines) EXPECT_LE(DisplayWidth(l), 80) << l;
}

TEST(RackTable, AVeryNarrowTerminalDropsTheBarsAndCutsTheLines) {
  const std::vector<std::string> lines = RenderTable(AMomentOfFourRuns(), 40);
  for (const std::string& l : lines) {
    EXPECT_LE(DisplayWidth(l), 40) << l;
    EXPECT_EQ(l.find('['), std::string::npos) << l;
  }
  EXPECT_EQ(lines[1], "COM4          1.00 → 1.01  消去中");
}

// On the terminal: the rows redrawn where they stand, other lines above
// them, and a question's open line never overwritten.
TEST(RackScreen, LinesGoAboveTheRowsAndAnOpenPromptHoldsTheRowsBack) {
  std::ostringstream term;
  RackScreen screen(term, [] { return 41; });
  screen.rows = {{"COM1", "", "消去中", -1, "", ""}};
  screen.Redraw();
  EXPECT_EQ(term.str(), "COM1    消去中\n");
  term.str("");
  std::ostream port_lines(nullptr);
  ScreenLines buf(screen, term, "[COM1] ");
  port_lines.rdbuf(&buf);
  port_lines << "設定値を保存しました\n" << std::flush;
  // Up to the rows' first line and away with them, the line, the rows again.
  EXPECT_EQ(term.str(), "\x1b[1F\x1b[J[COM1] 設定値を保存しました\nCOM1    消去中\n");
  term.str("");
  // A prompt left open: the rows wait below its answer.
  screen.Above(term, "答えて下さい: ");
  screen.rows[0].stage = "再起動中";
  screen.Redraw();
  EXPECT_EQ(term.str(), "\x1b[1F\x1b[J答えて下さい: ");
  screen.Above(term, "y\n");
  EXPECT_EQ(term.str(), "\x1b[1F\x1b[J答えて下さい: y\nCOM1    再起動中\n");
  // Released, the rows stay as drawn and what follows goes below them.
  term.str("");
  screen.Release();
  screen.Above(term, "[まとめ]\n");
  EXPECT_EQ(term.str(), "[まとめ]\n");
}

}  // namespace
}  // namespace tav::cli
