/*
 * Checks, reads and writes settings listings, and keeps time-stamped backups of them.
 * ReadSettingsFile loads a listing and passes it to SettingsListingProblem, which returns an empty
 * string for a usable one and otherwise the message to show. WriteSettingsBackup builds a name
 * from time, ID and version, writes under the first free variant of it and then prunes the folder.
 * Pruning reads a backup's age from its name alone, so the name format, kStampedPrefixLength and
 * IsBackupName have to change together.
 */
#include "restore/settings_file.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "link/ta_link.h"
#include "platform/file.h"
#include "platform/user_files.h"

namespace tav {
namespace {

constexpr std::string_view kFinalOk = "\r\nOK\r\n";
constexpr std::string_view kBackupPrefix = "settings-";
constexpr std::string_view kBackupSuffix = ".txt";
// More programs than this writing the same TA's backup in one millisecond
// means something else is wrong.
constexpr int kMaxSameNameBackups = 1000;
// "settings-20261215T163400.123Z": the part of a backup's name that sorts by time.
constexpr std::size_t kStampedPrefixLength = kBackupPrefix.size() + 20;

// What a TA's device ID or version may put into a file name.
std::string NamePart(const Bytes& bytes) {
  std::string part;
  // Each byte outside the plain set becomes one underscore, so "TA 1/2" gives "TA_1_2" and no path
  // separator gets through. The cut at 32 bytes bounds the length of the file name.
  for (const char c : bytes.substr(0, 32)) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
    part += plain ? c : '_';
  }
  // A name of dots alone would read as a folder of its own to a person.
  if (part.find_first_not_of('.') == std::string::npos) part = "_" + part;
  // Never empty: a search in an empty string finds nothing either, so empty input comes out as
  // "_".
  return part;
}

bool IsBackupName(const std::string& name) {
  // The length test asks for at least 9 + 20 + 4 = 33 characters, so RemoveOldBackups has a whole
  // stamp to compare.
  return name.size() >= kStampedPrefixLength + kBackupSuffix.size() && name.rfind(kBackupPrefix, 0) == 0 &&
         name.compare(name.size() - kBackupSuffix.size(), kBackupSuffix.size(), kBackupSuffix) == 0;
}

// A backup goes only if it is both outside the newest kSettingsBackupsKept and older than
// kSettingsBackupMinAge. The count covers the whole folder, whichever TA a backup came from.
void RemoveOldBackups(const std::string& folder, std::chrono::system_clock::time_point now) {
  std::vector<std::string> names = FileNamesIn(folder);
  names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !IsBackupName(n); }),
              names.end());
  if (names.size() <= static_cast<std::size_t>(kSettingsBackupsKept)) return;
  std::sort(names.begin(), names.end());
  // The age limit written as a backup name. Stamps have a fixed width, so comparing them as text
  // compares their times; the empty ID and version fall outside the compared prefix.
  const std::string cutoff = SettingsBackupName({}, {}, now - kSettingsBackupMinAge).substr(0, kStampedPrefixLength);
  // If 10 of 12 were to be kept, i would stop after 0 and 1, the two oldest. Adding on the left
  // avoids an unsigned subtraction that could wrap.
  for (std::size_t i = 0; i + kSettingsBackupsKept < names.size(); ++i)
    if (names[i].compare(0, kStampedPrefixLength, cutoff) < 0) RemoveFile(JoinPath(folder, names[i]));
}

}  // namespace

