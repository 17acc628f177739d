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
#include "os/event_loop.h"
#include "os/win32/win32_loop.h"
#include "os/win32/win32_power.h"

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
// never sleeps) from a backstop timer once a second. Closing the console
// window, logging off or shutting down count as Ctrl-C too; their handler
// then holds the process up until RunEnded() is called, as long as the
// system lets it.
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
  static constexpr int kBackstopMs = 1000;
  TTimer backstop_;
  int handled_ = 0;
  bool installed_ = false;
};

// The handler the system calls, on a thread of its own, for Ctrl-C and the
// console's other control events, while a ConsoleInterruptSource lives.
BOOL WINAPI ConsoleControlHandler(DWORD type);

// What the system is told while a run is under way: the PC kept awake (and
// its timer at 1 ms where the loop needs that), and, while Ctrl-C would be
// refused, the console window's Close greyed out. Windows ends a console
// program a few seconds after a close whatever its handler does, so a
// close then would cut the update off; before that a close is taken as
// Ctrl-C. Everything is given back when the run ends or this goes.
//
// A console program that uses windows never hears a log-off or shutdown
// from its console's control handler: a hidden top-level window of its
// own, on the loop's thread, is asked instead. It answers no (with the
// reason the system shows) while Ctrl-C is refused; a session that ends
// anyway, and a sleep, end the run at once.
class ConsoleRunGuard {
 public:
  // `console`: the console's window (none under a terminal that has no
  // window of its own: then no Close to grey).
  ConsoleRunGuard(bool fine_timer, HWND console, RunPowerRequest::Calls calls = RunPowerRequest::Calls::System());
  ~ConsoleRunGuard();
  ConsoleRunGuard(const ConsoleRunGuard&) = delete;
  ConsoleRunGuard& operator=(const ConsoleRunGuard&) = delete;

  void Update(bool under_way, bool abort_refused);
  bool CloseGreyed() const { return greyed_; }
  // What a session that ends and a sleep do to the run (none: nothing).
  void SetEndings(std::function<void()> session_ends, std::function<void()> sleeps);
  // The hidden window the system asks.
  HWND SessionWindow() const { return window_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  void GreyClose(bool grey);

  RunPowerRequest power_;
  HWND console_;
  HWND window_ = nullptr;
  bool greyed_ = false;
  bool must_wait_ = false;
  bool reason_shown_ = false;
  RunSessionEnds ends_;
};

// Whether the console is a pseudo console (Windows Terminal, the default
// on Windows 11): closing its tab ends this program at once, and greying
// a Close it has none of does nothing.
bool PseudoConsole();

// The command line as the system holds it (UTF-16), in UTF-8, without the
// program's name.
std::vector<std::string> CommandLineArguments();

}  // namespace tav::cli
