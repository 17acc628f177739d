/*
 * Lays out one line per port by display columns and redraws the block in place with terminal
 * escape sequences. RowReporter puts a run's stage, percentage and note into its row and calls
 * Redraw; ScreenLines gathers other text until a flush and hands it to Above, which takes the rows
 * away, writes the text and draws them again. This relies on drawn_ matching the row lines on the
 * screen with the cursor just below them, since Clear moves up by that count.
 */
#include "app/cli/rack_table.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tav::cli {

namespace {

// The code point at s[i] and its length in bytes (1 for a byte that is no
// UTF-8: it is shown as one column anyway).
std::uint32_t CodePoint(const std::string& s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the string is taken as a single byte, which keeps the loop
  // below inside the string.
  if (i + n > s.size()) n = 1;
  std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
  // Each following byte adds six bits: for E2 86 92, cp goes from 0x2 to 0x86 to 0x2192.
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
  len = n;
  return cp;
}

bool Wide(std::uint32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
         (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

std::string Pad(const std::string& text, int columns) {
  return text + std::string(static_cast<std::size_t>(std::max(0, columns - DisplayWidth(text))), ' ');
}

constexpr int kBarMost = 30;
constexpr int kBarLeast = 5;

}  // namespace

int DisplayWidth(const std::string& text) {
  int columns = 0;
  for (std::size_t i = 0, len = 0; i < text.size(); i += len) columns += Wide(CodePoint(text, i, len)) ? 2 : 1;
  return columns;
}

std::string CutToWidth(const std::string& text, int columns) {
  int used = 0;
  std::size_t i = 0, len = 0;
  for (; i < text.size(); i += len) {
    const int w = Wide(CodePoint(text, i, len)) ? 2 : 1;
    // A wide character that would straddle the limit is dropped whole: one narrow and one wide
    // character cut to 2 columns leave just the narrow one.
    if (used + w > columns) break;
    used += w;
  }
  return text.substr(0, i);
}

std::vector<std::string> RenderTable(const std::vector<TableRow>& rows, int width) {
  int port_w = 0, versions_w = 0, stage_w = 0;
  for (const TableRow& r : rows) {
    port_w = std::max(port_w, DisplayWidth(r.port));
    versions_w = std::max(versions_w, DisplayWidth(r.versions));
    stage_w = std::max(stage_w, DisplayWidth(r.stage));
  }
  std::vector<std::string> lines;
  for (const TableRow& r : rows) {
    std::string line = Pad(r.port, port_w) + "  " + Pad(r.versions, versions_w) + "  ";
    if (!r.result.empty()) {
      line += r.result;
    } else {
      line += Pad(r.stage, stage_w);
      if (r.percent >= 0) {
        const std::string percent = " " + std::to_string(r.percent) + "%";
        const std::string note = r.note.empty() ? "" : "  " + r.note;
        // What is left beside the fixed part, the percentage and the note
        // (the brackets take two): the bar gets it, up to its length.
        const int room = width - DisplayWidth(line) - 2 - 2 - DisplayWidth(percent) - DisplayWidth(note);
        // With width 79, a fixed part of 40, " 45%" and no note, room is 79 - 40 - 2 - 2 - 4 = 31,
        // so the bar is 30 long with 13 filled. A room below kBarLeast, even a negative one, gives
        // no bar.
        const int bar = std::min(kBarMost, room);
        if (bar >= kBarLeast) {
          const int filled = bar * std::clamp(r.percent, 0, 100) / 100;
          line += "  [" + std::string(static_cast<std::size_t>(filled), '#') +
                  std::string(static_cast<std::size_t>(bar - filled), '.') + "]";
        }
        line += percent + note;
      } else if (!r.note.empty()) {
        line += "  " + r.note;  // a wait without a gauge: its time so far
      }
    }
    line = CutToWidth(line, width);
    // On a line of blanks only, npos + 1 wraps to 0 and the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
  }
  return lines;
}

void RackScreen::Clear() {
  // To the start of the rows' first line, and everything below it away.
  if (drawn_ > 0) out_ << "\x1b[" << drawn_ << "F\x1b[J";
  drawn_ = 0;
}

void RackScreen::Redraw() {
  if (open_ || released_) return;
  Clear();
  // One column is left free so that a full line does not wrap; a wrapped line would take two
  // screen lines while drawn_ counts one.
  const std::vector<std::string> lines = RenderTable(rows, std::max(1, columns_() - 1));
  for (const std::string& l : lines) out_ << l << '\n';
  drawn_ = static_cast<int>(lines.size());
  out_.flush();
}

void RackScreen::Above(std::ostream& to, const std::string& text) {
  if (!open_) {
    Clear();
    // `to` may be another stream on the same terminal, so the erasing has to be out before the
    // text is.
    out_.flush();
  }
  to << text;
  to.flush();
  open_ = !text.empty() && text.back() != '\n';
  Redraw();
}

int ScreenLines::overflow(int c) {
  if (c == traits_type::eof()) return traits_type::not_eof(c);
  // The prefix waits for a line's first character, so a text ending in a newline leaves no lone
  // prefix behind it.
  if (at_line_start_) pending_ += prefix_;
  pending_ += static_cast<char>(c);
  at_line_start_ = c == '\n';
  return c;
}

int ScreenLines::sync() {
  if (!pending_.empty()) screen_.Above(to_, pending_);
  pending_.clear();
  return to_ ? 0 : -1;
}

void RowReporter::StatusChanged(const StatusView& now, unsigned) {
  Row().stage = now.caption;
  // -1 is what makes RenderTable leave out both the bar and the percentage.
  Row().percent = now.gauge_shown ? now.percent : -1;
  if (!now.gauge_shown) Row().note.clear();
  screen_.Redraw();
}

void RowReporter::Progress(const ProgressView& p) {
  Row().percent = p.percent;
  Row().note = p.rate ? RateText(*p.rate) : p.elapsed_seconds && *p.elapsed_seconds > 0 ? ElapsedText(*p.elapsed_seconds) : "";
  screen_.Redraw();
}

void RowReporter::WaitElapsed(int seconds) {
  Row().note = ElapsedText(seconds);
  screen_.Redraw();
}

void RowReporter::StatusHidden() {
  Row().percent = -1;
  Row().note.clear();
  screen_.Redraw();
}

}  // namespace tav::cli
