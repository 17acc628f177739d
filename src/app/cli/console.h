// The terminal's two output streams, shared by everything the face prints.
// A progress bar on a terminal stays on the last line: other lines are
// written above it and the bar is drawn again below them.
#pragma once

#include <ostream>
#include <streambuf>
#include <utility>
#include <string>

namespace tav::cli {

class Console {
 public:
  // `out_is_terminal`: progress is drawn as a bar in place; otherwise as a
  // percentage line whenever it enters another tenth.
  Console(std::ostream& out, std::ostream& err, bool out_is_terminal);

  // Whole lines; "\n" inside `text` breaks lines.
  void Out(const std::string& text);
  void Err(const std::string& text);
  // A question's prompt, left open on its line for the answer.
  void Prompt(const std::string& text);
  // The answer ended the prompt's line (the user's Enter, or our own text).
  void PromptAnswered();

  // `note`: said after the percentage (the time left of the transfer, say).
  void ShowProgress(int percent, const std::string& note = {});
  // A line kept in place below the others on a terminal, like the bar (a
  // wait's elapsed seconds); nothing on a pipe.
  void ShowLive(const std::string& text);
  // Ends the bar or the live line; on a terminal it stays as last drawn.
  void HideProgress();

  bool OutIsTerminal() const { return out_terminal_; }

  static constexpr int kBarCells = 30;

 private:
  void ClearBar();
  void DrawBar();
  void Write(std::ostream& s, const std::string& text);

  std::ostream& out_;
  std::ostream& err_;
  bool out_terminal_;
  bool progress_shown_ = false;
  int percent_ = 0;
  std::string note_;
  std::string live_;  // drawn instead of the bar when not empty
  bool bar_drawn_ = false;
  std::size_t bar_len_ = 0;  // bytes of the bar's line as drawn last
  int last_tenth_ = -1;  // tenth last printed as a line
  bool prompt_open_ = false;
};

// A stream buffer whose every line starts with a prefix ("[COM3] ") on the
// stream it writes to. The console writes whole lines, so several runs'
// lines interleave whole.
class PrefixedLines : public std::streambuf {
 public:
  PrefixedLines(std::ostream& to, std::string prefix) : to_(to), prefix_(std::move(prefix)) {}

 protected:
  int overflow(int c) override;
  int sync() override;

 private:
  std::ostream& to_;
  std::string prefix_;
  bool at_line_start_ = true;
};

}  // namespace tav::cli
