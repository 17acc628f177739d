// Saved settings listings: the backup an update keeps before it asks the TA
// for its update mode (a failure after the erase leaves a TA with its
// defaults), and the files a user plays back to a TA later.
//
// A file holds the listing exactly as the TA sent it in answer to
// "AT&Vset\r", its final "\r\nOK\r\n" included, so it can be played back
// exactly as the restore after an update plays the capture back.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

#include "os/bytes.h"

namespace tav {

// A file that cannot be played back; what() says why, for the user.
class SettingsFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest line a TA is sent (its CR not counted): its listing's lines
// are far shorter; longer means the file is no listing.
inline constexpr int kSettingsLineMax = 256;
// Backups kept in the backup folder.
inline constexpr int kSettingsBackupsKept = 20;
// Beyond the newest kSettingsBackupsKept, a backup younger than this is kept
// too: a rack of TAs updated at once must not lose the backup of an update
// still running.
inline constexpr std::chrono::hours kSettingsBackupMinAge{24};

// Why `listing` is no settings listing a TA could have sent (empty, binary,
// too long for the capture, a line longer than kSettingsLineMax, no final
// OK, nothing before it); empty when it is one.
std::string SettingsListingProblem(const Bytes& listing);

// Reads and checks a saved listing. Throws SettingsFileError.
Bytes ReadSettingsFile(const std::string& path);

// Writes `listing` to the file the user named (--settings-out): a new or
// regular file atomically, readable by the user only; through a link, the
// file it leads to; a named pipe in place; never over a device or a socket
// (WriteNamedFile). Throws EInOutError.
void WriteSettingsFile(const std::string& path, const Bytes& listing);

// The backup folder: "ta-verup" in the user's state folder; empty when the
// environment names none.
std::string SettingsBackupFolder();

// "settings-20261215T163400.123Z-RM620-1.00.txt": the time (UTC, so that
// names sort as they were written), the TA's device ID and firmware
// version; bytes of those that are no letter, digit, "." or "-" become "_".
std::string SettingsBackupName(const Bytes& ta_id, const Bytes& ta_version,
                               std::chrono::system_clock::time_point when);

// Writes a backup of `listing` into `folder` (made if missing), then
// removes the oldest backups beyond the newest kSettingsBackupsKept that
// are older than kSettingsBackupMinAge. Returns the path written. Throws
// EInOutError.
std::string WriteSettingsBackup(const Bytes& listing, const Bytes& ta_id, const Bytes& ta_version,
                                const std::string& folder = SettingsBackupFolder(),
                                std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Where a run's backup is and the command that plays it back, as a failed
// run's box ends (two lines).
std::string SettingsBackupNote(const std::string& backup);

}  // namespace tav
