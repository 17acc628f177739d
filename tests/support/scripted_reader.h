// Answers typed at the terminal, for the terminal program's tests: one line
// per question from `lines`; none left means the input has ended.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "app/cli/terminal_ui.h"

namespace tav::cli {

struct ScriptedReader : LineReader {
  std::deque<std::string> lines;
  int asked = 0;
  std::function<void()> while_waiting;  // the user acts while a question waits

  std::optional<std::string> ReadLine(const std::function<bool()>& cancelled) override {
    ++asked;
    if (while_waiting) while_waiting();
    // A real reader gives up as soon as the question is cancelled.
    if (cancelled() || lines.empty()) return std::nullopt;
    std::string l = lines.front();
    lines.pop_front();
    return l;
  }
};

}  // namespace tav::cli
