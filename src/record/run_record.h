// A record of one run, for support: what the program is, the image, the
// port and speed, every byte on the line with its milliseconds, every text
// shown and answer given, and how the run ended. It is written as the run
// goes, so that a run that is killed leaves what it wrote readable.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "image/image_header.h"
#include "os/user_files.h"
#include "procedure/run_view.h"

namespace tav {

// Records kept in their folder: the newest.
inline constexpr int kRunRecordsKept = 50;

// The records' folder: "logs" beside the settings' backups, in the user's
// state folder; empty when the environment names none.
std::string RunRecordFolder();

// "run-20261216T031952.123Z-ttyUSB0.log": the time (UTC, so that names sort
// as they were written) and the port's last name; bytes that are no letter,
// digit, "." or "-" become "_".
std::string RunRecordName(const std::string& port, std::chrono::system_clock::time_point when);

// The SHA-256 of the payload of the image at `path` (all behind its
// header), in hexadecimal; empty when it cannot be read.
std::string ImagePayloadSha256(const std::string& path);

// "updated", "failed", ... as the record and --json name a result; "none"
// for a program that ended before any run.
std::string RunResultName(std::optional<RunResult> result);

class RunRecord {
 public:
  // A new record in `folder` (made if missing, readable by the user only;
  // one that is a symbolic link is not used), its first line `program`
  // (name and version); the oldest records beyond kRunRecordsKept go, and
  // only files this program made there. Throws EInOutError.
  RunRecord(const std::string& folder, const std::string& program, const std::string& port,
            std::chrono::system_clock::time_point when = std::chrono::system_clock::now());
  ~RunRecord();
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;

  const std::string& Path() const { return path_; }

  // A line of the run (a text shown, an answer, a stage): written out at
  // once with everything before it. Lines inside `text` follow indented.
  void Line(const std::string& text);
  // A line of the byte trace: written out with the next Line, or once a
  // second has passed since the last write.
  void Trace(const std::string& line);
  void Flush();

  // A write failed: the record stops there, the run goes on.
  bool Broken() const { return broken_; }
  // `warn` is told once, with the system's words, when a write fails (at
  // once when one already has: a disk that was full from the start).
  void WarnWhenBroken(std::function<void(const std::string& error)> warn);

 private:
  std::function<void(const std::string&)> warn_;
  std::string error_;
  AppendFile file_;
  std::string path_;
  std::string pending_;
  std::chrono::steady_clock::time_point last_write_;
  bool broken_ = false;
};

}  // namespace tav
