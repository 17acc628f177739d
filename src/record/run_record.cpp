#include "record/run_record.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "image/settings_file.h"
#include "os/file.h"

namespace tav {
namespace {

constexpr std::string_view kPrefix = "run-";
constexpr std::string_view kSuffix = ".log";
// Records started in the same millisecond for the same port (two programs
// told the same name): numbered, up to this many.
constexpr int kMaxSameName = 100;
// Trace lines wait no longer than this for their write.
constexpr std::chrono::seconds kTraceHeldAtMost{1};

std::string UtcStamp(std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &secs);
#else
  gmtime_r(&secs, &tm);
#endif
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

bool IsRecordName(const std::string& name) {
  return name.size() > kPrefix.size() + kSuffix.size() && name.compare(0, kPrefix.size(), kPrefix) == 0 &&
         name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

void RemoveOldRecords(const std::string& folder, const std::string& keep) {
  std::vector<std::string> names;
  // Only what a run made here: a record's name on a file of the user's own
  // that only the user may read.
  for (const std::string& n : FileNamesIn(folder))
    if (IsRecordName(n) && IsOwnPrivateFile(JoinPath(folder, n))) names.push_back(n);
  if (static_cast<int>(names.size()) <= kRunRecordsKept) return;
  std::sort(names.begin(), names.end());
  const std::size_t extra = names.size() - static_cast<std::size_t>(kRunRecordsKept);
  for (std::size_t i = 0; i < extra; ++i)
    if (JoinPath(folder, names[i]) != keep) RemoveFile(JoinPath(folder, names[i]));
}

}  // namespace

std::string ImageRecordLine(const ImageHeader& image) {
  char address[16];
  std::snprintf(address, sizeof address, "%02X%02X%02X%02X", image.start_address[0], image.start_address[1],
                image.start_address[2], image.start_address[3]);
  const unsigned announced = (unsigned{image.announced_size[0]} << 24) | (unsigned{image.announced_size[1]} << 16) |
                             (unsigned{image.announced_size[2]} << 8) | unsigned{image.announced_size[3]};
  return "ファイルのヘッダ: バージョン " + AnsiToUtf8(image.version) + "、製品ID " + AnsiToUtf8(image.device_id) +
         "、開始アドレス " + address + "、ローダーに知らせるサイズ " + std::to_string(announced) + " バイト\n" +
         "ファイルの大きさ: " + std::to_string(image.file_size) + " バイト (データ " + std::to_string(image.payload_size) +
         " バイト)";
}

std::string TaRecordLine(const TaFacts& ta) {
  return "TA: 製品コード " + AnsiToUtf8(ta.product) + "、製品ID " + AnsiToUtf8(ta.device_id) + "、ファームウェア領域 " +
         std::to_string(ta.areas) + "、バージョン " + AnsiToUtf8(ta.version);
}

std::string RunResultName(RunResult result) {
  switch (result) {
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
  std::string last = FileNamePart(port);
  if (last.empty()) last = port;
  for (char& c : last) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!keep) c = '_';
  }
  return std::string(kPrefix) + UtcStamp(when) + "-" + last + std::string(kSuffix);
}

RunRecord::RunRecord(const std::string& folder, const std::string& program, const std::string& port,
                     std::chrono::system_clock::time_point when) {
  if (folder.empty()) throw EInOutError("実行の記録の保存先がわかりません (HOME も XDG_STATE_HOME もありません)");
  MakeUserFolder(folder);
  // A folder that leads elsewhere would have records written, and files
  // that look like records removed, there.
  RequireOwnFolder(folder);
  const std::string name = RunRecordName(port, when);
  const std::string stem = name.substr(0, name.size() - kSuffix.size());
  path_ = JoinPath(folder, name);
  for (int n = 2; !file_.Create(path_); ++n) {
    if (n > kMaxSameName) throw EInOutError(path_ + ": 同じ名前の記録が多すぎます");
    path_ = JoinPath(folder, stem + "-" + std::to_string(n) + std::string(kSuffix));
  }
  RemoveOldRecords(folder, path_);
  last_write_ = std::chrono::steady_clock::now();
  Line(program);
  Line("開始: " + UtcStamp(when));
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
