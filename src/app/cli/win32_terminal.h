// The parts of the terminal face that need Windows: answers read from the
// console (or a pipe) while the event loop keeps running, and Ctrl-C with
// the console's other control events.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/terminal_ui.h"
#include "platform/event_loop.h"
#include "platform/win32_loop.h"

namespace tav::cli {

// Reads answer lines from standard input on a thread of its own (a console
// read blocks), handing each whole line to the loop thread.
class ConsoleLineReader : public LineReader {
 public:
  explicit ConsoleLineReader(Win32Loop& loop);
  ~ConsoleLineReader() override;
  std::optional<std::string> ReadLine(const std::function<bool()>& cancelled) override;

  struct Shared;

 private:
  Win32Loop& loop_;
  std::shared_ptr<Shared> shared_;  // the reading thread may outlive this object
  bool started_ = false;
};

// Ctrl-C and Ctrl-Break while this object lives: the system's handler
// thread only counts and signals an event; `on_interrupt` runs on the loop
// thread, once per event, from the event's watch or (when a busy stage
// never sleeps) from a short timer. Closing the console window, logging
// off or shutting down count as Ctrl-C too; their handler then holds the
// process up until RunEnded() is called, as long as the system lets it.
class ConsoleInterruptSource {
 public:
  ConsoleInterruptSource(Win32Loop& loop, std::function<void()> on_interrupt);
  ConsoleInterruptSource(const ConsoleInterruptSource&) = delete;
  ConsoleInterruptSource& operator=(const ConsoleInterruptSource&) = delete;
  ~ConsoleInterruptSource();

  // Runs `on_interrupt` for every event not yet handled.
  void Poll();
  // The run is over: a held-up close may go ahead.
  void RunEnded();

 private:
  Win32Loop& loop_;
  std::function<void()> on_interrupt_;
  EventLoop::WatchId watch_ = 0;
  TTimer backstop_;
  int handled_ = 0;
  bool installed_ = false;
};

// The command line as the system holds it (UTF-16), in UTF-8, without the
// program's name.
std::vector<std::string> CommandLineArguments();

}  // namespace tav::cli
