// The command line of the terminal face.
#pragma once

#include <string>
#include <vector>

#include "os/serial.h"

namespace tav::cli {

struct Options {
  enum class Action { Run, Info, Check, RestoreSettings, ListPorts, Scan, Help, Version, UsageError };
  Action action = Action::Run;
  // "COM1".."COM9" or a device path (a name with a "/"): the one port, or
  // the first of several.
  std::string port = "COM1";
  // Every port given (--port repeated, --ports A,B,C), in order; empty when
  // none was. More than one: a rack, one run per port.
  std::vector<std::string> ports;
  // --restore-settings with several ports: the file for each port of
  // `ports`, at the same place.
  std::vector<std::string> restore_files;
  // --port auto: the one port where a scan finds a TA the image fits;
  // --ports auto: every such port. `port` and `ports` are then filled in
  // once the scan has found them.
  enum class AutoPorts { Off, One, Every };
  AutoPorts auto_ports = AutoPorts::Off;
  // --jobs: at most this many runs at once (0: all of them).
  int jobs = 0;
  BaudRate speed = kDefaultBaud;
  bool yes = false;
  bool trace = false;
  bool json = false;          // one JSON object per line on standard output
  std::string settings_out;   // --settings-out: the captured listing also here
  std::string restore_file;   // --restore-settings: the listing to play back
  std::string image;
  // --scan: the ports to ask, as --port takes them (none: every port the
  // system has).
  std::vector<std::string> scan_ports;
  // Where the settings' backups go; empty: the user's state folder. Not an
  // option: for tests, which must never write into the user's own.
  std::string backup_folder;
  // Where the run's record goes; empty: logs/ beside the backups in the
  // user's state folder, or none when backup_folder is given. For tests too.
  std::string record_folder;
  std::string error;  // what was wrong, for UsageError
};

// `args` without the program name.
Options ParseArgs(const std::vector<std::string>& args);

// Whether `arg` names an option whose value is the next argument, for a
// look at the command line before it is parsed.
bool TakesValue(const std::string& arg);

std::string UsageLine();
std::string HelpText();
// The help's words for what else the system's program takes as Ctrl-C,
// what --port takes besides COM names (for a refusal's text), and the
// help's lines for --port (posix_terminal.cpp, win32_terminal.cpp).
std::string InterruptHelp();
std::string PortNameKinds();
std::string PortNamesHelp();
std::string VersionText();

// Exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 3;
inline constexpr int kExitRestoreFailed = 4;

}  // namespace tav::cli
