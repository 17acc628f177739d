// The command line of the terminal face.
#pragma once

#include <string>
#include <vector>

namespace tav::cli {

struct Options {
  enum class Action { Run, Info, Check, RestoreSettings, ListPorts, Scan, Help, Version, UsageError };
  Action action = Action::Run;
  // "COM1".."COM9" or a device path (a name with a "/").
  std::string port = "COM1";
  int speed = 115200;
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

std::string UsageLine();
std::string HelpText();
// The help's words for what else the system's program takes as Ctrl-C
// (posix_terminal.cpp, win32_terminal.cpp).
std::string InterruptHelp();
std::string VersionText();

// Exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCancelled = 3;
inline constexpr int kExitRestoreFailed = 4;

}  // namespace tav::cli
