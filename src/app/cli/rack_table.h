// The rack on a terminal: one line per port, redrawn in place. What each
// line shows: the port, the TA's version and the image's, the stage, a bar
// with its percentage and note (rate and time left, or the time waited),
// and at the end the run's result.
#pragma once

#include <string>
#include <vector>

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

}  // namespace tav::cli
