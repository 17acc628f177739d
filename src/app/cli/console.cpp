#include "app/cli/console.h"

#include <algorithm>

#include "app/cli/texts.h"

namespace tav::cli {

int PrefixedLines::overflow(int c) {
  if (c == traits_type::eof()) return traits_type::not_eof(c);
  if (at_line_start_) to_ << prefix_;
  to_.put(static_cast<char>(c));
  at_line_start_ = c == '\n';
  return c;
}

int PrefixedLines::sync() {
  to_.flush();
  return to_ ? 0 : -1;
}

Console::Console(std::ostream& out, std::ostream& err, bool out_is_terminal)
    : out_(out), err_(err), out_terminal_(out_is_terminal) {}

void Console::Write(std::ostream& s, const std::string& text) {
  ClearBar();
  if (prompt_open_) {
    // Something interrupts an unanswered prompt: give it a line of its own.
    out_ << '\n';
    out_.flush();
    prompt_open_ = false;
  }
  s << text;
  if (text.empty() || text.back() != '\n') s << '\n';
  s.flush();
  DrawBar();
}

void Console::Out(const std::string& text) { Write(out_, text); }

void Console::Err(const std::string& text) { Write(err_, text); }

void Console::Prompt(const std::string& text) {
  ClearBar();
  out_ << text;
  out_.flush();
  prompt_open_ = true;
}

void Console::PromptAnswered() {
  prompt_open_ = false;
  DrawBar();
}

void Console::ShowProgress(int percent, const std::string& note) {
  percent = std::clamp(percent, 0, 100);
  const bool was_shown = progress_shown_;
  progress_shown_ = true;
  percent_ = percent;
  note_ = note;
  live_.clear();
  if (out_terminal_) {
    if (!prompt_open_) DrawBar();
    return;
  }
  const int tenth = percent / 10;
  if (was_shown && tenth == last_tenth_) return;
  last_tenth_ = tenth;
  Write(out_, note.empty() ? Format(kProgressLine, {{"percent", percent}})
                           : Format(kProgressLineWithNote, {{"percent", percent}, {"note", note}}));
}

void Console::ShowLive(const std::string& text) {
  if (!out_terminal_) return;
  if (progress_shown_ && live_.empty()) HideProgress();  // a bar before it stays as it was
  progress_shown_ = true;
  live_ = text.empty() ? " " : text;
  if (!prompt_open_) DrawBar();
}

void Console::HideProgress() {
  if (!progress_shown_) return;
  if (bar_drawn_) {
    // The bar stays as the last thing it showed.
    out_ << '\n';
    out_.flush();
    bar_drawn_ = false;
  }
  progress_shown_ = false;
  live_.clear();
  last_tenth_ = -1;
}

void Console::ClearBar() {
  if (!bar_drawn_) return;
  // As many blanks as the line had bytes: never fewer than its columns.
  out_ << '\r' << std::string(std::max<std::size_t>(bar_len_, kBarCells + 8), ' ') << '\r';
  bar_drawn_ = false;
}

void Console::DrawBar() {
  if (!out_terminal_ || !progress_shown_ || prompt_open_) return;
  std::string line = live_;
  if (line.empty()) {
    const int filled = percent_ * kBarCells / 100;
    std::string pct = std::to_string(percent_);
    pct.insert(0, 3 - pct.size(), ' ');
    line = '[' + std::string(filled, '#') + std::string(kBarCells - filled, '-') + "] " + pct + '%' +
           (note_.empty() ? "" : " " + note_);
  }
  // Redrawn over itself: blanks cover what a longer line before left.
  const std::size_t cover = bar_drawn_ && bar_len_ > line.size() ? bar_len_ - line.size() : 0;
  out_ << '\r' << line << std::string(cover, ' ');
  out_.flush();
  bar_drawn_ = true;
  bar_len_ = line.size() + cover;
}

}  // namespace tav::cli
