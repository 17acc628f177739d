// The rack on a terminal: one line per port, redrawn in place. What each
// line shows: the port, the TA's version and the image's, the stage, a bar
// with its percentage and note (rate and time left, or the time waited),
// and at the end the run's result.
#pragma once

#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/cli/reporter.h"

namespace tav::cli {

struct TableRow {
  std::string port;
  std::string versions;  // "1.00 → 1.01", empty until the TA has told it
  std::string stage;     // the status dialog's caption
  int percent = -1;      // no bar below 0
  std::string note;
  std::string result;  // once the run has ended: shown instead of the bar
};

// Columns a text takes on a terminal: the wide East Asian characters two.
int DisplayWidth(const std::string& text);
// At most `columns` of `text`, cut between characters.
std::string CutToWidth(const std::string& text, int columns);

// The lines for `width` columns, none wider. The bar is shortened first
// (down to none), then the note, then the line is cut.
std::vector<std::string> RenderTable(const std::vector<TableRow>& rows, int width);

// The rows on a terminal, redrawn in place below whatever else is written:
// every other line goes above them (Above), and they are drawn again.
class RackScreen {
 public:
  // `columns`: the terminal's width now (a resize is taken at the next draw).
  RackScreen(std::ostream& out, std::function<int()> columns) : out_(out), columns_(std::move(columns)) {}

  std::vector<TableRow> rows;
  // Draws the rows again where they stand.
  void Redraw();
  // `text` (whole lines) written to `to` above the rows. A line left open
  // (a question's prompt) holds the rows back until it ends.
  void Above(std::ostream& to, const std::string& text);
  // The rows stay as last drawn; what follows is written below them.
  void Release() {
    drawn_ = 0;
    released_ = true;
  }

 private:
  void Clear();
  std::ostream& out_;
  std::function<int()> columns_;
  int drawn_ = 0;    // lines of the rows on the screen now
  bool open_ = false;  // a line above is still being written
  bool released_ = false;
};

// A stream buffer whose text goes above the rows, each line prefixed.
class ScreenLines : public std::streambuf {
 public:
  ScreenLines(RackScreen& screen, std::ostream& to, std::string prefix)
      : screen_(screen), to_(to), prefix_(std::move(prefix)) {}

 protected:
  int overflow(int c) override;
  int sync() override;

 private:
  RackScreen& screen_;
  std::ostream& to_;
  std::string prefix_;
  std::string pending_;
  bool at_line_start_ = true;
};

// One port's run as its row: the stage, the bar and its note, instead of
// the status dialog's lines; boxes and notices still go to its console.
class RowReporter : public HumanReporter {
 public:
  RowReporter(Console& console, RackScreen& screen, std::size_t row)
      : HumanReporter(console), screen_(screen), row_(row) {}
  void StatusChanged(const StatusView& now, unsigned changes) override;
  void Progress(const ProgressView& progress) override;
  void WaitElapsed(int seconds) override;
  void StatusHidden() override;

 private:
  TableRow& Row() { return screen_.rows[row_]; }
  RackScreen& screen_;
  std::size_t row_;
};

}  // namespace tav::cli
