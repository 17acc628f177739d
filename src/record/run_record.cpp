#include "record/run_record.h"

#include <cstdio>

#include "image/settings_file.h"
#include "os/file.h"
#include "os/sha256.h"
#include "os/stamped_files.h"
#include "record/texts.h"

namespace tav {
namespace {

constexpr std::string_view kPrefix = "run-";
constexpr std::string_view kSuffix = ".log";
// Records started in the same millisecond for the same port (two programs
// told the same name): numbered, up to this many.
constexpr int kMaxSameName = 100;
// Trace lines wait no longer than this for their write.
constexpr std::chrono::seconds kTraceHeldAtMost{1};

StampedFiles Records(const std::string& folder) { return StampedFiles{folder, kPrefix, kSuffix}; }

}  // namespace

std::string ImagePayloadSha256(const std::string& path) {
  try {
    BinaryFile file;
    file.Open(path);
    file.Seek(kImageHeaderSize);
    Sha256 hash;
    std::uint8_t chunk[16384];
    for (int n; (n = file.Read(chunk, sizeof chunk)) > 0;) hash.Update(chunk, static_cast<std::size_t>(n));
    return hash.HexDigest();
  } catch (const std::exception&) {
    return {};
  }
}

std::string RunResultName(std::optional<RunResult> result) {
  if (!result) return "none";
  switch (*result) {
    case RunResult::Updated: return "updated";
    case RunResult::UpdatedRestoreFailed: return "updated_restore_failed";
    case RunResult::Failed: return "failed";
    case RunResult::Declined: return "declined";
    case RunResult::Aborted: return "aborted";
    case RunResult::SettingsRestored: return "settings_restored";
    case RunResult::SettingsRestoreFailed: return "settings_restore_failed";
  }
  return "none";
}

std::string RunRecordFolder() {
  const std::string backups = SettingsBackupFolder();
  return backups.empty() ? std::string() : JoinPath(backups, "logs");
}

std::string RunRecordName(const std::string& port, std::chrono::system_clock::time_point when) {
  const std::string last = FileNamePart(port);
  return Records({}).Name(when, FileNameSafe(last.empty() ? port : last));
}

RunRecord::RunRecord(const std::string& folder, const std::string& program, const std::string& port,
                     std::chrono::system_clock::time_point when) {
  if (folder.empty()) throw EInOutError(record_texts::kNoFolder);
  MakeUserFolder(folder);
  // A folder that leads elsewhere would have records written, and files
  // that look like records removed, there.
  RequireOwnFolder(folder);
  const StampedFiles records = Records(folder);
  path_ = records.MakeNew(
      RunRecordName(port, when), kMaxSameName, [this](const std::string& path) { return file_.Create(path); },
      record_texts::kTooManySameName);
  // Only what a run made here: a record's name on a file of the user's own
  // that only the user may read; never the record just made.
  records.Prune(
      kRunRecordsKept, [&folder](const std::string& name) { return IsOwnPrivateFile(JoinPath(folder, name)); },
      [this, &folder](const std::string& name) { return JoinPath(folder, name) != path_; });
  last_write_ = std::chrono::steady_clock::now();
  Line(program);
  Line(Format(record_texts::kStarted, {{"when", UtcStamp(when)}}));
}

RunRecord::~RunRecord() { Flush(); }

void RunRecord::Line(const std::string& text) {
  // Continuation lines indented, so that every line of the record that
  // starts in its first column starts an entry.
  std::string line;
  line.reserve(text.size() + 1);
  for (const char c : text) {
    if (c == '\r') continue;
    line += c;
    if (c == '\n') line += "  ";
  }
  pending_ += line + "\n";
  Flush();
}

void RunRecord::Trace(const std::string& line) {
  pending_ += line + "\n";
  if (std::chrono::steady_clock::now() - last_write_ >= kTraceHeldAtMost) Flush();
}

void RunRecord::Flush() {
  if (pending_.empty()) return;
  last_write_ = std::chrono::steady_clock::now();
  if (broken_) {
    pending_.clear();
    return;
  }
  std::string written;
  written.swap(pending_);
  try {
    file_.Append(written);
  } catch (const std::exception& e) {
    broken_ = true;
    error_ = e.what();
    file_.Close();
    if (warn_) warn_(error_);
  }
}

void RunRecord::WarnWhenBroken(std::function<void(const std::string& error)> warn) {
  warn_ = std::move(warn);
  if (broken_ && warn_) warn_(error_);
}

}  // namespace tav
