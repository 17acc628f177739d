// The terminal program's face for its tests: what it prints on standard
// output and error and the answers typed (TerminalWords), and on a
// simulated port the session that drives a run there (TerminalFace). A run
// on its own has a loop of its own (OwnLoop); a rack's ports share the
// rack's.
#pragma once

#include <deque>
#include <sstream>
#include <string>

#include "app/cli/console.h"
#include "app/cli/outcome.h"
#include "app/cli/reporter.h"
#include "app/cli/session.h"
#include "app/cli/terminal_ui.h"
#include "os/serial.h"
#include "sim/sim_serial.h"
#include "sim/virtual_loop.h"
#include "support/scripted_reader.h"

namespace tav::cli {

// What the terminal's face says and hears: standard output and error, the
// answers typed, and the questions and boxes between them. `ReporterT`:
// the human lines, or a reporter a test looks through.
template <class ReporterT = HumanReporter>
struct TerminalWords {
  std::ostringstream out, err;
  Console console{out, err, false};
  ReporterT reporter{console};
  Outcome outcome;
  ScriptedReader reader;
  TerminalUi ui;

  // `typed`: the lines the user types, one per question.
  explicit TerminalWords(AnswerMode mode, std::deque<std::string> typed = {}) : ui(reporter, outcome, mode, &reader) {
    reader.lines = std::move(typed);
  }
  TerminalWords(const TerminalWords&) = delete;
  TerminalWords& operator=(const TerminalWords&) = delete;
};

// The face on its port, with the session that drives a run there.
template <class ReporterT = HumanReporter>
struct TerminalFace : TerminalWords<ReporterT> {
  SimSerialDevice device;
  TComPort port{device};
  Session session;

  TerminalFace(VirtualLoop& loop, AnswerMode mode, std::deque<std::string> typed = {})
      : TerminalWords<ReporterT>(mode, std::move(typed)),
        device(loop),
        session(loop, this->reporter, this->outcome, this->ui) {}

  // As the program begins: the run on the port and the start-up question;
  // the settings' backups kept in `backups` (none given: the session's
  // own choice), and what Start asks for.
  void Begin(const std::string& image, const std::string& port_name, int speed, const std::string& backups = {}) {
    session.Open(port);
    session.AskToStart();
    if (!backups.empty()) session.KeepSettingsIn(backups);
    session.Request(image, port_name, *BaudOf(speed));
  }
};

// The loop of a face that runs alone, made before the face.
struct OwnLoop {
  VirtualLoop loop;
};

}  // namespace tav::cli