// The first problem found is the one reported. The order matters: the line walk subtracts the
// length of the final OK from the size, which is valid only once that ending has been found.
std::string SettingsListingProblem(const Bytes& listing) {
  if (listing.empty()) return "ファイルが空です。";
  if (listing.size() > static_cast<std::size_t>(kCaptureMaxlen))
    return "設定値の一覧としては大きすぎます (" + std::to_string(listing.size()) + " バイト、最大 " +
           std::to_string(kCaptureMaxlen) + " バイト)。";
  for (std::size_t i = 0; i < listing.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up are not taken for negative values below 0x20; they pass
    // as text.
    const auto c = static_cast<unsigned char>(listing[i]);
    if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", c);
      return "設定値の一覧ではありません (" + std::to_string(i + 1) + " バイト目が文字ではありません: " + hex + ")。";
    }
  }
  if (listing.size() < kFinalOk.size() || listing.compare(listing.size() - kFinalOk.size(), kFinalOk.size(), kFinalOk) != 0)
    return "設定値の一覧ではありません (最後が \"OK\" の行で終わっていません)。";
  if (listing.size() == kFinalOk.size()) return "戻す設定値がありません (\"OK\" の行だけです)。";
  // The lines as the restore sends them: each up to and including a CR.
  const std::string_view body(listing.data(), listing.size() - kFinalOk.size());
  std::size_t from = 0;
  // "ATE1\r\nATV1\r\nOK\r\n" leaves a body of 10 bytes. The first CR is at 4, giving a line of 4
  // bytes; the next starts at 5, skips the LF and runs from 6 to the end at 10, again 4 bytes.
  for (int line = 1; from < body.size(); ++line) {
    std::size_t cr = body.find('\r', from);
    if (cr == std::string_view::npos) cr = body.size();
    std::size_t start = from;
    if (start < cr && body[start] == '\n') ++start;  // the end of the line before
    if (cr - start > static_cast<std::size_t>(kSettingsLineMax))
      return std::to_string(line) + " 行目が長すぎます (" + std::to_string(cr - start) + " バイト、最大 " +
             std::to_string(kSettingsLineMax) + " バイト)。設定値の一覧ではありません。";
    from = cr + 1;
  }
  return {};
}

Bytes ReadSettingsFile(const std::string& path) {
  Bytes listing;
  try {
    BinaryFile file;
    file.Open(path);
    const std::int64_t size = file.Size();
    // Refused before it is read: a file of any size may be named.
    if (size > kCaptureMaxlen)
      throw SettingsFileError(path + ": 設定値の一覧としては大きすぎます (" + std::to_string(size) + " バイト、最大 " +
                              std::to_string(kCaptureMaxlen) + " バイト)。");
    listing.resize(static_cast<std::size_t>(size));
    int got = 0;
    // A read may deliver less than was asked for, so it repeats until the size is reached or
    // nothing more comes. The listing is then cut to what arrived and judged like any other.
    while (got < static_cast<int>(size)) {
      const int n = file.Read(reinterpret_cast<std::uint8_t*>(listing.data()) + got, static_cast<int>(size) - got);
      if (n <= 0) break;
      got += n;
    }
    listing.resize(static_cast<std::size_t>(got));
  } catch (const EInOutError& e) {
    throw SettingsFileError(path + ": 設定値ファイルを読めません (" + e.what() + ")。");
  }
  if (const std::string problem = SettingsListingProblem(listing); !problem.empty())
    throw SettingsFileError(path + ": " + problem);
  return listing;
}

void WriteSettingsFile(const std::string& path, const Bytes& listing) { WriteFileAtomically(path, listing); }

// Empty when there is no state folder to build on; WriteSettingsBackup turns that into an error.
std::string SettingsBackupFolder() {
  const std::string state = UserStateFolder();
  return state.empty() ? std::string() : JoinPath(state, "ta-verup");
}

std::string SettingsBackupName(const Bytes& ta_id, const Bytes& ta_version, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Rounding down, not toward zero, keeps the time of day from going negative for a moment before
  // 1970.
  const auto ms = floor<milliseconds>(when);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{ms - day};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return std::string(kBackupPrefix) + stamp + "-" + NamePart(ta_id) + "-" + NamePart(ta_version) +
         std::string(kBackupSuffix);
}

std::string WriteSettingsBackup(const Bytes& listing, const Bytes& ta_id, const Bytes& ta_version,
                                const std::string& folder, std::chrono::system_clock::time_point when) {
  if (folder.empty()) throw EInOutError("設定値の控えの保存先がわかりません (HOME も XDG_STATE_HOME もありません)");
  MakeUserFolder(folder);
  std::string name = SettingsBackupName(ta_id, ta_version, when);
  // Two backups in the same millisecond (TAs updated at once, each by its
  // own program) keep both: a name is taken only if nobody has it yet.
  const std::string stem = name.substr(0, name.size() - kBackupSuffix.size());
  std::string path = JoinPath(folder, name);
  // The plain name is tried first, then "-2", "-3" and so on up to "-1000"; if that is taken too,
  // n reaches 1001 and the error is thrown.
  for (int n = 2; !WriteNewFileAtomically(path, listing); ++n) {
    if (n > kMaxSameNameBackups) throw EInOutError(path + ": " + "同じ名前の控えが多すぎます");
    path = JoinPath(folder, stem + "-" + std::to_string(n) + std::string(kBackupSuffix));
  }
  // Pruned last: a failed write throws before this point and leaves the older backups alone.
  RemoveOldBackups(folder, when);
  return path;
}

}  // namespace tav
