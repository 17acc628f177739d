// The whole terminal program, for main().
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/cli/args.h"
#include "app/cli/terminal_ui.h"
#include "os/event_loop.h"
#include "os/port_identity.h"
#include "os/port_list.h"
#include "os/port_lock.h"
#include "os/serial.h"

namespace tav::cli {

// Parses the arguments (without the program's name) and runs; returns the
// exit status. Help, version and usage errors go to `out` and `err`.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Whether --json stands among the options (before "--", and not as the
// value of another option): a program that asked for JSON gets it for
// every ending, even one whose command line is refused.
bool AsksForJson(const std::vector<std::string>& args);

// Runs one update with parsed options on the real terminal and port; one
// per system (posix_run.cpp, win32_run.cpp), each giving RunOn its pieces.
int RunUpdate(const Options& options, std::ostream& out, std::ostream& err);

// What a system gives one run of the terminal face.
struct SystemSide {
  EventLoop& loop;
  SerialDevice& device;
  LineReader& reader;   // typed answers
  bool out_is_terminal;  // progress as a bar in place
  bool in_is_terminal;   // questions are asked
  // The system's source of Ctrl-C and its kin, made once the run can take
  // them; it lives until the run returns.
  std::function<std::shared_ptr<void>(std::function<void()> on_interrupt)> interrupts;
  // Told whether a run is under way and whether Ctrl-C is refused, at every
  // change (none: the system needs not know).
  std::function<void(bool under_way, bool abort_refused)> run_state = {};
  // Where a run holds its port from its start to its end (another program
  // of ours on the same port is refused meanwhile).
  PortLocks* locks = &SystemPortLocks();
  // The ports the system has (--scan without ports asks them all).
  std::function<std::vector<PortInfo>()> ports = ListPorts;
  // Where the device behind a port's name is looked up: a run reopens its
  // TA wherever it comes back (none: a port is its name).
  PortDirectory* directory = &SystemPortDirectory();
  // How the system may end a run that it does not wait for: told the
  // session's two endings once the session exists (the session ends: a
  // log-off or shutdown; the PC goes to sleep), and empty ones when it goes
  // (none: the system has no such word).
  std::function<void(std::function<void()> session_ends, std::function<void()> sleeps)> endings = {};
  // Closing the terminal ends this program at once, whatever it asks (a
  // tab of Windows Terminal): said before the TA is erased.
  bool close_cannot_wait = false;
  // A device of its own for each further port of a run on several.
  std::function<std::unique_ptr<SerialDevice>()> new_device = {};
  // The terminal's width in columns now (none: 80).
  std::function<int()> columns = {};
  // The terminal takes the escape sequences that move the cursor, so the
  // rows of several ports are redrawn in place (else their lines are
  // prefixed, as on a pipe).
  bool cursor_moves = true;
};

// One update on `system`: the run, the session that shows it and its exit
// status.
int RunOn(const Options& options, std::ostream& out, std::ostream& err, SystemSide& system);

// Several ports on `system`: one run each in its one loop, the questions
// asked once, one summary and one exit status.
int RackOn(const Options& options, std::ostream& out, std::ostream& err, SystemSide& system);

// --scan on `system`: each port asked in turn, reported as it ends.
int ScanOn(const Options& options, std::ostream& out, std::ostream& err, SystemSide& system);

}  // namespace tav::cli
